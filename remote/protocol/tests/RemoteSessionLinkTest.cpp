// A live session's link: quality sampling, the voice relay and app bar wired
// to the peer, recoveries, the capture's failures and the local-network offer.
#include "remote/protocol/tests/SessionRig.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::FakePeer;
using molvik::test::relays;
using molvik::test::Rig;
using Phase = RemoteSession::Phase;
using remote::RemoteQuality;

namespace {

// Sets just the round trip and the route and leaves every other field at its default, so two
// samples built from the same number compare equal, while 40 and 41 count as a change.
RemoteQuality quality(double roundTrip)
{
    RemoteQuality q;
    q.roundTripMilliseconds = roundTrip;
    q.route = RemoteQuality::Route::relay;
    return q;
}

// A viewer live with control and a fresh frame.
void viewerWithFrames(Rig& rig, bool control = true)
{
    // Asks with the same control value that the approval below grants, so a view-only viewer is
    // view-only from the request onwards.
    rig.requesting(control);
    rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
    rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", control}, {"iceServers", relays()}});
    // The two calls do separate jobs. video() with a size is what takes a viewer live. frame()
    // supplies the fresh frame that the relay's authorization depends on, and stale() later takes
    // it away.
    rig.peer->frame();
    rig.peer->video(QSize(800, 600));
}

// What the display's start was handed.
struct Capture {
    // Both callbacks are kept after the start has returned, so a test can play the capture itself:
    // push frames through the sink, or report a failure when it chooses.
    RemoteSession::FrameSink sink;
    RemoteSession::CaptureFailed failed;
};

// A coroutine that finishes without suspending; the nullopt it returns means the display started
// without an issue. The callbacks come by value and are moved out, but `into` is a reference, so
// the Capture must outlive the session's use of this start.
QCoro::Task<std::optional<RemoteHostIssue>> startsInto(Capture& into, RemoteSession::FrameSink frames,
                                                       RemoteSession::CaptureFailed failed)
{
    into.sink = std::move(frames);
    into.failed = std::move(failed);
    co_return std::nullopt;
}

} // namespace

TEST(RemoteSessionLink, QualityIsSampledEverySecondWhileLiveAndPublishedOnlyWhenItChanges)
{
    Rig rig;
    rig.hostLive();
    FakePeer& peer = *rig.peer;
    EXPECT_EQ(peer.samples, 1) << "the first sample is taken on going live";
    // One sample has been taken by now, but the fake had no figures to give, so nothing is
    // published yet.
    EXPECT_EQ(rig.session->quality(), std::nullopt);

    peer.nextQuality = quality(40);
    rig.advance(1s);
    EXPECT_EQ(rig.session->quality(), quality(40));
    // The spy is made after the figure 40 was published, so it counts just what the next, equal
    // sample announces.
    QSignalSpy announced(rig.session.get(), &Observable::changed);
    rig.advance(1s);
    // One sample on going live plus one for each of the two one-second advances makes 3. The count
    // shows that the equal sample really was taken and then held back.
    EXPECT_EQ(peer.samples, 3);
    EXPECT_EQ(announced.count(), 0) << "an equal sample publishes nothing";
    peer.nextQuality = quality(41);
    rig.advance(1s);
    EXPECT_EQ(rig.session->quality(), quality(41));

    peer.recoveryChanged(true);
    EXPECT_EQ(rig.session->quality(), std::nullopt) << "the figures start again after a recovery change";
    peer.recoveryChanged(false);

    int later = 0;
    // The session owns the peer and lets it go on end(), so reading peer.samples afterwards would
    // touch a dead object. Later samples are counted in a local that outlives it.
    peer.samplesOutside = &later;
    rig.session->end();
    EXPECT_EQ(rig.session->quality(), std::nullopt);
    // Five intervals of the one-second watch pass here, so a timer left running would raise the
    // count.
    rig.advance(5s);
    EXPECT_EQ(later, 0) << "the watch ends with the session";
}

