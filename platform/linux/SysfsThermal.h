#pragma once

#include "platform/Thermal.h"

#include <QString>

namespace molvik {

// Thermal pressure from the kernel's thermal zones ("/sys/class/thermal",
// or a folder laid out like it). Each zone's temperature is held against
// its trip points: an active one (fans speed up) reached is fair, a passive
// one (the processor is slowed) serious, a hot or critical one critical. The
// hottest zone counts; without any zone that has trip points the pressure is
// unknown.
class SysfsThermal final : public Thermal {
public:
    explicit SysfsThermal(QString root = QStringLiteral("/sys/class/thermal"));
    Pressure pressure() const override;

private:
    QString m_root;
};

} // namespace molvik
