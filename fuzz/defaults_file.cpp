// The user defaults file: whatever it holds, what is read writes back to
// the same values and the same kept entries.
#include "fuzz/Fuzz.h"
#include "platform/linux/JsonFileDefaults.h"

using molvik::JsonFileDefaults;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<JsonFileDefaults::Contents> read = JsonFileDefaults::decode(molvik::fuzz::bytes(data, size));
    if (!read)
        return 0;
    const std::optional<JsonFileDefaults::Contents> again = JsonFileDefaults::decode(JsonFileDefaults::encode(*read));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->values == read->values);
    FUZZ_CHECK(again->kept == read->kept);
    return 0;
}
