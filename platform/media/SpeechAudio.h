#pragma once

#include "platform/lazy/LazyLibrary.h"
#include "platform/media/MediaInput.h"

#include <QString>

#include <memory>
#include <vector>

struct AVFrame;
struct AVPacket;

namespace molvik {

// The sound of a file as speech recognisers take it: every audio track
// decoded, each at 1/n of the mix (n tracks), as 16 kHz mono 16-bit on the
// file's timeline (silence where a track has none), read block by block so
// that no recording is ever held whole. One demuxing pass feeds all tracks.
// Not for more than one thread at a time.
class SpeechAudio {
public:
    static constexpr int kRate = 16000;
    // The most any track holds ahead of what has been read.
    static constexpr long long kMaxAhead = 10LL * kRate;

    // Reads from `from` seconds on the file's timeline. A file with no audio
    // track opens and reads nothing. Throws MediaError.
    explicit SpeechAudio(const QString& path, double from = 0, MediaKind kind = MediaKind::movie);
    // A movie (QuickTime or MPEG-4) or else a WAV sound.
    static std::unique_ptr<SpeechAudio> openAny(const QString& path, double from = 0);
    ~SpeechAudio();
    SpeechAudio(const SpeechAudio&) = delete;
    SpeechAudio& operator=(const SpeechAudio&) = delete;

    int tracks() const { return int(m_tracks.size()); }
    // Seconds from the file's start to the end of its last audio; 0 when
    // the file does not say.
    double duration() const { return m_duration; }
    // Where the first video track starts, in seconds; 0 without one.
    double videoStart() const { return m_videoStart; }
    // File time of the next sample read() hands out, in seconds.
    double position() const { return double(m_next) / kRate; }

    // Appends up to `frames` samples; fewer only at the end of the audio,
    // none once it is over (then false). Throws MediaError.
    bool read(long long frames, std::vector<qint16>& out);

private:
    struct Track;
    void decodeMore();
    void receive(Track& track);
    void drain();
    long long covered(const Track& track) const;

    lazy::Use m_lazy;
    MediaInput m_input;
    std::vector<std::unique_ptr<Track>> m_tracks;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    double m_duration = 0;
    double m_videoStart = 0;
    // The next sample of the mix, counted from the file's start at kRate.
    long long m_next = 0;
    bool m_drained = false;
};

} // namespace molvik
