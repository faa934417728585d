/*
 * Feeds the video policy scripted link figures, one call for one second, and checks when it
 * switches profile and when it sets or releases the direct floor. A Second holds the figures once
 * and splits them into the two records the policy takes; run passes them to observe, the floors
 * lambda to directFloor. The policy counts seconds from call to call, so the order and number of
 * calls decide the result. Scenarios that start below full first bring a new policy there with
 * lossy, backed-up or clean seconds.
 */
#include "remote/protocol/RemoteVideoPolicy.h"

#include "testsupport/FakeWebRtc.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::remote;
using Profile = RemoteVideoPolicy::Profile;
using Floor = RemoteVideoPolicy::Floor;
using Route = RemoteQuality::Route;

namespace {

// One second of link figures as the policy reads them.
struct Second {
    // An unset figure means unknown, which the policy treats differently from zero: unknown loss
    // holds the profile, zero loss lets it climb.
    std::optional<double> queue, loss, megabits, fps, rtt;
    std::optional<double> estimateMbps, sourceFps;
    bool limited = false;
    Route route = Route::relay;

    RemoteQuality quality() const
    {
        RemoteQuality q;
        q.sendQueueMilliseconds = queue;
        q.packetLossPercent = loss;
        q.megabitsPerSecond = megabits;
        q.framesPerSecond = fps;
        q.roundTripMilliseconds = rtt;
        q.route = route;
        return q;
    }
    RemoteVideoSample sample() const
    {
        RemoteVideoSample s;
        if (estimateMbps)
            s.availableBitrate = *estimateMbps * 1e6;
        s.sourceFPS = sourceFps;
        s.bandwidthLimited = limited;
        s.route = route;
        return s;
    }
};

// Video flowing with nothing known about the link beyond the loss: what the
// library here reports (no estimate, no send queue).
Second flowing(std::optional<double> loss)
{
    Second s;
    s.loss = loss;
    s.fps = 30;
    s.megabits = 4;
    return s;
}

// The profile the policy switched to in each second, none where it kept.
std::vector<std::optional<Profile>> run(RemoteVideoPolicy& policy, const std::vector<Second>& seconds)
{
    std::vector<std::optional<Profile>> out;
    for (const Second& s : seconds)
        out.push_back(policy.observe(s.quality(), s.sample()));
    return out;
}

constexpr std::nullopt_t keep = std::nullopt;

} // namespace

