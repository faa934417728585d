/*
 * Drives a MeetingCenter through detection, calendar suggestions, recording and results on a clock
 * that moves by hand, so timeouts are checked without waiting. The scripted signals answer the
 * centre's readings, the scripted calendar answers its lookups, and the scripted session stands
 * where the recorder would be. Time passes through clock.advance(), which runs the readings and
 * timers that fall due, while a change in the session reaches the centre only after the event loop
 * has run, so tests call settle() before they look at the display. Stored settings have to be
 * written before make(), because the centre reads them at creation. Comments that give seconds
 * count from the first monitor().
 */
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "meetings/MeetingSignals.h"
#include "meetings/tests/SessionDoubles.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <vector>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

using Services = std::set<MeetingService>;
using Kind = MeetingDisplay::Kind;
constexpr auto zoom = MeetingService::zoom;
constexpr auto teams = MeetingService::teams;
constexpr auto meet = MeetingService::meet;

} // namespace

namespace molvik {
// Lives in molvik rather than in the unnamed namespace, so that GoogleTest finds it by
// argument-dependent lookup and a failed comparison shows a readable name.
void PrintTo(const MeetingDisplay& d, std::ostream* os)
{
    // Indexed by the enum's numeric value, so the order here has to follow the declaration of
    // Kind. A kind added there needs its name added at the same place, or the lookup gives a wrong
    // name or reads past the end.
    static const char* const kNames[] = {"invite", "ended", "hidden", "preparing", "live", "processing", "result"};
    *os << kNames[static_cast<int>(d.kind)];
    // These two displays are built with a service, so two of the same kind can still differ; the
    // name alone would not explain such a failure.
    if (d.kind == MeetingDisplay::Kind::invite || d.kind == MeetingDisplay::Kind::ended)
        *os << "(" << rawValue(d.service).toStdString() << ")";
}
} // namespace molvik

namespace {

MeetingDisplay shows(Kind kind)
{
    return MeetingDisplay::of(kind);
}

// Call signals that answer what the test says, at once or after a delay on
// the test's clock.
class ScriptedSignals final : public MeetingSignals {
public:
    explicit ScriptedSignals(Clock& clock) : m_clock(clock) {}

    // An empty set is a reading that saw no call; nullopt is a reading that could not tell. The
    // centre treats the two differently: the first lets a call run out, the second marks detection
    // unavailable.
    std::optional<Services> answer = Services{};
    // At zero, current() answers without suspending, so a reading is already applied when
    // monitor() returns.
    Duration takes{};
    struct Asked {
        std::optional<MeetingService> tracking;
        Services excluding;
    };
    // One entry for each reading begun, so its size counts readings that are dropped later as
    // well.
    std::vector<Asked> asked;

    QCoro::Task<std::optional<Services>> current(std::optional<MeetingService> tracking, Services excluding) override
    {
        // Noted before the wait, so that a reading still in flight is counted too.
        asked.push_back({tracking, excluding});
        // The answer is picked up after this wait, not before it: a test that changes it while a
        // reading runs changes what that reading returns.
        if (takes > Duration::zero()) {
            auto slept = m_clock.sleep(takes);
            co_await std::move(slept);
        }
        // A copy: this QCoro moves from a non-const lvalue given to co_return.
        const std::optional<Services> given = answer;
        co_return given;
    }

private:
    Clock& m_clock;
};

// A session the test moves through its phases by hand.
class ScriptedSession final : public test::FolderSession {
public:
    ScriptedSession(Clock& clock, UserDefaults& defaults) : FolderSession(clock, defaults), m_clock(clock) {}

    // The titles of the starts that got through; a start refused because the session was busy
    // leaves no entry. A nullopt entry is a start without a title.
    std::vector<std::optional<QString>> starts;
    int stops = 0;
    bool pauseFails = false;

    // Sets only the activity. The session clock stays unstarted until the test calls run(), which
    // is what lets a test look at the state between asking for a recording and having one.
    void start(std::optional<QString> title) override
    {
        if (busy())
            return;
        starts.push_back(std::move(title));
        setActivity(QStringLiteral("Starting audio…"));
    }
    // Does nothing before run(), since the clock has not started, and nothing while an activity is
    // set, so a second stop during saving is not counted. The saving it begins lasts until the
    // test calls finish().
    void stop(std::optional<QString>) override
    {
        if (!clock().started || activity())
            return;
        ++stops;
        setClock({});
        setActivity(QStringLiteral("Saving audio…"));
    }
    void togglePause() override
    {
        if (!clock().started || activity())
            return;
        // The failure path ends the recording instead of pausing it: stop() clears the clock and
        // sets the saving activity, so the caller finds neither a paused nor a running recording
        // afterwards.
        if (pauseFails) {
            stop(QStringLiteral("The microphone went away."));
            return;
        }
        // Edited as a copy and handed over once, so that no observer sees a clock that has lost
        // its pause mark but not yet gained the omitted time.
        MeetingElapsedClock next = clock();
        if (next.pausedAt) {
            // The time spent paused is added up in seconds: paused at 10 s and resumed at 15 s
            // adds 5000 ms / 1000.0 = 5.0, on top of earlier pauses.
            next.omitted += static_cast<double>(next.pausedAt->msecsTo(m_clock.wallNow())) / 1000.0;
            next.pausedAt.reset();
        } else {
            next.pausedAt = m_clock.wallNow();
        }
        setClock(next);
    }

