#include "edit/RenderExport.h"
#include "platform/lazy/LazyLibrary.h"

#include "platform/media/AacEncoder.h"
#include "platform/media/H264Encoder.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace molvik {

namespace {

constexpr int kFramesPerSecond = 30;
constexpr int64_t kFrameUnits = MediaTime::kTimescale / kFramesPerSecond; // 20
// The sound is mixed at most a picture's length at a time.
constexpr int kSoundBlock = kRenderRate / kFramesPerSecond;

template <typename T, void (*Free)(T**)> struct Freed {
    void operator()(T* p) const { Free(&p); }
};
using Codec = std::unique_ptr<AVCodecContext, Freed<AVCodecContext, avcodec_free_context>>;
using Packet = std::unique_ptr<AVPacket, Freed<AVPacket, av_packet_free>>;

// Jobs run on a few threads; their results are taken in the order they were
// handed in, and no more than a bound are in hand at once.
template <typename Result> class OrderedPool {
public:
    using Job = std::function<Result(int worker)>;

    OrderedPool(int threads, int bound) : m_bound(std::max(bound, threads))
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, i] { run(i); });
    }
    ~OrderedPool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

    bool full() const
    {
        std::lock_guard lock(m_mutex);
        return m_next - m_taken >= m_bound;
    }
    bool idle() const
    {
        std::lock_guard lock(m_mutex);
        return m_next == m_taken;
    }
    void submit(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.emplace_back(m_next++, std::move(job));
        }
        m_wake.notify_one();
    }
    // The oldest result; rethrows what its job threw.
    Result take()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_results.count(m_taken) > 0; });
        auto node = m_results.extract(m_taken++);
        lock.unlock();
        if (node.mapped().error)
            std::rethrow_exception(node.mapped().error);
        return std::move(node.mapped().value);
    }

private:
    struct Outcome {
        Result value{};
        std::exception_ptr error;
    };
    void run(int worker)
    {
        for (;;) {
            std::pair<int64_t, Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_closing || !m_jobs.empty(); });
                // Closing drops what waits: a failed render wants no more frames.
                if (m_closing)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            Outcome outcome;
            try {
                outcome.value = job.second(worker);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            {
                std::lock_guard lock(m_mutex);
                m_results.emplace(job.first, std::move(outcome));
            }
            m_done.notify_all();
        }
    }

    const int64_t m_bound;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::pair<int64_t, Job>> m_jobs;
    std::map<int64_t, Outcome> m_results;
    int64_t m_next = 0;
    int64_t m_taken = 0;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

// One track's picture for every output frame in turn (null where it shows
// nothing), decoded and scaled on a thread of its own no more than a few
// frames ahead of the frames drawn, so the tracks and the drawing overlap.
class FramesAhead {
public:
    using Picture = std::shared_ptr<const QImage>;
    // at(k): where in the file frame k shows the track, if it does.
    FramesAhead(TrackFrames& frames, int64_t count, std::function<std::optional<MediaTime>(int64_t k)> at,
                const std::atomic<bool>* stop, size_t bound)
        : m_frames(frames), m_count(count), m_at(std::move(at)), m_stop(stop), m_bound(std::max<size_t>(bound, 1))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~FramesAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_space.notify_all();
        m_thread.join();
    }

    // The next frame's picture. The reading's failure comes at the frame it
    // came at; EditCancelled once the reading stopped for the stop.
    Picture take()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_ended; });
        if (m_queue.empty()) {
            if (m_error)
                std::rethrow_exception(m_error);
            throw EditCancelled();
        }
        Picture picture = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_space.notify_one();
        return picture;
    }

