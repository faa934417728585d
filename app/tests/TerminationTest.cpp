/*
 * Checks how the application ends: by a quit it may refuse, by an outside request it may only
 * delay, and by a relaunch. The decisions of answerQuit and mayRelaunch are tried first on plain
 * condition values. The other tests launch the application on fakes, put the studio or its meeting
 * into a state, send a request and read the counters and the recorded steps. Time moves only when
 * a test advances the fake clock, and a delayed end is read after the event loop has turned.
 */
#include "app/tests/LaunchFixture.h"

#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "setup/PermissionGuide.h"
#include "testsupport/EventLoop.h"

#include <QMainWindow>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::LaunchFixture;

namespace {

// Compared word for word with the message of a blocked relaunch, so the two texts must change
// together.
const QString kFinishFirst = QStringLiteral("Finish other tasks and close Settings in Molvik before restarting.");
const QString kReopenByHand = QStringLiteral("Quit Molvik, then open it again from Applications.");

// The role is stored before launch() so that it is in place when the application starts. The steps
// of the launch itself are then dropped, which lets the tests count from zero.
struct Quitting : LaunchFixture {
    Quitting()
    {
        setupDone();
        fake.defaults.setStringArray(remoteRoles::kEnabledKey, {"Control"});
        launch();
        steps.clear();
    }
    bool windowUp() const { return delegate->window()->isVisible(); }
    // The filter matches text anywhere in a step and keeps the recorded order. It also lets
    // "terminate stopRecording" and "terminate stopMeeting" through, so a test that stops
    // something finds those in this list too.
    QStringList shutdownSteps() const { return steps.filter(QStringLiteral("terminate ")); }
};

// The clock of a meeting being recorded since a moment, paused there or not.
MeetingElapsedClock meetingSince(const QDateTime& began, bool paused = false)
{
    MeetingElapsedClock clock;
    // A set start moment is what makes a meeting count as being recorded. A paused clock keeps it,
    // and an empty clock ends the recording.
    clock.started = began;
    if (paused)
        clock.pausedAt = began;
    return clock;
}

} // namespace

// Several cases hold two reasons at once to pin which one wins: a remote copy goes before a
// meeting, a meeting before a screen recording, and a recording before a library transfer. For
// example, a busy meeting with phase recording answers meetingNotes, not stopRecording.
TEST(Termination, TheQuitGateAsksInItsOrder)
{
    struct Case {
        const char* name;
        // Fields a case does not name keep their defaults, and the empty case must answer
        // terminate. The defaults therefore have to describe an idle application, which is why
        // dictation is the one case that sets a flag to false.
        QuitConditions conditions;
        QuitAnswer answer;
    };
    using P = RecordingPhase;
    const Case cases[] = {
        {"nothing runs", {}, QuitAnswer::terminate},
        {"remote copy", {.remoteCopyInProgress = true}, QuitAnswer::showWindowAndBeep},
        {"remote copy before a meeting", {.remoteCopyInProgress = true, .meetingBusy = true},
         QuitAnswer::showWindowAndBeep},
        {"followed meeting", {.meetingBusy = true, .meetingTracked = true}, QuitAnswer::meetingPanel},
        {"meeting being processed", {.meetingBusy = true}, QuitAnswer::meetingNotes},
        {"meeting before a recording", {.meetingBusy = true, .phase = P::recording}, QuitAnswer::meetingNotes},
        {"screen recording", {.phase = P::recording}, QuitAnswer::stopRecording},
        {"recording during a transfer", {.phase = P::recording, .libraryBusy = true}, QuitAnswer::stopRecording},
        {"countdown", {.phase = P::countdown}, QuitAnswer::beep},
        {"preparing", {.phase = P::preparing}, QuitAnswer::beep},
        {"saving", {.phase = P::saving}, QuitAnswer::beep},
        {"library transfer", {.libraryBusy = true}, QuitAnswer::beep},
        {"notes view", {.notes = true}, QuitAnswer::beep},
        {"dictation", {.dictationIdle = false}, QuitAnswer::beep},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answerQuit(c.conditions), c.answer) << c.name;
}

