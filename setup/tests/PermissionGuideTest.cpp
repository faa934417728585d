/*
 * Drives a PermissionGuide through its public calls, with scripted permission states and a clock
 * moved by hand. Showing a session reads the states at once, awaits the notification state, and
 * repeats both each second until done() hides the guide. A request runs as a coroutine that holds
 * off other requests and done() while it waits. The scripted source counts reads and records
 * requests and opened pages, so the tests see both the guide's answers and the calls behind them.
 * The defaults outlive a single guide, which lets a test play a restart.
 */
#include "platform/UserDefaults.h"
#include "setup/PermissionGuide.h"
#include "setup/tests/FakePermissionSource.h"
#include "setup/tests/Sessions.h"
#include "testsupport/ManualClock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;
using P = MacPermission;
using S = AccessStatus;

using test::session;

namespace {

// The order of the members matters. make() runs as the initialiser of guide and needs clock and
// defaults already built; source must have taken its nullptr before that, or the initialiser would
// overwrite the pointer make() stores.
struct GuideFixture : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    test::FakePermissionSource* source = nullptr;
    std::unique_ptr<PermissionGuide> guide = make();
    std::vector<std::pair<P, S>> changes;

    // source points into an object the guide owns. After guide.reset() it must not be used until
    // make() has set it again; assigning a new make() to guide repoints it in the same step.
    std::unique_ptr<PermissionGuide> make()
    {
        auto fake = std::make_unique<test::FakePermissionSource>(&clock);
        source = fake.get();
        auto g = std::make_unique<PermissionGuide>(std::move(fake), defaults, clock);
        g->changed = [this](P p, S s) { changes.emplace_back(p, s); };
        return g;
    }
    // Runs a coroutine that must finish without time passing.
    void run(QCoro::Task<> task)
    {
        // Only work due at the present moment runs, so a task that waits for a later time fails
        // here. ASSERT_TRUE leaves just this function: the calling test goes on after a failure.
        clock.runDue();
        ASSERT_TRUE(task.isReady());
    }
};

} // namespace

TEST_F(GuideFixture, StartsHiddenOnTheOverviewAndReadsNothing)
{
    EXPECT_EQ(guide->session(), SetupSession{});
    EXPECT_TRUE(guide->states().empty());
    EXPECT_FALSE(guide->visible());
    EXPECT_EQ(guide->overviewItems().size(), 6u);
    EXPECT_EQ(guide->history().key(), "permissionSetupPending.v1");
    EXPECT_EQ(guide->history().shown(), "permissionSetupSeen.v1");
    EXPECT_EQ(source->statusReads, 0);
    // Polling begins with a show and not with construction, so a guide nobody opened leaves no
    // timer behind.
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(guide->missing(), std::vector<P>{});
}

TEST_F(GuideFixture, BeforeAnyReadEveryNeedIsMissingAndNotificationsAreNotPermitted)
{
    for (auto p : kAllPermissions)
        EXPECT_EQ(guide->status(p), S::checking);
    // The session is published before its states are read.
    SetupSession seen;
    // The copy is taken inside the callback, so it holds what a window would find when told to
    // appear, not what check() leaves at its end.
    guide->present = [&] { seen = guide->session(); };
    source->notifications = S::allowed;
    EXPECT_FALSE(guide->permits(P::notifications));
    // The source would say allowed, but its status() answers checking for notifications; the real
    // answer comes from alerts(), which check() does not wait for. The failed check shows the
    // guide, whose first pass then reads allowed, so permits() is true just below.
    EXPECT_FALSE(guide->check(session(SetupGoal::notifications)));
    EXPECT_TRUE(guide->visible());
    EXPECT_EQ(seen.goal, SetupGoal::notifications);
    EXPECT_EQ(guide->status(P::notifications), S::allowed);
    EXPECT_TRUE(guide->permits(P::notifications));

    guide = make();
    guide->setOverviewItems({P::camera});
    source->statuses = {{P::screen, S::allowed}};
    const auto remote = session(SetupGoal::fn);
    EXPECT_EQ(guide->missing(), std::vector<P>{}); // the overview needs nothing
    EXPECT_EQ(guide->items(), std::vector<P>{P::camera});
    // The session is an fn one, whatever the variable is called. Only the screen is granted, which
    // fn does not need, so all its needs are missing, and items() moves from the overview's camera
    // to those needs.
    EXPECT_FALSE(guide->check(remote));
    EXPECT_EQ(guide->items(), remote.needs());
    EXPECT_EQ(guide->missing(), remote.needs());
}

