/*
 * Runs a viewer and a host RemoteApps against each other in one process, on a manual clock and two
 * packet queues, and also checks the RemotePins text format and pin moves. A viewer's request goes
 * into the host's queue, the host's answer into the viewer's, and nothing arrives until a test
 * calls flush() or hands over a packet itself. Timers run when the clock is moved, so repeats,
 * time-outs and launch spacing are exact. Most connection tests call ready() first, because
 * launches and icon requests carry the ticket that came with the catalogue.
 */
#include "remote/protocol/RemoteApps.h"

#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

#include <deque>

using namespace molvik;
using namespace std::chrono_literals;
using remote::RemoteApp;
using remote::RemoteApps;
using remote::RemotePins;
using Op = RemoteApps::Op;

namespace {

// A viewer and a host on a link the test drives; the host lists the apps
// it was given and keeps the launches it was asked for.
struct AppsPair {
    // Declared before both sides, which hold on to it: members are built in this order and
    // destroyed in reverse, so the clock outlives them.
    test::ManualClock clock;
    RemoteApps viewer{clock};
    RemoteApps host{clock};
    // Packets still under way. flush() empties these queues, while the sentBy lists below keep the
    // full history for counting.
    std::deque<QByteArray> toHost;
    std::deque<QByteArray> toViewer;
    std::vector<QByteArray> sentByViewer;
    std::vector<QByteArray> sentByHost;
    // While false, send reports failure and the packet is neither queued nor counted.
    bool linkUp = true;
    bool authorised = true;
    std::vector<RemoteApp> installed{RemoteApp::finder, RemoteApp::calculator, RemoteApp::chrome, RemoteApp::code};
    std::map<RemoteApp, QByteArray> pictures;
    // The completion callbacks are kept unanswered, so a test decides when a launch succeeds or
    // fails, even after a disconnect.
    std::vector<std::pair<RemoteApp, std::function<void(bool)>>> launches;

    // The callbacks capture this, so an AppsPair has to stay where it was built; a copy's
    // callbacks would still work on the first object.
    AppsPair()
    {
        viewer.authorized = [this] { return authorised; };
        host.authorized = [this] { return authorised; };
        viewer.send = [this](const QByteArray& p) {
            if (linkUp) {
                toHost.push_back(p);
                sentByViewer.push_back(p);
            }
            return linkUp;
        };
        host.send = [this](const QByteArray& p) {
            if (linkUp) {
                toViewer.push_back(p);
                sentByHost.push_back(p);
            }
            return linkUp;
        };
        host.catalog = [this] { return installed; };
        host.icon = [this](RemoteApp app) -> std::optional<QByteArray> {
            const auto it = pictures.find(app);
            return it == pictures.end() ? std::nullopt : std::optional<QByteArray>(it->second);
        };
        host.launch = [this](RemoteApp app, std::function<void(bool)> done) { launches.emplace_back(app, std::move(done)); };
    }

    // Delivers until both queues are empty. The outer loop is needed because receiving a packet
    // can queue an answer in the other direction. Each packet is copied and popped before
    // delivery, so the queue is already up to date if receive() sends something.
    void flush()
    {
        while (!toHost.empty() || !toViewer.empty()) {
            while (!toHost.empty()) {
                const QByteArray p = toHost.front();
                toHost.pop_front();
                host.receive(p);
            }
            while (!toViewer.empty()) {
                const QByteArray p = toViewer.front();
                toViewer.pop_front();
                viewer.receive(p);
            }
        }
    }

    // Both sides connected and the catalogue served.
    void ready()
    {
        // The host is connected first so that it can answer the viewer's first request. connect()
        // itself sends nothing: the request waits on the clock with no delay, so runDue() has to
        // come before flush().
        host.connect(true);
        viewer.connect(false);
        clock.runDue();
        flush();
    }

