/*
 * Filters control and bidirectional formatting characters out of a string, code point by code
 * point. One predicate serves both the check and the filter, and text with nothing to remove is
 * returned as it is.
 */
#include "platform/DisplayText.h"

#include <QList>
#include <QStringView>

namespace molvik {

bool isControlOrBidi(char32_t c)
{
    const bool bidi =
        c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    // The line and paragraph separators have Unicode categories of their own, so the control
    // category does not cover them.
    return bidi || c == 0x2028 || c == 0x2029 || QChar::category(c) == QChar::Other_Control;
}

bool hasControlOrBidi(const QString& text)
{
    for (const char32_t c : QStringView(text).toUcs4())
        if (isControlOrBidi(c))
            return true;
    return false;
}

QString displayText(const QString& text)
{
    if (!hasControlOrBidi(text))
        return text;
    QList<uint> kept;
    for (const char32_t c : QStringView(text).toUcs4())
        if (!isControlOrBidi(c))
            kept.append(c);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

} // namespace molvik
