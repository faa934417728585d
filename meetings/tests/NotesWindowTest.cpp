/*
 * Pins the wording, menu entries, transcript search and file saving behind the notes window by
 * calling plain functions, with no window opened. Notes come from noteWith and topics from topic,
 * so what varies between cases is visible in the test itself. Most results are compared with
 * literal text, which means a change of wording has to be made here as well. The tests share no
 * state, and the one that writes files does so in its own temporary folder.
 */
#include "meetings/NotesWindow.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "testsupport/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

using namespace molvik;
using namespace molvik::noteswindow;
using molvik::test::TempFolder;

namespace {

// The summary is derived from the title, so a test can predict it: "Budget" gives "Summary of
// Budget". Start is in seconds, and generated marks a topic written by the model.
MeetingNote::Topic topic(double start, const char* title, bool generated = false, QStringList actions = {})
{
    return {start, QString::fromUtf8(title), QStringLiteral("Summary of ") + QString::fromUtf8(title), actions,
            generated};
}

// Date and title are the same for every note, so a result can differ only through the lines,
// topics and extension passed in. Leaving out the extension makes a note that has no recording of
// its own.
MeetingNote noteWith(QList<MeetingNote::Line> lines, QList<MeetingNote::Topic> topics,
                     std::optional<QString> extension = std::nullopt)
{
    MeetingNote n;
    n.created = json::fromReferenceSeconds(800'000'000);
    n.title = QStringLiteral("Design review");
    n.transcript = std::move(lines);
    n.topics = std::move(topics);
    n.recordingExtension = std::move(extension);
    return n;
}

} // namespace

TEST(NotesWindowText, TheHistoryRowFollowsTranscriptThenTopics)
{
    const MeetingNote::Line line{0, QStringLiteral("Hello")};
    EXPECT_EQ(statusLine(noteWith({}, {})), QStringLiteral("Awaiting transcription"));
    EXPECT_EQ(statusLine(noteWith({line}, {})), QStringLiteral("Transcript ready"));
    // With several topics the row shows one summary, that of "Budget" at 0, and nothing of
    // "Hiring" at 60.
    EXPECT_EQ(statusLine(noteWith({line}, {topic(0, "Budget"), topic(60, "Hiring")})),
              QStringLiteral("Summary of Budget"));
    // Topics without a transcript still wait for one.
    EXPECT_EQ(statusLine(noteWith({}, {topic(0, "Budget")})), QStringLiteral("Awaiting transcription"));
}

