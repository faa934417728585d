/*
 * Turns heat levels, numbers and times into the words and colours the Activity tool shows. The
 * heat functions map a level to fixed text, and a badge takes its title from the same mapping as
 * the plain title, so the two cannot disagree. Percentages go through one checked rounding step,
 * and times are printed with a locale format that has been edited first.
 */
#include "health/activity/ActivityLook.h"

#include "platform/Palette.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace molvik::activity {

QString pressureTitle(MacHeat heat)
{
    switch (heat) {
    case MacHeat::normal: return QStringLiteral("Low thermal pressure");
    case MacHeat::warm: return QStringLiteral("Elevated thermal pressure");
    case MacHeat::high: return QStringLiteral("High thermal pressure");
    case MacHeat::critical: return QStringLiteral("Critical thermal pressure");
    // Breaks out to the return below the switch, which also catches a value outside the enum.
    case MacHeat::unknown: break;
    }
    return QStringLiteral("Thermal pressure unavailable");
}

HeatBadge heatBadge(MacHeat heat)
{
    const QString title = pressureTitle(heat);
    switch (heat) {
    case MacHeat::normal: return {QStringLiteral("No heat warning from the system"), Color::mint(), title};
    case MacHeat::warm: return {QStringLiteral("Your computer is warm"), Color::coral(), title};
    case MacHeat::high: return {QStringLiteral("Your computer is hot"), Color::orange(), title};
    case MacHeat::critical: return {QStringLiteral("Your computer needs to cool down"), red(), title};
    case MacHeat::unknown: break;
    }
    return {QStringLiteral("Heat status unavailable"), Color::quiet(), title};
}

QColor red()
{
    return QColor(255, 69, 58);
}

std::optional<qint64> whole(double value)
{
    // std::round rounds halves away from zero.
    const double r = std::round(value);
    // The bound lies just under 2^53, about 9.007e15, so a value that passes is an exact integer
    // and the cast cannot overflow.
    if (!std::isfinite(r) || std::abs(r) >= 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(r);
}

QString wholePercent(double value)
{
    const auto r = whole(value);
    return r ? QString::number(*r) + QLatin1Char('%') : QStringLiteral("—");
}

QString timeOfDay(const QDateTime& time, bool seconds)
{
    const QLocale locale;
    const QString given = locale.timeFormat(seconds ? QLocale::LongFormat : QLocale::ShortFormat);
    // The long format names the time zone; a time of day goes without it.
    // Quoted text is the locale's own words and stays.
    QString format;
    bool quoted = false;
    for (const QChar c : given) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            format.append(c);
    }
    // Dropping the zone can leave its separator behind: "h:mm:ss AP t" is by now "h:mm:ss AP "
    // with a trailing space.
    format = format.trimmed();
    if (seconds && !format.contains(QLatin1Char('s')))
        format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    // "HH:mm:ss" becomes "HH:mm", the separator going with the seconds.
    if (!seconds)
        format.remove(QRegularExpression(QStringLiteral("[:.,]?s+")));
    return locale.toString(time.toLocalTime().time(), format);
}

} // namespace molvik::activity
