#pragma once

#include "meetings/MeetingAnswers.h"
#include "meetings/MeetingNote.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace molvik {

class MeetingSession;
struct FileFailure;

// What the notes window shows, decided from the session and the window's
// own state; the widgets only copy these values onto the screen.
namespace noteswindow {

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 540;

struct Header {
    // A note is open: the back button stands in place of the tool's symbol.
    bool back = false;
    // The back button and the options button.
    bool controlsEnabled = true;
    // "Hide" while the centre follows its recording, else "Done".
    QString doneTitle;
    // Also whether Escape and the window's close may dismiss the sheet.
    bool doneEnabled = true;
    bool operator==(const Header&) const = default;
};
Header header(const MeetingSession& session, bool trackingRecording);

struct ActivityBar {
    bool shown = false;
    QString text;
    // The spinner while the stage gives no fraction, else the bar.
    bool spinner = false;
    std::optional<double> progress;
    bool cancel = false;
    bool operator==(const ActivityBar&) const = default;
};
ActivityBar activityBar(const MeetingSession& session);

struct RecordingBar {
    bool shown = false;
    QString elapsed;
    QString pauseTitle;
    bool operator==(const RecordingBar&) const = default;
};
RecordingBar recordingBar(const MeetingSession& session, const QDateTime& now);

// The recording-start block.
QString recordTitle(bool includeApps);
QString recordNote(bool includeApps);

// The language block: the picker's note, or why there is none.
QString languageNote(bool haveLanguages);
// An identifier ("en_US" or "en-US") named in the locale's language, or the
// identifier itself when the locale has no name for it.
QString languageName(const QString& identifier, const QLocale& locale);

// The third line of a history row.
QString statusLine(const MeetingNote& note);
QString deleteText(const MeetingNote& note);
// Whether a typed text has more than white space and line breaks ("Create
// notes", "Save").
bool hasText(const QString& text);

// The actions menu of the note page, in order; separator stands for the
// divider before the destructive entry.
enum class Action { rename, copyNotes, saveNotes, regenerate, saveRecording, showRecording, separator, remove };
QList<Action> actions(const MeetingNote& note, bool recordingExists);
QString title(Action action);
QString symbol(Action action);

// The overview's caption; none without topics (the page then offers
// "Generate notes").
std::optional<QString> overviewCaption(const MeetingNote& note);
// "<clock>   <title>".
QString topicHeading(const MeetingNote::Topic& topic);

// The answer block's lines: the heading of a written answer, the "no
// passages" line, and one "[n] citation" per source.
std::optional<QString> answerHeading(const MeetingAnalysis::Answer& answer);
std::optional<QString> noPassages(const MeetingAnalysis::Answer& answer);
QString sourceHeading(int number, const MeetingAnalysis::Match& match, const QLocale& locale = QLocale());

// The lines of the transcript view: indexes into the note's transcript.
QList<qsizetype> shownLines(const MeetingNote& note, const QString& query);
inline const QString kNoExactMatches =
    QStringLiteral("No exact matches. Clear the search to read the full transcript.");

// The chooser's filter: every audio and video type the desktop knows.
QString mediaFilter();

// The file name Save As suggests: the title without what a file name cannot
// hold, and the extension.
QString suggestedName(const MeetingNote& note, const QString& extension);
// The sentence for a copy or save that failed; an existing file is never
// replaced.
QString saveFailure(const FileFailure& failure);

} // namespace noteswindow
} // namespace molvik
