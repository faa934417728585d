// The pending setup session stored in the defaults: a record that decodes
// encodes back to itself.
#include "fuzz/Fuzz.h"
#include "platform/Json.h"
#include "setup/SetupSession.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const SetupSession session = SetupSession::fromJson(json::parseObject(fuzz::bytes(data, size)));
        FUZZ_CHECK(SetupSession::fromJson(json::parseObject(json::serialize(session.toJson()))) == session);
        (void)session.needs();
    } catch (const json::DecodeError&) {
    }
    return 0;
}