TEST(RemoteVideoPolicy, ProfilesAndTheirEncodings)
{
    EXPECT_EQ(RemoteVideoPolicy::profile(0), Profile::responsive);
    EXPECT_EQ(RemoteVideoPolicy::profile(3), Profile::full);
    EXPECT_EQ(RemoteVideoPolicy::profile(4), std::nullopt);
    EXPECT_EQ(RemoteVideoPolicy::profile(-1), std::nullopt);
    const struct {
        Profile profile;
        int bitrate, fps;
        double scale;
    } rows[] = {{Profile::responsive, 800'000, 15, 2.0},
                {Profile::constrained, 3'000'000, 20, 1.5},
                {Profile::balanced, 7'000'000, 30, 1.0},
                {Profile::full, 12'000'000, 60, 1.0}};
    for (const auto& row : rows) {
        test::FakeVideoSender sender;
        RemoteVideoPolicy::apply(row.profile, sender);
        EXPECT_EQ(sender.maxBitrateBps, row.bitrate);
        EXPECT_EQ(sender.maxFramerate, row.fps);
        EXPECT_EQ(sender.scaleDownBy, row.scale);
    }
}

TEST(RemoteVideoPolicy, ARelayStartClimbsFastUntilItsFirstChange)
{
    RemoteVideoPolicy policy(true);
    EXPECT_EQ(policy.current(), Profile::constrained);
    EXPECT_TRUE(policy.probingRelay());
    // While probing, two clean seconds are enough to climb; the switch itself ends the probe, and
    // the slower count applies from then on.
    EXPECT_EQ(run(policy, {flowing(0), flowing(0)}), (std::vector<std::optional<Profile>>{keep, Profile::balanced}));
    EXPECT_FALSE(policy.probingRelay());
    // Now six clean seconds to the next step.
    std::vector<Second> six(6, flowing(0));
    // The count starts again at the switch: the two seconds before it do not shorten the six.
    EXPECT_EQ(run(policy, six), (std::vector<std::optional<Profile>>{keep, keep, keep, keep, keep, Profile::full}));

    // A direct start is at full and does not probe.
    RemoteVideoPolicy direct(false);
    EXPECT_EQ(direct.current(), Profile::full);
    EXPECT_FALSE(direct.probingRelay());
}

// The worse the signal, the deeper the step from full: three seconds of 2 % loss lead to balanced,
// three of 6 % straight to constrained, and two seconds of a backed-up queue to responsive.
TEST(RemoteVideoPolicy, CongestionStepsDownSecondBySecond)
{
    Second queued = flowing(std::nullopt);
    queued.queue = 160;
    queued.sourceFps = 30;
    // Each row lists one expected answer per second. The 1.2 % row runs six seconds, enough for a
    // climb if such loss counted as clean and for a drop if it counted as congestion; the row
    // without figures runs seven.
    const struct {
        const char* name;
        Profile start;
        std::vector<Second> seconds;
        std::vector<std::optional<Profile>> switches;
    } cases[] = {
        {"one backed-up second", Profile::full, {queued, flowing(0)}, {keep, keep}},
        {"two backed-up seconds", Profile::full, {queued, queued}, {keep, Profile::responsive}},
        {"2 % loss three times", Profile::full, {flowing(2), flowing(2), flowing(2)}, {keep, keep, Profile::balanced}},
        {"a clean second restarts the count",
         Profile::full,
         {flowing(2), flowing(2), flowing(0), flowing(2), flowing(2)},
         {keep, keep, keep, keep, keep}},
        {"6 % loss from balanced", Profile::balanced, {flowing(6), flowing(6), flowing(6)}, {keep, keep, Profile::constrained}},
        {"6 % loss from full", Profile::full, {flowing(6), flowing(6), flowing(6)}, {keep, keep, Profile::constrained}},
        {"loss between 1 and 1.5 % holds balanced", Profile::balanced, {flowing(1.2), flowing(1.2), flowing(1.2),
                                                                         flowing(1.2), flowing(1.2), flowing(1.2)},
         {keep, keep, keep, keep, keep, keep}},
        {"no loss figure and no estimate hold", Profile::balanced, std::vector<Second>(7, flowing(std::nullopt)),
         std::vector<std::optional<Profile>>(7, keep)},
    };
    for (const auto& c : cases) {
        // Starts at full. Three seconds of 6 % loss lead to constrained, from where up to six
        // clean seconds climb to balanced; with full as the start, both loops end at once.
        RemoteVideoPolicy policy(false);
        // Reach the starting profile the way a session would.
        for (int i = 0; i < 3 && policy.current() != c.start; ++i)
            policy.observe(flowing(6).quality(), flowing(6).sample());
        for (int i = 0; i < 6 && policy.current() != c.start; ++i)
            policy.observe(flowing(0).quality(), flowing(0).sample());
        ASSERT_EQ(policy.current(), c.start) << c.name;
        EXPECT_EQ(run(policy, c.seconds), c.switches) << c.name;
    }
}

TEST(RemoteVideoPolicy, AnEstimateCountsOnlyOnceTheSenderUsesMostOfIt)
{
    // From responsive: an estimate of 1.2 Mbit/s while sending 0.6 climbs in
    // three seconds; at 0.9 it is trusted, below 2.0 and holds.
    const auto second = [](double megabits) {
        Second s;
        s.estimateMbps = 1.2;
        s.megabits = megabits;
        s.fps = 15;
        s.queue = 10;
        s.loss = 0;
        return s;
    };
    // 0.6 of 1.2 is half the estimate, 0.9 is three quarters; only the larger share makes the
    // estimate count.
    for (const auto& [megabits, climbs] : {std::pair{0.6, true}, std::pair{0.9, false}}) {
        RemoteVideoPolicy policy(false);
        Second backlog = second(megabits);
        backlog.queue = 200;
        run(policy, {backlog, backlog});
        ASSERT_EQ(policy.current(), Profile::responsive);
        const auto got = run(policy, {second(megabits), second(megabits), second(megabits)});
        EXPECT_EQ(got.back(), climbs ? std::optional(Profile::constrained) : keep) << megabits;
    }

    // 0.9 Mbit/s estimated: trusted at 0.8 sent, and responsive is due; at
    // 0.5 sent it is not.
    for (const auto& [megabits, drops] : {std::pair{0.8, true}, std::pair{0.5, false}}) {
        // Loss is zero and the queue unknown, so the estimate is what has to force the drop: 0.8
        // is 89 % of 0.9, 0.5 only 56 %.
        RemoteVideoPolicy policy(false);
        Second s;
        s.estimateMbps = 0.9;
        s.megabits = megabits;
        s.fps = 30;
        s.loss = 0;
        EXPECT_EQ(run(policy, {s, s}).back(), drops ? std::optional(Profile::responsive) : keep) << megabits;
    }
}

TEST(RemoteVideoPolicy, AStillScreenClimbsOnlyWithAClearQueue)
{
    Second still;
    still.fps = 2;
    still.megabits = 0.1;
    still.sourceFps = 2;
    // A still picture sends 0.1 of the estimated 3 Mbit/s, far too little for the estimate to be
    // trusted, and its low frame rate matches the source's.
    still.estimateMbps = 3;
    still.queue = 20;
    still.route = Route::direct;
    RemoteVideoPolicy policy(false);
    run(policy, std::vector<Second>(3, flowing(6)));
    ASSERT_EQ(policy.current(), Profile::constrained);
    EXPECT_EQ(run(policy, std::vector<Second>(6, still)).back(), Profile::balanced);

    Second unknownQueue = still;
    unknownQueue.queue.reset();
    RemoteVideoPolicy held(false);
    run(held, std::vector<Second>(3, flowing(6)));
    // Eight seconds are two more than the climb above needed, so a climb that was merely late
    // would show up.
    EXPECT_EQ(run(held, std::vector<Second>(8, unknownQueue)), std::vector<std::optional<Profile>>(8, keep));
}

TEST(RemoteVideoPolicy, TheDirectFloorComesAfterTwoHealthySecondsAndBacksOff)
{
    Second healthy;
    healthy.route = Route::direct;
    healthy.rtt = 5;
    healthy.loss = 0;
    healthy.fps = 30;
    healthy.megabits = 8;
    Second slow = healthy;
    slow.rtt = 25;
    const auto floors = [](RemoteVideoPolicy& policy, const Second& s, int count) {
        std::vector<Floor> out;
        for (int i = 0; i < count; ++i)
            out.push_back(policy.directFloor(s.quality(), s.sample()));
        return out;
    };

    RemoteVideoPolicy policy(false);
    // Setting and releasing are reported once, at the change; unchanged afterwards does not tell
    // whether the floor is active.
    EXPECT_EQ(floors(policy, healthy, 3), (std::vector<Floor>{Floor::unchanged, Floor::set, Floor::unchanged}));
    EXPECT_TRUE(policy.floorActive());
    EXPECT_EQ(floors(policy, slow, 2), (std::vector<Floor>{Floor::release, Floor::unchanged}));
    // 30 healthy seconds of cooldown, then two more to set it again.
    EXPECT_EQ(floors(policy, healthy, 30), std::vector<Floor>(30, Floor::unchanged));
    // The set comes on the 32nd healthy second after the release; the extra slow second before
    // them did not shorten the wait.
    EXPECT_EQ(floors(policy, healthy, 2), (std::vector<Floor>{Floor::unchanged, Floor::set}));
    // The next release waits twice as long.
    EXPECT_EQ(floors(policy, slow, 1).back(), Floor::release);
    // 60 seconds of cooldown and the first of two healthy ones make 61, so the set is due on the
    // 62nd.
    EXPECT_EQ(floors(policy, healthy, 61).back(), Floor::unchanged);
    EXPECT_EQ(floors(policy, healthy, 1).back(), Floor::set);

    // Only the send queue known: four healthy seconds.
    Second queueOnly;
    queueOnly.route = Route::direct;
    queueOnly.queue = 10;
    RemoteVideoPolicy counted(false);
    // A set on an earlier call would be followed by unchanged, so a set in last place shows that
    // it took exactly four.
    EXPECT_EQ(floors(counted, queueOnly, 4).back(), Floor::set);
    // Nothing known: nothing to judge.
    RemoteVideoPolicy blind(false);
    Second nothing;
    nothing.route = Route::direct;
    EXPECT_EQ(floors(blind, nothing, 10), std::vector<Floor>(10, Floor::unchanged));

    // A relay never sets it; a profile below full releases it.
    Second relayed = healthy;
    relayed.route = Route::relay;
    RemoteVideoPolicy relay(false);
    EXPECT_EQ(floors(relay, relayed, 10), std::vector<Floor>(10, Floor::unchanged));
    RemoteVideoPolicy stepped(false);
    floors(stepped, healthy, 2);
    ASSERT_TRUE(stepped.floorActive());
    // Three seconds of 2 % loss through observe lower the profile to balanced; the figures given
    // to directFloor stay healthy, so the release below comes from the profile alone.
    run(stepped, std::vector<Second>(3, flowing(2)));
    ASSERT_EQ(stepped.current(), Profile::balanced);
    EXPECT_EQ(floors(stepped, healthy, 1).back(), Floor::release);
}
