// The clip library's index file: an index that reads writes back to the
// same clips.
#include "account/QuenvarlinID.h"
#include "fuzz/Fuzz.h"
#include "library/Clip.h"
#include "platform/Json.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Clip> clips;
    try {
        clips = decodeIndex(fuzz::bytes(data, size));
    } catch (const ReplyFormatError&) {
        return 0;
    } catch (const json::DecodeError&) {
        return 0;
    }
    FUZZ_CHECK(decodeIndex(encodeIndex(clips)) == clips);
    return 0;
}
