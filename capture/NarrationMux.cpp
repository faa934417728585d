#include "capture/NarrationMux.h"

#include "capture/AudioFile.h"
#include "capture/CaptureProblem.h"
#include "platform/media/Resampler.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace molvik::NarrationMux {
namespace {

constexpr AVRational kFrameBase{1, kRate};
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

void checkStop(const std::atomic_bool& stop)
{
    if (stop.load())
        throw CaptureCancelled();
}

long long toFrames(long long value, AVRational base)
{
    return av_rescale_q_rnd(value, base, kFrameBase, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// The libraries free through a pointer to the pointer; one deleter serves them all.
template <typename T, void (*Free)(T**)> struct Freed {
    void operator()(T* object) const { Free(&object); }
};
void closeOutput(AVFormatContext** context)
{
    if ((*context)->pb)
        avio_closep(&(*context)->pb);
    avformat_free_context(*context);
}
using Input = std::unique_ptr<AVFormatContext, Freed<AVFormatContext, avformat_close_input>>;
using Output = std::unique_ptr<AVFormatContext, Freed<AVFormatContext, closeOutput>>;
using Codec = std::unique_ptr<AVCodecContext, Freed<AVCodecContext, avcodec_free_context>>;
using Packet = std::unique_ptr<AVPacket, Freed<AVPacket, av_packet_free>>;
using Frame = std::unique_ptr<AVFrame, Freed<AVFrame, av_frame_free>>;
using Converter = std::unique_ptr<SwrContext, Freed<SwrContext, swr_free>>;

Input openInput(const QString& path)
{
    AVFormatContext* context = nullptr;
    const int opened = avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (opened < 0)
        mediaFailure("Couldn’t open the movie", opened);
    Input input(context);
    const int found = avformat_find_stream_info(context, nullptr);
    if (found < 0)
        mediaFailure("Couldn’t read the movie", found);
    return input;
}

std::vector<int> streamsOf(AVFormatContext* context, AVMediaType type)
{
    std::vector<int> streams;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            streams.push_back(int(i));
    }
    return streams;
}

Span spanOf(const AVStream* stream)
{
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
            m_file.seek(av_rescale(from, rate, kRate));
        } else {
            m_file.seek(from);
        }
        m_pending.resize(size_t(m_file.channels()));
    }

    int channels() const override { return m_file.channels(); }

