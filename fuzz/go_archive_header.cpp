// libFuzzer target for the Go compiled-package header reader: any bytes as a
// whole file. The reader must stay within its bounds and never crash.

#include "health/storage/GoBuildArchive.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)molvik::GoBuildArchive::decode(file);
    return 0;
}
