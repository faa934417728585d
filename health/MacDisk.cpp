/*
 * Reads the startup volume's size and free space through Qt and formats byte counts for the
 * default locale.
 */
#include "health/MacDisk.h"

#include "platform/ByteCount.h"

#include <QLocale>
#include <QStorageInfo>

namespace molvik {

std::optional<MacDisk> MacDisk::startup()
{
    const QStorageInfo root = QStorageInfo::root();
    const MacDisk disk{root.bytesTotal(), root.bytesAvailable()};
    // An invalid volume reports negative sizes and is dropped here.
    if (disk.total <= 0 || disk.available < 0 || disk.available > disk.total)
        return std::nullopt;
    return disk;
}

QString MacDisk::size(qint64 bytes)
{
    return formatByteCount(bytes, QLocale(), ByteCountStyle::upToTerabytes());
}

} // namespace molvik
