// The settings sync service's reply: a revision and the stored document.
#include "account/QuenvarlinSettings.h"
#include "fuzz/Fuzz.h"
#include "platform/Json.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const QuenvarlinSettings::Snapshot snapshot =
            QuenvarlinSettings::Snapshot::fromJson(json::parseObject(fuzz::bytes(data, size)));
        // The payload is bytes; Base64 brings it back exactly.
        if (snapshot.payload) {
            QJsonObject o{{QStringLiteral("revision"), snapshot.revision},
                          {QStringLiteral("payload"), QString::fromLatin1(snapshot.payload->toBase64())}};
            FUZZ_CHECK(QuenvarlinSettings::Snapshot::fromJson(o) == snapshot);
        }
    } catch (const json::DecodeError&) {
    }
    return 0;
}
