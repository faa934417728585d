#pragma once

#include "platform/lazy/LazyLibrary.h"

#include <QtGlobal>

#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace molvik {

// An AAC track of planar float sound (48 kHz unless told) in a file being written:
// samples go in in any amounts, whole packets come out into the file
// (interleaved with its other tracks), stamped by the samples before them.
class AacEncoder {
public:
    static constexpr int kRate = 48000;

    // Adds the track to output, before its header is written; unless
    // bitRate is given, 128 kbit/s for one channel, 192 for more. Throws
    // MediaError.
    AacEncoder(AVFormatContext* output, int channels, int rate = kRate, long long bitRate = 0);
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    AVStream* stream() const { return m_stream; }
    int channels() const { return m_channels; }
    int rate() const { return m_rate; }
    // One pointer per channel, count frames each. Throws MediaError.
    void write(const float* const* planar, long long count);
    // Encodes what is held and everything the encoder keeps back.
    void finish();

private:
    void encode(int count);
    void drain();

    lazy::Use m_lazy;
    AVFormatContext* m_output;
    AVStream* m_stream = nullptr;
    std::shared_ptr<AVCodecContext> m_codec;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_channels;
    int m_rate;
    int m_frameSize = 1024;
    std::vector<std::vector<float>> m_held;
    qsizetype m_taken = 0; // of m_held, already encoded
    long long m_written = 0;
};

} // namespace molvik
