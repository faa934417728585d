/*
 * Translates the thermal sensor's pressure into the heat levels the Activity tool uses; a missing
 * sensor object or a pressure outside the four listed levels gives unknown.
 */
#include "health/activity/MacHeat.h"

namespace molvik {

MacHeat macHeat(Thermal::Pressure pressure)
{
    switch (pressure) {
    case Thermal::Pressure::nominal: return MacHeat::normal;
    case Thermal::Pressure::fair: return MacHeat::warm;
    case Thermal::Pressure::serious: return MacHeat::high;
    case Thermal::Pressure::critical: return MacHeat::critical;
    case Thermal::Pressure::unknown: break;
    }
    return MacHeat::unknown;
}

MacHeat currentHeat(const Thermal* thermal)
{
    return thermal ? macHeat(thermal->pressure()) : MacHeat::unknown;
}

} // namespace molvik
