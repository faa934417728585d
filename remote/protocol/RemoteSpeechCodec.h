#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace molvik::remote {

// One direction of the remote microphone's speech codec: 20 ms frames of
// 16 kHz mono 16-bit PCM (640 bytes, little-endian) to single Opus packets,
// or back. Made per relay run and used on the main thread only.
class RemoteSpeechCodec {
public:
    static constexpr int kRate = 16000;
    static constexpr int kFrameSamples = 320;
    static constexpr int kFrameBytes = 640;
    static constexpr int kLargestPacket = 400;
    static constexpr int kBitrate = 24000;

    // A libopus encoder (true) or decoder (false); none when it cannot be made.
    static std::unique_ptr<RemoteSpeechCodec> make(bool encoding);
    virtual ~RemoteSpeechCodec() = default;

    bool encoding() const { return m_encoding; }
    // Encoder: a 640-byte frame in, one speech packet out. Decoder: one
    // speech packet in, a 640-byte frame out. None for input of the wrong
    // shape or a failed run, after which the codec starts clean again.
    virtual std::optional<QByteArray> process(QByteArrayView input) = 0;

    // A single-frame mono Opus packet of 1 to 400 bytes whose configuration
    // lasts 20 ms (1, 5, 9, 13, 15, 19, 23, 27 or 31).
    static bool isSpeechPacket(QByteArrayView packet);

protected:
    explicit RemoteSpeechCodec(bool encoding) : m_encoding(encoding) {}

private:
    bool m_encoding;
};

// An audio payload's redundancy framing: the current speech packet and,
// when it fits, the one before it, so one lost packet can be made up for.
// On the wire: the previous packet's length (2 bytes, big-endian; 0 for
// none), the previous packet, the current packet; 3 to 640 bytes in all.
struct RemoteSpeechPacket {
    static constexpr int kMaxBytes = 640;

    std::optional<QByteArray> previous;
    QByteArray current;

    // The previous packet is left out when it would not fit.
    static QByteArray encode(QByteArrayView current, const std::optional<QByteArray>& previous);
    // None unless both packets pass the speech packet test.
    static std::optional<RemoteSpeechPacket> decode(QByteArrayView payload);
};

} // namespace molvik::remote
