/*
 * Turns the state of a session or a note into what a notes window shows: bar contents, button
 * titles, menu entries, captions and file names. The functions keep no state between calls, so a
 * result is a snapshot and has to be asked for again once the session or note changes. Inputs such
 * as the current time, the reader's locale and whether a recording exists are passed in. The menu
 * is built in two steps: actions() settles which entries appear and in what order, then title()
 * and symbol() are looked up for each entry. An empty optional means there is no line to show.
 */
#include "meetings/NotesWindow.h"

#include "capture/RecorderControls.h"
#include "meetings/MeetingSession.h"
#include "platform/Files.h"
#include "voice/UnicodeText.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>

namespace molvik::noteswindow {

Header header(const MeetingSession& session, bool trackingRecording)
{
    Header h;
    h.back = session.selected().has_value();
    h.controlsEnabled = !session.busy();
    h.doneTitle = trackingRecording ? QStringLiteral("Hide") : QStringLiteral("Done");
    // While tracking a recording the button only hides the window, so it stays enabled when busy.
    // Busy and tracking gives disabled controls but an enabled Hide; busy without tracking
    // disables Done as well.
    h.doneEnabled = !session.busy() || trackingRecording;
    return h;
}

ActivityBar activityBar(const MeetingSession& session)
{
    ActivityBar bar;
    if (!session.activity())
        return bar;
    bar.shown = true;
    bar.text = *session.activity();
    // Progress that isn't above zero counts as unknown and gets the spinner, with bar.progress
    // left as constructed. So 0 spins, 0.4 fills the bar to 0.4, and 1.2 is capped at 1.0.
    bar.spinner = !(session.progress() > 0);
    if (session.progress() > 0)
        bar.progress = std::min(session.progress(), 1.0);
    bar.cancel = session.cancellable();
    return bar;
}

RecordingBar recordingBar(const MeetingSession& session, const QDateTime& now)
{
    RecordingBar bar;
    // paused() is asked only once the clock has started, so Resume can't appear before a recording
    // has begun.
    if (!session.clock().started)
        return bar;
    bar.shown = true;
    bar.elapsed = recorder::elapsed(session.elapsed(now));
    bar.pauseTitle = session.clock().paused() ? QStringLiteral("Resume") : QStringLiteral("Pause");
    return bar;
}

// Takes the same flag as recordNote(); pass both the same value, or the button and the note
// beneath it disagree about what is captured.
QString recordTitle(bool includeApps)
{
    return includeApps ? QStringLiteral("Record call audio") : QStringLiteral("Record meeting");
}

QString recordNote(bool includeApps)
{
    return includeApps ? QStringLiteral("Let everyone know before recording. Captures your microphone and other "
                                        "apps’ audio. No video is saved.")
                       : QStringLiteral("Let everyone know before recording. Only your microphone will be recorded.");
}

QString languageNote(bool haveLanguages)
{
    // Nothing is downloaded here: the recogniser's models are installed.
    return haveLanguages ? QStringLiteral("Speech stays on this device.")
                         : QStringLiteral("Audio transcription needs on-device speech support on this computer. You "
                                          "can still save audio and paste text.");
}

QString languageName(const QString& identifier, const QLocale& locale)
{
    QString id = identifier;
    // Brings the identifier to the underscore form that QLocale::name() also uses: pt-BR becomes
    // pt_BR.
    id.replace(QLatin1Char('-'), QLatin1Char('_'));
    const icu::Locale wanted(id.toUtf8().constData());
    QString reader = locale.name();
    const icu::Locale in(reader.toUtf8().constData());
    icu::UnicodeString name;
    wanted.getDisplayName(in, name);
    // Both sides hold UTF-16, so the buffer is read without conversion. The length is passed
    // because ICU doesn't promise a terminator, and QString copies the text before name goes away.
    const QString shown = QString(reinterpret_cast<const QChar*>(name.getBuffer()), name.length());
    // ICU repeats a code it has no name for; so does the window.
    if (wanted.isBogus() || shown.isEmpty())
        return identifier;
    return shown;
}

QString statusLine(const MeetingNote& note)
{
    // The transcript is checked first, so a note without one reads as awaiting even if it has
    // topics. The topics check then guards first(), which needs a non-empty list.
    if (note.transcript.isEmpty())
        return QStringLiteral("Awaiting transcription");
    if (note.topics.isEmpty())
        return QStringLiteral("Transcript ready");
    return note.topics.first().summary;
}

QString deleteText(const MeetingNote& note)
{
    // Goes by whether the note has a recording extension, not by whether the file is on disk,
    // which is what actions() is told separately.
    return note.recordingExtension
               ? QStringLiteral("This permanently removes the local recording, notes and transcript.")
               : QStringLiteral("This removes the local notes and transcript. Your original file stays in place.");
}

bool hasText(const QString& text)
{
    return !text::trimmed(text).isEmpty();
}

QList<Action> actions(const MeetingNote& note, bool recordingExists)
{
    // The list order is the menu order. A note with neither transcript nor recording gets rename,
    // separator, remove; a transcript adds three entries and an existing recording two more, all
    // before the separator.
    QList<Action> out{Action::rename};
    if (!note.transcript.isEmpty())
        out << Action::copyNotes << Action::saveNotes << Action::regenerate;
    if (recordingExists)
        out << Action::saveRecording << Action::showRecording;
    out << Action::separator << Action::remove;
    return out;
}

QString title(Action action)
{
    // With no default case, compilers can warn when a new action lacks a title; symbol() is built
    // the same way and needs its own case. The return after the switch covers values outside the
    // enum.
    switch (action) {
    case Action::rename: return QStringLiteral("Rename");
    case Action::copyNotes: return QStringLiteral("Copy notes and transcript");
    case Action::saveNotes: return QStringLiteral("Save notes and transcript As…");
    case Action::regenerate: return QStringLiteral("Regenerate notes");
    case Action::saveRecording: return QStringLiteral("Save recording As…");
    case Action::showRecording: return QStringLiteral("Show recording in Folder");
    case Action::separator: return QString();
    case Action::remove: return QStringLiteral("Delete meeting");
    }
    return QString();
}

QString symbol(Action action)
{
    switch (action) {
    case Action::rename: return QStringLiteral("pencil");
    case Action::copyNotes: return QStringLiteral("doc.on.doc");
    case Action::saveNotes: return QStringLiteral("square.and.arrow.up");
    case Action::regenerate: return QStringLiteral("arrow.clockwise");
    case Action::saveRecording: return QStringLiteral("waveform");
    case Action::showRecording: return QStringLiteral("folder");
    case Action::separator: return QString();
    case Action::remove: return QStringLiteral("trash");
    }
    return QString();
}

std::optional<QString> overviewCaption(const MeetingNote& note)
{
    if (note.topics.isEmpty())
        return std::nullopt;
    // One generated topic is enough for the AI caption, even among several extracted ones.
    for (const MeetingNote::Topic& topic : note.topics)
        if (topic.generated)
            return QStringLiteral("Includes on-device AI summaries. Check important details against the transcript.");
    return QStringLiteral("Local highlights and possible actions extracted from the transcript.");
}

QString topicHeading(const MeetingNote::Topic& topic)
{
    return MeetingNote::clock(topic.start) + QStringLiteral("   ") + topic.title;
}

std::optional<QString> answerHeading(const MeetingAnalysis::Answer& answer)
{
    // Looks at the text alone, while noPassages() looks at the sources alone, so an answer can get
    // both lines, either or neither.
    if (!answer.text)
        return std::nullopt;
    return QStringLiteral("On-device answer · Verify against sources");
}

std::optional<QString> noPassages(const MeetingAnalysis::Answer& answer)
{
    if (!answer.sources.isEmpty())
        return std::nullopt;
    return QStringLiteral("No matching passages. Try a specific name or phrase.");
}

QString sourceHeading(int number, const MeetingAnalysis::Match& match, const QLocale& locale)
{
    // The number is filled in before the citation is appended, so a percent sign in the citation
    // can't be taken for a placeholder.
    return QStringLiteral("[%1] ").arg(number) + match.citation(locale);
}

QList<qsizetype> shownLines(const MeetingNote& note, const QString& query)
{
    return note.linesContaining(query);
}

QString mediaFilter()
{
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        const QString name = type.name();
        if (!name.startsWith(QLatin1String("audio/")) && !name.startsWith(QLatin1String("video/")))
            continue;
        // Several types can share a pattern, so each is kept once. Sorting afterwards makes the
        // filter independent of the database's order.
        for (const QString& glob : type.globPatterns())
            if (!patterns.contains(glob))
                patterns.append(glob);
    }
    patterns.sort();
    return QStringLiteral("Audio and video (%1)").arg(patterns.join(QLatin1Char(' ')));
}

