// The cloud library's replies: an inventory, or one item. An item that
// decodes encodes back to itself.
#include "account/QuenvarlinLibrary.h"
#include "fuzz/Fuzz.h"
#include "platform/Json.h"

using namespace molvik;

namespace {
// Goes through serialized bytes rather than comparing JSON objects, so the writer and the parser
// are exercised along with the item's own conversion.
void roundTrip(const QuenvarlinLibrary::Item& item)
{
    const QuenvarlinLibrary::Item again =
        QuenvarlinLibrary::Item::fromJson(json::parseObject(json::serialize(item.toJson())));
    FUZZ_CHECK(again == item);
    // Validity is compared, not required, because an item may decode and still be invalid.
    FUZZ_CHECK(again.valid() == item.valid());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonObject reply;
    try {
        reply = json::parseObject(fuzz::bytes(data, size));
    } catch (const json::DecodeError&) {
        return 0;
    }
    try {
        for (const QuenvarlinLibrary::Item& item : QuenvarlinLibrary::Inventory::fromJson(reply).items)
            roundTrip(item);
    } catch (const json::DecodeError&) {
    }
    // The same reply is tried again as a single item, whether or not it read as an inventory.
    try {
        const QuenvarlinLibrary::Item item = QuenvarlinLibrary::Item::fromJson(reply);
        roundTrip(item);
        // Part lengths are checked for valid items only; with 3 parts, n runs over 0, 1 and 2.
        if (item.valid())
            for (qint64 n = 0; n < item.parts; ++n)
                FUZZ_CHECK(item.partLength(n) > 0 && item.partLength(n) <= QuenvarlinLibrary::kPartBytes);
    } catch (const json::DecodeError&) {
    }
    return 0;
}
