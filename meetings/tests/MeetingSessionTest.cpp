/*
 * Drives a MeetingSession through meetings, imports, edits and quits, with a fake recorder and a
 * fake transcription behind it, and compares what the session shows (activity, message, notes,
 * level) with what lies on disk. The usual shape is to set up the fakes, ask for the session,
 * start an action, and let time run with pass, settle or finishAll. Checks before time runs pin
 * what has to hold at once; checks after it pin what the finished work leaves. Resetting made
 * drops the current session, so a loop can give each case its own and no state carries over. The
 * last test takes the same path from MeetingCenter.
 */
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingAudioFile.h"
#include "meetings/MeetingSignals.h"
#include "capture/MovieWriter.h"
#include "testsupport/EventLoop.h"
#include "meetings/tests/SessionFixture.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>

#include <cmath>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::FakeMeetingRecorder;
using molvik::test::SessionFixture;
using molvik::test::titles;

namespace {

// Fills only the time, which sets a note's place in the list, and the title. The id is whatever a
// new MeetingNote gets; tests that save several of these rely on the ids differing, because a save
// replaces the note with the same id.
MeetingNote noteAt(const QDateTime& created, const QString& title)
{
    MeetingNote note;
    note.created = created;
    note.title = title;
    return note;
}

// The activity texts in the order they showed, repeats of one text once.
struct ActivityLog {
    explicit ActivityLog(MeetingSession& session)
    {
        // changed tells that something changed but not what, so many signals carry the same text.
        // The lambda holds this: the log has to stay at one address and outlive the last change it
        // hears.
        QObject::connect(&session, &Observable::changed, &session, [this, &session] {
            const QString now = session.activity().value_or(QStringLiteral("-"));
            // Compared with the last text only, so a text that returns after another is logged
            // again, as "-" (no activity) is between starting and saving. The empty test has to
            // come first, since last() needs an element.
            if (seen.isEmpty() || seen.last() != now)
                seen.append(now);
        });
    }
    QStringList seen;
};

} // namespace

using Session = SessionFixture;

// --- The model ---

TEST_F(Session, StartsIdleAndTouchesNothing)
{
    // Asking for the session is the action under test: building one must make neither the notes
    // folder nor a recorder.
    MeetingSession& s = session();
    EXPECT_FALSE(s.busy());
    EXPECT_TRUE(s.notes().isEmpty());
    EXPECT_EQ(s.language(), QStringLiteral("en_US"));
    EXPECT_EQ(s.clock(), MeetingElapsedClock());
    EXPECT_FALSE(s.work());
    // The folder appears with the first save and not before.
    // ASaveThatFailsAtTheStartLeavesTheRecorderUnstarted relies on this when it puts a file where
    // the folder would go.
    EXPECT_FALSE(QFileInfo::exists(s.store().directory()));
    EXPECT_TRUE(recorders.made.empty());
}

