// A message from a later start: what is read is exactly what the encoder
// writes for it.
#include "app/SingleInstance.h"
#include "fuzz/Fuzz.h"

using molvik::SingleInstance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QList<QUrl>> urls = SingleInstance::decode(molvik::fuzz::bytes(data, size));
    if (!urls)
        return 0;
    // Only what the encoder writes is read, so it writes the message again.
    FUZZ_CHECK(SingleInstance::encode(*urls) == molvik::fuzz::bytes(data, size));
    return 0;
}