TEST(RemoteSessionLink, OnlyAControllingSessionBetweenTwoComputersWiresTheRelayAndTheAppBar)
{
    struct Case {
        const char* what;
        bool control;
        bool browser;
        bool wired;
    };
    // `wired` is expected to be control and not browser. The second and third rows each break one
    // half of that condition, so a session that checked just one of them would fail a row.
    for (const Case& c : {Case{"control", true, false, true}, Case{"view only", false, false, false},
                          Case{"browser guest", true, true, false}}) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.incoming(c.control, {{"browser", c.browser}});
        rig.session->approve(c.control);
        rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", c.control}, {"iceServers", relays()}});
        rig.peer->connected();
        ASSERT_EQ(rig.session->phase(), Phase::live);
        // Both objects belong to the session and not to the peer, so these references are still
        // good after end() below, when the unhooked state is checked.
        remote::RemoteVoice& voice = rig.session->voice();
        remote::RemoteApps& apps = rig.session->apps();
        EXPECT_EQ(rig.peer->setup.native, !c.browser);
        EXPECT_EQ(bool(voice.send), c.wired);
        EXPECT_EQ(voice.host, c.wired) << "the relay learns it is on the host";
        // The role has three states: true on the host, false on the viewer, and nullopt when the
        // app bar is not wired. A plain bool could not tell an unwired app bar from a viewer's.
        EXPECT_EQ(apps.role(), c.wired ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(voice.authorized(), c.wired);
        EXPECT_EQ(apps.authorized(), c.wired);
        EXPECT_EQ(rig.peer->samples, 1) << "the quality watch runs in every live session";
        if (c.wired) {
            EXPECT_TRUE(voice.send("go", false));
            EXPECT_TRUE(apps.send("apps"));
            EXPECT_EQ(rig.peer->voiceSent.size(), 1);
            EXPECT_EQ(rig.peer->appsSent, QList<QByteArray>{"apps"});
        }

        // Copied before end(), because the session drops its own hooks there. The copy stands for
        // a caller still holding the function, which must then return false without touching the
        // peer that is gone.
        auto appsSend = apps.send;
        rig.session->end();
        EXPECT_FALSE(voice.send) << "the relay is unhooked when the session finishes";
        EXPECT_FALSE(voice.authorized());
        EXPECT_EQ(apps.role(), std::nullopt);
        EXPECT_FALSE(appsSend("late")) << "a send after the peer went reaches nothing";
    }
}

TEST(RemoteSessionLink, TheViewersRelayActsOnlyWhileItsFramesAreFresh)
{
    // Authorization on the viewer needs both a fresh frame and a link that is not recovering. The
    // test takes away one at a time and puts it back before removing the other.
    Rig rig;
    viewerWithFrames(rig);
    remote::RemoteVoice& voice = rig.session->voice();
    ASSERT_EQ(rig.session->apps().role(), std::optional<bool>(false));
    EXPECT_EQ(rig.session->apps().requestID().size(), 16);
    EXPECT_TRUE(voice.authorized());
    rig.peer->stale();
    EXPECT_FALSE(voice.authorized()) << "the frame's deadline passed, though the session is still live";
    EXPECT_EQ(rig.session->phase(), Phase::live);
    // Freshness is restored first, so the refusal that follows can come only from the recovery.
    rig.peer->frame();
    rig.peer->recoveryChanged(true);
    EXPECT_FALSE(voice.authorized()) << "nothing while the link recovers";
    EXPECT_EQ(rig.session->apps().role(), std::nullopt);
    // No new frame is fed after the recovery ends, so the frame given before it still counts as
    // fresh.
    rig.peer->recoveryChanged(false);
    EXPECT_TRUE(voice.authorized());
    EXPECT_EQ(rig.session->apps().role(), std::optional<bool>(false)) << "the app bar comes back with the link";

    // The voice shortcut: keys down in order, up in reverse.
    voice.trigger({QStringLiteral("ControlLeft"), QStringLiteral("Space")});
    const QList<QJsonObject> expected{
        {{"type", "key"}, {"code", "ControlLeft"}, {"down", true}},
        {{"type", "key"}, {"code", "Space"}, {"down", true}},
        {{"type", "key"}, {"code", "Space"}, {"down", false}},
        {{"type", "key"}, {"code", "ControlLeft"}, {"down", false}},
    };
    // The whole list is compared, so an extra event, such as an input reset sent during the
    // recovery above, would fail this check as well.
    EXPECT_EQ(rig.peer->events, expected);
}

TEST(RemoteSessionLink, ARecoveryOfAViewOnlySessionLeavesTheAppBarAlone)
{
    Rig rig;
    viewerWithFrames(rig, false);
    // With control, the end of a recovery gives the app bar its role back. Here there was no role
    // to begin with, so the same pair of calls must not create one.
    rig.peer->recoveryChanged(true);
    rig.peer->recoveryChanged(false);
    EXPECT_FALSE(rig.session->recovering());
    EXPECT_EQ(rig.session->apps().role(), std::nullopt);
    rig.session->releaseViewerInput();
    EXPECT_TRUE(rig.peer->events.isEmpty()) << "no reset without control";
}

