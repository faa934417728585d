// The media of a render read from its files.

#include "edit/RenderExport.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/VideoDecoder.h"

#include <cmath>

namespace molvik {

namespace {

// A jump ahead longer than this seeks rather than decoding through.
constexpr double kSeekAhead = 2.0;
// Picture times are kept in seconds; a frame's own time counts as reached.
constexpr double kSlack = 1e-6;

// The pictures of a video track in the order the composition asks for
// them: decoded straight on, with a seek only for a jump back or far ahead.
class FileFrames final : public TrackFrames {
public:
    FileFrames(const CompositionTrack& track, QSize drawn, int threads)
        : m_decoder(track.file, track.fileTrack, threads)
    {
        const QSize coded = m_decoder.codedSize();
        // Area averaging where the picture shrinks by half or more.
        m_decoder.setOutputSize(drawn, drawn.width() * 2 <= coded.width());
    }

    std::shared_ptr<const QImage> frameAt(MediaTime at) override
    {
        const double t = at.seconds();
        if (m_started && (t < m_asked - kSlack || t > m_shownAt + kSeekAhead)) {
            m_decoder.seek(t);
            m_decoder.skipUnreferencedBefore(t - 0.1);
            m_shown.reset();
            m_ahead.reset();
            m_ended = false;
        }
        m_started = true;
        m_asked = t;
        for (;;) {
            if (!m_ahead && !m_ended) {
                m_ahead = m_decoder.next();
                m_ended = !m_ahead;
            }
            // Before the track's first picture, that picture shows.
            if (!m_ahead || (m_shown && m_ahead->seconds > t + kSlack))
                break;
            m_shownAt = m_ahead->seconds;
            // The decoder's pictures are opaque: drawn as such, they are
            // copied rather than blended.
            m_ahead->image.reinterpretAsFormat(QImage::Format_RGB32);
            m_shown = std::make_shared<const QImage>(std::move(m_ahead->image));
            m_ahead.reset();
        }
        return m_shown;
    }

private:
    VideoDecoder m_decoder;
    std::shared_ptr<const QImage> m_shown;
    double m_shownAt = 0;
    std::optional<VideoFrame> m_ahead;
    double m_asked = 0;
    bool m_started = false;
    bool m_ended = false;
};

// A sound track read straight on; a read elsewhere starts the decoder
// again from there.
class FileSamples final : public TrackSamples {
public:
    explicit FileSamples(const CompositionTrack& track) : m_path(track.file)
    {
        const MediaKind kind = m_path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) ? MediaKind::sound
                                                                                          : MediaKind::movie;
        m_kind = kind;
        MediaInput input = MediaInput::open(m_path, kind);
        const std::vector<int> streams = input.streams(AVMEDIA_TYPE_AUDIO);
        if (track.fileTrack < 0 || size_t(track.fileTrack) >= streams.size())
            throw MediaError(MediaInput::kDecode);
        m_stream = streams[size_t(track.fileTrack)];
    }

    void read(int64_t at, int frames, float* left, float* right) override
    {
        if (!m_decoder || at != m_next)
            m_decoder = std::make_unique<AudioDecoder>(m_path, m_stream, at, 2, m_kind);
        m_samples.assign(size_t(m_decoder->channels()), {});
        m_decoder->read(frames, m_samples);
        const std::vector<float>& l = m_samples.front();
        const std::vector<float>& r = m_samples.size() > 1 ? m_samples[1] : m_samples.front();
        std::copy_n(l.begin(), frames, left);
        std::copy_n(r.begin(), frames, right);
        m_next = at + frames;
    }

private:
    QString m_path;
    MediaKind m_kind = MediaKind::movie;
    int m_stream = -1;
    std::unique_ptr<AudioDecoder> m_decoder;
    int64_t m_next = 0;
    std::vector<std::vector<float>> m_samples;
};

} // namespace

RenderMedia fileMedia()
{
    RenderMedia media;
    media.video = [](const CompositionTrack& track, QSize drawn) -> std::unique_ptr<TrackFrames> {
        return std::make_unique<FileFrames>(track, drawn, 4);
    };
    media.audio = [](const CompositionTrack& track) -> std::unique_ptr<TrackSamples> {
        return std::make_unique<FileSamples>(track);
    };
    return media;
}

} // namespace molvik
