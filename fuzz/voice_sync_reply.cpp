// The vocabulary endpoint's envelope and the synced voice settings payload:
// what reads encodes back to itself.
#include "fuzz/Fuzz.h"
#include "platform/Json.h"
#include "voice/CloudVoiceSettings.h"
#include "voice/VocabularySync.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    try {
        const VocabularyEnvelope envelope = VocabularyEnvelope::decode(input);
        FUZZ_CHECK(VocabularyEnvelope::decode(envelope.encoded()) == envelope);
    } catch (const json::DecodeError&) {
    }
    try {
        const CloudVoiceSettings settings = CloudVoiceSettings::decode(input);
        FUZZ_CHECK(CloudVoiceSettings::decode(settings.encoded()) == settings);
        (void)settings.summary();
    } catch (const json::DecodeError&) {
    }
    return 0;
}