TEST(NotesWindowText, TheMenuOffersWhatTheNoteHas)
{
    using A = Action;
    const MeetingNote::Line line{0, QStringLiteral("Hello")};
    // The recording flag is separate from the note's extension: the first row has an extension but
    // no file, and so gets no recording entries. The lists are compared in order, separators
    // included.
    struct Case {
        const char* name;
        MeetingNote note;
        bool recording;
        QList<Action> entries;
    } cases[] = {
        {"empty transcript, no file", noteWith({}, {}, QStringLiteral("m4a")), false, {A::rename, A::separator, A::remove}},
        {"empty transcript, file", noteWith({}, {}, QStringLiteral("m4a")), true,
         {A::rename, A::saveRecording, A::showRecording, A::separator, A::remove}},
        {"pasted", noteWith({line}, {}), false,
         {A::rename, A::copyNotes, A::saveNotes, A::regenerate, A::separator, A::remove}},
        {"recorded", noteWith({line}, {}, QStringLiteral("mov")), true,
         {A::rename, A::copyNotes, A::saveNotes, A::regenerate, A::saveRecording, A::showRecording, A::separator,
          A::remove}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(actions(c.note, c.recording), c.entries) << c.name;
    QStringList titles;
    // The recorded case holds every action used in the table, so its titles cover them all. It is
    // picked by index, so moving the rows means changing the 3. The separator's title is the empty
    // string.
    for (Action a : cases[3].entries)
        titles << title(a);
    EXPECT_EQ(titles, (QStringList{"Rename", "Copy notes and transcript", "Save notes and transcript As…",
                                   "Regenerate notes", "Save recording As…", "Show recording in Folder", "",
                                   "Delete meeting"}));
}

TEST(NotesWindowText, DeletingSaysWhetherTheOriginalFileStays)
{
    // The extension alone picks the sentence here; no flag tells deleteText whether the file is
    // still there.
    EXPECT_EQ(deleteText(noteWith({}, {})),
              QStringLiteral("This removes the local notes and transcript. Your original file stays in place."));
    EXPECT_EQ(deleteText(noteWith({}, {}, QStringLiteral("m4a"))),
              QStringLiteral("This permanently removes the local recording, notes and transcript."));
}

TEST(NotesWindowText, OverviewCaptionTopicHeadingAndAnswerLines)
{
    const MeetingNote::Line line{0, QStringLiteral("Hello")};
    // Without topics there is no caption at all, which is nullopt and not an empty string.
    EXPECT_EQ(overviewCaption(noteWith({line}, {})), std::nullopt);
    EXPECT_EQ(overviewCaption(noteWith({line}, {topic(0, "A"), topic(5, "B")})),
              QStringLiteral("Local highlights and possible actions extracted from the transcript."));
    // One written by the model is enough.
    EXPECT_EQ(overviewCaption(noteWith({line}, {topic(0, "A"), topic(5, "B", true)})),
              QStringLiteral("Includes on-device AI summaries. Check important details against the transcript."));
    // 3725 seconds are 1 × 3600 + 2 × 60 + 5, hence 1:02:05. Minutes and seconds are padded to two
    // digits, and three spaces come before the title.
    EXPECT_EQ(topicHeading(topic(3725, "Roadmap")), QStringLiteral("1:02:05   Roadmap"));

    // One passage serves three answers: nothing found, passages without a written text, and a
    // written text with its passages. The heading depends on the written text, the "No matching
    // passages" notice on the list of matches being empty.
    MeetingAnalysis::Match match{QStringLiteral("Sync"), json::fromReferenceSeconds(800'000'000), {75, "Ship it"}};
    const MeetingAnalysis::Answer none{};
    const MeetingAnalysis::Answer sourcesOnly{std::nullopt, {match}};
    const MeetingAnalysis::Answer written{QStringLiteral("Yes."), {match}};
    EXPECT_EQ(answerHeading(none), std::nullopt);
    EXPECT_EQ(noPassages(none), QStringLiteral("No matching passages. Try a specific name or phrase."));
    // Passages without a written answer get neither the heading nor the notice.
    EXPECT_EQ(answerHeading(sourcesOnly), std::nullopt);
    EXPECT_EQ(noPassages(sourcesOnly), std::nullopt);
    EXPECT_EQ(answerHeading(written), QStringLiteral("On-device answer · Verify against sources"));
    const QLocale c = QLocale::c();
    // The number is printed as passed, so 2 gives "[2] ". The rest is compared with the match's
    // own citation in the same locale, which leaves the citation's format open here.
    EXPECT_EQ(sourceHeading(2, match, c), QStringLiteral("[2] ") + match.citation(c));
}

TEST(NotesWindowText, RecordingAndLanguageTexts)
{
    EXPECT_EQ(recordTitle(false), QStringLiteral("Record meeting"));
    EXPECT_EQ(recordTitle(true), QStringLiteral("Record call audio"));
    EXPECT_EQ(recordNote(false),
              QStringLiteral("Let everyone know before recording. Only your microphone will be recorded."));
    EXPECT_EQ(recordNote(true), QStringLiteral("Let everyone know before recording. Captures your microphone and "
                                               "other apps’ audio. No video is saved."));
    EXPECT_EQ(languageNote(true), QStringLiteral("Speech stays on this device."));
    EXPECT_EQ(languageNote(false), QStringLiteral("Audio transcription needs on-device speech support on this "
                                                  "computer. You can still save audio and paste text."));
    // The locale is passed in, so the expected names don't depend on the computer's settings. It
    // decides the language of the name: the same German identifier reads "German (Germany)" here
    // and "Deutsch (Deutschland)" in a German locale. Identifiers may use an underscore or a
    // hyphen.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(languageName(QStringLiteral("en_US"), english), QStringLiteral("English (United States)"));
    EXPECT_EQ(languageName(QStringLiteral("de-DE"), english), QStringLiteral("German (Germany)"));
    EXPECT_EQ(languageName(QStringLiteral("de_DE"), QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("Deutsch (Deutschland)"));
    // No name in the locale: the identifier as it came.
    EXPECT_EQ(languageName(QStringLiteral("qqq"), english), QStringLiteral("qqq"));

    // Tabs and line breaks count as blank just as spaces do.
    for (const char* blank : {"", "   ", " \n\t\r\n "})
        EXPECT_FALSE(hasText(QString::fromUtf8(blank))) << blank;
    EXPECT_TRUE(hasText(QStringLiteral("  a ")));
    const QString filter = mediaFilter();
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Audio and video (")));
    // Looks for each pattern anywhere in the filter, so adding formats or reordering them doesn't
    // break the test.
    for (const char* glob : {"*.m4a", "*.mov", "*.mp3", "*.mp4", "*.wav"})
        EXPECT_TRUE(filter.contains(QString::fromUtf8(glob))) << glob;
}

TEST(NotesWindowText, TheTranscriptShowsLinesHoldingTheTrimmedQuery)
{
    // Both the accent and the capitals have to be ignored for "cafe" to find the first and third
    // lines. The results are positions in the transcript, not start times: the line at 9 seconds
    // is reported as 2. A blank query keeps every line.
    const MeetingNote note = noteWith({{0, QStringLiteral("Café opens")}, {5, QStringLiteral("Budget")},
                                       {9, QStringLiteral("the CAFE closes")}},
                                      {});
    EXPECT_EQ(shownLines(note, QStringLiteral("  cafe ")), (QList<qsizetype>{0, 2}));
    EXPECT_EQ(shownLines(note, QStringLiteral("   ")), (QList<qsizetype>{0, 1, 2}));
    EXPECT_TRUE(shownLines(note, QStringLiteral("payroll")).isEmpty());
}

TEST(NotesWindowSaving, SuggestedNamesHoldNoFolderOrControlCharacters)
{
    // A slash becomes a space, outer white space goes, and the text direction override and the
    // bell character are dropped. Where no usable name is left, as with ".." or a lone slash, the
    // file is called "Meeting".
    struct Case {
        const char* title;
        const char* name;
    } cases[] = {
        {"Weekly sync", "Weekly sync.txt"},
        {"  Q3/Q4 plan\n", "Q3 Q4 plan.txt"},
        {"\u202Eevil\u0007", "evil.txt"},
        {"..", "Meeting.txt"},
        {" / ", "Meeting.txt"},
    };
    for (const Case& c : cases) {
        MeetingNote n = noteWith({}, {});
        n.title = QString::fromUtf8(c.title);
        EXPECT_EQ(suggestedName(n, QStringLiteral("txt")), QString::fromUtf8(c.name)) << c.title;
    }
}

TEST(NotesWindowSaving, ANewFileNeverReplacesOneThatIsThere)
{
    TempFolder folder;
    const QString target = folder.write(QStringLiteral("notes.txt"), "mine");
    // An empty result means success and a value carries the errno, so the assertion has to stop
    // the test before the failure is read.
    const std::optional<FileFailure> failure = writeNewFile(target, "theirs");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, EEXIST);
    // The error code alone wouldn't show that the old bytes survived, so the file is read back.
    EXPECT_EQ(TempFolder::read(target), QByteArray("mine"));
    EXPECT_EQ(saveFailure(*failure), QStringLiteral("“notes.txt” already exists. Choose another name; nothing was "
                                                    "replaced."));

    const QString fresh = folder.file(QStringLiteral("fresh.txt"));
    EXPECT_FALSE(writeNewFile(fresh, "notes"));
    EXPECT_EQ(TempFolder::read(fresh), QByteArray("notes"));
    // The mask keeps just the permission bits; 0600 lets the owner read and write and gives
    // everyone else nothing.
    EXPECT_EQ(TempFolder::mode(fresh) & 0777, 0600u);

    // A missing folder is the system's own words.
    const auto missing = writeNewFile(folder.file(QStringLiteral("gone/x.txt")), "x");
    // The folder is not created on the way, and the sentence names the file without its folder.
    ASSERT_TRUE(missing);
    EXPECT_EQ(saveFailure(*missing), QStringLiteral("“x.txt” couldn’t be saved: No such file or directory."));
}