// The choice falls through four steps: the stored language if it is offered, then the user's exact
// locale, then an offered one that shares only the language, then the first in the list. A session
// that has loaded a list keeps it, so each case needs a new session.
TEST_F(Session, LanguagesAreLoadedOnceAndChosenInOrder)
{
    struct Case {
        const char* name;
        QStringList offered;
        std::optional<QString> stored;
        QLocale user;
        QString chosen;
    };
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale british(QLocale::English, QLocale::UnitedKingdom);
    // Two rows tell neighbouring steps apart. A stored "en-GB" is not the offered "en_GB", so it
    // is passed over and the German user gets de_DE. For the British user en_US stands first and
    // shares the language, so only the exact step explains en_GB.
    const Case cases[] = {
        {"stored wins over preferred", {"de_DE", "en_US", "fr_FR"}, "fr_FR", german, "fr_FR"},
        {"stored not offered: preferred", {"de_DE", "en_US"}, "it_IT", german, "de_DE"},
        {"preferred by language", {"en_US", "de_AT"}, std::nullopt, german, "de_AT"},
        {"stored compared exactly", {"de_DE", "en_GB"}, "en-GB", german, "de_DE"},
        {"same locale before the language", {"en_US", "en_GB"}, std::nullopt, british, "en_GB"},
        {"nothing fits: the first", {"fr_FR", "it_IT"}, "es_ES", german, "fr_FR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old session goes first, and the new one is asked for only after the defaults, the
        // locale and the offered list are set. Whenever a session reads them, it sees this case's
        // values.
        made.reset();
        // Removed even if the case stores a value next, because a case without one has to find no
        // key left by the case before.
        defaults.remove(MeetingSession::kLanguageKey);
        if (c.stored)
            defaults.setString(MeetingSession::kLanguageKey, *c.stored);
        locale = c.user;
        transcription->languages = c.offered;
        MeetingSession& s = session();
        auto loading = s.loadLanguages();
        settle();
        EXPECT_EQ(s.languages(), c.offered);
        EXPECT_EQ(s.language(), c.chosen);
    }

    // Loaded: a second call asks nothing and changes nothing.
    const int asked = transcription->languageCalls;
    // The last case chose fr_FR. A different choice and a different offered list make both faults
    // of a second load visible: asking again raises the count, and choosing again moves the
    // language off it_IT.
    session().setLanguage(QStringLiteral("it_IT"));
    transcription->languages = {QStringLiteral("es_ES")};
    auto again = session().loadLanguages();
    settle();
    EXPECT_EQ(transcription->languageCalls, asked);
    EXPECT_EQ(session().language(), QStringLiteral("it_IT"));
}

// An empty list does not count as loaded. If it did, the second call would ask nothing, as the
// test above requires after a real load, and the session would have no languages for the rest of
// its life.
TEST_F(Session, NoLanguageOfferedKeepsTheLanguageAndTriesAgainLater)
{
    transcription->languages = {};
    MeetingSession& s = session();
    auto first = s.loadLanguages();
    settle();
    EXPECT_TRUE(s.languages().isEmpty());
    EXPECT_EQ(s.language(), QStringLiteral("en_US"));

    transcription->languages = {QStringLiteral("fr_FR")};
    auto second = s.loadLanguages();
    settle();
    EXPECT_EQ(s.languages(), QStringList{QStringLiteral("fr_FR")});
}

// A recording is looked up anew at each call, so the answer follows the file as it comes and goes.
// The extension has to be an accepted one as well: m4a counts, wav does not even with a file in
// place.
TEST_F(Session, TheRecordingIsOnlyAFileThatExists)
{
    MeetingSession& s = session();
    MeetingNote recorded = noteAt(kTen, QStringLiteral("Recorded"));
    recorded.recordingExtension = QStringLiteral("m4a");
    const QString file = *s.store().recording(recorded);
    // Nothing has been saved yet, so the folder is missing, and opening a file for writing does
    // not create its folder.
    QDir().mkpath(s.store().directory());
    EXPECT_EQ(s.recording(recorded), std::nullopt) << "named but not there";
    // Opening for writing leaves an empty file, and the temporary QFile closes it at the end of
    // the statement. Existence is what counts here, not content.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_EQ(s.recording(recorded), QUrl::fromLocalFile(file));
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(s.recording(recorded), std::nullopt) << "removed from the folder";

    MeetingNote pasted = noteAt(kTen, QStringLiteral("Pasted"));
    EXPECT_EQ(s.recording(pasted), std::nullopt);
    // The copy keeps the id, and a file is put where a wav recording of that id would lie. The
    // refusal therefore comes from the extension and not from a missing file.
    MeetingNote foreign = recorded;
    foreign.recordingExtension = QStringLiteral("wav");
    QFile(s.store().directory() + "/" + json::uuidUpper(foreign.id) + ".wav").open(QIODevice::WriteOnly);
    EXPECT_EQ(s.recording(foreign), std::nullopt);
}

// What a recorder that died leaves: its draft note and a fragmented file.
TEST_F(Session, AtStartATakeLeftFragmentedIsPutInOrderAndListed)
{
    MeetingSession& s = session();
    s.store().prepare();
    MeetingNote killed = noteAt(kTen, QStringLiteral("Killed"));
    killed.recordingExtension = QStringLiteral("m4a");
    s.store().save(killed);
    const QString file = *s.store().recording(killed);
    {
        // The object lives only in this block, and its end stands in for the recorder's death. The
        // assertion after the block makes sure the file really is left fragmented; otherwise the
        // test could pass with nothing to put in order.
        MeetingAudioFile take(file, MeetingAudioFile::Kind::m4a, {{MeetingRecorder::kMicrophoneRate, 1, 96000}});
        take.start(Duration::zero());
        // Samples per second times 3, on one channel, make three seconds of sound.
        const std::vector<float> sound(size_t(MeetingRecorder::kMicrophoneRate) * 3, 0.25f);
        take.add(0, Duration::zero(), sound.data(), qsizetype(sound.size()), MeetingRecorder::kMicrophoneRate);
    } // gone without finishing, as a killed recorder
    ASSERT_TRUE(stillFragmented(file));
    // A minute newer than the other, so it is listed first. Its file is no movie at all, so a
    // recovery that rewrote files without need would show in the bytes read back at the end.
    MeetingNote finished = noteAt(kTen.addSecs(60), QStringLiteral("Finished"));
    finished.recordingExtension = QStringLiteral("m4a");
    s.store().save(finished);
    QFile other(*s.store().recording(finished));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not a movie, and left alone");
    other.close();

    bool done = false;
    // The references are parameters and not captures. A coroutine keeps its parameters in its
    // frame, while captures live in the lambda object, here a temporary that is gone after this
    // statement. The objects referred to stay alive through the wait below.
    [](MeetingSession& s, bool& done) -> QCoro::Task<> {
        co_await s.recoverTakes();
        done = true;
    }(s, done);
    // The take is a real file that has to be rewritten, so the test pumps the event loop until the
    // task reports itself done, with a limit to end a hang.
    ASSERT_TRUE(test::pumpUntil([&] { return done; }, 60000));
    EXPECT_FALSE(stillFragmented(file));
    // A file that was merely emptied must not pass as one put in order.
    EXPECT_GT(QFileInfo(file).size(), 0);
    // Both notes were written through the store, not by the session's own save, so finding them
    // here shows that they were read from the folder.
    EXPECT_EQ(titles(s.notes()), (QStringList{"Finished", "Killed"}));
    QFile again(*s.store().recording(finished));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("not a movie, and left alone"));
}

