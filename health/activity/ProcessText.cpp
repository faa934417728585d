/*
 * Small helpers that count characters, build name tables and sets, and measure time between dates.
 */
#include "health/activity/ProcessText.h"

#include <QTextBoundaryFinder>

namespace molvik {

qsizetype characters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder returns -1 past the end, so empty text counts 0; a letter followed by a combining
    // accent counts 1.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace molvik

namespace molvik {

// A name that occurs in two rows keeps the text of the later one.
QHash<QString, QString> nameTable(NameRows rows)
{
    QHash<QString, QString> table;
    for (const auto& [names, text] : rows)
        for (const char* name : names)
            table.insert(QString::fromLatin1(name), text);
    return table;
}

QSet<QString> nameSet(std::initializer_list<std::initializer_list<const char*>> groups)
{
    QSet<QString> set;
    for (const auto& group : groups)
        for (const char* name : group)
            set.insert(QString::fromLatin1(name));
    return set;
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace molvik
