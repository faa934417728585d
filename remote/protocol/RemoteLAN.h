#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace molvik {

// The local-network route of one session: this computer's private IPv4
// networks, and the gate every address crossing the signalling service
// passes while it is in force. The subnets never leave this computer.
struct RemoteLAN {
    struct Subnet {
        std::uint32_t address = 0; // first octet most significant
        std::uint32_t mask = 0;
        friend bool operator==(const Subnet&, const Subnet&) = default;
    };

    // One entry of the system's interface-address list, as the snapshot sees it.
    struct Interface {
        QString name;
        bool up = false;
        bool running = false;
        bool loopback = false;
        bool pointToPoint = false;
        std::optional<std::uint32_t> address; // IPv4 only
        std::optional<std::uint32_t> netmask;
    };

    std::vector<Subnet> interfaces;
    // A direct route through public addresses is allowed as well.
    bool internet = false;

    // Absent when no interface qualifies (or the list cannot be read).
    static std::optional<RemoteLAN> current();
    static std::optional<RemoteLAN> fromInterfaces(const std::vector<Interface>& listed);

    // The candidate line to use, or nothing to drop it; a received line is
    // taken only when this returns it unchanged.
    std::optional<QString> candidate(QStringView line, bool outgoing) const;

    // The description with every address taken out; addresses travel only
    // as filtered candidates.
    static QString description(QStringView sdp);

    static std::optional<std::uint32_t> ipv4(QStringView text);
    // A public address: not private, shared, loopback, link-local,
    // benchmarking or multicast; for IPv6 global unicast (2000::/3).
    static bool relayAddress(QStringView text);

    friend bool operator==(const RemoteLAN&, const RemoteLAN&) = default;
};

} // namespace molvik