// Calls made while a job runs are dropped, not queued: once the import has ended, no note of the
// refused calls turns up. The same holds for a job asked for during a recording.
TEST_F(Session, OneJobAtATimeAndNoneWhileAMeetingIsRecorded)
{
    transcription->lines = {{0, QStringLiteral("Hello there.")}};
    MeetingSession& s = session();
    // Gives the jobs that follow an answer to clear.
    s.setAnswer(MeetingAnswer{});
    s.pasted(QStringLiteral("First note"));
    // Local topics take no time: the job ends at once.
    EXPECT_FALSE(s.busy());
    // Makes the import's note a second newer than the pasted one, so their order at the end is
    // decided by time and not by which was saved last.
    pass(1s);

    // A job that waits: an import.
    s.open(QUrl::fromLocalFile(QStringLiteral("/nowhere/Standup call.m4a")));
    // open has already taken the slot when it returns, so these checks hold without time passing.
    // The file need not exist, since the transcription is a fake; the note later takes its title
    // from the file name without the extension.
    EXPECT_TRUE(s.busy());
    EXPECT_EQ(s.activity(), MeetingSession::kPreparingSpeech);
    EXPECT_TRUE(s.work());
    EXPECT_TRUE(s.cancellable());
    EXPECT_FALSE(s.answer());
    // Kept for comparison: the same work after three refused calls means that none of them took
    // its place.
    const std::optional<MeetingWork> first = s.work();

    s.pasted(QStringLiteral("Dropped"));
    s.refresh(s.notes().first());
    s.start(std::nullopt);
    EXPECT_EQ(s.work(), first);
    EXPECT_EQ(s.activity(), MeetingSession::kPreparingSpeech);
    EXPECT_TRUE(recorders.made.empty());
    finishAll();
    EXPECT_FALSE(s.busy());
    EXPECT_EQ(titles(s.notes()), (QStringList{"Standup call", "First note"}));

    // While recorded, no job starts either.
    record();
    // A live meeting makes the session busy although activity is empty, so code that asks whether
    // a job may start has to look at busy.
    EXPECT_TRUE(s.busy());
    s.pasted(QStringLiteral("Dropped too"));
    s.open(QUrl::fromLocalFile(QStringLiteral("/nowhere/x.m4a")));
    EXPECT_FALSE(s.activity());
    // The pasted note, the imported one and the draft of the meeting being recorded.
    EXPECT_EQ(s.notes().size(), 3);
}

// A failure replaces the message with its own sentence, while a cancel leaves the message that
// stood there. Both clear the work, the activity and cancellable, and neither leaves a note.
TEST_F(Session, AFailedJobSaysWhyACancelledOneSaysNothing)
{
    transcription->failure = QStringLiteral("No speech detected. Check the audio and language, then try again.");
    MeetingSession& s = session();
    s.setMessage(QStringLiteral("An earlier warning."));
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/nowhere/Call.m4a"));

    s.open(file);
    finishAll();
    EXPECT_EQ(s.message(), *transcription->failure);
    EXPECT_FALSE(s.activity());
    EXPECT_FALSE(s.work());
    EXPECT_FALSE(s.cancellable());
    EXPECT_TRUE(s.notes().isEmpty()) << "an import that fails leaves no note";

    s.setMessage(QStringLiteral("Kept."));
    s.setAnswer(MeetingAnswer{});
    s.open(file);
    EXPECT_EQ(s.message(), QStringLiteral("Kept.")) << "a job leaves the old message";
    EXPECT_FALSE(s.answer()) << "and clears the answer at once";
    pass(1s);
    // The fake is still set to fail, so an unchanged message also shows that a cancelled job
    // reports no failure on its way out.
    s.work()->cancel();
    finishAll();
    EXPECT_EQ(s.message(), QStringLiteral("Kept."));
    EXPECT_FALSE(s.activity());
    EXPECT_FALSE(s.work());
    EXPECT_FALSE(s.cancellable());
    EXPECT_TRUE(s.notes().isEmpty());
}