QString suggestedName(const MeetingNote& note, const QString& extension)
{
    QString name;
    for (const QChar c : text::trimmed(note.title)) {
        // A slash would name a folder; control characters read as nothing.
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            name.append(QLatin1Char(' '));
        else
            name.append(c);
    }
    // Trimmed again because replaced characters leave spaces at the ends: "/Budget/" becomes "
    // Budget " and then "Budget". A title of just "/" ends up empty and falls back to Meeting.
    name = text::trimmed(name);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("Meeting");
    return name + QLatin1Char('.') + extension;
}

QString saveFailure(const FileFailure& failure)
{
    const QString name = QFileInfo(failure.path).fileName();
    // Only a write that met an existing file gets this wording; the same error on a read falls
    // through to the system's reason.
    if (failure.writing && failure.error == EEXIST)
        return QStringLiteral("“%1” already exists. Choose another name; nothing was replaced.").arg(name);
    // The system's text is in the local encoding and its buffer may be reused by a later call, so
    // it is copied into a QString at once.
    const QString reason = QString::fromLocal8Bit(std::strerror(failure.error));
    // Both values go into a single arg() call, so a file named "a%2.txt" keeps its name instead of
    // having the reason inserted into it.
    return failure.writing ? QStringLiteral("“%1” couldn’t be saved: %2.").arg(name, reason)
                           : QStringLiteral("“%1” couldn’t be read: %2.").arg(name, reason);
}

} // namespace molvik::noteswindow