TEST_F(GuideFixture, CheckTestsTheNeedsInOrderAndShowsOnlyOnFailure)
{
    // A permission left out of statuses reads settings, so a case lists only what differs from
    // refused. Recording with the microphone lists the screen alone: the microphone reads settings
    // and the check fails.
    struct Case {
        const char* name;
        SetupSession session;
        std::map<P, S> statuses;
        bool passes;
    };
    const Case cases[] = {
        {"overview needs nothing", session(SetupGoal::overview), {}, true},
        {"recording with screen only", session(SetupGoal::recording, false, false), {{P::screen, S::allowed}}, true},
        {"recording with the microphone", session(SetupGoal::recording), {{P::screen, S::allowed}}, false},
        {"fn with the speech pack skips speech", session(SetupGoal::fn, true, false, false, true),
         {{P::microphone, S::allowed}, {P::accessibility, S::allowed}}, true},
        {"fn without the pack needs speech", session(SetupGoal::fn, true, false, false, false),
         {{P::microphone, S::allowed}, {P::accessibility, S::allowed}}, false},
        {"meeting without system audio", session(SetupGoal::meeting, true, false, false),
         {{P::microphone, S::allowed}}, true},
        {"meeting with system audio", session(SetupGoal::meeting, true, false, true), {{P::microphone, S::allowed}},
         false},
        {"remote", session(SetupGoal::remote), {{P::screen, S::allowed}, {P::accessibility, S::allowed}}, true},
        {"requestable is not allowed", session(SetupGoal::cameraPreview), {{P::camera, S::requestable}}, false},
    };
    for (const auto& c : cases) {
        // A shown guide keeps its session and states, so each case needs a new one; otherwise a
        // failed case would leave the next one visible.
        guide = make();
        source->statuses = c.statuses;
        EXPECT_EQ(guide->check(c.session), c.passes) << c.name;
        EXPECT_EQ(guide->visible(), !c.passes) << c.name;
        // A check that passes leaves no trace: the states it read are not kept, and states() is as
        // empty as before.
        if (!c.passes)
            EXPECT_EQ(guide->session(), c.session) << c.name;
        else
            EXPECT_TRUE(guide->states().empty()) << c.name;
    }
}

TEST_F(GuideFixture, FnCheckReadsSpeechBetweenMicrophoneAndAccessibilityOnlyWithoutThePack)
{
    // Keeps the order of the status() reads, which the shared fake only counts. Everything is
    // allowed, so no refusal can bring up the guide, whose own pass would add reads to the list.
    struct Reader final : PermissionSource {
        mutable std::vector<P> reads;
        S status(P p) const override
        {
            reads.push_back(p);
            return S::allowed;
        }
        bool openSettings(P) override { return false; }
        QCoro::Task<> request(P) override { co_return; }
        QCoro::Task<S> alerts() override { co_return S::allowed; }
    };
    // An unknown speech pack counts as none: nullopt and false both expect speech to be read in
    // the middle, and only true leaves it out.
    for (std::optional<bool> pack : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        auto reader = std::make_unique<Reader>();
        auto* r = reader.get();
        PermissionGuide g(std::move(reader), defaults, clock);
        EXPECT_TRUE(g.check(session(SetupGoal::fn, true, false, false, pack)));
        const std::vector<P> expected = pack.value_or(false) ? std::vector<P>{P::microphone, P::accessibility}
                                                             : std::vector<P>{P::microphone, P::speech, P::accessibility};
        EXPECT_EQ(r->reads, expected);
    }
}

