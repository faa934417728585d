// The signalling records the other side sends the peer link (descriptions,
// candidates and relays in signalling frames) and the candidates the
// library gathers, through a peer on a scripted library. What reaches the
// library keeps the link's limits and filters, the relays name only the
// relay host, a refused record leaves the connection as it was, and with a
// local-network route every description and candidate either way is its
// own rewrite.
#include "fuzz/Fuzz.h"
#include "platform/Json.h"
#include "remote/protocol/RemoteLAN.h"
#include "remote/protocol/SignalMessage.h"
#include "remote/protocol/WebRtcPeer.h"
#include "testsupport/FakeWebRtc.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QRegularExpression>

using namespace molvik;
using namespace molvik::remote;

namespace {

const QString kRelayHost = QStringLiteral("relay.test");

bool relayLine(const QString& line)
{
    return line.contains(u" typ relay ") || line.endsWith(u" typ relay");
}

QCoro::Task<> run(QCoro::Task<bool> task, std::optional<bool>* out)
{
    *out = co_await std::move(task);
}

struct Rig {
    test::ManualClock clock;
    test::FakeWebRtc library;
    std::unique_ptr<WebRtcPeer> peer;
    test::FakePeerConnection* connection = nullptr;
    std::optional<molvik::RemoteLAN> lan;
    bool relayOnly = true;
    std::vector<QCoro::Task<>> running;

    Rig(quint8 flags)
    {
        PeerSetup setup;
        setup.host = flags & 1;
        setup.control = flags & 2;
        setup.native = !(flags & 4);
        setup.relays = {{{QStringLiteral("turn:relay.test:3478")}, QStringLiteral("u"), QStringLiteral("c")}};
        // The local route is for native peers alone.
        if ((flags & 8) && setup.native) {
            setup.lan = remote::RemoteLAN{{{0xC0A80114u, 0xFFFFFF00u}}, bool(flags & 16)};
            lan = molvik::RemoteLAN{{{0xC0A80114u, 0xFFFFFF00u}}, bool(flags & 16)};
            relayOnly = false;
        }
        auto made = WebRtcPeer::create(library, clock, setup, {kRelayHost, {}});
        FUZZ_CHECK(std::holds_alternative<std::unique_ptr<WebRtcPeer>>(made));
        peer = std::move(std::get<std::unique_ptr<WebRtcPeer>>(made));
        connection = library.connections.back();
        peer->send = [this](std::optional<Description> d, std::optional<Candidate> c) { sent(d, c); };
    }

    void sent(const std::optional<Description>& description, const std::optional<Candidate>& candidate)
    {
        FUZZ_CHECK(description.has_value() != candidate.has_value());
        if (!lan)
            return;
        if (description)
            FUZZ_CHECK(molvik::RemoteLAN::description(description->sdp) == description->sdp);
        if (candidate)
            FUZZ_CHECK(lan->candidate(candidate->candidate, true) == candidate->candidate);
    }

    // What the library holds now keeps every rule.
    void check() const
    {
        for (const auto& description : connection->remoteDescriptions) {
            FUZZ_CHECK(description.sdp.toUtf8().size() < 65536 + 64); // the rewrite adds a line at most
            if (lan)
                FUZZ_CHECK(molvik::RemoteLAN::description(description.sdp) == description.sdp);
        }
        for (const auto& candidate : connection->addedCandidates) {
            FUZZ_CHECK(candidate.line.toUtf8().size() <= 2047 && candidate.mlineIndex >= 0);
            if (relayOnly)
                FUZZ_CHECK(relayLine(candidate.line));
            if (lan)
                FUZZ_CHECK(lan->candidate(candidate.line, false) == candidate.line);
        }
        const QRegularExpression shape(QStringLiteral("^turns?:relay\\.test:(3478|5349|80|443)(\\?transport=(tcp|udp))?$"));
        for (const auto& update : connection->serverUpdates) {
            for (const auto& server : update) {
                FUZZ_CHECK(!server.username.isEmpty() && !server.credential.isEmpty());
                for (const QString& url : server.urls)
                    FUZZ_CHECK(shape.match(url).hasMatch());
            }
        }
    }

    void take(const QByteArray& record)
    {
        if (record.startsWith('L')) {
            // A candidate the library gathered, with its m-line.
            connection->generate({QString::fromUtf8(record.mid(2)), QStringLiteral("video0"), record.size() > 1 ? record[1] % 3 : 0});
            return;
        }
        if (record == "O") {
            std::optional<bool> offered;
            running.push_back(run(peer->offer(), &offered));
            return;
        }
        if (record == "C") {
            connection->become(webrtc::ConnectionState::Connected);
            return;
        }
        Message message;
        try {
            message = Message::decode(record);
        } catch (const json::DecodeError&) {
            return;
        }
        const std::size_t descriptions = connection->remoteDescriptions.size();
        const std::size_t candidates = connection->addedCandidates.size();
        std::optional<bool> taken;
        if (message.iceServers)
            running.push_back(run(peer->renew(*message.iceServers), &taken));
        else if (message.sdp || message.candidate)
            running.push_back(run(peer->receive(message.sdp, message.candidate), &taken));
        if (taken == false) {
            // Refused: nothing reached the library.
            FUZZ_CHECK(connection->remoteDescriptions.size() == descriptions);
            FUZZ_CHECK(connection->addedCandidates.size() == candidates);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "remote_peer_signal";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    if (size == 0)
        return 0;
    Rig rig(data[0]);
    const QByteArray rest = fuzz::bytes(data + 1, size - 1);
    for (const QByteArray& record : rest.split('\n')) {
        rig.take(record);
        rig.check();
    }
    // Closing lets the connection go; nothing is sent afterwards.
    rig.peer->close();
    return 0;
}