TEST(RemoteSessionLink, TheCaptureGetsThePeersSinkAndItsFailureEndsOnlyItsOwnSession)
{
    Rig rig;
    Capture capture;
    // A plain lambda that forwards to the coroutine startsInto. If the lambda were itself a
    // coroutine, its captures would live in the lambda object and not in the coroutine's frame.
    rig.session->startDisplay = [&capture](bool, RemoteSession::FrameSink frames, RemoteSession::CaptureFailed failed) {
        return startsInto(capture, std::move(frames), std::move(failed));
    };
    rig.session->displayAvailability = [] { return RemoteAvailability::ready; };
    rig.signIn();
    rig.session->allowHosting(true);
    rig.serve({{"type", "incoming"}, {"session", "s1"}, {"peer", "P"}, {"browser", false}, {"control", true}});
    rig.session->approve(true);
    rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()}});
    rig.peer->connected();
    RemoteSession::FrameSink& sink = capture.sink;
    RemoteSession::CaptureFailed& failed = capture.failed;
    // Guards the direct calls below: invoking an empty std::function would throw instead of
    // failing the check.
    ASSERT_TRUE(sink && failed);
    sink(webrtc::VideoFrame{2, 2, QByteArray(6, 0), 0});
    EXPECT_EQ(rig.peer->framesIn, 1);

    // `failed` refers to a field that another display start would overwrite. The copy stays tied
    // to session s1, whatever is started later.
    RemoteSession::CaptureFailed earlier = failed;
    std::thread capturing([&] { failed(QStringLiteral("The display went away.")); });
    // Joined before the phase is read, so the callback has fully returned by then. The phase is
    // still live because the failure is only queued for the session's thread, and settle() lets it
    // be handled.
    capturing.join();
    EXPECT_EQ(rig.session->phase(), Phase::live) << "the failure reaches the session on its own thread";
    rig.settle();
    EXPECT_EQ(rig.session->phase(), Phase::online);
    EXPECT_EQ(rig.session->issue(), "The display went away.");

    // s2 is left unapproved, so a change of phase after the late call could come only from the
    // capture of s1.
    rig.serve({{"type", "incoming"}, {"session", "s2"}, {"peer", "P"}, {"browser", false}, {"control", true}});
    earlier(QStringLiteral("late"));
    rig.settle();
    EXPECT_EQ(rig.session->phase(), Phase::incoming) << "the capture of an earlier session ends nothing";
}

TEST(RemoteSessionLink, ALocalNetworkOfferGoesOnlyWhereTheServiceAndBothSidesTakeIt)
{
    const remote::RemoteLAN home{{{0x0a000005, 0xffffff00}}, false};
    struct Case {
        const char* what;
        bool supported;
        bool found;
        bool answeredLan;
        bool offered;
        bool used;
    };
    // `offered` is supported and found; `used` also needs answeredLan. In the last two rows the
    // host says yes to an offer that was not made, and that answer must be ignored: true for
    // answeredLan, yet false for used.
    const Case cases[] = {
        {"offered and taken", true, true, true, true, true},
        {"the host did not take it", true, true, false, true, false},
        {"the service relays none", false, true, true, false, false},
        {"no private network here", true, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        if (c.found)
            rig.lan = home;
        rig.signIn({{"supportsLAN", c.supported}});
        rig.serve({{"type", "devices"}, {"devices", QJsonArray{test::device("d1", "Studio")}}});
        rig.session->request(rig.session->devices().front(), false);
        // Tests for the key itself and not its value, so a request carrying "lan": false would
        // fail the rows that expect no offer.
        EXPECT_EQ(rig.lastSent().contains("lan"), c.offered);
        rig.serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
        rig.serve({{"type", "approved"}, {"session", "s1"}, {"control", false}, {"iceServers", relays()},
                   {"lan", c.answeredLan}});
        ASSERT_TRUE(rig.peer);
        EXPECT_EQ(rig.peer->setup.lan, c.used ? std::optional<remote::RemoteLAN>(home) : std::nullopt);
        EXPECT_EQ(rig.session->tryingLocalNetwork(), c.used);
    }

    // The host offers its own networks only to a native viewer that asked.
    for (const bool browser : {false, true}) {
        Rig rig;
        rig.lan = home;
        rig.session->startDisplay = test::displayStarts;
        rig.signIn({{"supportsLAN", true}});
        rig.session->allowHosting(true);
        rig.serve({{"type", "incoming"}, {"session", "s1"}, {"peer", "P"}, {"browser", browser}, {"control", false},
                   {"lan", true}});
        rig.session->approve(false);
        // Unlike the viewer's check above, this one reads the value, so for a browser an absent
        // key and an explicit false both pass.
        EXPECT_EQ(rig.lastSent().value("lan").toBool(), !browser);
    }
}
