// A vocabulary from the sync service or a vocabulary file: one that reads
// and keeps its limits encodes back to itself.
#include "fuzz/Fuzz.h"
#include "voice/VoiceProfile.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto profile = VoiceProfile::decode(fuzz::bytes(data, size));
    if (!profile)
        return 0;
    try {
        (void)profile->validated();
    } catch (const VoiceProfileIssue&) {
        return 0;
    }
    FUZZ_CHECK(VoiceProfile::decode(profile->encoded()) == profile);
    return 0;
}