private:
    void run()
    {
        std::exception_ptr error;
        try {
            for (int64_t k = 0; k < m_count && !(m_stop && m_stop->load()); ++k) {
                Picture picture;
                if (const std::optional<MediaTime> at = m_at(k))
                    picture = m_frames.frameAt(*at);
                std::unique_lock lock(m_mutex);
                m_space.wait(lock, [&] { return m_closing || m_queue.size() < m_bound; });
                if (m_closing)
                    break;
                m_queue.push_back(std::move(picture));
                lock.unlock();
                m_ready.notify_one();
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_error = error;
            m_ended = true;
        }
        m_ready.notify_all();
    }

    TrackFrames& m_frames;
    const int64_t m_count;
    const std::function<std::optional<MediaTime>(int64_t)> m_at;
    const std::atomic<bool>* m_stop;
    const size_t m_bound;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<Picture> m_queue;
    std::exception_ptr m_error;
    bool m_ended = false;
    bool m_closing = false;
    std::thread m_thread;
};

// Where in its file a composition track is at an output time. A time just
// past a piece's end (up to a frame) keeps the piece's last moment, so a
// rounded scene end does not lose its last picture.
std::optional<MediaTime> sourceTimeAt(const CompositionTrack& track, MediaTime t)
{
    const CompositionPiece* near = nullptr;
    for (const CompositionPiece& piece : track.pieces) {
        if (t >= piece.at && t < piece.at + piece.duration)
            return piece.sourceStart + (t - piece.at);
        const MediaTime end = piece.at + piece.duration;
        if (piece.duration.value > 0 && t >= end && t - end < MediaTime{kFrameUnits})
            near = &piece;
    }
    if (near)
        return near->sourceStart + near->duration - MediaTime{1};
    return std::nullopt;
}

// The MPEG-4 file: its tracks and the interleaving of their packets.
class MovieFile {
public:
    // The index is moved to the front by reading the file again by its name.
    MovieFile(const QString& path, const AVCodecContext& video) : m_url("file:" + path.toStdString())
    {
        MediaError::check(avformat_alloc_output_context2(&m_context, nullptr, "mp4", m_url.c_str()),
                          "Can’t start the movie file");
        AVStream* v = avformat_new_stream(m_context, nullptr);
        if (!v)
            throw MediaError("Can’t add the video track.");
        MediaError::check(avcodec_parameters_from_context(v->codecpar, &video), "Can’t add the video track");
        v->time_base = video.time_base;
        m_videoBase = video.time_base;
    }
    ~MovieFile()
    {
        m_sound.reset();
        if (m_context)
            avio_closep(&m_context->pb);
        avformat_free_context(m_context);
    }

    // Before begin(); throws MediaError.
    AacEncoder& addSound()
    {
        m_sound = std::make_unique<AacEncoder>(m_context, 2);
        return *m_sound;
    }
    void begin()
    {
        MediaError::check(avio_open(&m_context->pb, m_url.c_str(), AVIO_FLAG_WRITE), "Can’t write the movie file");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        const int written = avformat_write_header(m_context, &options);
        av_dict_free(&options);
        MediaError::check(written, "Can’t write the movie file");
    }
    void writeVideo(AVPacket* packet)
    {
        packet->stream_index = 0;
        // Every picture lasts one frame; without it the last one has no
        // length and the file's edit list ends before it.
        if (packet->duration <= 0)
            packet->duration = av_rescale_q(1, AVRational{1, kFramesPerSecond}, m_videoBase);
        av_packet_rescale_ts(packet, m_videoBase, m_context->streams[0]->time_base);
        MediaError::check(av_interleaved_write_frame(m_context, packet), "Can’t write the movie file");
    }
    void finish()
    {
        if (m_sound)
            m_sound->finish();
        MediaError::check(av_write_trailer(m_context), "Can’t finish the movie file");
        MediaError::check(avio_closep(&m_context->pb), "Can’t finish the movie file");
    }

private:
    std::string m_url;
    AVFormatContext* m_context = nullptr;
    AVRational m_videoBase{1, kFramesPerSecond};
    std::unique_ptr<AacEncoder> m_sound;
};