// rename serves here as a way to save a note the session has not seen: it takes the note it is
// given, known or not. The list runs from newest to oldest, and of two notes with one instant the
// one saved last comes second.
TEST_F(Session, SavingKeepsOneNotePerIdNewestFirst)
{
    MeetingSession& s = session();
    const MeetingNote older = noteAt(kTen.addDays(-1), QStringLiteral("Older"));
    const MeetingNote same = noteAt(kTen, QStringLiteral("Same instant"));
    // Pasted notes are saved by the session's own save.
    s.pasted(QStringLiteral("Now"));
    // Pasted while the clock still stands at kTen, so it shares its instant with the second note,
    // and the tie between them is what the two orders below test.
    const MeetingNote now = s.notes().first();
    s.rename(older, QStringLiteral("Older"));
    s.rename(same, QStringLiteral("Same instant"));
    EXPECT_EQ(titles(s.notes()), (QStringList{"Now", "Same instant", "Older"}));

    // Saved again: replaced, and after the other note of its instant.
    s.rename(now, QStringLiteral("Now renamed"));
    EXPECT_EQ(titles(s.notes()), (QStringList{"Same instant", "Now renamed", "Older"}));
    // Three files after four saves: a rename replaces the note on disk too and leaves no file
    // under the old title.
    EXPECT_EQ(onDisk().size(), 3);
}

// The write has to succeed before the list or the selection changes. Otherwise the session would
// show a note that is nowhere on disk.
TEST_F(Session, AFailedSaveChangesNothing)
{
    MeetingSession& s = session();
    const MeetingNote note = noteAt(kTen, QStringLiteral("Blocked"));
    // A folder where the note's file would go.
    ASSERT_TRUE(QDir().mkpath(s.store().notePath(note) + "/inside"));
    // The folder in the way is not empty, so it cannot simply give way to the file, and the write
    // fails.
    s.rename(note, QStringLiteral("Blocked"));
    EXPECT_TRUE(s.notes().isEmpty());
    EXPECT_TRUE(s.message());
    EXPECT_FALSE(s.selected());
}

// --- Starting ---

TEST_F(Session, TheTitleIsItsWordsWithinTheLimitOrTheDefault)
{
    const QString two_hundred = QString(200, QLatin1Char('x'));
    struct Case {
        std::optional<QString> given;
        QString title;
    };
    // The date in the locale's abbreviated style, then its short time.
    const QString byDefault = QStringLiteral("Meeting · Dec 27, 2026, 10:00");
    // In the first row each run of spaces, tabs and line breaks becomes one space and the ends are
    // trimmed. A missing, an empty and a blank title all give the default, and 200 characters are
    // cut to 120.
    const Case cases[] = {
        {QStringLiteral("  Weekly \t sync\n\nwith   design "), QStringLiteral("Weekly sync with design")},
        {std::nullopt, byDefault},
        {QString(), byDefault},
        {QStringLiteral(" \t\n "), byDefault},
        {two_hundred, two_hundred.left(120)},
    };
    for (const Case& c : cases) {
        made.reset();
        MeetingSession& s = session();
        s.start(c.given);
        settle();
        ASSERT_EQ(s.notes().size(), 1);
        // Only the two ends of the default are compared, because the character between the time
        // and AM can be a plain or a narrow no-break space, depending on the locale data.
        if (c.title == byDefault) {
            EXPECT_TRUE(s.notes().first().title.startsWith(byDefault)) << s.notes().first().title.toStdString();
            EXPECT_TRUE(s.notes().first().title.endsWith(QStringLiteral("AM")));
        } else {
            EXPECT_EQ(s.notes().first().title, c.title);
        }
        // Each meeting is ended and its processing run out before the next case drops the session.
        s.stop(std::nullopt);
        finishAll();
    }
}

// The note is saved with the name of its file before the recorder runs, so a start that dies
// halfway still leaves a draft that leads to its recording.
TEST_F(Session, TheDraftIsSavedBeforeTheRecorderStartsAndTheMeetingGoesLive)
{
    // Two seconds of starting hold the session in that stage while the checks look at it.
    recorders.setup = [](FakeMeetingRecorder& r) { r.startTakes = 2s; };
    MeetingSession& s = session();
    s.setIncludeApps(true);
    s.start(QStringLiteral("Call"));
    EXPECT_EQ(s.activity(), MeetingSession::kStarting);
    EXPECT_FALSE(s.cancellable());
    s.setIncludeApps(false); // read at the start
    ASSERT_EQ(s.notes().size(), 1);
    const MeetingNote draft = s.notes().first();
    EXPECT_EQ(draft.recordingExtension, QStringLiteral("mov"));
    EXPECT_EQ(draft.created, kTen);
    EXPECT_EQ(titles(onDisk()), QStringList{"Call"});
    EXPECT_EQ(recorder().file, *s.store().recording(draft));
    EXPECT_TRUE(recorder().includeApps);

    // Neither stopping nor pausing reaches a recorder that is starting.
    s.stop(std::nullopt);
    s.togglePause();
    EXPECT_EQ(recorder().stops, 0);
    EXPECT_TRUE(recorder().pauses.empty());

    pass(2s);
    EXPECT_FALSE(s.activity());
    EXPECT_FALSE(s.work());
    // start was called at kTen and the recorder was up two seconds later. The note is dated by the
    // call, but the clock counts from the recorder, so the wait is not shown as meeting time.
    EXPECT_EQ(s.clock().started, kTen.addSecs(2));
    EXPECT_TRUE(s.busy());
    // Looked at again once live: the stop asked for during the start was dropped and not kept for
    // later.
    EXPECT_EQ(recorder().stops, 0);
}

