#pragma once

#include "platform/LoginItems.h"

#include <QStringList>

namespace molvik::test {

// Open at login in memory. Registering moves the status between
// notRegistered and enabled unless the fake is told to fail or to ignore
// the change (as a desktop that did not apply it).
class FakeLoginItems final : public LoginItems {
public:
    Status status() const override { return current; }
    void setRegistered(bool on) override;

    Status current = Status::notRegistered;
    bool fails = false;
    bool ignores = false;
    // "register" or "unregister", in call order.
    QStringList calls;
};

} // namespace molvik::test