    // The recorder runs.
    void run()
    {
        // The clock is set before the activity is cleared, so there is no moment at which the
        // session has neither, which would look like a recording that had ended.
        MeetingElapsedClock running;
        running.started = m_clock.wallNow();
        setClock(running);
        setActivity(std::nullopt);
    }
    // Saving ends with this note, or with a message.
    void finish(std::optional<MeetingNote> note, std::optional<QString> message = std::nullopt)
    {
        // The note and the message go in first. By the time the activity is cleared and the
        // session counts as finished, the outcome can already be read.
        setSelected(std::move(note));
        setMessage(std::move(message));
        setClock({});
        setActivity(std::nullopt);
    }

private:
    Clock& m_clock;
};

// An empty list gives a note without transcript lines, which the centre reports as saved audio
// rather than as finished notes.
MeetingNote note(const QStringList& transcript)
{
    MeetingNote made{.title = QStringLiteral("Standup")};
    for (const QString& text : transcript)
        made.transcript.append({0, text});
    return made;
}

// A calendar whose status and answers the test sets; a lookup takes
// lookupTakes on the test's clock.
struct ScriptedCalendar {
    // The hooks capture this, so the object must stay where it is and outlive their use. They read
    // the members at each call, which lets a test change status or found halfway through.
    explicit ScriptedCalendar(Clock& clock) : clock(clock)
    {
        calendar->status = [this] { return status; };
        calendar->request = [this] { return ask(); };
        calendar->read = [this](MeetingService s, QDateTime at) { return look(s, at); };
    }

    // Takes one second, leaving room for a second request or for the centre's destruction while
    // the question is open. A grant updates status before the answer is returned, so whoever
    // checks the status on resuming sees full access; a refusal leaves it as it was.
    QCoro::Task<bool> ask()
    {
        ++requests;
        auto slept = clock.sleep(1s);
        co_await std::move(slept);
        if (grant)
            status = CalendarAuthorization::fullAccess;
        co_return grant;
    }
    QCoro::Task<std::optional<MeetingSuggestion>> look(MeetingService s, QDateTime)
    {
        // Noted before the wait, so reads shows that a lookup was made even if its answer is later
        // dropped.
        reads.push_back(s);
        if (lookupTakes > Duration::zero()) {
            auto slept = clock.sleep(lookupTakes);
            co_await std::move(slept);
        }
        // Taken after the wait, so the lookup returns what found holds when it ends.
        const std::optional<MeetingSuggestion> given = found;
        co_return given;
    }

    Clock& clock;
    std::shared_ptr<MeetingCalendar> calendar = std::make_shared<MeetingCalendar>();
    CalendarAuthorization status = CalendarAuthorization::fullAccess;
    bool grant = false;
    int requests = 0;
    std::vector<MeetingService> reads;
    Duration lookupTakes{};
    std::optional<MeetingSuggestion> found =
        MeetingSuggestion{QStringLiteral("Quarterly review"), {QStringLiteral("Ana")}};
};

// The clock comes first because the doubles and the centre hold references to it. The centre is
// declared after the clock, the settings and the doubles, so it is destroyed before them.
struct MeetingCenterTest : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    std::shared_ptr<ScriptedSignals> signals_ = std::make_shared<ScriptedSignals>(clock);
    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>(clock, defaults);
    ScriptedCalendar calendar{clock};
    std::unique_ptr<MeetingCenter> center;

    // What canOffer and allowAudio answer. Both are read at each call, so a test can change them
    // after make().
    bool offer = true;
    bool audio = true;
    // The callbacks in the order they came, with the display at each change.
    std::vector<std::string> calls;
    std::vector<MeetingDisplay> changes;

    // Separate from the fixture's construction so that a test can fill defaults first. Calling it
    // again builds the new centre before the old one is destroyed, with the same session, signals
    // and calendar; the recorded calls and changes are kept as well.
    MeetingCenter& make()
    {
        center = std::make_unique<MeetingCenter>(defaults, clock, session, calendar.calendar, signals_);
        center->canOffer = [this] { return offer; };
        center->allowAudio = [this](bool includeApps) {
            calls.push_back(includeApps ? "allowAudio(apps)" : "allowAudio");
            return audio;
        };
        center->openNotes = [this] { calls.push_back("openNotes"); };
        center->recordingBegan = [this] { calls.push_back("recordingBegan"); };
        // The display is read inside the callback, so changes holds what showed at that moment,
        // even if several changes happen before the test looks.
        center->changed = [this] {
            calls.push_back("changed");
            changes.push_back(center->display());
        };
        return *center;
    }

    // The session's change reaches the centre as a task of its own.
    static void settle() { QCoreApplication::processEvents(); }

    // Readings every 2 s from monitor(), each answering `seen`.
    void readFor(Duration span, std::optional<Services> seen)
    {
        // The answer stays in force after the span, so later calls to advance() keep getting it.
        // Straight after inviteFor(), whose last reading was at 2 s, a span of 4 s covers the
        // readings at 4 and 6 s.
        signals_->answer = std::move(seen);
        clock.advance(span);
    }

    // A confirmed zoom call with its invite showing; the first reading
    // happened at monitor().
    void inviteFor(MeetingService s = zoom)
    {
        // A call needs two readings in a row of this kind to be confirmed: monitor() makes the one
        // at 0 s, and the advance brings the one at 2 s. A failed ASSERT leaves only this helper,
        // and the calling test goes on.
        signals_->answer = Services{s};
        center->monitor();
        clock.advance(2s);
        ASSERT_EQ(center->display(), MeetingDisplay::invite(s));
    }

    // A manual recording run, stopped and saved with a transcript.
    void recordedResult()
    {
        // Leaves the centre showing a result whose timer has just begun. The note has a transcript
        // line and no message, so that timer is the short one of 3 s.
        center->startManual();
        session->run();
        settle();
        center->stop();
        session->finish(note({"Hi."}));
        settle();
        ASSERT_EQ(center->display(), MeetingDisplay::of(MeetingDisplay::Kind::result));
    }