TEST(Termination, ARecordingIsStoppedInsteadOfQuittingAndASecondQuitEnds)
{
    Quitting f;
    f.studio().setState(Studio::State::recording());
    // Quitting from the menu while recording is taken as a wish to stop it, so there is neither a
    // beep nor a window. The test then sets the idle state by hand to let the second quit pass.
    f.delegate->perform(MenuAction::quit);
    EXPECT_EQ(f.quits, 0);
    EXPECT_EQ(f.beeps, 0);
    EXPECT_FALSE(f.windowUp());

    // Saved: the next quit goes through.
    f.studio().setState(Studio::State::idle());
    f.delegate->perform(MenuAction::quit);
    EXPECT_EQ(f.quits, 1);
}

TEST(Termination, RefusalsBeepOrBringForwardWhatHoldsTheQuit)
{
    struct Case {
        const char* name;
        std::function<void(Quitting&)> makeBusy;
        // Beeps for one attempt; the loop below makes two attempts per case.
        int beeps;
        bool showsWindow;
    };
    const Case cases[] = {
        {"countdown", [](Quitting& f) { f.studio().setState(Studio::State::countdown(3)); }, 1, false},
        {"saving", [](Quitting& f) { f.studio().setState(Studio::State::saving()); }, 1, false},
        {"notes view", [](Quitting& f) { f.studio().setNotes(true); }, 1, false},
        {"remote copy", [](Quitting& f) { f.studio().setRemoteCopyInProgress(true); }, 1, true},
    };
    for (const Case& c : cases) {
        // A fresh application for each case, so that one busy state cannot hold the quit of the
        // next.
        Quitting f;
        c.makeBusy(f);
        EXPECT_FALSE(f.delegate->applicationShouldTerminate()) << c.name;
        // The gate is asked a second time, now through the full quit request. With one beep per
        // refusal, each case ends at 2 * 1 = 2 beeps.
        f.delegate->requestQuit();
        EXPECT_EQ(f.quits, 0) << c.name;
        EXPECT_EQ(f.beeps, 2 * c.beeps) << c.name;
        EXPECT_EQ(f.windowUp(), c.showsWindow) << c.name;
        // A refusal has to come before the first shutdown step, otherwise the application would go
        // on running with parts of it already stopped.
        EXPECT_TRUE(f.shutdownSteps().isEmpty()) << c.name;
    }
}

TEST(Termination, TheShutdownRunsInItsOrderOnce)
{
    Quitting f;
    // Without a running refresh at the start, finding it stopped at the end would prove nothing.
    ASSERT_TRUE(f.delegate->libraryRefreshRunning());
    f.delegate->requestQuit();
    // The whole list is compared, so a new, missing or moved step fails here. The library refresh
    // ends before the player does.
    EXPECT_EQ(f.shutdownSteps(), (QStringList{"terminate hosting", "terminate captureWindow", "terminate activity",
                                              "terminate heatWatch", "terminate meetings",
                                              "terminate libraryRefresh", "terminate player"}));
    EXPECT_EQ(f.quits, 1);
    EXPECT_FALSE(f.delegate->libraryRefreshRunning());
    EXPECT_FALSE(f.studio().captureWindowVisible());

    // Once the shutdown has run, a further request by either route must not quit again.
    f.delegate->requestQuit();
    f.fake.termination.request();
    EXPECT_EQ(f.quits, 1);
}

TEST(Termination, AnOutsideQuitCannotBeRefusedButWaitsForTheRecordingToBeSaved)
{
    {
        // Busy in ways that refuse a menu quit: still ends at once.
        Quitting f;
        f.studio().setNotes(true);
        f.studio().setRemoteCopyInProgress(true);
        // No event loop turn follows, so the end has to happen within the request itself.
        f.fake.termination.request();
        EXPECT_EQ(f.quits, 1);
        EXPECT_EQ(f.beeps, 0);
    }
    {
        Quitting f;
        f.studio().setState(Studio::State::saving());
        f.fake.termination.request();
        EXPECT_EQ(f.quits, 0);
        f.fake.termination.request(); // a second signal changes nothing
        f.studio().setState(Studio::State::idle());
        // The end comes only after the state has become idle, and the loop gets a turn before the
        // counter is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.quits, 1);
        // The player is the last step of the order, so finding it at the end shows that the
        // delayed quit runs the shutdown to its end.
        EXPECT_EQ(f.shutdownSteps().last(), "terminate player");
    }
    {
        // A save that never finishes does not keep the process alive.
        Quitting f;
        f.studio().setState(Studio::State::saving());
        f.fake.termination.request();
        // Twenty seconds, as written.
        f.fake.clock.advance(20s - 1ms);
        // At 19.999 seconds the save still holds the quit; the next millisecond completes the
        // twenty seconds and ends the process although the state is still saving.
        QCoreApplication::processEvents();
        EXPECT_EQ(f.quits, 0);
        f.fake.clock.advance(1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.quits, 1);
    }
}

