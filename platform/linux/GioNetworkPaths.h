#pragma once

#include "platform/NetworkPaths.h"

namespace molvik {

// GIO's network monitor (NetworkManager where it runs, else the kernel's
// routes over netlink), on Qt's GLib main loop: usable means a default route.
class GioNetworkPaths final : public NetworkPaths {
public:
    std::unique_ptr<NetworkPathMonitor> monitor() override;
};

} // namespace molvik