TEST_F(GuideFixture, PollsEverySecondOnlyWhileVisible)
{
    source->statuses = {{P::camera, S::requestable}};
    clock.advance(10s);
    EXPECT_EQ(source->statusReads, 0);

    int presented = 0;
    guide->present = [&] { ++presented; };
    guide->show(session(SetupGoal::cameraPreview));
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(guide->status(P::camera), S::requestable);
    // Without an alertsDelay the awaited read ends inside show(), so the notification state is
    // known before the clock moves.
    EXPECT_EQ(guide->status(P::notifications), S::requestable);
    EXPECT_EQ(source->alertReads, 1);

    source->statuses[P::camera] = S::allowed;
    source->notifications = S::allowed;
    // At 999 ms the old states still stand; one millisecond more brings the second pass. Three
    // further seconds add one read each, 2 + 3 = 5.
    clock.advance(999ms);
    EXPECT_EQ(guide->status(P::camera), S::requestable);
    clock.advance(1ms);
    EXPECT_EQ(guide->status(P::camera), S::allowed);
    EXPECT_EQ(guide->status(P::notifications), S::allowed);
    EXPECT_EQ(source->alertReads, 2);
    clock.advance(3s);
    EXPECT_EQ(source->alertReads, 5);

    // A second show replaces the polling task rather than adding one.
    guide->show(session(SetupGoal::cameraPreview));
    // The new show reads at once, 5 to 6. Were the first polling task still running, the next
    // second would add two reads and end at 8 instead of 7.
    EXPECT_EQ(source->alertReads, 6);
    clock.advance(1s);
    EXPECT_EQ(source->alertReads, 7);

    guide->done();
    EXPECT_EQ(clock.pendingTimers(), 0);
    // With the timer gone this change is not noticed: the guide keeps the last states it read
    // while visible.
    source->statuses[P::camera] = S::settings;
    clock.advance(5s);
    EXPECT_EQ(source->alertReads, 7);
    EXPECT_EQ(guide->status(P::camera), S::allowed);

    // Refresh while hidden reads nothing.
    run(guide->refresh());
    EXPECT_EQ(source->alertReads, 7);
}

TEST_F(GuideFixture, ChangedIsCalledOncePerRealChange)
{
    source->statuses = {{P::screen, S::allowed}, {P::microphone, S::requestable}};
    guide->show(session(SetupGoal::recording));
    // Every permission is read, not just those a recording needs. The ones missing from statuses
    // change too, from checking to settings.
    const size_t first = changes.size();
    EXPECT_EQ(first, 6u); // five read at once, notifications by the first pass
    // Three more passes read the same answers. changed compares with the stored state, so they add
    // nothing; without that the list would grow on each pass.
    clock.advance(3s);
    EXPECT_EQ(changes.size(), first);
    source->statuses[P::microphone] = S::allowed;
    clock.advance(1s);
    ASSERT_EQ(changes.size(), first + 1);
    EXPECT_EQ(changes.back(), std::make_pair(P::microphone, S::allowed));
}

TEST_F(GuideFixture, ARequestBlocksOtherRequestsAndDoneUntilItEnds)
{
    source->requestDelay = 2s;
    source->statuses = {{P::camera, S::requestable}, {P::microphone, S::requestable}};
    source->afterRequest = {{P::camera, S::allowed}};
    int positioned = 0;
    guide->positionForSettings = [&] { ++positioned; };
    guide->show(session(SetupGoal::recording, true, true));

    // The task stays in a variable because it is suspended in the source's two-second sleep. The
    // checks below see the guide in the middle of the request: the row is marked and the window
    // was asked to move before the wait began.
    auto camera = guide->enable(P::camera);
    EXPECT_EQ(guide->requesting(), P::camera);
    EXPECT_EQ(guide->selected(), P::camera);
    EXPECT_EQ(positioned, 1);
    // The screen is refused as well, but the selected camera is not granted yet and takes no
    // dropped application, so no list is offered.
    EXPECT_EQ(guide->dropTarget(), std::nullopt);

    // While the camera request runs, these three calls return without effect. The microphone is
    // not asked for, no page opens, and done() neither hides the guide nor removes the stored
    // session.
    run(guide->enable(P::microphone));
    guide->openDropSettings(P::screen, false);
    guide->done();
    EXPECT_TRUE(guide->visible());
    EXPECT_TRUE(defaults.contains("permissionSetupPending.v1"));
    EXPECT_EQ(source->requested, std::vector<P>{P::camera});
    EXPECT_TRUE(source->opened.empty());

    // The request ends at two seconds and leaves the camera allowed through afterRequest. From
    // here on done() works again.
    clock.advance(2s);
    EXPECT_TRUE(camera.isReady());
    EXPECT_FALSE(guide->requesting());
    EXPECT_EQ(guide->status(P::camera), S::allowed);
    EXPECT_TRUE(source->opened.empty()); // granted in the prompt: no settings page

    guide->done();
    EXPECT_FALSE(guide->visible());
    EXPECT_FALSE(defaults.contains("permissionSetupPending.v1"));
}