TEST(Termination, AnOutsideQuitStopsARecordingThatStartsWhileItWaits)
{
    Quitting f;
    // Nothing can be stopped while preparing, so the request has to keep watching the state
    // instead of looking at it once.
    f.studio().setState(Studio::State::preparing());
    f.fake.termination.request();
    f.fake.clock.advance(10s);
    EXPECT_EQ(f.quits, 0);

    // The engine's start returns meanwhile: stopped at once, then saved.
    f.studio().setState(Studio::State::recording());
    // Read right after the state change, with no loop turn, so the stop must follow from the
    // change itself.
    EXPECT_EQ(f.count("terminate stopRecording"), 1);
    f.studio().setState(Studio::State::saving());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.quits, 0);

    // One bound for the whole wait, counted from the request.
    f.fake.clock.advance(10s - 1ms);
    QCoreApplication::processEvents();
    // 10 s before the recording plus 9.999 s after it make 19.999 s since the request. A bound
    // that started again with the recording would still have ten seconds to go after the next
    // millisecond, and the last check would fail.
    EXPECT_EQ(f.quits, 0);
    f.fake.clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.quits, 1);
}

TEST(Termination, AnOutsideQuitDuringACountdownCancelsItAndEndsOnceIdle)
{
    Quitting f;
    f.studio().setState(Studio::State::countdown(2));
    f.fake.termination.request();
    // A countdown is cancelled through the same step that stops a recording.
    EXPECT_EQ(f.count("terminate stopRecording"), 1);
    EXPECT_EQ(f.quits, 0);
    f.studio().setState(Studio::State::idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.quits, 1);
}

TEST(Termination, AnOutsideQuitStopsAMeetingOnceAndWaitsForItToBeSaved)
{
    Quitting f;
    MeetingSession& meeting = f.studio().meetings().session();
    // Kept in a variable because both clocks below need the same start moment to describe one
    // meeting.
    const QDateTime began = f.fake.clock.wallNow();
    meeting.setClock(meetingSince(began));
    f.fake.termination.request();
    EXPECT_EQ(f.count("terminate stopMeeting"), 1);

    // Paused on its way out: the same meeting is not stopped twice.
    meeting.setClock(meetingSince(began, true));
    EXPECT_EQ(f.count("terminate stopMeeting"), 1);

    // Its recording ends and the notes are being written: still waiting.
    meeting.setActivity(QStringLiteral("Saving the meeting…"));
    meeting.setClock({});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.quits, 0);
    // With neither a clock nor an activity left, nothing holds the quit any longer.
    meeting.setActivity(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.quits, 1);
}

TEST(Termination, AnOutsideQuitFinishesTheMeetingsFileAndLeavesItsNoteToTranscribeLater)
{
    Quitting f;
    MeetingSession& meeting = f.studio().meetings().session();
    meeting.start(QStringLiteral("Cut short"));
    // The wait also ends when the session stops being busy, so a failed start is reported at once
    // by the next line, with the session's own message.
    ASSERT_TRUE(test::pumpUntil([&] { return meeting.clock().started.has_value() || !meeting.busy(); }));
    ASSERT_TRUE(meeting.clock().started) << meeting.message().value_or(QString()).toStdString();
    // 48000 samples are one second of sound at 48 kHz.
    const std::vector<float> second(48000, 0.25f);
    ASSERT_TRUE(f.fake.audioInput.feed(second, 0));

    f.fake.termination.request();
    ASSERT_TRUE(test::pumpUntil([&] { return f.quits == 1; }));
    // Read back from the store after the quit, so the note must have been written before the
    // process would end.
    const QList<MeetingNote> notes = meeting.store().load().notes;
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().title, QStringLiteral("Cut short"));
    EXPECT_TRUE(notes.first().transcript.isEmpty());
    EXPECT_TRUE(meeting.recording(notes.first())) << "kept for a later transcription";
}

