// The account service's reply that describes the signed-in account.
#include "account/QuenvarlinID.h"
#include "fuzz/Fuzz.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const QuenvarlinAccount account =
            QuenvarlinAccount::fromJson(QuenvarlinID::replyObject(fuzz::bytes(data, size)));
        FUZZ_CHECK(account.owns(account.sub));
    } catch (const ReplyFormatError&) {
    }
    return 0;
}
