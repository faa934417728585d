#pragma once

#include "platform/TextFieldAccess.h"

#include <QString>

#include <memory>
#include <vector>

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

    // Starts looking for the accessibility bus, so that the first use finds
    // it sooner.
    void prepare();
    bool available() override;
    std::shared_ptr<AccessibleField> focused(qint64 pid) override;
    QString applicationName(qint64 pid) override;
    // The names of up to `most` top-level frames of the process: the
    // application is asked with appTimeoutMs, each frame with frameTimeoutMs;
    // what does not answer in time is left out.
    std::vector<QString> frameNames(qint64 pid, int most, int appTimeoutMs, int frameTimeoutMs);

    struct Bus;

private:
    std::shared_ptr<Bus> m_bus;
};

} // namespace molvik