TEST(Termination, AnOutsideQuitStopsAMeetingThatStartsWhileARecordingIsSaved)
{
    Quitting f;
    f.studio().setState(Studio::State::saving());
    f.fake.termination.request();
    // There is no meeting yet, so the request has only the recording to wait for; the meeting that
    // appears next is stopped as soon as its clock is set.
    EXPECT_EQ(f.count("terminate stopMeeting"), 0);
    f.studio().meetings().session().setClock(meetingSince(f.fake.clock.wallNow()));
    EXPECT_EQ(f.count("terminate stopMeeting"), 1);
    f.studio().setState(Studio::State::idle());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.quits, 0) << "the meeting is not saved yet";
}

TEST(Termination, TheRelaunchGoesAheadOnlyWhenNothingWouldBeLost)
{
    EXPECT_TRUE(mayRelaunch({}));
    // Each entry differs from the allowed default in one field, which shows that every one of
    // these conditions blocks the relaunch alone.
    const std::vector<std::pair<const char*, RelaunchConditions>> blocked{
        {"recording", {.idle = false}},           {"dictation", {.dictationIdle = false}},
        {"editing", {.editing = true}},           {"notes", {.notes = true}},
        {"meeting", {.meetingBusy = true}},       {"preview", {.previewing = true}},
        {"transfer", {.libraryBusy = true}},      {"account", {.accountBusy = true}},
        {"settings", {.settings = true}},         {"asking", {.permissionRequesting = true}},
    };
    for (const auto& [name, conditions] : blocked)
        EXPECT_FALSE(mayRelaunch(conditions)) << name;

    // The same rule through the running application: a blocked relaunch leaves a message, starts
    // no script and does not quit.
    const std::vector<std::pair<const char*, std::function<void(Quitting&)>>> busy{
        {"settings page", [](Quitting& f) { f.studio().setSettings(true); }},
        {"signing in", [](Quitting& f) { f.accountBusy = true; }},
        {"countdown", [](Quitting& f) { f.studio().setState(Studio::State::countdown(2)); }},
    };
    for (const auto& [name, makeBusy] : busy) {
        Quitting f;
        makeBusy(f);
        f.studio().access().relaunch();
        EXPECT_EQ(f.studio().access().message(), kFinishFirst) << name;
        EXPECT_TRUE(f.started.isEmpty()) << name;
        EXPECT_EQ(f.quits, 0) << name;
    }
}

TEST(Termination, ARelaunchStartsTheScriptForThisProcessThenQuits)
{
    Quitting f;
    f.studio().access().relaunch();
    ASSERT_EQ(f.started.size(), 1);
    const RelaunchCommand& command = f.started.first();
    EXPECT_EQ(command.program, "/bin/sh");
    // The arguments are the -c option, the script text, a name, the process id and the program's
    // path. After -c the shell takes the name as $0, the id as $1 and the path as $2.
    ASSERT_EQ(command.arguments.size(), 5);
    EXPECT_EQ(command.arguments[0], "-c");
    EXPECT_EQ(command.arguments[2], "molvik-relaunch");
    EXPECT_EQ(command.arguments[3], QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(command.arguments[4], QCoreApplication::applicationFilePath());
    // A path inside the script text would be parsed by the shell, and a space or quote in it would
    // change the command.
    EXPECT_FALSE(command.arguments[1].contains(command.arguments[4])) << "parameters, never script text";
    EXPECT_EQ(f.quits, 1);
}

TEST(Termination, ARelaunchThatCannotStartOrIsRefusedKeepsTheApplication)
{
    {
        Quitting f;
        // When the script does not start, quitting would leave the user without the application,
        // so it stays open and asks for a restart by hand.
        f.startSucceeds = false;
        f.studio().access().relaunch();
        EXPECT_EQ(f.studio().access().message(), kReopenByHand);
        EXPECT_EQ(f.quits, 0);
    }
    {
        // Not among the relaunch's own conditions: the quit gate refuses,
        // and the script gives up on its own.
        Quitting f;
        f.studio().setRemoteCopyInProgress(true);
        f.studio().access().relaunch();
        // The script is started even though the quit is refused afterwards, so its start does not
        // depend on the gate's answer.
        EXPECT_EQ(f.started.size(), 1);
        EXPECT_EQ(f.quits, 0);
        EXPECT_EQ(f.beeps, 1);
        EXPECT_TRUE(f.windowUp());
    }
}