TEST_F(GuideFixture, EnableFollowsTheStateOfTheRow)
{
    // before is the state when enable() is called, and afterRequest what the request leaves
    // behind; unset, the request changes nothing. requested and opened are the calls the source
    // must have seen.
    struct Case {
        const char* name;
        P permission;
        S before;
        std::optional<S> afterRequest;
        bool settingsOpen;
        std::vector<P> requested;
        std::vector<P> opened;
        std::optional<QString> message;
    };
    // A request is made where the state is requestable, or for a refused drop list on its first
    // visit. A permission refused in its prompt goes on to its settings page, but one found
    // restricted does not. The last case differs: the screen still reads settings after its
    // request, and yet no page opens on this first visit.
    const Case cases[] = {
        {"allowed does nothing", P::microphone, S::allowed, {}, true, {}, {}, {}},
        {"checking does nothing", P::camera, S::checking, {}, true, {}, {}, {}},
        {"restart does nothing", P::speech, S::restart, {}, true, {}, {}, {}},
        {"restricted explains and asks nothing", P::camera, S::restricted, {}, true, {}, {},
         QStringLiteral("This permission is restricted on this computer.")},
        {"granted in the prompt", P::microphone, S::requestable, S::allowed, true, {P::microphone}, {}, {}},
        {"refused in the prompt opens settings", P::microphone, S::requestable, S::settings, true, {P::microphone},
         {P::microphone}, {}},
        {"restricted in the prompt opens nothing", P::camera, S::requestable, S::restricted, true, {P::camera}, {}, {}},
        {"refused before goes straight to settings", P::speech, S::settings, {}, true, {}, {P::speech}, {}},
        {"settings that cannot open explain where", P::microphone, S::settings, {}, false, {}, {P::microphone},
         QStringLiteral("Open Settings → Sound.")},
        {"a drop list is requested the first time", P::screen, S::settings, {}, true, {P::screen}, {}, {}},
    };
    for (const auto& c : cases) {
        guide = make();
        source->statuses = {{c.permission, c.before}};
        if (c.afterRequest)
            source->afterRequest = {{c.permission, *c.afterRequest}};
        source->settingsOpen = c.settingsOpen;
        guide->show(session(SetupGoal::overview));
        run(guide->enable(c.permission));
        EXPECT_EQ(source->requested, c.requested) << c.name;
        EXPECT_EQ(source->opened, c.opened) << c.name;
        EXPECT_EQ(guide->message(), c.message) << c.name;
        EXPECT_FALSE(guide->requesting()) << c.name;
    }
}

TEST_F(GuideFixture, NotificationsAreRequestedThenReadAgain)
{
    source->notifications = S::requestable;
    source->notificationsAfterRequest = S::allowed;
    guide->show(session(SetupGoal::notifications));
    // status() never gives a final answer for notifications, so the new state must come from
    // alerts() read again after the request. No time passes in run(), so it is not the next poll
    // that finds it.
    run(guide->enable(P::notifications));
    EXPECT_EQ(source->requested, std::vector<P>{P::notifications});
    EXPECT_EQ(guide->status(P::notifications), S::allowed);
    EXPECT_TRUE(source->opened.empty());
    EXPECT_TRUE(guide->permits(P::notifications));
}

TEST_F(GuideFixture, AccessibilityTwiceWhileRefusedRequestsThenOpensTheList)
{
    source->statuses = {{P::accessibility, S::settings}};
    guide->show(session(SetupGoal::remote));
    // On a refused drop list the first call makes the request and marks the list visited. The
    // second finds the mark and opens the page instead, so the request is made once only.
    run(guide->enable(P::accessibility));
    EXPECT_EQ(source->requested, std::vector<P>{P::accessibility});
    EXPECT_TRUE(guide->visitedLists().count(P::accessibility));
    EXPECT_TRUE(source->opened.empty());

    guide->openDropSettings(P::microphone, true); // not a drop list
    EXPECT_TRUE(source->opened.empty());

    run(guide->enable(P::accessibility));
    EXPECT_EQ(source->requested.size(), 1u);
    EXPECT_EQ(source->opened, std::vector<P>{P::accessibility});
    EXPECT_EQ(guide->selected(), P::accessibility);
    // This flag belongs to the screen list alone; opening the accessibility list leaves it unset.
    EXPECT_FALSE(guide->screenSettingsVisited());
}

