/*
 * Lays a voice recording over a movie at an offset in seconds and writes a new MP4 holding the
 * movie's video, not encoded again, and one AAC track that mixes the voice with the movie's own
 * sound. merge measures both inputs into a Timeline, plan turns that into parts counted in frames
 * at kRate, renderMix sums the parts into a temporary sound file, and writeMovie joins that file
 * to the video packets. Part positions count from the movie's zero; the mix starts at plan.origin,
 * which renderMix subtracts and writeMovie adds back. Cancelling and failing both leave by
 * exception, and the temporary folder goes either way.
 */
#include "capture/NarrationMux.h"
#include "platform/lazy/LazyLibrary.h"

#include "capture/AudioFile.h"
#include "capture/CaptureProblem.h"
#include "platform/media/Resampler.h"
#include "platform/Files.h"
#include "platform/media/AacEncoder.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/MediaInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace molvik::NarrationMux {
namespace {

// One tick of this base is one sound frame at kRate, the unit of the whole plan.
constexpr AVRational kFrameBase{1, kRate};
// Decoded samples are summed and handed to the encoder without another conversion, so the three
// rates must agree.
static_assert(kRate == AudioDecoder::kRate && kRate == AacEncoder::kRate);
constexpr int kBlock = 1024;

[[noreturn]] void problem(const QString& message)
{
    throw CaptureProblem(message);
}

[[noreturn]] void mediaFailure(const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    throw MediaError(std::string(what) + ": " + text);
}

// Throwing lets a cancelled run unwind through the same destructors as a failed one, which close
// the files and remove the folder.
void checkStop(const std::atomic_bool& stop)
{
    if (stop.load())
        throw CaptureCancelled();
}

long long toFrames(long long value, AVRational base)
{
    // Rounds to the nearest frame; the PASS_MINMAX flag hands the extreme values through unscaled,
    // and AV_NOPTS_VALUE is one of them. With kRate at 48000, 10 ticks of 1/1000 become 480
    // frames.
    return av_rescale_q_rnd(value, base, kFrameBase, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// The libraries free through a pointer to the pointer; one deleter serves them all.
template <typename T, void (*Free)(T**)> struct Freed {
    // The free function clears only this local copy of the pointer; unique_ptr does not call the
    // deleter for null.
    void operator()(T* object) const { Free(&object); }
};
void closeOutput(AVFormatContext** context)
{
    // The file handle is closed first because freeing the context does not close it. pb is still
    // null when openFile was never reached or failed.
    if ((*context)->pb)
        avio_closep(&(*context)->pb);
    avformat_free_context(*context);
}
using Output = std::unique_ptr<AVFormatContext, Freed<AVFormatContext, closeOutput>>;
using Packet = std::unique_ptr<AVPacket, Freed<AVPacket, av_packet_free>>;

// A file that is no movie at all holds no screen recording either.
MediaInput openMovie(const QString& path)
{
    try {
        return MediaInput::open(path);
    } catch (const MediaError& error) {
        // This failure is told apart by its text alone, so MediaInput must throw exactly kNotMovie
        // for it; other errors go on unchanged.
        if (std::strcmp(error.what(), MediaInput::kNotMovie) == 0)
            problem(kMissingTrack);
        throw;
    }
}

Span spanOf(const AVStream* stream)
{
    // An unknown start or length counts as 0. plan then refuses a movie whose video has no length
    // and leaves out a sound track that has none.
    const long long start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const long long length = stream->duration == AV_NOPTS_VALUE ? 0 : stream->duration;
    return {toFrames(start, stream->time_base), toFrames(length, stream->time_base)};
}

// --- The pieces' samples, at kRate, planar ---

class Source {
public:
    virtual ~Source() = default;
    virtual int channels() const = 0;
    // Exactly count frames into out (one vector per channel, appended); zeros
    // once the track has no more.
    virtual void read(long long count, std::vector<std::vector<float>>& out) = 0;

protected:
    // Moves count frames from the front of pending to out, padding with zeros.
    static void handOut(std::vector<std::vector<float>>& pending, long long count,
                        std::vector<std::vector<float>>& out)
    {
        for (size_t c = 0; c < pending.size(); ++c) {
            auto& channel = pending[c];
            // When a request for 1024 frames finds 300 pending, 300 are copied and 724 zeros
            // follow, so out grows by exactly count on every channel.
            const long long have = std::min<long long>(count, qsizetype(channel.size()));
            out[c].insert(out[c].end(), channel.begin(), channel.begin() + have);
            out[c].insert(out[c].end(), size_t(count - have), 0.0f);
            channel.erase(channel.begin(), channel.begin() + have);
        }
    }
};

class NarrationSource final : public Source {
public:
    NarrationSource(const QString& path, long long from) : m_file(AudioFile::openRead(path))
    {
        const int rate = m_file.sampleRate();
        if (rate != kRate) {
            m_resampler = std::make_unique<Resampler>(rate, kRate, m_file.channels());
            // from counts frames at kRate while the file seeks in its own frames: with kRate at
            // 48000 and a 24000 Hz voice, 96000 becomes 48000.
            m_file.seek(av_rescale(from, rate, kRate));
        } else {
            m_file.seek(from);
        }
        // read looks at the first queue without a test, so the voice needs at least one channel;
        // merge checks that beforehand.
        m_pending.resize(size_t(m_file.channels()));
    }

    int channels() const override { return m_file.channels(); }

    void read(long long count, std::vector<std::vector<float>>& out) override
    {
        const size_t channels = size_t(m_file.channels());
        // Loops because the resampler may give back fewer frames than one block asks for. What is
        // read beyond count stays in m_pending for the next call.
        while (qsizetype(m_pending[0].size()) < count && !m_ended) {
            std::vector<float> interleaved(size_t(kBlock) * channels);
            const long long got = m_file.read(interleaved.data(), kBlock);
            std::vector<std::vector<float>> planar(channels, std::vector<float>(size_t(got)));
            for (long long i = 0; i < got; ++i)
                for (size_t c = 0; c < channels; ++c)
                    planar[c][size_t(i)] = interleaved[size_t(i) * channels + c];
            // A short block marks the end of the file. The loop then never runs again, so the
            // resampler is flushed just once, for the frames it still holds back.
            if (got < kBlock)
                m_ended = true;
            if (m_resampler) {
                std::vector<const float*> in;
                for (auto& channel : planar)
                    in.push_back(channel.data());
                m_resampler->convert(in.data(), int(got), m_pending);
                if (m_ended)
                    m_resampler->flush(m_pending);
            } else {
                for (size_t c = 0; c < channels; ++c)
                    m_pending[c].insert(m_pending[c].end(), planar[c].begin(), planar[c].end());
            }
        }
        handOut(m_pending, count, out);
    }

private:
    AudioFile m_file;
    std::unique_ptr<Resampler> m_resampler;
    std::vector<std::vector<float>> m_pending;
    bool m_ended = false;
};

// A sound track of the movie at kRate with at most two channels, read from
// a position on the movie's timeline.
class MovieSoundSource final : public Source {
public:
    // stream is the file's own stream number, which renderMix looks up from the part's track.
    MovieSoundSource(const QString& path, int stream, long long from) : m_decoder(path, stream, from, 2) {}

    int channels() const override { return m_decoder.channels(); }
    void read(long long count, std::vector<std::vector<float>>& out) override { m_decoder.read(count, out); }

private:
    AudioDecoder m_decoder;
};

// --- Writing ---

Output openOutput(const QString& path)
{
    AVFormatContext* context = nullptr;
    // Naming the muxer keeps the path's suffix from choosing it. Nothing is created on disk yet;
    // null lets each caller report its own problem.
    if (avformat_alloc_output_context2(&context, nullptr, "mp4", QFile::encodeName(path).constData()) < 0 ||
        !context)
        return nullptr;
    return Output(context);
}

// Made owner-only before the library opens it (it would take the umask's
// mode), so the narrated movie is as private as every other capture.
void openFile(AVFormatContext* context, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t create the narrated recording");
    ::close(fd);
    // Opening by name again keeps the mode, since the file now exists. The context holds the
    // handle until closeOutput closes it.
    const int opened = avio_open(&context->pb, name.constData(), AVIO_FLAG_WRITE);
    if (opened < 0)
        mediaFailure("Couldn’t create the narrated recording", opened);
}

void writePacket(AVFormatContext* context, AVPacket* packet)
{
    // The library takes over the packet's data and leaves the packet blank, even on failure, so
    // callers can fill it again without an unref.
    const int written = av_interleaved_write_frame(context, packet);
    if (written < 0)
        mediaFailure("Couldn’t write the narrated recording", written);
}

// The audio pass: every part at its place and volume, summed into AAC.
void renderMix(const QString& movie, const QString& voice, const Plan& plan, const std::vector<int>& soundStreams,
               const QString& path, const std::atomic_bool& stop)
{
    // sources[p] serves plan.parts[p], so both must keep the same order.
    std::vector<std::unique_ptr<Source>> sources;
    int channels = 1;
    for (const Part& part : plan.parts) {
        if (part.track < 0)
            sources.push_back(std::make_unique<NarrationSource>(voice, part.from));
        else
            sources.push_back(std::make_unique<MovieSoundSource>(movie, soundStreams[size_t(part.track)], part.from));
        // The mix is mono unless some part has two or more channels, and never wider than stereo.
        channels = std::max(channels, std::min(sources.back()->channels(), 2));
    }

    Output output = openOutput(path);
    if (!output)
        problem(kNoAudioExport);
    std::unique_ptr<AacEncoder> encoder;
    try {
        // Comes before the header, which describes the output's streams; nothing else in this
        // function adds one.
        encoder = std::make_unique<AacEncoder>(output.get(), channels);
    } catch (const MediaError&) {
        problem(kNoAudioExport);
    }
    checkStop(stop);
    openFile(output.get(), path);
    const int header = avformat_write_header(output.get(), nullptr);
    if (header < 0)
        mediaFailure("Couldn’t write the narration audio", header);

    const long long total = plan.length();
    std::vector<std::vector<float>> piece;
    std::vector<std::vector<float>> block(static_cast<size_t>(channels));
    std::vector<const float*> planes(static_cast<size_t>(channels));
    for (long long at = 0; at < total; at += kBlock) {
        checkStop(stop);
        // The last block may be short: a total of 2500 is mixed as 1024, 1024 and 452.
        const int count = int(std::min<long long>(kBlock, total - at));
        for (auto& channel : block)
            channel.assign(size_t(count), 0.0f);
        for (size_t p = 0; p < plan.parts.size(); ++p) {
            const Part& part = plan.parts[p];
            // begin and end are the part's overlap with this block, counted from the origin. A
            // part starting at 5000 with the origin at 4000 begins at 1000, so the first block
            // takes 24 frames of it and the next goes on from 1024.
            const long long begin = std::max(at, part.start - plan.origin);
            const long long end = std::min(at + count, part.start - plan.origin + part.length);
            if (end <= begin)
                continue;
            piece.assign(size_t(sources[p]->channels()), {});
            // Sources only read forward. The blocks rise without gaps, so each read continues
            // where the last one stopped; an extra or missed read would shift the rest of that
            // part.
            sources[p]->read(end - begin, piece);
            for (int c = 0; c < channels; ++c) {
                // A mono part is heard on both sides, as its last channel stands in for the
                // missing one. Channels of a voice file beyond the second are not used.
                const std::vector<float>& from = piece[size_t(std::min(c, int(piece.size()) - 1))];
                float* into = block[size_t(c)].data() + (begin - at);
                for (long long i = 0; i < end - begin; ++i)
                    into[i] += part.volume * from[size_t(i)];
            }
        }
        for (int c = 0; c < channels; ++c)
            planes[size_t(c)] = block[size_t(c)].data();
        encoder->write(planes.data(), count);
    }
    // Must come before the trailer, after which no packet can be written.
    encoder->finish();
    const int trailer = av_write_trailer(output.get());
    if (trailer < 0)
        mediaFailure("Couldn’t write the narration audio", trailer);
}

// The movie pass: the movie's video packets as they are, the mix's packets
// laid at the origin, index first.
void writeMovie(const QString& movie, int videoStream, const QString& mixPath, long long origin, const QString& path,
                const std::atomic_bool& stop)
{
    MediaInput pictures = MediaInput::open(movie);
    // The mix is complete on disk here, because renderMix closed it when its Output was destroyed.
    MediaInput mix = MediaInput::open(mixPath);
    const std::vector<int> mixSound = mix.streams(AVMEDIA_TYPE_AUDIO);
    if (mixSound.empty())
        problem(kNoMix);
    checkStop(stop);
    Output output = openOutput(path);
    if (!output)
        problem(kNoMovieExport);

    const AVStream* videoIn = pictures.stream(videoStream);
    const AVStream* soundIn = mix.stream(mixSound.front());
    AVStream* videoOut = avformat_new_stream(output.get(), nullptr);
    AVStream* soundOut = avformat_new_stream(output.get(), nullptr);
    if (!videoOut || !soundOut || avcodec_parameters_copy(videoOut->codecpar, videoIn->codecpar) < 0 ||
        avcodec_parameters_copy(soundOut->codecpar, soundIn->codecpar) < 0)
        problem(kNoTrack);
    // Zero lets the MP4 muxer choose its own tag; the one from the input's container may not be
    // valid here.
    videoOut->codecpar->codec_tag = 0;
    soundOut->codecpar->codec_tag = 0;
    // Only a wish: writing the header may change the output's time base, which is why each packet
    // is rescaled before it is written.
    videoOut->time_base = videoIn->time_base;
    soundOut->time_base = soundIn->time_base;
    // The picture keeps its turn.
    size_t matrixSize = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(videoIn, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
        if (uint8_t* copy = av_stream_new_side_data(videoOut, AV_PKT_DATA_DISPLAYMATRIX, matrixSize))
            std::copy_n(matrix, matrixSize, copy);
    }
    openFile(output.get(), path);
    AVDictionary* options = nullptr;
    // With this flag the index moves to the front while the trailer is written, so the file is not
    // finished before then.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(output.get(), &options);
    // The header call leaves unused options in the dictionary, so it is freed before a failure can
    // throw.
    av_dict_free(&options);
    if (header < 0)
        mediaFailure("Couldn’t write the narrated recording", header);

    // The mix file starts at its own zero, which stands for origin on the movie's timeline. The
    // shift is in the mix's time base, so it has to be added before the packet is rescaled.
    const long long shift = av_rescale_q(origin, kFrameBase, soundIn->time_base);
    Packet video(av_packet_alloc());
    Packet sound(av_packet_alloc());
    bool videoDone = false;
    bool soundDone = false;
    bool haveVideo = false;
    bool haveSound = false;
    // Fills packet with the next one of the wanted stream, dropping the others. False means the
    // end of the input, and done then keeps the loop below from reading again.
    const auto next = [](AVFormatContext* input, int stream, AVPacket* packet, bool& done) {
        for (;;) {
            const int read = av_read_frame(input, packet);
            if (read == AVERROR_EOF) {
                done = true;
                return false;
            }
            if (read < 0)
                mediaFailure("Couldn’t read the recording", read);
            if (packet->stream_index == stream)
                return true;
            av_packet_unref(packet);
        }
    };
    // Decode time in microseconds, a common unit for comparing the two inputs; it only decides the
    // order and does not change the packet.
    const auto when = [](const AVPacket* packet, AVRational base) {
        const long long t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        return av_rescale_q(t == AV_NOPTS_VALUE ? 0 : t, base, AVRational{1, 1000000});
    };
    for (;;) {
        checkStop(stop);
        if (!haveVideo && !videoDone)
            haveVideo = next(pictures.context(), videoStream, video.get(), videoDone);
        if (!haveSound && !soundDone)
            haveSound = next(mix.context(), mixSound.front(), sound.get(), soundDone);
        // Each side holds at most one waiting packet, so the loop ends once both inputs have run
        // out.
        if (!haveVideo && !haveSound)
            break;
        // The earlier packet goes first, video on a tie. Video at 40000 goes before sound at 0
        // when the shift is 50000. Feeding them nearly in order keeps the muxer from queueing much
        // of one stream.
        const bool pickVideo = haveVideo && (!haveSound || when(video.get(), videoIn->time_base) <=
                                                               when(sound.get(), soundIn->time_base) +
                                                                   av_rescale_q(shift, soundIn->time_base, {1, 1000000}));
        if (pickVideo) {
            video->stream_index = videoOut->index;
            // The byte position belongs to the input file and means nothing in the output.
            video->pos = -1;
            av_packet_rescale_ts(video.get(), videoIn->time_base, videoOut->time_base);
            writePacket(output.get(), video.get());
            haveVideo = false;
        } else {
            // An unset time stays unset; adding the shift would turn the marker into a number that
            // looks like a real time.
            if (sound->pts != AV_NOPTS_VALUE)
                sound->pts += shift;
            if (sound->dts != AV_NOPTS_VALUE)
                sound->dts += shift;
            sound->stream_index = soundOut->index;
            sound->pos = -1;
            av_packet_rescale_ts(sound.get(), soundIn->time_base, soundOut->time_base);
            writePacket(output.get(), sound.get());
            haveSound = false;
        }
    }
    const int trailer = av_write_trailer(output.get());
    if (trailer < 0)
        mediaFailure("Couldn’t write the narrated recording", trailer);
}

} // namespace

long long Plan::length() const
{
    // Starting from origin makes the length 0 for a plan without parts.
    long long end = origin;
    for (const Part& part : parts)
        end = std::max(end, part.start + part.length);
    return end - origin;
}

Plan plan(const Timeline& timeline, double offset)
{
    if (!std::isfinite(offset))
        problem(kInvalid);
    const std::optional<long long>& movie = timeline.movie;
    // The two must share some time: the offset lies before the movie's end, and the voice ends
    // after the movie's start. A voice of 5 seconds at offset -5 is refused, since 5 > 5 is false.
    if (!movie || *movie <= 0 || timeline.video <= 0 || !timeline.narrationKnown ||
        !(offset < double(*movie) / kRate) || !(double(timeline.narration.length) / kRate > -offset))
        problem(kNoOverlap);

    // A positive offset starts the voice later in the movie, a negative one cuts its beginning.
    // With a movie of 10 seconds and a voice of 5, offset 8 keeps the voice's first 2 seconds, and
    // offset -2 keeps its last 3 from the movie's start.
    const long long t = std::llround(offset * kRate);
    const long long insert = std::max(t, 0LL);
    const long long skip = std::max(-t, 0LL);
    const long long length = std::min(timeline.narration.length - skip, *movie - insert);
    // Rounding can still leave nothing, when the overlap is less than half a frame.
    if (length <= 0)
        problem(kTooShort);

    Plan plan;
    plan.parts.push_back({-1, timeline.narration.start + skip, length, insert, 1.0f});
    for (size_t i = 0; i < timeline.movieSound.size(); ++i) {
        const Span& sound = timeline.movieSound[i];
        // Sound outside the movie is cut off: a track from -100 with length 1000 gives a part from
        // 0 to 900. It is read from the same position it is placed at, as both count on the
        // movie's timeline.
        const long long begin = std::max(sound.start, 0LL);
        const long long end = std::min(sound.start + sound.length, *movie);
        if (end > begin)
            plan.parts.push_back({int(i), begin, end - begin, begin, 1.0f});
    }
    // The mix begins at its earliest part. A voice placed at 3000 gives origin 3000 when the movie
    // has no sound, but 0 when a movie track starts there.
    plan.origin = plan.parts.front().start;
    for (const Part& part : plan.parts)
        plan.origin = std::min(plan.origin, part.start);
    const size_t n = plan.parts.size();
    // A voice alone keeps full volume. Otherwise the movie's tracks share kMovieVolume evenly, two
    // of them getting half each; tracks that gave no part are not counted.
    if (n > 1) {
        for (Part& part : plan.parts)
            part.volume = part.track < 0 ? kNarrationVolume : kMovieVolume / float(n - 1);
    }
    return plan;
}

void merge(const QString& movie, const QString& voice, double offset, const QString& output,
           const std::atomic_bool& stop)
{
    const lazy::Use use;
    checkStop(stop);
    const auto local = [](const QString& path) { return path.startsWith(QLatin1Char('/')); };
    if (!local(movie) || !local(voice) || !local(output) || !std::isfinite(offset))
        problem(kInvalid);
    struct stat existing;
    // lstat also finds a link that points nowhere. This refuses early, before the long work; the
    // rename at the end decides again, as a file may appear meanwhile.
    if (::lstat(QFile::encodeName(output).constData(), &existing) == 0)
        throw std::system_error(EEXIST, std::generic_category(), "A file with that name already exists");

    MediaInput pictures = openMovie(movie);
    const std::vector<int> videoStreams = pictures.streams(AVMEDIA_TYPE_VIDEO);
    const std::vector<int> soundStreams = pictures.streams(AVMEDIA_TYPE_AUDIO);
    std::optional<AudioFile> narration;
    narration.emplace(AudioFile::openRead(voice));
    if (videoStreams.empty() || narration->channels() < 1)
        problem(kMissingTrack);

    Timeline timeline;
    const AVFormatContext* file = pictures.context();
    // An unknown duration leaves timeline.movie empty, which plan refuses.
    if (file->duration != AV_NOPTS_VALUE && file->duration >= 0)
        timeline.movie = toFrames(file->duration, AVRational{1, AV_TIME_BASE});
    timeline.video = spanOf(pictures.stream(videoStreams.front())).length;
    // The voice's length is converted to kRate. The lower bound of 1 avoids dividing by zero, and
    // narrationKnown makes plan refuse such a file.
    timeline.narration = {0, av_rescale(narration->frames(), kRate, std::max(narration->sampleRate(), 1))};
    timeline.narrationKnown = narration->sampleRate() > 0;
    // movieSound keeps the order of soundStreams, because a part's track is an index into both.
    for (const int stream : soundStreams)
        timeline.movieSound.push_back(spanOf(pictures.stream(stream)));
    narration.reset();
    const Plan placed = plan(timeline, offset);

    const QFileInfo target(output);
    // The folder lies beside the target so that the final rename stays on one file system.
    const QString folder = target.absolutePath() + QStringLiteral("/.narration-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t make the narration folder");
    // Set up only after mkdir succeeded, so a folder that was already there is never removed.
    struct Leftover {
        QString path;
        ~Leftover() { QDir(path).removeRecursively(); }
    } leftover{folder};

    const QString mixPath = folder + QStringLiteral("/mix.m4a");
    const QString moviePath = folder + QStringLiteral("/movie.mp4");
    checkStop(stop);
    renderMix(movie, voice, placed, soundStreams, mixPath, stop);
    checkStop(stop);
    writeMovie(movie, videoStreams.front(), mixPath, placed.origin, moviePath, stop);
    checkStop(stop);
    // Nothing appears under the output's name until the movie is complete, and an existing file is
    // not replaced. EIO stands in when errno is 0, which would read as success.
    if (renameNoReplace(QFile::encodeName(moviePath).constData(), QFile::encodeName(output).constData()) != 0)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "Couldn’t move the narrated recording");
}

} // namespace molvik::NarrationMux
