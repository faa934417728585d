/*
 * Makes sound and movie files for tests and measures what is in them. Sounds pass through
 * libsndfile as interleaved floats, movies are built by the ffmpeg program, and movies are read
 * back through libavformat, either as undecoded packets or as decoded samples mixed to one
 * channel. A tone of known strength can go into a file and toneLevel can then tell how much of it
 * is left in the decoded samples. A file that cannot be opened gives an empty or false result, not
 * an exception.
 */
#include "capture/tests/MediaFiles.h"

#include "capture/CaptureProblem.h"

#include <QFile>
#include <QProcess>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <system_error>

namespace molvik::test {

bool writeSound(const QString& path, const std::vector<float>& samples, int rate, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // Samples are interleaved, so five samples in two channels are two whole frames and the odd
    // one is left out.
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    const bool whole = sf_writef_float(file, samples.data(), frames) == frames;
    // Closing comes first in the condition so that the file is closed even after a short write.
    return sf_close(file) == 0 && whole;
}

Sound readSound(const QString& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    Sound sound{info.samplerate, info.channels, std::vector<float>(size_t(info.frames * info.channels))};
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// Each tone becomes a sound stream of its own, in the order given; without tones the movie is
// silent. An existing file at the path is replaced.
bool makeMovie(const QString& path, double seconds, const std::vector<double>& tones, int soundRate)
{
    const QString length = QString::number(seconds);
    QStringList arguments{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=" + length};
    for (double frequency : tones)
        arguments << "-f" << "lavfi" << "-i"
                  << QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(frequency).arg(soundRate).arg(length);
    arguments << "-map" << "0:v";
    // Input 0 is the picture, so tones[0] is input 1.
    for (size_t i = 0; i < tones.size(); ++i)
        arguments << "-map" << QString::number(i + 1) + ":a";
    // lavfi's sine is at 1/8 of full scale; 0.5 is easier to reason about.
    if (!tones.empty())
        arguments << "-af" << "volume=4";
    // faststart puts the index ahead of the media data, the layout indexFirst looks for.
    arguments << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p" << "-c:a" << "aac"
              << "-b:a" << "192k" << "-movflags" << "+faststart" << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // The wait also fails when ffmpeg cannot be started at all.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

namespace {

// The caller closes the context it gets. A failed avformat_open_input frees its own, but one that
// opened and then gave no stream information has to be closed here.
AVFormatContext* open(const QString& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return nullptr;
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return nullptr;
    }
    return context;
}

} // namespace

// Counts all streams of the kind but collects packets only from the first. Any kind other than
// "video" means sound. Times stay in the stream's units: a pts of 500 with a timeBase of 0.001 is
// half a second.
Packets packetsOf(const QString& path, const char* kind)
{
    Packets result;
    AVFormatContext* context = open(path);
    if (!context)
        return result;
    const AVMediaType type = QByteArray(kind) == "video" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    int index = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == type) {
            ++result.streams;
            if (index < 0)
                index = int(i);
        }
    }
    if (index >= 0) {
        result.timeBase = av_q2d(context->streams[index]->time_base);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == index) {
                result.data.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
                result.pts.push_back(packet->pts);
            }
            // Packets of other streams hold buffers too, so each one read is released.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return result;
}

Decoded decodeSound(const QString& path)
{
    Decoded result;
    AVFormatContext* context = open(path);
    if (!context)
        return result;
    // The container counts in AV_TIME_BASE units, a million a second: 1500000 is 1.5 seconds.
    result.movieSeconds = context->duration == AV_NOPTS_VALUE ? 0 : double(context->duration) / AV_TIME_BASE;
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        AVStream* stream = context->streams[index];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, stream->codecpar);
        // The decoder needs the packets' time base to move a frame's timestamp when it drops
        // leading padding samples, and the start below is read from that timestamp.
        codec->pkt_timebase = stream->time_base;
        avcodec_open2(codec, decoder, nullptr);
        result.rate = codec->sample_rate;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool first = true;
        // Empties the decoder of the frames it has ready; one packet may give none or several.
        // Only the very first frame sets the start.
        const auto take = [&] {
            while (avcodec_receive_frame(codec, frame) == 0) {
                if (first) {
                    first = false;
                    const long long at = frame->best_effort_timestamp;
                    result.start = at == AV_NOPTS_VALUE ? 0 : double(at) * av_q2d(stream->time_base);
                }
                const int channels = frame->ch_layout.nb_channels;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    // Reads planar floats, one plane a channel, and averages them: 0.5 on the left
                    // and silence on the right give 0.25.
                    float sum = 0;
                    for (int c = 0; c < channels; ++c)
                        sum += reinterpret_cast<const float*>(frame->extended_data[c])[i];
                    result.samples.push_back(sum / float(channels));
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == index)
                avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            take();
        }
        // A null packet tells the decoder that the input is over; without it the last frames it
        // holds back would be lost.
        avcodec_send_packet(codec, nullptr);
        take();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
    avformat_close_input(&context);
    return result;
}

// Correlates the samples with a cosine and a sine of the frequency, so the tone's phase does not
// matter. For a sine of amplitude 0.5 over 48000 samples of whole cycles, im is 12000 and the
// result 2 * 12000 / 48000 = 0.5. The span is cut at the last sample, and an empty one gives 0;
// from must not be negative.
double toneLevel(const std::vector<float>& samples, int rate, double frequency, double from, double to)
{
    const auto begin = qsizetype(from * rate);
    const auto end = std::min(qsizetype(to * rate), qsizetype(samples.size()));
    if (end <= begin)
        return 0;
    double re = 0;
    double im = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / rate;
        re += samples[size_t(i)] * std::cos(phase);
        im += samples[size_t(i)] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(end - begin);
}

bool indexFirst(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first mebibyte is searched. An index found there counts as first even when no media
    // data shows up in it.
    const QByteArray head = file.read(1 << 20);
    const qsizetype moov = head.indexOf("moov");
    const qsizetype mdat = head.indexOf("mdat");
    return moov >= 0 && (mdat < 0 || moov < mdat);
}

// One channel, starting at phase zero: half a second at 48000 is 24000 samples.
std::vector<float> tone(double frequency, double amplitude, double seconds, int rate)
{
    std::vector<float> samples(size_t(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

// Gives an empty text when the step throws nothing. system_error is itself a std::exception, so it
// must be caught before it to be told by its number; what is not a std::exception or named here
// passes on to the caller.
QString errorText(const std::function<void()>& step)
{
    try {
        step();
    } catch (const CaptureProblem& problem) {
        return problem.message();
    } catch (const CaptureCancelled&) {
        return QStringLiteral("cancelled");
    } catch (const std::system_error& error) {
        return QStringLiteral("errno %1").arg(error.code().value());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace molvik::test
