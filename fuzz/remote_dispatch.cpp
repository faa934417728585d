// The remote session's dispatch: frames from the service, time passing, the
// peer link's callbacks and the user's operations, in any order, from each
// phase of a session, over a fake socket on virtual time. Nothing may crash
// and the session's state must stay consistent after every step.
//
// Input: a first byte choosing the starting phase, then lines. A line is a
// text frame, unless it starts with one of the control bytes below.
#include "fuzz/Fuzz.h"
#include "remote/protocol/tests/SessionRig.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace molvik;
using namespace std::chrono_literals;
using Phase = RemoteSession::Phase;

namespace {

enum Control : char {
    kAdvance = '\x01', // the next byte: seconds
    kPeer = '\x02',    // the next byte: a callback of the peer link
    kUser = '\x03',    // the next byte: an operation of the user
    kBinary = '\x04',  // the rest: a binary frame
    kDrop = '\x05',    // the next byte: 0 a break, else a close frame
    kRelayed = '\x06', // the next byte: odd pads it past the limit; the rest: a
                       // signal as the other side wrote it, for the current session
};

// A signal from the other side, relayed as the service relays it: the peer's
// own object (or text) under the current session's id.
QByteArray relayed(const test::Rig& rig, const QByteArray& body, bool oversized)
{
    const QJsonDocument parsed = QJsonDocument::fromJson(body);
    QJsonObject record = parsed.isObject() ? parsed.object() : QJsonObject{{"sdp", QString::fromUtf8(body)}};
    record.insert("type", "signal");
    record.insert("session", rig.session->sessionID().value_or(QStringLiteral("s1")));
    if (oversized)
        record.insert("pad", QString(72001, u'x'));
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

bool inSession(Phase phase)
{
    return phase == Phase::requesting || phase == Phase::incoming || phase == Phase::establishing ||
           phase == Phase::live;
}

bool peerAlive(const test::Rig& rig)
{
    return rig.peersMade > rig.peerCloses;
}

void check(test::Rig& rig)
{
    RemoteSession& s = *rig.session;
    const Phase phase = s.phase();
    // A failed socket may still wait for its failure to be read.
    if (phase != Phase::offline)
        FUZZ_CHECK(rig.sockets.last() && s.subject());
    if (phase == Phase::offline)
        FUZZ_CHECK(!rig.open() && s.devices().empty() && !s.subject() && !s.hosting());
    if (s.sessionID())
        FUZZ_CHECK(inSession(phase));
    if (s.presenting())
        FUZZ_CHECK(phase == Phase::incoming || phase == Phase::establishing || phase == Phase::live);
    FUZZ_CHECK(rig.peersMade - rig.peerCloses <= 1);
    if (peerAlive(rig))
        FUZZ_CHECK(phase == Phase::establishing || phase == Phase::live);
    if (s.hosting())
        FUZZ_CHECK(phase != Phase::offline && phase != Phase::signingIn);
    if (s.accountAccess())
        FUZZ_CHECK(s.hosting());
    if (s.recovering() || s.quality())
        FUZZ_CHECK(phase == Phase::live);
    FUZZ_CHECK(s.invitation().has_value() == s.expires().has_value());
    if (s.invitation())
        FUZZ_CHECK(s.hosting());
    if (s.reconnecting())
        FUZZ_CHECK(s.destination().has_value());
    if (!s.sessionID())
        FUZZ_CHECK(!s.voice().send && s.apps().role() == std::nullopt);
    QSet<QString> ids;
    for (const RemoteDevice& device : s.devices()) {
        FUZZ_CHECK(!ids.contains(device.id));
        ids.insert(device.id);
    }
}

void start(test::Rig& rig, quint8 choice)
{
    rig.lan = remote::RemoteLAN{{{0x0a000005, 0xffffff00}}, false};
    rig.session->canRenewHosting = [] { return true; };
    const QJsonObject everything{{"supportsAvailability", true}, {"supportsLoginStatus", true},
                                 {"supportsLAN", true},          {"supportsDirect", true},
                                 {"supportsRenewal", true},      {"supportsHostReturn", true}};
    switch (choice % 9) {
    case 0:
        break;
    case 1:
        rig.session->connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
        break;
    case 2:
        rig.signIn(everything);
        break;
    case 3:
        rig.requesting();
        break;
    case 4:
        rig.incoming(true, {{"renewable", true}, {"lan", true}, {"direct", true}});
        break;
    case 5:
        rig.incoming(true, {{"renewable", true}});
        rig.session->approve(true);
        break;
    case 6:
        rig.hostLive({{"renewable", true}});
        break;
    case 7:
        rig.viewerLive(true);
        break;
    case 8:
        rig.viewerLive(false);
        break;
    }
}

void peerCallback(test::Rig& rig, quint8 which)
{
    if (!peerAlive(rig))
        return;
    test::FakePeer& peer = *rig.peer;
    switch (which % 10) {
    case 0:
        peer.connected();
        break;
    case 1:
        peer.frame();
        peer.video(QSize(1280, 800));
        break;
    case 2:
        peer.recoveryChanged(true);
        break;
    case 3:
        peer.recoveryChanged(false);
        break;
    case 4:
        peer.failure();
        break;
    case 5:
        if (peer.transportInterrupted)
            peer.transportInterrupted();
        break;
    case 6:
        if (peer.transportClosed)
            peer.transportClosed();
        break;
    case 7:
        peer.send(std::nullopt, remote::Candidate{QStringLiteral("candidate:1 1 udp 1 10.0.0.5 9 typ host"),
                                                  QStringLiteral("0"), 0});
        break;
    case 8:
        peer.stale();
        break;
    case 9:
        peer.receiveWorks = !peer.receiveWorks;
        peer.renewWorks = !peer.renewWorks;
        break;
    }
}

void userOperation(test::Rig& rig, quint8 which)
{
    RemoteSession& s = *rig.session;
    switch (which % 14) {
    case 0:
        if (!s.devices().empty())
            s.request(s.devices().front(), which & 0x80);
        break;
    case 1:
        s.approve(which & 0x80);
        break;
    case 2:
        s.end(which & 0x80 ? std::optional<QString>(QStringLiteral("Stopped.")) : std::nullopt);
        break;
    case 3:
        s.allowHosting(which & 0x80);
        break;
    case 4:
        s.inviteBrowser();
        break;
    case 5:
        s.backgroundViewer();
        break;
    case 6:
        s.foregroundViewer();
        break;
    case 7:
        s.releaseViewerInput();
        break;
    case 8:
        s.sendCommandSpace();
        break;
    case 9:
        s.refreshAvailability();
        break;
    case 10:
        s.allowAccountAccess(which & 0x80);
        break;
    case 11:
        s.disconnect();
        break;
    case 12:
        s.connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
        break;
    case 13:
        if (s.voice().send)
            s.voice().send(QByteArrayLiteral("stop"), false);
        s.voice().trigger({QStringLiteral("MetaLeft"), QStringLiteral("Space")});
        break;
    }
}

void step(test::Rig& rig, const QByteArray& line)
{
    const quint8 argument = line.size() > 1 ? quint8(line[1]) : 0;
    switch (line[0]) {
    case kAdvance:
        rig.clock.advance(std::chrono::seconds(argument));
        break;
    case kPeer:
        peerCallback(rig, argument);
        break;
    case kUser:
        userOperation(rig, argument);
        break;
    case kBinary:
        if (rig.open())
            rig.socket().sendBinary(line.mid(1));
        break;
    case kRelayed:
        if (rig.open()) {
            // Whatever the other side writes ends at most its session.
            const bool signedIn = rig.session->phase() != Phase::signingIn;
            const bool hosting = rig.session->hosting();
            rig.socket().sendText(relayed(rig, line.mid(2), argument & 1));
            rig.settle();
            if (signedIn)
                FUZZ_CHECK(rig.open() && rig.session->phase() != Phase::offline && rig.session->hosting() == hosting);
        }
        break;
    case kDrop:
        if (rig.open()) {
            if (argument == 0)
                rig.socket().drop();
            else
                rig.socket().closeFromPeer(quint16(999 + argument));
        }
        break;
    default:
        if (rig.open())
            rig.socket().sendText(line);
        break;
    }
    rig.settle();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "remote_dispatch";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size == 0)
        return 0;
    const QByteArray input = fuzz::bytes(data, size);
    {
        test::Rig rig;
        start(rig, quint8(input[0]));
        rig.settle();
        check(rig);
        int steps = 0;
        for (const QByteArray& line : input.mid(1).split('\n')) {
            if (line.isEmpty() || ++steps > 64)
                continue;
            step(rig, line);
            check(rig);
        }
        // Whatever is pending when the owner lets go calls nothing back.
        rig.session.reset();
        rig.clock.advance(3600s);
        QCoreApplication::processEvents();
    }
    // Outside an event loop, sockets let go with deleteLater() would pile up.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