    static int count(const std::vector<QByteArray>& packets, Op op)
    {
        // Byte 0 of a packet is its Op; packets counted here must not be empty.
        return int(std::count_if(packets.begin(), packets.end(), [op](const QByteArray& p) { return p[0] == char(op); }));
    }
    static QByteArray pixels(char fill) { return QByteArray(RemoteApps::kIconBytes, fill); }
};

// Layout shared by launch and icon packets: one Op byte, the ticket, one app byte. With a ticket
// of 16 bytes that makes 18; an iconReply has the pixels after them.
QByteArray packet(Op op, const QByteArray& ticket, RemoteApp app)
{
    return QByteArray(1, char(op)) + ticket + char(quint8(app));
}

} // namespace

TEST(RemotePins, TextsReadAsPinsAndWriteBack)
{
    // The empty piece and x are no numbers, the second 3 is a duplicate and 27 names no app, which
    // leaves 3 and 1 in the order they were written.
    const RemotePins read = RemotePins::fromRawValue("3,,x,3,27,1");
    EXPECT_EQ(read.apps(), (std::vector<RemoteApp>{RemoteApp::notes, RemoteApp::finder}));
    EXPECT_EQ(read.rawValue(), "3,1");
    EXPECT_TRUE(RemotePins::fromRawValue("").apps().empty());
    // A sign and leading zeros are accepted, so +5 is mail and 026 is zoom; 0 and 256 are dropped.
    EXPECT_EQ(RemotePins::fromRawValue("+5,0,256,026").apps(), (std::vector<RemoteApp>{RemoteApp::mail, RemoteApp::zoom}));

    MemoryDefaults defaults;
    EXPECT_EQ(RemotePins::load(defaults), RemotePins::initial());
    EXPECT_EQ(RemotePins::initial().rawValue(), "1,2,3,4");
    read.save(defaults);
    EXPECT_EQ(defaults.string("remote.pinnedApps"), "3,1");
    defaults.setString("remote.pinnedApps", "");
    EXPECT_TRUE(RemotePins::load(defaults).apps().empty()) << "an empty text is no pins, not the default";
}

TEST(RemotePins, MovesStepOverHiddenPins)
{
    // Safari is pinned below but not listed here, which makes it a hidden pin.
    const std::vector<RemoteApp> available{RemoteApp::finder, RemoteApp::notes, RemoteApp::mail};
    RemotePins pins({RemoteApp::finder, RemoteApp::safari, RemoteApp::notes, RemoteApp::mail});
    const RemotePins before = pins;
    pins.move(RemoteApp::finder, -1, available);
    pins.move(RemoteApp::mail, +1, available);
    pins.move(RemoteApp::notes, 2, available);
    pins.move(RemoteApp::safari, 1, available);
    EXPECT_EQ(pins, before) << "nothing moves past an end, by 2, or when hidden";
    // The pins are 1,2,3,5. The next available one after finder is notes, two places on, so these
    // two swap and give 3,2,1,5.
    pins.move(RemoteApp::finder, +1, available);
    EXPECT_EQ(pins.rawValue(), "3,2,1,5") << "finder changes places with notes, the hidden safari stays";
    // toggle() removes a pin that is there and appends one that is not: 2 goes, then 26 is added
    // at the end.
    pins.toggle(RemoteApp::safari);
    pins.toggle(RemoteApp::zoom);
    EXPECT_EQ(pins.rawValue(), "3,1,5,26");
}