// Drains the video encoder into the file.
void drain(AVCodecContext& codec, MovieFile& file, AVPacket* packet)
{
    for (;;) {
        const int got = avcodec_receive_packet(&codec, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        MediaError::check(got, "Can’t encode the movie");
        file.writeVideo(packet);
    }
}

} // namespace

void exportMovie(const ExportJob& job, const RenderMedia& media)
{
    const lazy::Use use;
    const Composition& composition = *job.composition;
    const RenderInstruction& instruction = *job.instruction;
    const FrameInstruction& frames = instruction.frames();
    const auto stopped = [&] { return job.stop && job.stop->load(); };

    H264Settings settings;
    settings.size = job.size;
    settings.timeBase = AVRational{1, kFramesPerSecond};
    settings.framesPerSecond = kFramesPerSecond;
    // "medium" at quality 18, but with the encoder's short look-ahead of
    // five pictures that openH264 sets for every movie of ours: medium's own
    // is 40, each a full-size copy of a picture.
    settings.preset = QStringLiteral("medium");
    settings.quality = 18;
    settings.threads = 8;
    // Its one look-ahead thread would set the pace at 1080p: two share it.
    settings.lookaheadThreads = 2;
    // Encoders that cannot start are this system's "no export session".
    Codec video;
    const auto unexportable = [] { return EditIssue(QStringLiteral("This video can’t be exported.")); };
    try {
        video.reset(openH264(settings));
    } catch (const std::exception&) {
        throw unexportable();
    }

    std::vector<AudioMix::Input> inputs;
    for (const AudioMixInput& input : composition.mix) {
        const CompositionTrack* track = composition.track(input.track);
        if (track)
            inputs.push_back({track, input.ramps, media.audio(*track)});
    }
    AudioMix mix(std::move(inputs));
    MovieFile file(job.output, *video);
    AacEncoder* sound = nullptr;
    if (!mix.empty()) {
        try {
            sound = &file.addSound();
        } catch (const std::exception&) {
            throw unexportable();
        }
    }
    file.begin();
    Packet packet(av_packet_alloc());
    if (!packet)
        throw MediaError("Can’t encode the movie.");

    // The tracks the compositor draws from; none is read under the cards.
    const CompositionTrack* screenTrack = composition.track(instruction.track());
    const CompositionTrack* cameraTrack = instruction.camera() ? composition.track(*instruction.camera()) : nullptr;
    std::unique_ptr<TrackFrames> screen = screenTrack ? media.video(*screenTrack, job.screenDrawn) : nullptr;
    std::unique_ptr<TrackFrames> camera = cameraTrack ? media.video(*cameraTrack, job.presenterDrawn) : nullptr;
    const auto& scenes = frames.timeline().scenes();
    const MediaTime firstScene =
        scenes.empty() ? MediaTime::fromSeconds(frames.timeline().intro()) : scenes.front().start;
    const MediaTime lastScene = scenes.empty() ? firstScene : scenes.back().end();
    const bool opening = frames.timeline().intro() > 0;
    const bool ending = frames.timeline().ending() > 0;
    const auto underCard = [&](MediaTime t) { return (t < firstScene && opening) || (t >= lastScene && ending); };

    const MediaTime length = instruction.timeRange().duration;
    const int64_t count = std::max<int64_t>(1, (length.value + kFrameUnits - 1) / kFrameUnits);
    const int64_t soundFrames = length.value * kFramesPerUnit;
    int64_t soundDone = 0;
    std::vector<float> left(kSoundBlock);
    std::vector<float> right(kSoundBlock);
    const auto encodeSound = [&](int64_t upTo) {
        upTo = std::min(upTo, soundFrames);
        while (sound && soundDone < upTo) {
            const int n = int(std::min<int64_t>(kSoundBlock, upTo - soundDone));
            std::fill_n(left.begin(), n, 0.0f);
            std::fill_n(right.begin(), n, 0.0f);
            mix.mix(soundDone, n, left.data(), right.data());
            const float* planes[2] = {left.data(), right.data()};
            sound->write(planes, n);
            soundDone += n;
        }
    };

    // A few pictures ahead on each track: enough to even out the decoder's
    // pace, few enough to keep the memory bounded.
    constexpr size_t kAhead = 2;
    const auto readerOf = [&](TrackFrames* frames, const CompositionTrack* track) -> std::unique_ptr<FramesAhead> {
        if (!frames)
            return nullptr;
        return std::make_unique<FramesAhead>(
            *frames, count,
            [&underCard, track](int64_t k) -> std::optional<MediaTime> {
                const MediaTime t{k * kFrameUnits};
                return underCard(t) ? std::nullopt : sourceTimeAt(*track, t);
            },
            job.stop, kAhead);
    };

    const int workers = std::max(1, job.workers);
    std::vector<std::unique_ptr<PictureConverter>> converters(static_cast<size_t>(workers));
    std::vector<QImage> canvases(static_cast<size_t>(workers));
    const FrameCompositor compositor;
    // Two pictures beyond the workers' keep them busy; each one more holds
    // a frame of each track.
    OrderedPool<EncoderPicture> pool(workers, workers + 2);
    int64_t encoded = 0;
    const auto encodeNext = [&] {
        const EncoderPicture picture = pool.take();
        AVFrame* frame = const_cast<AVFrame*>(picture.get());
        frame->pts = encoded;
        MediaError::check(avcodec_send_frame(video.get(), frame), "Can’t encode the movie");
        drain(*video, file, packet.get());
        ++encoded;
        encodeSound((encoded * kFrameUnits) * kFramesPerUnit);
        if (job.fraction)
            job.fraction->store(double(encoded) / double(count));
    };
    // Last, so their threads end first: they read everything above.
    const std::unique_ptr<FramesAhead> screenAhead = readerOf(screen.get(), screenTrack);
    const std::unique_ptr<FramesAhead> cameraAhead = readerOf(camera.get(), cameraTrack);

    for (int64_t k = 0; k < count; ++k) {
        if (stopped())
            throw EditCancelled();
        const MediaTime t{k * kFrameUnits};
        std::shared_ptr<const QImage> screenFrame = screenAhead ? screenAhead->take() : nullptr;
        std::shared_ptr<const QImage> cameraFrame = cameraAhead ? cameraAhead->take() : nullptr;
        if (pool.full())
            encodeNext();
        pool.submit([&, t, screenFrame, cameraFrame](int worker) mutable -> EncoderPicture {
            CompositionRequest request;
            request.instruction = &instruction;
            request.time = t;
            request.sourceFrame = [&](int track) -> const QImage* {
                if (track == instruction.track())
                    return screenFrame.get();
                return instruction.camera() && track == *instruction.camera() ? cameraFrame.get() : nullptr;
            };
            QImage& canvas = canvases[size_t(worker)];
            request.newPixelBuffer = [&] {
                if (canvas.isNull())
                    canvas = QImage(job.size, QImage::Format_ARGB32_Premultiplied);
                return std::exchange(canvas, QImage());
            };
            compositor.startRequest(request);
            // Drawn: the tracks' pictures go back before the conversion.
            screenFrame.reset();
            cameraFrame.reset();
            if (request.error)
                std::rethrow_exception(request.error);
            canvas = std::move(*request.picture);
            auto& converter = converters[size_t(worker)];
            if (!converter)
                converter = std::make_unique<PictureConverter>(job.size, *video, AV_PIX_FMT_BGRA);
            return converter->convert(canvas.constBits(), int(canvas.bytesPerLine()));
        });
    }
    while (!pool.idle()) {
        if (stopped())
            throw EditCancelled();
        encodeNext();
    }
    MediaError::check(avcodec_send_frame(video.get(), nullptr), "Can’t encode the movie");
    drain(*video, file, packet.get());
    encodeSound(soundFrames);
    file.finish();
}

} // namespace molvik
