// An audio payload's speech framing and the speech packets in it, as a peer
// sends them. An accepted framing encodes back to itself; the decoder gives
// a whole frame or nothing, and stays usable after anything.
#include "fuzz/Fuzz.h"
#include "remote/protocol/RemoteSpeechCodec.h"

using namespace molvik::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = molvik::fuzz::bytes(data, size);
    static const std::unique_ptr<RemoteSpeechCodec> decoder = RemoteSpeechCodec::make(false);
    FUZZ_CHECK(decoder);

    if (const std::optional<RemoteSpeechPacket> packet = RemoteSpeechPacket::decode(bytes)) {
        FUZZ_CHECK(RemoteSpeechCodec::isSpeechPacket(packet->current));
        FUZZ_CHECK(!packet->previous || RemoteSpeechCodec::isSpeechPacket(*packet->previous));
        FUZZ_CHECK(RemoteSpeechPacket::encode(packet->current, packet->previous) == bytes);
        for (const QByteArray& part : {packet->previous.value_or(QByteArray()), packet->current}) {
            if (part.isEmpty())
                continue;
            const std::optional<QByteArray> frame = decoder->process(part);
            FUZZ_CHECK(!frame || frame->size() == RemoteSpeechCodec::kFrameBytes);
        }
    }
    const std::optional<QByteArray> frame = decoder->process(bytes);
    FUZZ_CHECK(!frame || (RemoteSpeechCodec::isSpeechPacket(bytes) && frame->size() == RemoteSpeechCodec::kFrameBytes));
    // One bad packet never spoils the next.
    FUZZ_CHECK(decoder->process(QByteArray(1, char(9 << 3))));
    return 0;
}