// The draft is saved before the recorder starts, so a failed start has to settle what becomes of
// it. With a file on disk the note stays; without one it goes from the list and from the folder.
TEST_F(Session, ARecorderThatFailsToStartKeepsTheNoteOnlyWithAFile)
{
    for (const bool wroteFile : {false, true}) {
        SCOPED_TRACE(wroteFile ? "with a file" : "without a file");
        made.reset();
        // wroteFile is captured by value because the function is stored in the fixture and can
        // outlive this turn of the loop.
        recorders.setup = [wroteFile](FakeMeetingRecorder& r) {
            r.writesFile = wroteFile;
            r.startFailure = QStringLiteral("Allow microphone access for Molvik in Settings.");
        };
        MeetingSession& s = session();
        s.start(std::nullopt);
        settle();
        EXPECT_EQ(s.message(), QStringLiteral("Allow microphone access for Molvik in Settings."));
        EXPECT_FALSE(s.busy());
        EXPECT_EQ(s.notes().size(), wroteFile ? 1 : 0);
        EXPECT_EQ(onDisk().size(), wroteFile ? 1 : 0);
        EXPECT_EQ(s.clock(), MeetingElapsedClock());
    }
}

// The interruption comes before there is a live meeting to end. The recorder is still stopped
// exactly once, the sentence stays as the message, and the note is kept without transcription
// being asked.
TEST_F(Session, AnInterruptionWhileStartingStopsTheRecorderAndKeepsTheNote)
{
    recorders.setup = [](FakeMeetingRecorder& r) { r.startTakes = 1s; };
    MeetingSession& s = session();
    s.start(std::nullopt);
    recorder().interrupt(QStringLiteral("The microphone stopped. Check the recording for missing audio."));
    pass(1s);
    EXPECT_EQ(s.message(), QStringLiteral("The microphone stopped. Check the recording for missing audio."));
    EXPECT_EQ(recorder().stops, 1);
    EXPECT_EQ(s.clock(), MeetingElapsedClock());
    EXPECT_FALSE(s.busy());
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_TRUE(onDisk().first().transcript.isEmpty());
    EXPECT_TRUE(transcription->calls.isEmpty());

    // The next meeting starts clean.
    recorders.setup = {};
    // An interruption remembered from the last start would end this one too. The setup was cleared
    // as well, so the recorder starts without a wait and settle is enough.
    s.start(std::nullopt);
    settle();
    EXPECT_TRUE(s.clock().started);
}

// A recorder was made but its file is still empty, so the save came before the start. The other
// order could record into a file that no note names.
TEST_F(Session, ASaveThatFailsAtTheStartLeavesTheRecorderUnstarted)
{
    MeetingSession& s = session();
    // The folder cannot be made: a file stands in its place.
    QFile(s.store().directory()).open(QIODevice::WriteOnly);
    s.start(std::nullopt);
    settle();
    EXPECT_TRUE(s.message());
    EXPECT_FALSE(s.busy());
    ASSERT_EQ(recorders.made.size(), 1u);
    EXPECT_TRUE(recorder().file.isEmpty());
    EXPECT_TRUE(s.notes().isEmpty());
}

// --- The clock and the meter ---

