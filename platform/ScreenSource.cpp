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

} // namespace molvik
