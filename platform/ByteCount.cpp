/*
 * Turns a byte count into a short localized text by dividing by 1000 until the figure fits its
 * unit, then trimming the decimals.
 */
#include "platform/ByteCount.h"

#include <cmath>

namespace molvik {

ByteCountStyle ByteCountStyle::upToTerabytes()
{
    ByteCountStyle style;
    style.zeroAsWord = false;
    style.largestUnit = 3;
    return style;
}

QString formatByteCount(qint64 bytes, const QLocale& locale, const ByteCountStyle& style)
{
    if (bytes == 0 && style.zeroAsWord)
        return QStringLiteral("Zero bytes");
    // Taken as a double because the most negative qint64 has no positive counterpart.
    const double magnitude = std::abs(double(bytes));
    if (magnitude < 1000)
        return locale.toString(bytes) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    for (;;) {
        if (unit == style.largestUnit)
            break;
        if (style.unitFromCount) {
            if (std::abs(value) < 1000.0)
                break;
        } else {
            // Tests the figure as it will be rounded: 999,999 bytes is 999.999 KB, which would
            // print as 1000 KB, so it moves on and becomes 1 MB. With unitFromCount it stays in
            // KB.
            const double scale = std::pow(10.0, style.places[std::size_t(unit)]);
            if (std::round(std::abs(value) * scale) / scale < 1000.0)
                break;
        }
        value /= 1000.0;
        ++unit;
    }
    const int places = style.places[std::size_t(unit)];
    QString number = locale.toString(value, 'f', places);
    // Without decimals, trailing zeros are significant: 100 must not become 1.
    if (places > 0) {
        // "1.50 GB" reads "1.5 GB", "2.00 GB" reads "2 GB".
        const QString point = locale.decimalPoint();
        const QString zero = locale.zeroDigit();
        while (number.endsWith(zero))
            number.chop(zero.size());
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace molvik
