#pragma once

#include "platform/Clock.h"
#include "platform/WebSocketClient.h"

#include <memory>
#include <optional>

namespace molvik {

// WebSocket over TLS on Boost.Beast and OpenSSL, with one network thread of
// its own; every connection runs on a strand there and reports to the
// thread that opened it. Connections must not outlive the client.
class BeastWebSocketClient final : public WebSocketClient {
public:
    // How long the handshake, and each write, may take (on the clock).
    static constexpr Duration kTimeout = std::chrono::seconds(15);

    // The system's certificate authorities.
    explicit BeastWebSocketClient(Clock& clock);
    // Only the authorities in this PEM text: for tests on loopback.
    BeastWebSocketClient(Clock& clock, const QByteArray& trustedPem);
    ~BeastWebSocketClient() override;

    std::unique_ptr<WebSocket> open(const WebSocketRequest& request) override;

    struct Network;

private:
    // Made with the first connection: the system's authorities cost
    // megabytes that a start without remote sessions need not pay.
    Network& network();

    Clock& m_clock;
    std::optional<QByteArray> m_trusted;
    std::unique_ptr<Network> m_network;
};

} // namespace molvik