TEST_F(GuideFixture, RepairTargetLastsUntilTheListChanges)
{
    source->statuses = {{P::screen, S::settings}, {P::accessibility, S::settings}};
    guide->show(session(SetupGoal::remote));
    EXPECT_EQ(guide->dropTarget(), P::screen); // nothing selected: the first drop list

    // The second argument makes the list the repair target. Opening the screen list also counts as
    // a visit, and a visited screen that is still refused offers the restart.
    guide->openDropSettings(P::screen, true);
    EXPECT_EQ(guide->repairTarget(), P::screen);
    EXPECT_TRUE(guide->screenSettingsVisited());
    EXPECT_TRUE(guide->showRestart());
    EXPECT_EQ(guide->dropTarget(), P::screen);
    guide->openDropSettings(P::screen, false); // the same list keeps its repair
    EXPECT_EQ(guide->repairTarget(), P::screen);
    guide->openDropSettings(P::accessibility, false);
    EXPECT_EQ(guide->repairTarget(), std::nullopt);
    EXPECT_EQ(guide->dropTarget(), P::accessibility);

    guide->openDropSettings(P::screen, true);
    // The next pass sees the grant and takes back the repair, the visit and the restart offer
    // together; otherwise the user would be told to repair a list that already works.
    source->statuses[P::screen] = S::allowed;
    clock.advance(1s);
    EXPECT_EQ(guide->repairTarget(), std::nullopt);
    EXPECT_FALSE(guide->screenSettingsVisited());
    EXPECT_FALSE(guide->showRestart());
    // The selection is granted: the first list still refused is the target.
    EXPECT_EQ(guide->dropTarget(), P::accessibility);
}

TEST_F(GuideFixture, ScreenRefusedWhileGrantedNeedsARelaunchForGood)
{
    source->statuses = {{P::screen, S::allowed}};
    EXPECT_TRUE(guide->permits(P::screen));
    // The second argument names a permission that was refused in use. The source says allowed all
    // the same, so the guide overrules it: the state becomes restart and permits() turns false,
    // though it was true a moment ago.
    guide->show(session(SetupGoal::screenshot), P::screen);
    EXPECT_TRUE(guide->needsRelaunch());
    EXPECT_EQ(guide->status(P::screen), S::restart);
    EXPECT_TRUE(guide->showRestart());
    EXPECT_FALSE(guide->permits(P::screen));
    EXPECT_EQ(guide->selected(), P::screen);
    run(guide->enable(P::screen));
    EXPECT_TRUE(source->requested.empty());

    // Closing the guide, a show that reports no refusal and two more passes that read allowed do
    // not lift the mark.
    guide->done();
    guide->show(session(SetupGoal::screenshot));
    clock.advance(2s);
    EXPECT_EQ(guide->status(P::screen), S::restart);
    EXPECT_FALSE(guide->permits(P::screen));
}

TEST_F(GuideFixture, ScreenRefusedWhileNotGrantedMarksTheListVisitedOnly)
{
    // With no statuses set the screen reads settings, so the refusal agrees with the system and no
    // relaunch is called for.
    guide->show(session(SetupGoal::screenshot), P::screen);
    EXPECT_FALSE(guide->needsRelaunch());
    EXPECT_EQ(guide->status(P::screen), S::settings);
    EXPECT_TRUE(guide->screenSettingsVisited());
    EXPECT_TRUE(guide->showRestart());
}

TEST_F(GuideFixture, ANotificationReadThatEndsAfterDoneOrAnotherShowIsDropped)
{
    source->alertsDelay = 500ms;
    source->notifications = S::settings;
    // This read would end at 500 ms, but done() comes first. Its answer, settings, must not be
    // stored, so checking still stands after a second.
    guide->show(session(SetupGoal::notifications));
    EXPECT_EQ(guide->status(P::notifications), S::checking);
    guide->done();
    clock.advance(1s);
    EXPECT_EQ(guide->status(P::notifications), S::checking);

    // Read 2 starts at 1000 ms with settings and would end at 1500. Read 3 starts at 1200 with
    // allowed and ends at 1700. At 1500 the state must still be checking: were read 2 kept, it
    // would be settings.
    guide->show(session(SetupGoal::notifications)); // read 2, to be overtaken
    source->notifications = S::allowed;
    clock.advance(200ms);
    guide->show(session(SetupGoal::notifications)); // read 3 sees allowed
    clock.advance(300ms);
    EXPECT_EQ(guide->status(P::notifications), S::checking); // read 2 dropped
    clock.advance(200ms);
    EXPECT_EQ(guide->status(P::notifications), S::allowed);

    // A Recheck read that outlives the guide's hiding is dropped too.
    source->notifications = S::settings;
    // This read starts while the guide is visible and carries settings. The task itself still
    // completes, but its answer is thrown away and allowed stands.
    auto recheck = guide->refresh();
    guide->done();
    clock.advance(1s);
    EXPECT_TRUE(recheck.isReady());
    EXPECT_EQ(guide->status(P::notifications), S::allowed);
}

