#pragma once

#include "platform/Platform.h"
#include "remote/mac/signin/LoginWindowHost.h"

#include <memory>

namespace molvik {

// The one place that picks the Linux backend of every port for a real run.
class Backends {
public:
    Backends();
    ~Backends();
    Platform platform() const;

private:
    struct Owned;
    std::unique_ptr<Owned> m_owned;
};

// The sign-in-screen role's backends: the greeter's display and seat, the
// signalling socket and the peer link, none of the tray application's.
// Made inside the role's event loop.
LoginWindowHost::System signInScreenSystem();

} // namespace molvik