    // From an invite to a running recording.
    void recording()
    {
        // Returns with the test clock at 2 s and zoom last seen at that reading; the spans in the
        // recording tests are counted from there.
        inviteFor();
        center->accept(zoom);
        session->run();
        settle();
        ASSERT_EQ(center->display(), shows(Kind::live));
    }
};

} // namespace

// --- Settings ---

TEST_F(MeetingCenterTest, ReadsItsSettingsOnceAtCreation)
{
    defaults.setBool(MeetingCenter::kCalendarKey, true);
    // The unknown name is ignored and the repeated one counts once, so four stored entries become
    // a set of two.
    defaults.setStringArray(MeetingCenter::kExcludedKey, {"zoom", "skype", "webex", "zoom"});
    defaults.setStringArray(MeetingCenter::kPinnedKey, {"teams"});
    defaults.setString(MeetingCenter::kPromptsKey, "no"); // not a Boolean: the default
    make();
    EXPECT_TRUE(center->enabled());
    EXPECT_TRUE(center->useCalendar());
    EXPECT_EQ(center->excluded(), (Services{zoom, MeetingService::webex}));
    EXPECT_EQ(center->pinned(), Services{teams});

    // Written after creation: the existing centre keeps its value, and only a newly built one
    // picks up the change.
    defaults.setBool(MeetingCenter::kPromptsKey, false);
    EXPECT_TRUE(center->enabled());
    EXPECT_FALSE(MeetingCenter(defaults, clock).enabled());
    MemoryDefaults empty;
    EXPECT_FALSE(MeetingCenter(empty, clock).useCalendar());
}

TEST_F(MeetingCenterTest, TheDetectionSwitchStoresOnlyAChange)
{
    make();
    inviteFor();
    // Prompts are on by default, so this changes nothing: no key is written and the invite stays
    // up.
    center->setEnabled(true);
    EXPECT_FALSE(defaults.contains(MeetingCenter::kPromptsKey));
    EXPECT_EQ(center->display(), MeetingDisplay::invite(zoom));

    const int revision = center->revision();
    center->setEnabled(false);
    EXPECT_EQ(defaults.boolean(MeetingCenter::kPromptsKey), false);
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    EXPECT_EQ(center->revision(), revision + 1);
    EXPECT_TRUE(center->presence().ongoing().empty());

    // Removing the key makes a write visible. The centre is already off, so a second false must
    // leave the key absent.
    defaults.remove(MeetingCenter::kPromptsKey);
    center->setEnabled(false);
    EXPECT_FALSE(defaults.contains(MeetingCenter::kPromptsKey));
}