TEST_F(Session, TheClockLeavesPausesOut)
{
    MeetingElapsedClock empty;
    empty.toggle(kTen);
    EXPECT_EQ(empty, MeetingElapsedClock()) << "nothing without a start";
    // A pause that begins at +10 s and ends at +5 s, as after the wall clock was set back, would
    // add -5 to the omitted seconds. It adds 0 instead, and the pause still ends.
    MeetingElapsedClock backwards{kTen, kTen.addSecs(10), 0};
    backwards.toggle(kTen.addSecs(5));
    EXPECT_EQ(backwards.omitted, 0);
    EXPECT_FALSE(backwards.paused());

    MeetingSession& s = session();
    EXPECT_EQ(s.elapsed(kTen), 0) << "no meeting";
    record();
    // Live at kTen, paused at +10 s, resumed at +40 s. During the pause elapsed stays at 10
    // whatever time is asked for. Afterwards 30 s are omitted, so +60 s reads 60 - 30 = 30.
    pass(10s);
    s.togglePause();
    EXPECT_EQ(recorder().pauses, std::vector<bool>{true});
    for (int at : {10, 25, 40, 100})
        EXPECT_EQ(s.elapsed(kTen.addSecs(at)), 10) << at;
    pass(30s);
    s.togglePause();
    EXPECT_EQ(recorder().pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(s.clock().omitted, 30);
    EXPECT_EQ(s.elapsed(kTen.addSecs(60)), 30);
    // The plain sum would be -5 - 30 = -35; a time before the start is held at 0.
    EXPECT_EQ(s.elapsed(kTen.addSecs(-5)), 0) << "before the start";
}

// A louder reading moves the level 0.62 of the way up: 0.62, then 0.62 + 0.38 × 0.62 = 0.8556,
// then 0.8556 + 0.1444 × 0.62 = 0.945. A fall to silence keeps 0.78 of the level at each reading.
TEST_F(Session, TheMeterRisesQuicklyFallsSlowlyAndStopsWithThePause)
{
    recorders.setup = [](FakeMeetingRecorder& r) { r.levels = {1, 1, 1, 0}; };
    MeetingSession& s = session();
    record();
    // The first reading comes as the meter starts, then one every 33 ms.
    EXPECT_NEAR(s.level(), 0.62, 1e-6);
    pass(33ms);
    EXPECT_NEAR(s.level(), 0.8556, 1e-4);
    pass(33ms);
    EXPECT_NEAR(s.level(), 0.945, 1e-3);
    // 33 + 33 + 32 = 98 ms, just short of the reading due at 99 ms. Those at 0, 33 and 66 ms make
    // three.
    pass(32ms);
    EXPECT_EQ(recorder().levelReads, 3);
    double last = s.level();
    // About 28 readings bring 0.945 below 0.001, so 60 is reached only by a level that never gets
    // to 0. The factor is checked while a level is left, since the last step drops straight to 0.
    for (int poll = 0; poll < 60 && s.level() > 0; ++poll) {
        pass(33ms);
        if (s.level() > 0) {
            EXPECT_NEAR(s.level(), last * 0.78, 1e-4);
        }
        last = s.level();
    }
    EXPECT_EQ(s.level(), 0.0f) << "below 0.001 reads exactly 0";

    // A reading above the range: twenty steps toward 5 would pass 1, where the level has to stop.
    recorder().levels = {5};
    pass(33ms * 20);
    EXPECT_LE(s.level(), 1.0f);
    EXPECT_GT(s.level(), 0.99f);

    s.togglePause();
    EXPECT_EQ(s.level(), 0.0f);
    // The pause clears the level and ends the readings. Resuming takes one at once, hence one more
    // without time passing.
    const int reads = recorder().levelReads;
    pass(1s);
    EXPECT_EQ(recorder().levelReads, reads);
    s.togglePause();
    EXPECT_EQ(recorder().levelReads, reads + 1);
}

// --- Stopping and processing ---

TEST_F(Session, AStoppedMeetingIsTranscribedOrganizedAndSelected)
{
    terms = {QStringLiteral("Molvik")};
    transcription->languages = {QStringLiteral("de_DE"), QStringLiteral("en_US")};
    MeetingSession& s = session();
    ActivityLog log(s);
    std::vector<double> progress;
    // Keeps a value only while the transcribing stage shows and only if it differs from the last,
    // because changed also fires for other reasons.
    QObject::connect(&s, &Observable::changed, &s, [&] {
        if (s.activity() == MeetingSession::kTranscribing && (progress.empty() || progress.back() != s.progress()))
            progress.push_back(s.progress());
    });
    record(QStringLiteral("Planning"));
    pass(5s);
    // Has to be gone at the end, since a search left in place could hide the note that was just
    // selected.
    s.setQuery(QStringLiteral("old search"));
    s.stop(std::nullopt);
    // Checked before time runs: stop itself clears the level and the clock, while busy stays true
    // with no gap between recording and processing.
    EXPECT_EQ(s.level(), 0.0f);
    EXPECT_EQ(s.elapsed(clock.wallNow()), 0);
    EXPECT_EQ(s.clock(), MeetingElapsedClock());
    EXPECT_TRUE(s.busy());
    finishAll();

    EXPECT_EQ(log.seen, (QStringList{"Starting audio…", "-", "Saving audio…", "Preparing on-device speech…",
                                     "Transcribing…", "Organizing topics…", "-"}));
    // The last report came as the stage ended: dropped with it.
    EXPECT_EQ(progress, (std::vector<double>{0.5}));
    ASSERT_EQ(transcription->calls.size(), 1);
    EXPECT_EQ(transcription->calls[0].language, QStringLiteral("en_US"));
    EXPECT_EQ(transcription->calls[0].terms, terms);
    // No language was set in this test. The session took en_US, second in the offered list, and
    // left it in the defaults.
    EXPECT_EQ(defaults.string(MeetingSession::kLanguageKey), QStringLiteral("en_US"));
    ASSERT_TRUE(s.selected());
    EXPECT_EQ(s.selected()->title, QStringLiteral("Planning"));
    EXPECT_EQ(s.selected()->transcript, transcription->lines);
    EXPECT_FALSE(s.selected()->topics.isEmpty());
    EXPECT_EQ(s.query(), QString());
    EXPECT_FALSE(s.message());
    // The selected note equals the one on disk, so no change came after the last save.
    EXPECT_EQ(onDisk().first(), *s.selected());
}

TEST_F(Session, WarningsAfterStopGivenOneWinsOverTheRecordersOwn)
{
    struct Case {
        const char* name;
        std::optional<QString> recorderWarning;
        bool interrupted;
        std::optional<QString> shown;
    };
    const QString cut = QStringLiteral("The microphone stopped. Check the recording for missing audio.");
    const QString own = QStringLiteral("Only the microphone produced audio.");
    const Case cases[] = {
        {"none", std::nullopt, false, std::nullopt},
        {"the recorder's", own, false, own},
        {"the interruption's over the recorder's", own, true, cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made.reset();
        // With no language offered the processing ends without a transcript, so the message at the
        // end can only come from how the recording stopped.
        transcription->languages = {};
        recorders.setup = [&c](FakeMeetingRecorder& r) { r.stopWarning = c.recorderWarning; };
        MeetingSession& s = session();
        record();
        // The interruption alone ends the meeting; stop is not called as well, and the recorder
        // still sees exactly one stop.
        if (c.interrupted)
            recorder().interrupt(cut);
        else
            s.stop(std::nullopt);
        finishAll();
        EXPECT_EQ(s.message(), c.shown);
        ASSERT_TRUE(s.selected()) << "no language: the note without transcript";
        EXPECT_TRUE(s.selected()->transcript.isEmpty());
        EXPECT_EQ(recorder().stops, 1);
    }
}

// A recorder that fails to pause is not left running. The clock is cleared at once, the recorder
// is stopped once, and the sound captured so far is transcribed like that of a normal stop.
TEST_F(Session, AFailedPauseEndsTheMeetingWithItsSentence)
{
    recorders.setup = [](FakeMeetingRecorder& r) {
        r.pauseFailure = QStringLiteral("The microphone couldn’t resume. Saving the audio captured so far.");
    };
    MeetingSession& s = session();
    record();
    s.togglePause();
    EXPECT_EQ(s.clock(), MeetingElapsedClock());
    finishAll();
    EXPECT_EQ(s.message(), *recorder().pauseFailure);
    EXPECT_EQ(recorder().stops, 1);
    EXPECT_EQ(s.selected()->transcript, transcription->lines);
}

// Unlike a start that fails without a file, a failed stop does not withdraw the draft, and there
// is no attempt to transcribe it.
TEST_F(Session, ARecorderThatCannotFinishLeavesTheDraft)
{
    recorders.setup = [](FakeMeetingRecorder& r) { r.stopFailure = QStringLiteral("No meeting audio was captured."); };
    MeetingSession& s = session();
    record(QStringLiteral("Lost"));
    s.stop(std::nullopt);
    finishAll();
    EXPECT_EQ(s.message(), QStringLiteral("No meeting audio was captured."));
    EXPECT_EQ(titles(onDisk()), QStringList{"Lost"});
    EXPECT_TRUE(transcription->calls.isEmpty());
}

// Each stage saves its result before the next begins, so a cancel loses only the stage it hits.
TEST_F(Session, CancellingKeepsWhatTheEarlierStageSaved)
{
    // During "Transcribing…": no transcript, the message as it was.
    {
        MeetingSession& s = session();
        record();
        s.setMessage(QStringLiteral("Before."));
        s.stop(std::nullopt);
        // One second leads past saving and preparing but not to the end of the transcription. The
        // activity check guards that assumption.
        pass(1s);
        settle();
        EXPECT_EQ(s.activity(), MeetingSession::kTranscribing);
        EXPECT_TRUE(s.cancellable());
        s.work()->cancel();
        finishAll();
        EXPECT_FALSE(s.busy());
        EXPECT_EQ(s.message(), QStringLiteral("Before."));
        EXPECT_TRUE(onDisk().first().transcript.isEmpty());
    }
    // During "Organizing topics…": the transcript, no topics.
    made.reset();
    useModel = true;
    // Runs in the middle of the model's work and so opens a moment to cancel, which the local
    // topics, done at once, do not offer.
    model->during = [this] {
        if (session().work())
            session().work()->cancel();
    };
    MeetingSession& s = session();
    record();
    s.stop(std::nullopt);
    finishAll();
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(s.message());
    const MeetingNote saved = onDisk().first();
    EXPECT_EQ(saved.transcript, transcription->lines);
    EXPECT_TRUE(saved.topics.isEmpty());
}

// The job saves the note again as it goes on. A rename or a delete let through meanwhile would
// clash with those saves, so both are refused with a message.
TEST_F(Session, ANoteAJobOrTheRecordingHoldsCannotBeRenamedOrDeleted)
{
    MeetingSession& s = session();
    record(QStringLiteral("Live"));
    const MeetingNote live = s.notes().first();
    s.rename(live, QStringLiteral("Renamed while live"));
    EXPECT_EQ(s.message(), MeetingSession::kNoteInUse);
    s.remove(live);
    EXPECT_EQ(s.notes().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(recorder().file));

    // Cleared so that the next kNoteInUse can only come from the rename below.
    s.setMessage(std::nullopt);
    s.stop(std::nullopt);
    pass(1s);
    ASSERT_EQ(s.activity(), MeetingSession::kTranscribing);
    s.rename(live, QStringLiteral("Renamed while transcribing"));
    EXPECT_EQ(s.message(), MeetingSession::kNoteInUse);
    finishAll();
    EXPECT_EQ(onDisk().first().title, QStringLiteral("Live")) << "its later saves kept the title";
    ASSERT_EQ(onDisk().first().transcript, transcription->lines);

    // Other notes are free meanwhile, and this one once the job is done.
    s.setMessage(std::nullopt);
    s.rename(s.notes().first(), QStringLiteral("Renamed after"));
    EXPECT_FALSE(s.message());
    EXPECT_EQ(onDisk().first().title, QStringLiteral("Renamed after"));
}

TEST_F(Session, AnOutsideQuitFinishesTheFileAndLeavesTheNoteToTranscribeLater)
{
    // Holds the session in the saving stage for a second, long enough to try a pause and a stop
    // against it.
    recorders.setup = [](FakeMeetingRecorder& r) { r.stopTakes = 1s; };
    MeetingSession& s = session();
    record(QStringLiteral("Cut short"));
    s.finishForQuit();
    EXPECT_EQ(s.activity(), MeetingSession::kSaving);
    EXPECT_EQ(recorder().stops, 1);
    s.togglePause();
    s.stop(std::nullopt);
    EXPECT_TRUE(recorder().pauses.empty()) << "nothing reaches a recorder that is saving";
    EXPECT_EQ(recorder().stops, 1);
    finishAll();
    EXPECT_FALSE(s.busy());
    EXPECT_TRUE(transcription->calls.isEmpty());
    const MeetingNote kept = onDisk().first();
    EXPECT_TRUE(kept.transcript.isEmpty());

    // What the notes window offers as "Transcribe recording".
    const std::optional<QUrl> file = s.recording(kept);
    ASSERT_TRUE(file);
    MeetingSession& next = s;
    // Passing the note along puts the transcript into it. Without it an import makes a new note,
    // which the equal id rules out.
    next.open(*file, std::nullopt, kept);
    finishAll();
    EXPECT_EQ(onDisk().first().id, kept.id);
    EXPECT_EQ(onDisk().first().transcript, transcription->lines);
}

// Processing can be cut off at once, where a live recording first needs its file finished. The
// recording stays, so the note can still be transcribed later.
TEST_F(Session, AnOutsideQuitCancelsProcessingThatRuns)
{
    MeetingSession& s = session();
    record();
    s.stop(std::nullopt);
    pass(1s);
    ASSERT_EQ(s.activity(), MeetingSession::kTranscribing);
    s.finishForQuit();
    settle();
    EXPECT_FALSE(s.busy());
    EXPECT_FALSE(s.message());
    EXPECT_TRUE(onDisk().first().transcript.isEmpty());
    EXPECT_TRUE(s.recording(onDisk().first()));
}

// Drops the session during a start and again during processing, then lets time run past both
// waits. A coroutine that went on with the dead session would touch freed memory, so reaching the
// end is the check.
TEST_F(Session, ASessionGoneMidJobIsNeverResumedInto)
{
    recorders.setup = [](FakeMeetingRecorder& r) { r.startTakes = 1s; };
    session().start(std::nullopt);
    made.reset();
    pass(2s);
    made.reset();
    recorders.setup = {};
    record();
    session().stop(std::nullopt);
    pass(1s);
    made.reset();
    pass(5s);
    SUCCEED();
}

// --- Through the meeting centre ---

TEST_F(Session, RecordMeetingGoesThroughTheSessionToItsNote)
{
    MeetingSession& s = session();
    // The fixture owns the session, so the shared pointer gets a deleter that does nothing; the
    // default one would free it a second time.
    std::shared_ptr<MeetingSession> shared(&s, [](MeetingSession*) {});
    // A MeetingSignals without sources finds no call, so no detected call mixes with the one
    // started by hand.
    MeetingCenter center(defaults, clock, shared, std::make_shared<MeetingCalendar>(),
                         std::make_shared<MeetingSignals>());
    center.startManual();
    settle();
    EXPECT_EQ(center.display(), MeetingDisplay::of(MeetingDisplay::Kind::live));
    pass(3s);
    center.togglePause();
    EXPECT_TRUE(s.clock().paused());
    center.togglePause();
    center.stop();
    finishAll();
    settle();
    EXPECT_EQ(center.display(), MeetingDisplay::of(MeetingDisplay::Kind::result));
    ASSERT_TRUE(s.selected());
    EXPECT_EQ(s.selected()->transcript, transcription->lines);
    EXPECT_EQ(recorder().pauses, (std::vector<bool>{true, false}));
    // Shut down while the session and the clock it works with still exist.
    center.shutdown();
}