    void read(long long count, std::vector<std::vector<float>>& out) override
    {
        const size_t channels = size_t(m_file.channels());
        while (qsizetype(m_pending[0].size()) < count && !m_ended) {
            std::vector<float> interleaved(size_t(kBlock) * channels);
            const long long got = m_file.read(interleaved.data(), kBlock);
            std::vector<std::vector<float>> planar(channels, std::vector<float>(size_t(got)));
            for (long long i = 0; i < got; ++i)
                for (size_t c = 0; c < channels; ++c)
                    planar[c][size_t(i)] = interleaved[size_t(i) * channels + c];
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

// A sound track of the movie, decoded and converted to kRate with at most two
// channels, read from a position on the movie's timeline.
class MovieSoundSource final : public Source {
public:
    MovieSoundSource(const QString& path, int stream, long long from)
        : m_input(openInput(path)), m_stream(stream), m_next(from)
    {
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
            m_input->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVStream* track = m_input->streams[stream];
        const AVCodec* decoder = avcodec_find_decoder(track->codecpar->codec_id);
        if (!decoder)
            problem(kNoAudioExport);
        m_codec.reset(avcodec_alloc_context3(decoder));
        if (!m_codec || avcodec_parameters_to_context(m_codec.get(), track->codecpar) < 0)
            problem(kNoAudioExport);
        m_codec->pkt_timebase = track->time_base;
        const int opened = avcodec_open2(m_codec.get(), decoder, nullptr);
        if (opened < 0)
            mediaFailure("Couldn’t decode the movie’s sound", opened);
        m_channels = std::clamp(m_codec->ch_layout.nb_channels, 1, 2);
        m_pending.resize(size_t(m_channels));
        m_packet.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
    }

    int channels() const override { return m_channels; }

    void read(long long count, std::vector<std::vector<float>>& out) override
    {
        while (qsizetype(m_pending[0].size()) < count && !m_ended)
            decodeMore();
        handOut(m_pending, count, out);
        m_next += count;
    }

private:
    void decodeMore()
    {
        const int got = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (got == 0) {
            accept();
            av_frame_unref(m_frame.get());
            return;
        }
        if (got == AVERROR_EOF) {
            m_ended = true;
            return;
        }
        if (got != AVERROR(EAGAIN))
            mediaFailure("Couldn’t decode the movie’s sound", got);
        if (m_drained) {
            m_ended = true;
            return;
        }
        for (;;) {
            const int read = av_read_frame(m_input.get(), m_packet.get());
            if (read == AVERROR_EOF) {
                m_drained = true;
                avcodec_send_packet(m_codec.get(), nullptr);
                return;
            }
            if (read < 0)
                mediaFailure("Couldn’t read the movie’s sound", read);
            const bool ours = m_packet->stream_index == m_stream;
            const int sent = ours ? avcodec_send_packet(m_codec.get(), m_packet.get()) : 0;
            av_packet_unref(m_packet.get());
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                mediaFailure("Couldn’t decode the movie’s sound", sent);
            if (ours)
                return;
        }
    }

    // A decoded frame: converted, placed on the timeline by the first one's
    // time and end to end after it, and cut to what lies from m_next on.
    void accept()
    {
        if (!m_swr) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, m_channels);
            SwrContext* swr = nullptr;
            const int made = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, kRate, &m_frame->ch_layout,
                                                 AVSampleFormat(m_frame->format), m_frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            m_swr.reset(swr);
            if (made < 0 || swr_init(swr) < 0)
                problem(kNoAudioExport);
            const long long when = m_frame->best_effort_timestamp;
            const AVRational base = m_input->streams[m_stream]->time_base;
            m_at = when == AV_NOPTS_VALUE ? 0 : toFrames(when, base);
            // What came before the wanted stretch starts, as silence.
            if (m_at > m_next) {
                for (auto& channel : m_pending)
                    channel.insert(channel.end(), size_t(m_at - m_next), 0.0f);
            }
        }
        const int room = swr_get_out_samples(m_swr.get(), m_frame->nb_samples);
        std::vector<std::vector<float>> converted(static_cast<size_t>(m_channels), std::vector<float>(size_t(std::max(room, 0))));
        std::vector<uint8_t*> targets;
        for (auto& channel : converted)
            targets.push_back(reinterpret_cast<uint8_t*>(channel.data()));
        const int made = swr_convert(m_swr.get(), targets.data(), room,
                                     const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        if (made < 0)
            mediaFailure("Couldn’t convert the movie’s sound", made);
        // Frames before m_next (in movie time) are not part of the stretch.
        const long long queued = qsizetype(m_pending[0].size());
        const long long drop = std::clamp<long long>(m_next + queued - m_at, 0, made);
        for (size_t c = 0; c < converted.size(); ++c)
            m_pending[c].insert(m_pending[c].end(), converted[c].begin() + drop, converted[c].begin() + made);
        m_at += made;
    }

    Input m_input;
    int m_stream;
    Codec m_codec;
    Packet m_packet;
    Frame m_frame;
    Converter m_swr;
    int m_channels = 1;
    std::vector<std::vector<float>> m_pending;
    // Movie time of the next frame read() hands out, and of the next frame
    // the converter makes.
    long long m_next;
    long long m_at = 0;
    bool m_drained = false;
    bool m_ended = false;
};

// --- Writing ---

Output openOutput(const QString& path)
{
    AVFormatContext* context = nullptr;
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
    const int opened = avio_open(&context->pb, name.constData(), AVIO_FLAG_WRITE);
    if (opened < 0)
        mediaFailure("Couldn’t create the narrated recording", opened);
}

void writePacket(AVFormatContext* context, AVPacket* packet)
{
    const int written = av_interleaved_write_frame(context, packet);
    if (written < 0)
        mediaFailure("Couldn’t write the narrated recording", written);
}

// The audio pass: every part at its place and volume, summed into AAC.
void renderMix(const QString& movie, const QString& voice, const Plan& plan, const std::vector<int>& soundStreams,
               const QString& path, const std::atomic_bool& stop)
{
    std::vector<std::unique_ptr<Source>> sources;
    int channels = 1;
    for (const Part& part : plan.parts) {
        if (part.track < 0)
            sources.push_back(std::make_unique<NarrationSource>(voice, part.from));
        else
            sources.push_back(std::make_unique<MovieSoundSource>(movie, soundStreams[size_t(part.track)], part.from));
        channels = std::max(channels, std::min(sources.back()->channels(), 2));
    }

    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    Output output = openOutput(path);
    if (!encoder || !output)
        problem(kNoAudioExport);
    Codec codec(avcodec_alloc_context3(encoder));
    if (!codec)
        problem(kNoAudioExport);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = kRate;
    av_channel_layout_default(&codec->ch_layout, channels);
    codec->bit_rate = channels == 1 ? 128000 : 192000;
    codec->time_base = kFrameBase;
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0)
        problem(kNoAudioExport);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        problem(kNoTrack);
    avcodec_parameters_from_context(stream->codecpar, codec.get());
    stream->time_base = kFrameBase;
    checkStop(stop);
    openFile(output.get(), path);
    const int header = avformat_write_header(output.get(), nullptr);
    if (header < 0)
        mediaFailure("Couldn’t write the narration audio", header);

    const int frameSize = codec->frame_size > 0 ? codec->frame_size : kBlock;
    Frame frame(av_frame_alloc());
    Packet packet(av_packet_alloc());
    const auto drain = [&] {
        for (;;) {
            const int got = avcodec_receive_packet(codec.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0)
                mediaFailure("Couldn’t encode the narration audio", got);
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            writePacket(output.get(), packet.get());
        }
    };

    const long long total = plan.length();
    std::vector<std::vector<float>> piece;
    for (long long at = 0; at < total; at += frameSize) {
        checkStop(stop);
        const int count = int(std::min<long long>(frameSize, total - at));
        av_frame_unref(frame.get());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kRate;
        frame->nb_samples = count;
        av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            problem(kNoAudioExport);
        for (int c = 0; c < channels; ++c)
            std::fill_n(reinterpret_cast<float*>(frame->extended_data[c]), count, 0.0f);
        for (size_t p = 0; p < plan.parts.size(); ++p) {
            const Part& part = plan.parts[p];
            const long long begin = std::max(at, part.start - plan.origin);
            const long long end = std::min(at + count, part.start - plan.origin + part.length);
            if (end <= begin)
                continue;
            piece.assign(size_t(sources[p]->channels()), {});
            sources[p]->read(end - begin, piece);
            for (int c = 0; c < channels; ++c) {
                const std::vector<float>& from = piece[size_t(std::min(c, int(piece.size()) - 1))];
                float* into = reinterpret_cast<float*>(frame->extended_data[c]) + (begin - at);
                for (long long i = 0; i < end - begin; ++i)
                    into[i] += part.volume * from[size_t(i)];
            }
        }
        frame->pts = at;
        const int sent = avcodec_send_frame(codec.get(), frame.get());
        if (sent < 0)
            mediaFailure("Couldn’t encode the narration audio", sent);
        drain();
    }
    avcodec_send_frame(codec.get(), nullptr);
    drain();
    const int trailer = av_write_trailer(output.get());
    if (trailer < 0)
        mediaFailure("Couldn’t write the narration audio", trailer);
}

// The movie pass: the movie's video packets as they are, the mix's packets
// laid at the origin, index first.
void writeMovie(const QString& movie, int videoStream, const QString& mixPath, long long origin, const QString& path,
                const std::atomic_bool& stop)
{
    Input pictures = openInput(movie);
    Input mix = openInput(mixPath);
    const std::vector<int> mixSound = streamsOf(mix.get(), AVMEDIA_TYPE_AUDIO);
    if (mixSound.empty())
        problem(kNoMix);
    checkStop(stop);
    Output output = openOutput(path);
    if (!output)
        problem(kNoMovieExport);

    const AVStream* videoIn = pictures->streams[videoStream];
    const AVStream* soundIn = mix->streams[mixSound.front()];
    AVStream* videoOut = avformat_new_stream(output.get(), nullptr);
    AVStream* soundOut = avformat_new_stream(output.get(), nullptr);
    if (!videoOut || !soundOut || avcodec_parameters_copy(videoOut->codecpar, videoIn->codecpar) < 0 ||
        avcodec_parameters_copy(soundOut->codecpar, soundIn->codecpar) < 0)
        problem(kNoTrack);
    videoOut->codecpar->codec_tag = 0;
    soundOut->codecpar->codec_tag = 0;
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
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (header < 0)
        mediaFailure("Couldn’t write the narrated recording", header);

    const long long shift = av_rescale_q(origin, kFrameBase, soundIn->time_base);
    Packet video(av_packet_alloc());
    Packet sound(av_packet_alloc());
    bool videoDone = false;
    bool soundDone = false;
    bool haveVideo = false;
    bool haveSound = false;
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
    const auto when = [](const AVPacket* packet, AVRational base) {
        const long long t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        return av_rescale_q(t == AV_NOPTS_VALUE ? 0 : t, base, AVRational{1, 1000000});
    };
    for (;;) {
        checkStop(stop);
        if (!haveVideo && !videoDone)
            haveVideo = next(pictures.get(), videoStream, video.get(), videoDone);
        if (!haveSound && !soundDone)
            haveSound = next(mix.get(), mixSound.front(), sound.get(), soundDone);
        if (!haveVideo && !haveSound)
            break;
        const bool pickVideo = haveVideo && (!haveSound || when(video.get(), videoIn->time_base) <=
                                                               when(sound.get(), soundIn->time_base) +
                                                                   av_rescale_q(shift, soundIn->time_base, {1, 1000000}));
        if (pickVideo) {
            video->stream_index = videoOut->index;
            video->pos = -1;
            av_packet_rescale_ts(video.get(), videoIn->time_base, videoOut->time_base);
            writePacket(output.get(), video.get());
            haveVideo = false;
        } else {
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
    if (!movie || *movie <= 0 || timeline.video <= 0 || !timeline.narrationKnown ||
        !(offset < double(*movie) / kRate) || !(double(timeline.narration.length) / kRate > -offset))
        problem(kNoOverlap);

    const long long t = std::llround(offset * kRate);
    const long long insert = std::max(t, 0LL);
    const long long skip = std::max(-t, 0LL);
    const long long length = std::min(timeline.narration.length - skip, *movie - insert);
    if (length <= 0)
        problem(kTooShort);

    Plan plan;
    plan.parts.push_back({-1, timeline.narration.start + skip, length, insert, 1.0f});
    for (size_t i = 0; i < timeline.movieSound.size(); ++i) {
        const Span& sound = timeline.movieSound[i];
        const long long begin = std::max(sound.start, 0LL);
        const long long end = std::min(sound.start + sound.length, *movie);
        if (end > begin)
            plan.parts.push_back({int(i), begin, end - begin, begin, 1.0f});
    }
    plan.origin = plan.parts.front().start;
    for (const Part& part : plan.parts)
        plan.origin = std::min(plan.origin, part.start);
    const size_t n = plan.parts.size();
    if (n > 1) {
        for (Part& part : plan.parts)
            part.volume = part.track < 0 ? kNarrationVolume : kMovieVolume / float(n - 1);
    }
    return plan;
}

void merge(const QString& movie, const QString& voice, double offset, const QString& output,
           const std::atomic_bool& stop)
{
    checkStop(stop);
    const auto local = [](const QString& path) { return path.startsWith(QLatin1Char('/')); };
    if (!local(movie) || !local(voice) || !local(output) || !std::isfinite(offset))
        problem(kInvalid);
    struct stat existing;
    if (::lstat(QFile::encodeName(output).constData(), &existing) == 0)
        throw std::system_error(EEXIST, std::generic_category(), "A file with that name already exists");

    Input pictures = openInput(movie);
    const std::vector<int> videoStreams = streamsOf(pictures.get(), AVMEDIA_TYPE_VIDEO);
    const std::vector<int> soundStreams = streamsOf(pictures.get(), AVMEDIA_TYPE_AUDIO);
    std::optional<AudioFile> narration;
    narration.emplace(AudioFile::openRead(voice));
    if (videoStreams.empty() || narration->channels() < 1)
        problem(kMissingTrack);

    Timeline timeline;
    if (pictures->duration != AV_NOPTS_VALUE && pictures->duration >= 0)
        timeline.movie = toFrames(pictures->duration, AVRational{1, AV_TIME_BASE});
    timeline.video = spanOf(pictures->streams[videoStreams.front()]).length;
    timeline.narration = {0, av_rescale(narration->frames(), kRate, std::max(narration->sampleRate(), 1))};
    timeline.narrationKnown = narration->sampleRate() > 0;
    for (const int stream : soundStreams)
        timeline.movieSound.push_back(spanOf(pictures->streams[stream]));
    narration.reset();
    const Plan placed = plan(timeline, offset);

    const QFileInfo target(output);
    const QString folder = target.absolutePath() + QStringLiteral("/.narration-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t make the narration folder");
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
    if (renameNoReplace(QFile::encodeName(moviePath).constData(), QFile::encodeName(output).constData()) != 0)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "Couldn’t move the narrated recording");
}

} // namespace molvik::NarrationMux
