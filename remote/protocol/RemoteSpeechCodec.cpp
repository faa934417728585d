/*
 * Converts 20 ms microphone frames to single Opus packets and back, and packs each packet with its
 * predecessor to cover a loss. The factory configures the libopus state, then hands it to a
 * wrapper that owns it until destruction. One packet test guards the encoder's output, the
 * decoder's input and both halves of a received payload. Input of the wrong shape is refused
 * before libopus is called, while a failed run resets its state.
 */
#include "remote/protocol/RemoteSpeechCodec.h"

#include <QtEndian>

#include <opus/opus.h>

#include <array>

namespace molvik::remote {

namespace {

class OpusEncoding final : public RemoteSpeechCodec {
public:
    explicit OpusEncoding(OpusEncoder* encoder) : RemoteSpeechCodec(true), m_encoder(encoder) {}
    ~OpusEncoding() override { opus_encoder_destroy(m_encoder); }

    std::optional<QByteArray> process(QByteArrayView input) override
    {
        if (input.size() != kFrameBytes)
            return std::nullopt;
        qFromLittleEndian<qint16>(input.data(), kFrameSamples, m_pcm.data());
        const opus_int32 length =
            opus_encode(m_encoder, m_pcm.data(), kFrameSamples, m_packet.data(), opus_int32(m_packet.size()));
        if (length < 1 || length > kLargestPacket) {
            opus_encoder_ctl(m_encoder, OPUS_RESET_STATE);
            return std::nullopt;
        }
        QByteArray packet(reinterpret_cast<const char*>(m_packet.data()), length);
        if (!isSpeechPacket(packet)) {
            // The encoder has already moved past this frame, so it is reset; otherwise the next
            // packet would build on one the decoder never gets.
            opus_encoder_ctl(m_encoder, OPUS_RESET_STATE);
            return std::nullopt;
        }
        return packet;
    }

private:
    OpusEncoder* m_encoder;
    std::array<opus_int16, kFrameSamples> m_pcm{};
    std::array<unsigned char, kLargestPacket> m_packet{};
};

class OpusDecoding final : public RemoteSpeechCodec {
public:
    explicit OpusDecoding(OpusDecoder* decoder) : RemoteSpeechCodec(false), m_decoder(decoder) {}
    ~OpusDecoding() override { opus_decoder_destroy(m_decoder); }

    std::optional<QByteArray> process(QByteArrayView input) override
    {
        if (!isSpeechPacket(input))
            return std::nullopt;
        const int samples = opus_decode(m_decoder, reinterpret_cast<const unsigned char*>(input.data()),
                                        opus_int32(input.size()), m_pcm.data(), kFrameSamples, 0);
        // An accepted packet lasts 20 ms, 320 samples at 16 kHz, which is just what m_pcm holds. A
        // negative error code or another count fails the run.
        if (samples != kFrameSamples) {
            opus_decoder_ctl(m_decoder, OPUS_RESET_STATE);
            return std::nullopt;
        }
        QByteArray frame(kFrameBytes, Qt::Uninitialized);
        qToLittleEndian<qint16>(m_pcm.data(), kFrameSamples, frame.data());
        return frame;
    }

private:
    OpusDecoder* m_decoder;
    std::array<opus_int16, kFrameSamples> m_pcm{};
};

} // namespace

std::unique_ptr<RemoteSpeechCodec> RemoteSpeechCodec::make(bool encoding)
{
    int error = OPUS_OK;
    if (encoding) {
        OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
        if (!encoder || error != OPUS_OK)
            return nullptr;
        if (opus_encoder_ctl(encoder, OPUS_SET_BITRATE(kBitrate)) != OPUS_OK) {
            // No wrapper owns the encoder yet, so this exit has to free it.
            opus_encoder_destroy(encoder);
            return nullptr;
        }
        return std::make_unique<OpusEncoding>(encoder);
    }
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    if (!decoder || error != OPUS_OK)
        return nullptr;
    return std::make_unique<OpusDecoding>(decoder);
}

bool RemoteSpeechCodec::isSpeechPacket(QByteArrayView packet)
{
    if (packet.isEmpty() || packet.size() > kLargestPacket)
        return false;
    // The top five bits are the configuration. 0x48 gives 72 >> 3 = 9 with the low bits clear and
    // passes; 0x4C has the same configuration but sets the stereo flag.
    const auto toc = static_cast<unsigned char>(packet[0]);
    // Low bits: the stereo flag and the frame count code, both zero.
    if ((toc & 0x07) != 0)
        return false;
    switch (toc >> 3) {
    case 1: case 5: case 9: case 13: case 15: case 19: case 23: case 27: case 31: return true;
    default: return false;
    }
}

QByteArray RemoteSpeechPacket::encode(QByteArrayView current, const std::optional<QByteArray>& previous)
{
    QByteArray payload;
    // A previous packet of 300 bytes fits with a current one of 338, as 2 + 300 + 338 = 640. One
    // byte more and the current packet goes alone, behind a zero length.
    if (!previous || 2 + previous->size() + current.size() > kMaxBytes) {
        payload.reserve(2 + current.size());
        payload.append(2, '\0');
        payload.append(current);
        return payload;
    }
    payload.reserve(2 + previous->size() + current.size());
    payload.append(char(previous->size() >> 8)).append(char(previous->size() & 0xff));
    payload.append(*previous).append(current);
    return payload;
}

std::optional<RemoteSpeechPacket> RemoteSpeechPacket::decode(QByteArrayView payload)
{
    if (payload.size() < 3 || payload.size() > kMaxBytes)
        return std::nullopt;
    const qsizetype n = qFromBigEndian<quint16>(payload.data());
    // At least one byte must remain for the current packet: in a 10-byte payload a length of 7
    // passes and 8 is refused. This also keeps both slices inside the payload.
    if (n >= payload.size() - 2)
        return std::nullopt;
    const QByteArrayView current = payload.sliced(2 + n);
    if (!RemoteSpeechCodec::isSpeechPacket(current))
        return std::nullopt;
    RemoteSpeechPacket packet;
    packet.current = current.toByteArray();
    if (n > 0) {
        const QByteArrayView previous = payload.sliced(2, n);
        if (!RemoteSpeechCodec::isSpeechPacket(previous))
            return std::nullopt;
        packet.previous = previous.toByteArray();
    }
    return packet;
}

} // namespace molvik::remote
