#pragma once

#include "platform/Thermal.h"

namespace molvik {

// The five heat levels the Activity tool speaks of.
enum class MacHeat { normal, warm, high, critical, unknown };

MacHeat macHeat(Thermal::Pressure pressure);
// The level now; unknown without sensors.
MacHeat currentHeat(const Thermal* thermal);

} // namespace molvik