TEST(RemoteApps, AViewerAsksSixTimesAndThenStops)
{
    AppsPair pair;
    pair.viewer.connect(false);
    std::vector<Duration> at;
    const Duration start = pair.clock.now();
    // Replaced after connect(), yet the attempt at 0 ms is still seen, since the first request
    // also comes from the clock. Returning false shows that a failed send counts as an attempt and
    // that the same request ID is used again.
    pair.viewer.send = [&](const QByteArray& p) {
        EXPECT_EQ(p, QByteArray(1, char(Op::catalogRequest)) + pair.viewer.requestID());
        at.push_back(pair.clock.now() - start);
        return false;
    };
    pair.clock.advance(20s);
    EXPECT_EQ(at, (std::vector<Duration>{0ms, 200ms, 700ms, 1900ms, 3900ms, 6900ms}));

    AppsPair unauthorised;
    unauthorised.viewer.connect(false);
    unauthorised.authorised = false;
    // One second of refusal uses up the attempts at 0, 200 and 700 ms, which leaves those at 1.9,
    // 3.9 and 6.9 s.
    unauthorised.clock.advance(1s);
    unauthorised.authorised = true;
    unauthorised.clock.advance(20s);
    EXPECT_EQ(AppsPair::count(unauthorised.sentByViewer, Op::catalogRequest), 3) << "attempts while refused are used up";
}

TEST(RemoteApps, TheViewerTakesOneCatalogueForItsOwnRequest)
{
    AppsPair pair;
    pair.viewer.connect(false);
    pair.clock.runDue();
    ASSERT_EQ(pair.toHost.size(), 1u);
    const QByteArray request = pair.viewer.requestID();
    const QByteArray ticket(16, 'K');
    const auto reply = [&](const QByteArray& echoed, const QByteArray& apps) {
        return QByteArray(1, char(Op::catalogReply)) + ticket + echoed + apps;
    };
    // Three replies that must be ignored: one echoes a foreign request ID, one lists 65 apps, and
    // one holds just the bytes 0, 27 and 255, none of which is an app. The last needs its explicit
    // length because a literal starting with a zero byte would read as empty.
    pair.viewer.receive(reply(QByteArray(16, 'x'), "\x01"));
    pair.viewer.receive(reply(request, QByteArray(65, '\x01')));
    pair.viewer.receive(reply(request, QByteArray("\x00\x1b\xff", 3)));
    EXPECT_TRUE(pair.viewer.ticket().isEmpty());
    // Ten seconds go past the last attempt at 6.9 s, so the full six show that no bad reply
    // stopped the asking.
    pair.clock.advance(10s);
    EXPECT_EQ(AppsPair::count(pair.sentByViewer, Op::catalogRequest), 6) << "still asking after those";

    AppsPair second;
    second.viewer.connect(false);
    second.clock.runDue();
    const QByteArray own = second.viewer.requestID();
    // 0x11 is slack and 0x03 is notes; the repeated 0x11 and the unknown 0x63 are skipped, and the
    // order of the rest is kept.
    second.viewer.receive(QByteArray(1, char(Op::catalogReply)) + ticket + own + QByteArray("\x11\x03\x11\x63", 4));
    EXPECT_EQ(second.viewer.available(), (std::vector<RemoteApp>{RemoteApp::slack, RemoteApp::notes}));
    // The request ID is right here, so the reply is refused for coming second, not for being
    // foreign.
    second.viewer.receive(QByteArray(1, char(Op::catalogReply)) + QByteArray(16, 'L') + own + "\x01");
    EXPECT_EQ(second.viewer.ticket(), ticket) << "a second reply is dropped";
    second.clock.advance(10s);
    EXPECT_EQ(AppsPair::count(second.sentByViewer, Op::catalogRequest), 1) << "no more asking once it has one";
}

