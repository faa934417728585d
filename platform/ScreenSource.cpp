#include "platform/ScreenSource.h"

namespace molvik {

quint32 displayNumber(const QByteArray& outputName)
{
    if (outputName.isEmpty())
        return 0;
    // FNV-1a; never 0, which means "no display".
    quint32 hash = 2166136261u;
    for (char c : outputName) {
        hash ^= static_cast<quint8>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

MonitorIdentity readEdid(const QByteArray& edid)
{
    static const char header[] = {'\x00', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\x00'};
    MonitorIdentity id;
    if (edid.size() < 128 || !edid.startsWith(QByteArray(header, 8)))
        return id;
    const auto byte = [&](int i) { return quint32(quint8(edid[i])); };
    id.vendor = byte(8) << 8 | byte(9);
    id.model = byte(10) | byte(11) << 8;
    id.serial = byte(12) | byte(13) << 8 | byte(14) << 16 | byte(15) << 24;
    // The four display descriptors; the one tagged 0xFC holds the name,
    // up to 13 characters ended by a line feed.
    for (int at = 54; at <= 108; at += 18) {
        if (byte(at) != 0 || byte(at + 1) != 0 || byte(at + 3) != 0xfc)
            continue;
        QByteArray text = edid.mid(at + 5, 13);
        const qsizetype end = text.indexOf('\n');
        if (end >= 0)
            text.truncate(end);
        id.name = QString::fromLatin1(text).trimmed();
        break;
    }
    return id;
}

} // namespace molvik
