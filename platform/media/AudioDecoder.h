#pragma once

#include "platform/lazy/LazyLibrary.h"
#include "platform/media/FrameConverter.h"
#include "platform/media/MediaInput.h"

#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace molvik {

// One sound track of a file decoded and converted to planar float at
// kRate, read as a stretch of the file's timeline from a chosen frame on.
// Not for more than one thread at a time.
class AudioDecoder {
public:
    static constexpr int kRate = 48000;

    // The stream-th stream of the file (an audio stream), with at most
    // maxChannels channels (more are mixed down), read from frame `from`
    // (at kRate, on the file's timeline). Throws MediaError.
    AudioDecoder(const QString& path, int stream, long long from = 0, int maxChannels = 2,
                 MediaKind kind = MediaKind::movie);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    int channels() const { return m_channels; }
    // Exactly count frames appended to out (one vector per channel): what
    // the track holds at those times, silence before its first sample and
    // after its last. Throws MediaError.
    void read(long long count, std::vector<std::vector<float>>& out);

private:
    void decodeMore();
    void accept();

    lazy::Use m_lazy;
    MediaInput m_input;
    int m_stream;
    std::shared_ptr<AVCodecContext> m_codec;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_channels = 1;
    std::optional<FrameConverter> m_converter;
    std::vector<std::vector<float>> m_pending;
    // Silence due before m_pending.
    long long m_gap = 0;
    // File time of the next frame read() hands out, and of the next frame
    // the converter makes.
    long long m_next;
    long long m_at = 0;
    bool m_drained = false;
    bool m_ended = false;
};

} // namespace molvik