TEST_F(GuideFixture, ThePendingSessionIsStoredOnShowRestoredAtTheNextStartAndRemovedByDone)
{
    const auto pending = session(SetupGoal::recording, false, true, true, false);
    guide->show(pending);
    EXPECT_EQ(defaults.boolean("permissionSetupSeen.v1"), true);

    // The next start finds it.
    guide.reset();
    guide = make();
    ASSERT_TRUE(guide->history().pending());
    EXPECT_EQ(*guide->history().pending(), pending);
    EXPECT_FALSE(guide->visible());
    guide->show(*guide->history().pending());
    EXPECT_EQ(guide->session(), pending);

    int closed = 0;
    guide->close = [&] { ++closed; };
    // The two keys have different lives: done() removes the pending session, while the seen mark
    // stays.
    guide->done();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(guide->history().pending());
    EXPECT_EQ(defaults.boolean("permissionSetupSeen.v1"), true);
}

TEST_F(GuideFixture, ShowClearsTheMessageAndTheRepairTarget)
{
    source->statuses = {{P::screen, S::settings}};
    guide->show(session(SetupGoal::screenshot));
    guide->openDropSettings(P::screen, true);
    // Set after the page was opened, so that the next show finds both a message and a repair
    // target to clear.
    guide->setMessage(QStringLiteral("Quit Molvik, then open it again from Applications."));
    guide->show(session(SetupGoal::remote), P::accessibility);
    EXPECT_EQ(guide->message(), std::nullopt);
    EXPECT_EQ(guide->repairTarget(), std::nullopt);
    EXPECT_EQ(guide->selected(), P::accessibility);
    EXPECT_EQ(guide->generation(), 2);
}

TEST_F(GuideFixture, LateProbeAnswersAreShownAtOnceWhileVisible)
{
    guide->show(session(SetupGoal::cameraPreview));
    source->statuses[P::camera] = S::allowed;
    ASSERT_TRUE(source->updated);
    // The clock has not moved since the show, so the new state can only have come through this
    // call and not from a poll.
    source->updated();
    EXPECT_EQ(guide->status(P::camera), S::allowed);

    guide->done();
    source->statuses[P::camera] = S::settings;
    // The handler stays installed after done(), and must read nothing while the guide is hidden.
    source->updated();
    EXPECT_EQ(guide->status(P::camera), S::allowed);
}

TEST_F(GuideFixture, TheGuideMayGoWhileAReadOrARequestIsUnderWay)
{
    source->alertsDelay = 500ms;
    source->requestDelay = 500ms;
    source->statuses = {{P::camera, S::requestable}};
    guide->show(session(SetupGoal::cameraPreview));
    auto request = guide->enable(P::camera);
    // A notification read and a request are both asleep when the guide and its source are
    // destroyed. The fake's request looks at its alive flag on waking and returns before it
    // touches a member, so the task held here still ends.
    guide.reset();
    clock.advance(2s);
    EXPECT_TRUE(request.isReady());
}

TEST(MacPermissionText, TitlesDropListsAndSentences)
{
    EXPECT_EQ(permissionTitle(P::screen), "Screen & System Audio Recording");
    EXPECT_EQ(permissionTitle(P::speech), "Speech Recognition");
    for (auto p : kAllPermissions) {
        EXPECT_EQ(acceptsAppDrop(p), p == P::screen || p == P::accessibility);
        EXPECT_EQ(macPermission(rawName(p)), p);
        EXPECT_TRUE(errorDescription(p).endsWith('.'));
        // A permission without a place in the settings falls back to its error description; the
        // microphone, with the place Sound, gives "Open Settings → Sound."
        const QString place = settingsPlace(p);
        EXPECT_EQ(settingsMessage(p), place.isEmpty() ? errorDescription(p) : "Open Settings → " + place + ".");
    }
    EXPECT_FALSE(macPermission("location"));
}