TEST(RemoteApps, TheHostServesOneListPerConnection)
{
    AppsPair pair;
    pair.host.connect(true);
    // Chrome is listed twice but served once, as the bytes 0x0f and 0x01.
    pair.installed = {RemoteApp::chrome, RemoteApp::chrome, RemoteApp::finder};
    pair.host.receive(QByteArray(1, char(Op::catalogRequest)) + QByteArray(16, 'a'));
    // The catalogue changes between two requests, yet the second answer repeats the first ticket
    // and list. Only the echoed request ID differs.
    pair.installed = {RemoteApp::zoom};
    pair.host.receive(QByteArray(1, char(Op::catalogRequest)) + QByteArray(16, 'b'));
    ASSERT_EQ(pair.sentByHost.size(), 2u);
    const QByteArray ticket = pair.host.ticket();
    EXPECT_EQ(pair.sentByHost[0], QByteArray(1, char(Op::catalogReply)) + ticket + QByteArray(16, 'a') + "\x0f\x01");
    EXPECT_EQ(pair.sentByHost[1], QByteArray(1, char(Op::catalogReply)) + ticket + QByteArray(16, 'b') + "\x0f\x01");

    AppsPair empty;
    empty.installed.clear();
    empty.host.connect(true);
    empty.host.receive(QByteArray(1, char(Op::catalogRequest)) + QByteArray(16, 'a'));
    EXPECT_TRUE(empty.sentByHost.empty()) << "a host with nothing to open does not answer";
    EXPECT_TRUE(empty.host.ticket().isEmpty());
}

TEST(RemoteApps, LaunchesAreSpacedAndOnlyACurrentFailureIsReported)
{
    AppsPair pair;
    pair.ready();
    ASSERT_EQ(pair.viewer.available(), pair.installed);
    pair.viewer.open(RemoteApp::code);
    pair.clock.advance(100ms);
    pair.viewer.open(RemoteApp::code);
    pair.flush();
    EXPECT_EQ(pair.launches.size(), 1u) << "0.1 s apart: once";
    pair.clock.advance(300ms);
    pair.viewer.open(RemoteApp::code);
    pair.flush();
    EXPECT_EQ(pair.launches.size(), 2u) << "0.3 s after the last: again";

    // The older of two launches fails after the newer one began and is still reported: what counts
    // is the connection, not which launch is latest.
    pair.launches[0].second(false);
    pair.flush();
    EXPECT_EQ(pair.viewer.notice(), "Couldn’t open Visual Studio Code on this computer.");
    pair.launches[1].second(true);
    EXPECT_EQ(AppsPair::count(pair.sentByHost, Op::launchFailed), 1) << "success sends nothing";

    // The three requests counted are the three opens of code. The viewer sent the second one too,
    // so it was the host that held it back.
    pair.viewer.open(RemoteApp::zoom);
    EXPECT_EQ(AppsPair::count(pair.sentByViewer, Op::launchRequest), 3) << "an app the host does not list is not asked for";
    pair.linkUp = false;
    pair.viewer.open(RemoteApp::finder);
    EXPECT_EQ(pair.viewer.notice(), RemoteApps::kUnreachable);

    pair.linkUp = true;
    // Moves past the launch spacing, so that the next request is accepted.
    pair.clock.advance(1s);
    pair.host.receive(packet(Op::launchRequest, pair.host.ticket(), RemoteApp::finder));
    ASSERT_EQ(pair.launches.size(), 3u);
    pair.host.disconnect();
    pair.launches[2].second(false);
    EXPECT_EQ(AppsPair::count(pair.sentByHost, Op::launchFailed), 1) << "after disconnect() a failure sends nothing";
}

