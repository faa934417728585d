#pragma once

#include "health/activity/MacHeat.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>

namespace molvik::activity {

// The thermal-pressure title of a heat level ("Low thermal pressure").
QString pressureTitle(MacHeat heat);

// The heat badge of the Activity page: its text, colour and the title of
// its explanation.
struct HeatBadge {
    QString text;
    QColor color;
    QString title;
    bool operator==(const HeatBadge&) const = default;
};
HeatBadge heatBadge(MacHeat heat);

// The standard red of the dark look.
QColor red();

// Rounded to a whole number, halves away from zero; none for a value that is
// not finite or does not fit.
std::optional<qint64> whole(double value);
// "38%" for 37.5; "—" when it cannot be rounded.
QString wholePercent(double value);
// A time of day in the user's locale, with or without seconds, no date.
QString timeOfDay(const QDateTime& time, bool seconds);

} // namespace molvik::activity
