/*
 * Chooses between a current and an earlier folder by looking at the disk. The current path wins
 * when both qualify or neither does.
 */
#include "platform/MolvikStorage.h"

#include <QFileInfo>

namespace molvik {

namespace {
bool holdsLibrary(const QString& folder)
{
    for (const char* name : {"Captures", "library.json", "Player"})
        if (QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(name)))
            return true;
    return false;
}
} // namespace

QString MolvikStorage::library(const QString& base)
{
    const QString current = base + QStringLiteral("/Molvik");
    const QString earlier = base + QStringLiteral("/Trelvack");
    // A Molvik folder without any of the three entries does not hide an earlier library.
    if (!holdsLibrary(current) && holdsLibrary(earlier))
        return earlier;
    return current;
}

QString MolvikStorage::meetings(const QString& base)
{
    const QString current = base + QStringLiteral("/Molvik/Meetings");
    const QString earlier = base + QStringLiteral("/Vennaro/Meetings");
    // Existence alone decides here, so even an empty current folder wins.
    if (!QFileInfo::exists(current) && QFileInfo::exists(earlier))
        return earlier;
    return current;
}

} // namespace molvik