TEST(RemoteApps, IconsComeTwoAtATimeAndOncePerConnection)
{
    AppsPair pair;
    pair.pictures[RemoteApp::finder] = AppsPair::pixels('f');
    // Not kIconBytes long, so the host answers iconMissing instead of sending it.
    pair.pictures[RemoteApp::calculator] = QByteArray(16000, 'c');
    pair.pictures[RemoteApp::code] = AppsPair::pixels('v');
    pair.ready();
    pair.viewer.requestIcon(RemoteApp::finder);
    pair.viewer.requestIcon(RemoteApp::calculator);
    pair.viewer.requestIcon(RemoteApp::code);
    EXPECT_EQ(pair.toHost.size(), 2u) << "two in flight";
    // Both slots time out and the request for code goes out. The late answers to the first two
    // still count: flush() brings in finder's icon as well as code's.
    pair.clock.advance(4s);
    EXPECT_EQ(pair.toHost.size(), 3u) << "the third goes after the time-out";
    pair.flush();
    EXPECT_EQ(pair.viewer.icons().size(), 2u);
    EXPECT_EQ(pair.viewer.icons().at(RemoteApp::code), AppsPair::pixels('v'));
    EXPECT_FALSE(pair.viewer.icons().contains(RemoteApp::calculator)) << "a wrong size is answered as missing";
    EXPECT_EQ(AppsPair::count(pair.sentByHost, Op::iconMissing), 1);

    // Calculator was answered as missing, and that too is final for this connection, so no fourth
    // request goes out.
    pair.viewer.requestIcon(RemoteApp::calculator);
    pair.host.receive(packet(Op::iconRequest, pair.host.ticket(), RemoteApp::code));
    EXPECT_EQ(AppsPair::count(pair.sentByViewer, Op::iconRequest), 3) << "asked once per connection";
    EXPECT_EQ(AppsPair::count(pair.sentByHost, Op::iconReply), 2) << "answered once per connection";

    const QByteArray ticket = pair.viewer.ticket();
    pair.viewer.receive(packet(Op::iconReply, ticket, RemoteApp::finder) + AppsPair::pixels('x'));
    EXPECT_EQ(pair.viewer.icons().at(RemoteApp::finder), AppsPair::pixels('f')) << "an icon it has stays";
    pair.viewer.receive(packet(Op::iconReply, ticket, RemoteApp::chrome) + AppsPair::pixels('x'));
    EXPECT_FALSE(pair.viewer.icons().contains(RemoteApp::chrome)) << "never asked for";

    // One answered quickly frees its slot at once.
    AppsPair quick;
    quick.pictures[RemoteApp::finder] = AppsPair::pixels('f');
    quick.ready();
    for (const RemoteApp app : {RemoteApp::finder, RemoteApp::calculator, RemoteApp::chrome})
        quick.viewer.requestIcon(app);
    ASSERT_EQ(quick.toHost.size(), 2u);
    // Ticket and size are right, so the one reason to drop this reply is that chrome's request has
    // not been sent yet.
    const QByteArray waiting = packet(Op::iconReply, quick.viewer.ticket(), RemoteApp::chrome) + AppsPair::pixels('w');
    quick.viewer.receive(waiting);
    EXPECT_FALSE(quick.viewer.icons().contains(RemoteApp::chrome)) << "a reply for a request still waiting is dropped";
    // Delivered by hand, because flush() would answer both requests. One answer frees one slot, so
    // the queue holds calculator and now chrome.
    const QByteArray first = quick.toHost.front();
    quick.toHost.pop_front();
    quick.host.receive(first);
    quick.viewer.receive(quick.toViewer.front());
    EXPECT_EQ(quick.toHost.size(), 2u) << "the third request follows the first answer";
}

TEST(RemoteApps, ANewConnectionForgetsTheOldOne)
{
    AppsPair pair;
    pair.ready();
    const QByteArray oldTicket = pair.host.ticket();
    // Leaves a request with the old ticket in the queue and a time-out running, both of which
    // outlast the reconnect below.
    pair.viewer.requestIcon(RemoteApp::finder);
    pair.host.connect(true);
    pair.viewer.connect(false);
    EXPECT_TRUE(pair.viewer.available().empty());
    EXPECT_EQ(pair.viewer.notice(), std::nullopt);
    pair.host.receive(packet(Op::launchRequest, oldTicket, RemoteApp::finder));
    EXPECT_TRUE(pair.launches.empty()) << "an old ticket opens nothing";
    pair.clock.runDue();
    pair.flush();
    EXPECT_NE(pair.host.ticket(), oldTicket);
    EXPECT_EQ(pair.viewer.ticket(), pair.host.ticket());
    // Runs past the 4 s time-out of the icon request made before the reconnect.
    pair.clock.advance(5s);
    EXPECT_EQ(pair.viewer.available(), pair.installed) << "the old icon time-out found nothing to do";
}
