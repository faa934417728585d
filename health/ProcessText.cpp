/*
 * Prepares text from outside for display and supplies small counting, lookup and time helpers. One
 * shared test for hidden characters serves both detection and stripping, so the two cannot
 * disagree.
 */
#include "health/ProcessText.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace molvik {

namespace {

bool bidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Tab and newline are control characters too, so they are stripped as well.
bool hidden(char32_t c)
{
    return QChar::category(c) == QChar::Other_Control || bidiControl(c);
}

} // namespace

bool hasControlOrBidi(const QString& text)
{
    for (const char32_t c : QStringView(text).toUcs4())
        if (hidden(c))
            return true;
    return false;
}

QString displayText(const QString& text)
{
    if (!hasControlOrBidi(text))
        return text;
    QList<uint> kept;
    for (const char32_t c : QStringView(text).toUcs4())
        if (!hidden(c))
            kept.append(c);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
}

} // namespace molvik

namespace molvik {

qsizetype characters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each call gives the next cluster's end, then -1 after the last, so empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace molvik

namespace molvik {

QHash<QString, QString> nameTable(NameRows rows)
{
    QHash<QString, QString> table;
    for (const auto& [names, text] : rows)
        for (const char* name : names)
            table.insert(QString::fromLatin1(name), text);
    return table;
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace molvik
