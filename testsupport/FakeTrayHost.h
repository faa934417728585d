#pragma once

#include "platform/TrayHost.h"

namespace molvik::test {

// A tray a test starts when it likes; present from the start unless told.
class FakeTrayHost final : public TrayHost {
    Q_OBJECT
public:
    using TrayHost::TrayHost;

    bool present = true;
    bool available() const override { return present; }
    void start()
    {
        if (present)
            return;
        present = true;
        Q_EMIT appeared();
    }
};

} // namespace molvik::test
