#pragma once

#include "platform/Clock.h"
#include "platform/WebSocketClient.h"

#include <memory>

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
    Clock& m_clock;
    std::unique_ptr<Network> m_network;
};

} // namespace molvik