TEST_F(MeetingCenterTest, ServiceSwitchesStoreTheSetAndStartDetectionOver)
{
    make();
    inviteFor();
    center->setEnabled(false, zoom);
    EXPECT_EQ(defaults.stringArray(MeetingCenter::kExcludedKey), QStringList{"zoom"});
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    // Excluded, the call is not seen.
    readFor(10s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    // The excluded set is also handed to the signals with each reading.
    EXPECT_EQ(signals_->asked.back().excluding, Services{zoom});

    // Storing and the reset happen even when nothing changed.
    defaults.remove(MeetingCenter::kExcludedKey);
    const int revision = center->revision();
    center->setEnabled(true, teams);
    EXPECT_EQ(defaults.stringArray(MeetingCenter::kExcludedKey), QStringList{"zoom"});
    EXPECT_EQ(center->revision(), revision + 1);
    center->setEnabled(true, zoom);
    EXPECT_EQ(defaults.stringArray(MeetingCenter::kExcludedKey), QStringList{});
}

// --- Detection ---

TEST_F(MeetingCenterTest, ReadsEveryTwoSecondsAndOnlyWhileThereIsSomethingToRead)
{
    make();
    center->monitor();
    center->monitor(); // one loop only
    EXPECT_EQ(signals_->asked.size(), 1u);
    // Readings at 0, 2, 4 and 6 s make four.
    clock.advance(6s);
    EXPECT_EQ(signals_->asked.size(), 4u);

    // A reading that takes a while delays the next one: they never overlap.
    signals_->takes = 1s;
    // The two seconds are counted from the end of a reading, so the period is now 3 s: one runs
    // from 8 to 9 s and one from 11 to 12 s, six in all, with the next due at 14 s.
    clock.advance(6s);
    EXPECT_EQ(signals_->asked.size(), 6u);
    signals_->takes = {};

    // Sleeps count machine sleep.
    clock.sleepMachine(3s);
    EXPECT_EQ(signals_->asked.size(), 7u);

    // Off, or everything excluded: no reading, no verdict missing.
    signals_->answer = std::nullopt;
    center->setEnabled(false);
    clock.advance(10s);
    for (MeetingService s : kAllMeetingServices)
        center->setEnabled(false, s);
    center->setEnabled(true);
    clock.advance(10s);
    EXPECT_EQ(signals_->asked.size(), 7u);
    EXPECT_FALSE(center->unavailable());
    // The loop has ended rather than gone on ticking without reading, so no sleep is left on the
    // clock.
    EXPECT_EQ(clock.pendingTimers(), 0);

    // Including one service again reads at once.
    center->setEnabled(true, meet);
    EXPECT_EQ(signals_->asked.size(), 8u);
    EXPECT_TRUE(center->unavailable());

    center->shutdown();
    EXPECT_FALSE(center->monitoring());
    EXPECT_FALSE(center->unavailable());
    clock.advance(10s);
    EXPECT_EQ(signals_->asked.size(), 8u);
    // A shutdown is not final: monitor() starts a new loop, which reads at once.
    center->monitor();
    EXPECT_EQ(signals_->asked.size(), 9u);
}

TEST_F(MeetingCenterTest, AReadingThatStraddlesAResetOrAShutdownIsDropped)
{
    make();
    signals_->answer = Services{zoom};
    signals_->takes = 1s; // readings run 0–1, 3–4, 6–7, …
    center->monitor();
    // Now at 3.5 s: the first reading has seen zoom once, and the second is half done.
    clock.advance(3500ms);
    // Teams was not excluded, so the set stays the same, but the switch starts detection over all
    // the same, and the sighting from the first reading is forgotten.
    center->setEnabled(true, teams); // reset while the second reading runs
    clock.advance(600ms);
    // Applied, that reading would have confirmed the call.
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    EXPECT_TRUE(center->presence().ongoing().empty());

    // Seen at 7 and 10 from here.
    clock.advance(2900ms);
    // At 7 s, the first reading begun after the reset has just ended. One sighting does not
    // confirm a call; the reading that ends at 10 s does.
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    clock.advance(3s);
    EXPECT_EQ(center->display(), MeetingDisplay::invite(zoom));

    // At 10 s the old loop is waiting for its next turn at 12 s. The new loop starts at 10.5 s,
    // within that wait, and reads again at 13.5 s; if the old loop had survived, its reading would
    // raise the count to seven.
    center->shutdown();
    clock.advance(500ms);
    center->monitor();
    clock.advance(3s);
    // Readings at 0, 3, 6, 9, then the new loop's at 10.6 and 13.6: the old
    // loop's at 12 never came.
    EXPECT_EQ(signals_->asked.size(), 6u);
    // The reading in flight ends, into a stopped loop.
    center->shutdown();
    clock.advance(1s);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(MeetingCenterTest, AReadingWithoutAVerdictKeepsConfirmedCalls)
{
    make();
    inviteFor();
    readFor(10s, std::nullopt);
    EXPECT_TRUE(center->unavailable());
    EXPECT_EQ(center->display(), MeetingDisplay::invite(zoom));
    // One reading with a verdict is enough to make detection available again.
    readFor(2s, Services{zoom});
    EXPECT_FALSE(center->unavailable());
}

// The display table for the invite, reading by reading: each step is the
// answer of the reading at that time (from monitor() at 0, every 2 s) and
// what shows after it.
struct Reading {
    // Seconds since monitor(). They have to be even, since readings come every 2 s, and the first
    // row has to be 0.
    int at;
    Services seen;
    MeetingDisplay shows;
};
struct InviteCase {
    const char* name;
    // Stored before the centre is created; a pinned service's invite does not time out.
    Services pinned;
    std::vector<Reading> readings;
};

// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const InviteCase& c, std::ostream* os)
{
    *os << c.name;
}

class InviteTable : public MeetingCenterTest, public ::testing::WithParamInterface<InviteCase> {};

TEST_P(InviteTable, ShowsWhatEachReadingLeaves)
{
    for (MeetingService s : GetParam().pinned)
        defaults.setStringArray(MeetingCenter::kPinnedKey, {rawValue(s)});
    make();
    int last = 0;
    bool started = false;
    for (const Reading& r : GetParam().readings) {
        // Also the answer for the readings between the previous row and this one: a row at 14 s
        // after one at 4 s covers 6, 8, 10, 12 and 14 s.
        signals_->answer = r.seen;
        if (!started) {
            // monitor() reads at once, so the first row's answer must belong to time 0; the later
            // rows are reached by advancing the difference.
            ASSERT_EQ(r.at, 0);
            center->monitor();
            started = true;
        } else {
            clock.advance(std::chrono::seconds(r.at - last));
        }
        last = r.at;
        EXPECT_EQ(center->display(), r.shows) << "after the reading at " << r.at << " s";
    }
}

const auto hiddenNow = MeetingDisplay::hidden();
const auto zoomInvite = MeetingDisplay::invite(zoom);
const auto teamsInvite = MeetingDisplay::invite(teams);

// The limits are exact. A call last seen at 2 s is still kept at 14 s, when it has been gone for
// 12 s, and dropped at the next reading. An unpinned invite shown at 2 s is skipped at 32 s, when
// 30 s are reached. The invite that follows it at 32 s gets its own 30 s, until 62 s. Both calls
// then count as dismissed, so nothing shows at 80 s although they go on.
INSTANTIATE_TEST_SUITE_P(
    Readings, InviteTable,
    ::testing::Values(
        InviteCase{"SeenOnceIsNoCall", {}, {{0, {zoom}, hiddenNow}, {2, {}, hiddenNow}, {4, {}, hiddenNow}}},
        InviteCase{"ConfirmedAtTheSecondReading", {}, {{0, {zoom}, hiddenNow}, {2, {zoom}, zoomInvite}}},
        InviteCase{"ShortDropsKeepTheInvite",
                   {},
                   {{0, {zoom}, hiddenNow},
                    {2, {zoom}, zoomInvite},
                    {4, {}, zoomInvite},
                    {6, {}, zoomInvite},
                    {8, {zoom}, zoomInvite}}},
        InviteCase{"AGoneCallHidesItsInviteAfterTwelveSeconds",
                   {},
                   {{0, {zoom}, hiddenNow}, {2, {zoom}, zoomInvite}, {4, {}, zoomInvite}, {14, {}, zoomInvite},
                    {16, {}, hiddenNow}}},
        InviteCase{"TheEarlierServiceFirstThenTheOtherAfterTimeOut",
                   {},
                   {{0, {teams, zoom}, hiddenNow},
                    {2, {teams, zoom}, zoomInvite},
                    {30, {teams, zoom}, zoomInvite},
                    // Shown at 2: skipped at the first reading 30 s on, and
                    // the other call is offered in the same reading.
                    {32, {teams, zoom}, teamsInvite},
                    {60, {teams, zoom}, teamsInvite},
                    {62, {teams, zoom}, hiddenNow},
                    {80, {teams, zoom}, hiddenNow}}},
        InviteCase{"APinnedInviteStays", {zoom}, {{0, {zoom}, hiddenNow}, {2, {zoom}, zoomInvite}, {120, {zoom}, zoomInvite}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingCenterTest, SkipDismissesTheCallWhileItLasts)
{
    make();
    inviteFor();
    center->skip();
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    EXPECT_EQ(calls.back(), "changed");
    // A brief drop does not bring it back; a call gone for 12 s does.
    readFor(4s, Services{});
    readFor(4s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    // The call was last seen at 10 s. The empty readings run from 12 to 24 s, and the last one
    // finds it gone for more than 12 s, which ends the dismissal. Those at 26 and 28 s then
    // confirm it as a new call.
    readFor(14s, Services{});
    readFor(4s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::invite(zoom));

    // Skip in any other state only hides, and still reports.
    center->setDisplay(shows(Kind::result));
    calls.clear();
    center->skip();
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    EXPECT_EQ(calls, std::vector<std::string>{"changed"});
}

TEST_F(MeetingCenterTest, ChangingAPinRestartsTheThirtySeconds)
{
    make();
    inviteFor(); // shown at 2 s
    readFor(20s, Services{zoom});
    // At 22 s, with 20 s of the invite's time used. The pin is for another service than the one
    // showing and still restarts the count, so the invite lasts until 52 s instead of 32 s.
    center->setPinned(true, meet);
    EXPECT_EQ(defaults.stringArray(MeetingCenter::kPinnedKey), QStringList{"meet"});
    readFor(28s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::invite(zoom));
    readFor(2s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    // Running out counts as a skip: the same call is not offered again while it lasts.
    EXPECT_TRUE(center->presence().dismissed(zoom));
}

TEST_F(MeetingCenterTest, AnInviteGivesWayToABusyUserAndComesBack)
{
    make();
    inviteFor();
    // With canOffer still true this leaves the invite alone.
    center->hideInviteIfBusy();
    EXPECT_EQ(center->display(), MeetingDisplay::invite(zoom));
    offer = false;
    center->hideInviteIfBusy();
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    readFor(4s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    offer = true;
    // One reading brings the invite back, because the call stayed confirmed while the user was
    // busy.
    readFor(2s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::invite(zoom));

    // A session that got busy hides it at the next reading.
    session->setActivity(QStringLiteral("Saving audio…"));
    readFor(2s, Services{zoom});
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    // Giving way is not a skip, so the call can still be offered later.
    EXPECT_FALSE(center->presence().dismissed(zoom));
}

TEST_F(MeetingCenterTest, TheInviteLoadsTheTranscriptionLanguages)
{
    // Counts how often languages are loaded, without loading anything.
    struct Counting final : test::FolderSession {
        using FolderSession::FolderSession;
        int loads = 0;
        QCoro::Task<> loadLanguages() override
        {
            ++loads;
            co_return;
        }
    };
    auto counting = std::make_shared<Counting>(clock, defaults);
    MeetingCenter c(defaults, clock, counting, {}, signals_);
    signals_->answer = Services{zoom};
    c.monitor();
    clock.advance(2s);
    EXPECT_EQ(counting->loads, 0); // a task of its own
    settle();
    EXPECT_EQ(counting->loads, 1);
}

// --- Calendar suggestion ---

TEST_F(MeetingCenterTest, TheCalendarIsAskedOnlyWhenSwitchedOnAndAllowed)
{
    make();
    inviteFor();
    EXPECT_TRUE(calendar.reads.empty());
    EXPECT_EQ(center->suggestion(), std::nullopt);
    // Stops the first centre's loop before make() replaces it, so that the readings that follow
    // come from the new one.
    center->shutdown();

    defaults.setBool(MeetingCenter::kCalendarKey, true);
    make();
    inviteFor();
    EXPECT_EQ(calendar.reads, std::vector<MeetingService>{zoom});
    EXPECT_EQ(center->suggestion(), calendar.found);
    EXPECT_EQ(center->suggestedCall(), zoom);
    // The invite's call is the one the readings follow.
    clock.advance(2s);
    EXPECT_EQ(signals_->asked.back().tracking, zoom);
    center->shutdown();

    // Access lost: calendar use goes off, stored as off, and is reported.
    calendar.status = CalendarAuthorization::denied;
    make();
    inviteFor();
    // Still the one lookup from before: the access is checked first, and the calendar is not read
    // once it is denied.
    EXPECT_EQ(calendar.reads.size(), 1u);
    EXPECT_FALSE(center->useCalendar());
    EXPECT_TRUE(center->calendarDenied());
    EXPECT_EQ(defaults.boolean(MeetingCenter::kCalendarKey), false);
}

TEST_F(MeetingCenterTest, ALateCalendarAnswerIsDropped)
{
    defaults.setBool(MeetingCenter::kCalendarKey, true);
    calendar.lookupTakes = 5s;
    make();
    inviteFor();
    // The invite came up at 2 s and its lookup ends at 7 s. Skipping in between leaves the answer
    // without an invite to belong to.
    center->skip();
    clock.advance(5s);
    EXPECT_EQ(center->suggestion(), std::nullopt);

    // Still showing, but access went meanwhile.
    readFor(14s, Services{});
    // Zoom was last seen at 6 s, so the empty readings up to 20 s end that call, and those at 22
    // and 24 s confirm a new one. Its lookup runs from 24 to 29 s, and the clock now stands at 25
    // s.
    readFor(4s, Services{zoom});
    ASSERT_EQ(center->display(), MeetingDisplay::invite(zoom));
    calendar.status = CalendarAuthorization::restricted;
    clock.advance(5s);
    EXPECT_EQ(center->suggestion(), std::nullopt);
}

TEST_F(MeetingCenterTest, TheCalendarSwitchAsksOnceAndStoresTheAnswer)
{
    calendar.status = CalendarAuthorization::notDetermined;
    make();
    inviteFor();
    center->setCalendar(true);
    // The first request is still open, so this one is not passed on; requests stays at 1.
    center->setCalendar(true);
    EXPECT_TRUE(center->requestingCalendar());
    clock.advance(1s);
    EXPECT_EQ(calendar.requests, 1);
    EXPECT_FALSE(center->requestingCalendar());
    EXPECT_FALSE(center->useCalendar());
    EXPECT_TRUE(center->calendarDenied());
    EXPECT_EQ(defaults.boolean(MeetingCenter::kCalendarKey), false);

    // Granted: the showing invite gets its suggestion.
    calendar.grant = true;
    // ask() sets the status to full access before it returns, which lets the centre go straight on
    // to the lookup for the invite on screen.
    center->setCalendar(true);
    clock.advance(1s);
    EXPECT_TRUE(center->useCalendar());
    EXPECT_FALSE(center->calendarDenied());
    EXPECT_EQ(defaults.boolean(MeetingCenter::kCalendarKey), true);
    EXPECT_EQ(center->suggestion(), calendar.found);

    // Switching off needs no request, takes effect at once and also clears the suggestion already
    // shown.
    center->setCalendar(false);
    EXPECT_FALSE(center->useCalendar());
    EXPECT_EQ(center->suggestion(), std::nullopt);
    EXPECT_EQ(defaults.boolean(MeetingCenter::kCalendarKey), false);
}

TEST_F(MeetingCenterTest, ACentreGoneWhileAskingIsNotTouched)
{
    calendar.status = CalendarAuthorization::notDetermined;
    calendar.grant = true;
    make();
    center->setCalendar(true);
    // The request is still waiting on the clock. Advancing resumes it with a grant after the
    // centre is gone, and that answer must not reach the settings.
    center.reset();
    clock.advance(1s);
    EXPECT_FALSE(defaults.contains(MeetingCenter::kCalendarKey));
}

// --- Accepting ---

TEST_F(MeetingCenterTest, AcceptingNamesTheMeetingAndStartsRecordingWithOtherAppsSound)
{
    make();
    inviteFor();
    // Accepting counts only for the service on offer; anything else leaves the invite as it is.
    center->accept(teams); // not the service offered
    EXPECT_TRUE(session->starts.empty());
    calls.clear();
    center->accept(zoom);
    ASSERT_EQ(session->starts.size(), 1u);
    const QString title = session->starts.front().value_or(QString());
    EXPECT_TRUE(title.startsWith(QStringLiteral("Zoom · "))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral("2026"))) << title.toStdString();
    EXPECT_TRUE(session->includeApps());
    // An accepted call is marked like a skipped one, so it is not offered again once its recording
    // is over.
    EXPECT_TRUE(center->presence().dismissed(zoom));
    EXPECT_EQ(center->associated(), zoom);
    EXPECT_TRUE(center->trackingRecording());
    EXPECT_EQ(center->display(), shows(Kind::preparing));
    // Permission is asked before the display changes, so a refusal never shows the preparing
    // state.
    EXPECT_EQ(calls, (std::vector<std::string>{"allowAudio(apps)", "changed"}));
}

TEST_F(MeetingCenterTest, AcceptingUsesTheCalendarTitle)
{
    defaults.setBool(MeetingCenter::kCalendarKey, true);
    make();
    inviteFor();
    center->accept(zoom);
    ASSERT_EQ(session->starts.size(), 1u);
    EXPECT_TRUE(session->starts.front()->startsWith(QStringLiteral("Quarterly review · ")));
    EXPECT_EQ(center->suggestion(), std::nullopt);
}

TEST_F(MeetingCenterTest, AcceptingWithoutAudioPermissionHidesTheInvite)
{
    audio = false;
    make();
    inviteFor();
    center->accept(zoom);
    EXPECT_TRUE(session->starts.empty());
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    // A refusal hides the invite but does not dismiss the call.
    EXPECT_FALSE(center->presence().dismissed(zoom));
    EXPECT_FALSE(center->trackingRecording());

    // Not allowed to offer: nothing is asked.
    readFor(2s, Services{zoom});
    offer = false;
    calls.clear();
    // The calls stay empty because canOffer is checked before allowAudio is asked.
    center->accept(zoom);
    EXPECT_TRUE(calls.empty());
}

// --- Recording ---

TEST_F(MeetingCenterTest, ARecordingGoesLiveOnceAndBeginsOnce)
{
    make();
    inviteFor();
    center->accept(zoom);
    calls.clear();
    session->run();
    EXPECT_EQ(center->display(), shows(Kind::preparing)); // not inside the session's change
    settle();
    EXPECT_EQ(center->display(), shows(Kind::live));
    // The display is already live when recordingBegan arrives.
    EXPECT_EQ(calls, (std::vector<std::string>{"changed", "recordingBegan"}));

    calls.clear();
    center->togglePause();
    settle();
    center->togglePause();
    settle();
    EXPECT_EQ(center->display(), shows(Kind::live));
    EXPECT_FALSE(session->clock().paused());
    // A resume sets the session clock running again but is not a new recording, so the callback is
    // not repeated.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "recordingBegan"), 0);
    EXPECT_GE(std::count(calls.begin(), calls.end(), "changed"), 2);
}

TEST_F(MeetingCenterTest, ACallGoneForTwelveSecondsPausesAndAsks)
{
    make();
    recording(); // readings at 0 and 2
    readFor(12s, Services{zoom});
    // Last seen at 14: still the call at 26, gone at 28.
    readFor(12s, Services{});
    EXPECT_EQ(center->display(), shows(Kind::live));
    readFor(2s, Services{});
    EXPECT_EQ(center->display(), MeetingDisplay::ended(zoom));
    // The centre paused the session itself, in the same reading that brought up the question.
    EXPECT_TRUE(session->clock().paused());
    settle();
    EXPECT_EQ(center->display(), MeetingDisplay::ended(zoom)); // the reconcile leaves the question

    // Resumed elsewhere: the question's resume does nothing.
    session->togglePause();
    settle();
    const auto before = calls.size();
    // A plain toggle would pause the recording again here. While the question shows, the centre
    // only resumes, and there is nothing to resume.
    center->togglePause();
    EXPECT_FALSE(session->clock().paused());
    EXPECT_EQ(calls.size(), before);
}

TEST_F(MeetingCenterTest, ResumingWhileTheCallIsGoneWaitsForItToReturn)
{
    make();
    recording();
    // Last seen at 2 s, so the call is still kept at 14 s and gone at 16 s, the last reading of
    // this span.
    readFor(14s, Services{});
    ASSERT_EQ(center->display(), MeetingDisplay::ended(zoom));
    center->togglePause();
    EXPECT_EQ(center->display(), shows(Kind::live));
    EXPECT_FALSE(session->clock().paused());
    // Resuming moves the call from associated() to waitingForRejoin(). With no associated call,
    // further empty readings have nothing to end.
    EXPECT_EQ(center->waitingForRejoin(), zoom);
    EXPECT_EQ(center->associated(), std::nullopt);

    // Gone, it cannot pause the recording.
    readFor(30s, Services{});
    EXPECT_EQ(center->display(), shows(Kind::live));
    // Back and confirmed, it is the call again; gone again, it pauses again.
    readFor(4s, Services{zoom});
    EXPECT_EQ(center->associated(), zoom);
    EXPECT_EQ(center->waitingForRejoin(), std::nullopt);
    readFor(14s, Services{});
    EXPECT_EQ(center->display(), MeetingDisplay::ended(zoom));

    // Resumed with the call back: same call, still followed.
    readFor(4s, Services{zoom});
    // The call was confirmed again before the resume, so it stays associated and there is no
    // rejoin to wait for.
    center->togglePause();
    EXPECT_EQ(center->display(), shows(Kind::live));
    EXPECT_EQ(center->associated(), zoom);
    EXPECT_EQ(center->waitingForRejoin(), std::nullopt);
}

TEST_F(MeetingCenterTest, AResetDuringTheQuestionGoesBackToLiveAndStopsFollowing)
{
    make();
    recording();
    readFor(14s, Services{});
    ASSERT_EQ(center->display(), MeetingDisplay::ended(zoom));
    // The question can no longer be settled by readings, so it is withdrawn. The recording itself
    // stays paused until the user resumes it.
    center->setEnabled(false);
    EXPECT_EQ(center->display(), shows(Kind::live));
    EXPECT_TRUE(session->clock().paused());
    // With the question gone this is an ordinary resume. Switching detection back on does not link
    // the recording to the call again, so 30 s without it pause nothing.
    center->togglePause();
    center->setEnabled(true);
    readFor(30s, Services{});
    EXPECT_EQ(center->display(), shows(Kind::live));
}

TEST_F(MeetingCenterTest, StoppingProcessesThenShowsTheResultForItsTime)
{
    struct Case {
        const char* name;
        std::optional<MeetingNote> note;
        std::optional<QString> message;
        QString line;
        Duration stays;
    };
    // Only a note with a transcript and no message goes away after 3 s. Anything that may need
    // attention stays for 12 s. A missing note keeps the ready title but gets the longer time.
    const std::vector<Case> cases{
        {"notes", note({"Hello."}), std::nullopt, "Meeting notes ready", 3s},
        {"empty transcript", note({}), std::nullopt, "Audio saved", 12s},
        {"warning", note({"Hello."}), "Transcription failed.", "Check meeting notes", 12s},
        {"no note", std::nullopt, std::nullopt, "Meeting notes ready", 12s},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->setIncludeApps(false);
        center->startManual();
        session->run();
        settle();
        ASSERT_EQ(center->display(), shows(Kind::live));
        center->stop();
        // Set by stop() itself, without waiting for the session's change to arrive.
        EXPECT_EQ(center->display(), shows(Kind::processing));
        session->finish(c.note, c.message);
        settle();
        EXPECT_EQ(center->display(), shows(Kind::result));
        EXPECT_FALSE(center->trackingRecording());
        EXPECT_EQ(center->resultTitle(), c.line);
        // One millisecond before the end the result must still show, and the next step must hide
        // it, which pins the duration exactly.
        clock.advance(c.stays - 1ms);
        EXPECT_EQ(center->display(), shows(Kind::result));
        clock.advance(1ms);
        EXPECT_EQ(center->display(), MeetingDisplay::hidden());
        EXPECT_EQ(changes.back(), MeetingDisplay::hidden());
    }
}

TEST_F(MeetingCenterTest, ClosingTheProgressStillShowsTheResult)
{
    make();
    recording();
    center->dismissProgress(); // not processing: nothing
    EXPECT_EQ(center->display(), shows(Kind::live));
    center->stop();
    center->dismissProgress();
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    EXPECT_TRUE(center->compactDismissed());
    // A new step in the processing must not reopen what the user closed; only the finished result
    // does.
    session->setActivity(QStringLiteral("Transcribing…"));
    settle();
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    session->finish(note({"Hi."}));
    settle();
    EXPECT_EQ(center->display(), shows(Kind::result));
}

TEST_F(MeetingCenterTest, OpeningTheResultHidesItAndALaterTimerDoesNothing)
{
    make();
    recording();
    center->stop();
    // An empty transcript gives the 12 s result, so the advance further down reaches the moment
    // its timer would have fired.
    session->finish(note({}));
    settle();
    calls.clear();
    center->viewResult();
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    EXPECT_EQ(calls, (std::vector<std::string>{"changed", "openNotes"}));
    center->setDisplay(shows(Kind::live)); // whatever shows next is not hidden by the old timer
    clock.advance(12s);
    EXPECT_EQ(center->display(), shows(Kind::live));
}

TEST_F(MeetingCenterTest, ANewStartCancelsTheResultTimer)
{
    make();
    recordedResult();
    center->startManual();
    EXPECT_EQ(center->display(), shows(Kind::preparing));
    // The old result's 3 s run out here; a timer still alive would hide the new recording's
    // display.
    clock.advance(3s);
    EXPECT_EQ(center->display(), shows(Kind::preparing));
    EXPECT_EQ(session->selected(), std::nullopt);
}

TEST_F(MeetingCenterTest, NoInviteOverAResult)
{
    make();
    signals_->answer = Services{teams};
    // Teams is seen once at 0 s and confirmed at 2 s, while the result is up.
    center->monitor();
    recordedResult();
    clock.advance(2s); // teams confirmed while the result shows
    EXPECT_EQ(center->display(), shows(Kind::result));
    clock.advance(1s); // the result hides at 3 s, the reading at 4 s offers
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    clock.advance(1s);
    EXPECT_EQ(center->display(), MeetingDisplay::invite(teams));
}

TEST_F(MeetingCenterTest, AManualStartFollowsACallOnlyWithOtherAppsSound)
{
    make();
    signals_->answer = Services{zoom};
    center->monitor();
    clock.advance(2s); // invite shows
    session->setIncludeApps(false);
    calls.clear();
    center->startManual();
    EXPECT_EQ(calls.front(), "allowAudio");
    // Without the other apps' sound the recording is not tied to the call, even though its invite
    // was showing, so 30 s without the call do not pause it.
    EXPECT_EQ(center->associated(), std::nullopt);
    EXPECT_EQ(session->starts.front(), std::nullopt);
    session->run();
    settle();
    readFor(30s, Services{});
    EXPECT_EQ(center->display(), shows(Kind::live));
    center->stop();
    session->finish(note({"Hi."}));
    settle();
    // Lets the result's 3 s pass, up to 35 s. The readings at 36 and 38 s can then bring the
    // invite back, as no result is in the way.
    clock.advance(3s);

    // With other apps' sound the call that is on is the recording's.
    readFor(4s, Services{zoom});
    ASSERT_EQ(center->display(), MeetingDisplay::invite(zoom));
    session->setIncludeApps(true);
    center->startManual();
    EXPECT_EQ(center->associated(), zoom);
    EXPECT_TRUE(center->presence().dismissed(zoom));
    EXPECT_EQ(center->display(), shows(Kind::preparing));
}

TEST_F(MeetingCenterTest, APauseThatFailsLeavesTheDisplayToTheReconcile)
{
    make();
    recording();
    session->pauseFails = true;
    calls.clear();
    center->togglePause();
    // The session has stopped instead of pausing, so the centre reports nothing at this point. The
    // processing display comes from the session's own change, after settle().
    EXPECT_TRUE(calls.empty());
    settle();
    EXPECT_EQ(center->display(), shows(Kind::processing));
}

TEST_F(MeetingCenterTest, ShutdownHidesAResultAndLeavesARecordingAlone)
{
    make();
    recording();
    center->shutdown();
    EXPECT_EQ(center->display(), shows(Kind::live));
    EXPECT_TRUE(session->clock().started);
    // Detection is off after the shutdown, yet stopping and showing the result still work.
    center->stop();
    session->finish(note({"Hi."}));
    settle();
    ASSERT_EQ(center->display(), shows(Kind::result));
    center->shutdown();
    EXPECT_EQ(center->display(), MeetingDisplay::hidden());
    // The result's timer goes with the result.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// A session without a recorder: a start ends at once with its reason.
TEST(MeetingCenterWithoutRecorder, AStartEndsAtOnceAndTheResultSaysSo)
{
    test::ManualClock clock;
    MemoryDefaults defaults;
    MeetingCenter center(defaults, clock, std::make_shared<test::FolderSession>(clock, defaults));
    int began = 0;
    std::vector<MeetingDisplay> changes;
    center.recordingBegan = [&] { ++began; };
    center.changed = [&] { changes.push_back(center.display()); };

    center.startManual();
    // The start has already failed when startManual() returns; the centre learns of it only when
    // the events are processed below.
    EXPECT_EQ(center.session().message(), QStringLiteral("Meeting recording is not available yet."));
    EXPECT_TRUE(center.session().notes().isEmpty());
    EXPECT_FALSE(center.session().busy());
    QCoreApplication::processEvents();
    // The display goes straight from preparing to the result, with neither a live nor a processing
    // state between them.
    EXPECT_EQ(changes, (std::vector{MeetingDisplay::of(Kind::preparing), MeetingDisplay::of(Kind::result)}));
    EXPECT_EQ(center.resultTitle(), QStringLiteral("Couldn’t start recording"));
    // There is no note, so the result stays for the longer 12 s.
    clock.advance(11s);
    EXPECT_EQ(center.display(), MeetingDisplay::of(Kind::result));
    clock.advance(1s);
    EXPECT_EQ(center.display(), MeetingDisplay::hidden());
    EXPECT_EQ(began, 0);

    // Nothing runs, so pausing and stopping do nothing.
    center.togglePause();
    center.stop();
    EXPECT_EQ(center.display(), MeetingDisplay::hidden());
    EXPECT_EQ(center.session().elapsed(clock.wallNow()), 0);
}
