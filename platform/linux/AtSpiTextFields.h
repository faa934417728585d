#pragma once

#include "platform/TextFieldAccess.h"

#include <QString>

#include <memory>

namespace molvik {

// Other applications' focused text fields through the desktop's
// accessibility bus (AT-SPI over D-Bus). Only reads: nothing is ever written
// into a field, and a password entry's text is never asked for.
class AtSpiTextFields final : public TextFieldAccess {
public:
    // sessionBus: the Qt D-Bus connection that names the accessibility bus;
    // empty for the session bus.
    explicit AtSpiTextFields(QString sessionBus = {});
    ~AtSpiTextFields() override;

    bool available() override;
    std::shared_ptr<AccessibleField> focused(qint64 pid) override;
    QString applicationName(qint64 pid) override;

    struct Bus;

private:
    std::shared_ptr<Bus> m_bus;
};

} // namespace molvik
