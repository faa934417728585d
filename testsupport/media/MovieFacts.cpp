/*
 * Measures movie files for tests, with libavformat and libavcodec in this process and with the
 * ffmpeg command in another. readMovie takes stream facts and spans from the packets, decodes
 * sound only when asked, and has readBoxes walk the raw file for the order of its boxes. readMarks
 * decodes pictures and sound into the times of flashes and beeps, which flashOffsets then pairs
 * up. Each call opens and frees its own contexts, so calls share no state.
 */
#include "testsupport/media/MovieFacts.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace molvik::test {

namespace {

// The top-level boxes of an MP4 file, in order.
void readBoxes(const QString& path, MovieFacts& facts)
{
    // Each box starts with a 32-bit big-endian length, which counts the header too, and a
    // four-letter type. With an ftyp of 32 bytes, a moov of 1000 and then mdat, index becomes 32
    // and data 1032, so indexFirst is true.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    qint64 index = -1, data = -1;
    qint64 at = 0;
    const qint64 size = file.size();
    while (at + 8 <= size) {
        file.seek(at);
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        quint64 length = (quint64(quint8(head[0])) << 24) | (quint64(quint8(head[1])) << 16) |
                         (quint64(quint8(head[2])) << 8) | quint64(quint8(head[3]));
        const QByteArray type = head.mid(4, 4);
        // A length of 1 means the real one follows the type as 64 bits, as media data past 4 GB
        // needs.
        if (length == 1 && head.size() >= 16) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | quint8(head[i]);
        } else if (length == 0) {
            // A length of 0 means the box runs to the end of the file, so the walk ends after it.
            length = quint64(size - at);
        }
        if (type == "moov" && index < 0)
            index = at;
        if (type == "mdat" && data < 0)
            data = at;
        if (type == "moof")
            facts.fragmented = true;
        // A length shorter than the header itself is no box, and going on from it could stand
        // still.
        if (length < 8)
            break;
        at += qint64(length);
    }
    facts.indexFirst = index >= 0 && (data < 0 || index < data);
}

} // namespace

std::optional<MovieFacts> readMovie(const QString& path, bool measureSound)
{
    AVFormatContext* format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return std::nullopt;
    }
    MovieFacts facts;
    int videoIndex = -1;
    int soundIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        // Only the first video and the first sound stream count; packets of later ones match
        // neither index below and are passed over.
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
            videoIndex = int(i);
            facts.video = MovieFacts::Video{QString::fromLatin1(avcodec_get_name(p->codec_id)),
                                            QSize(p->width, p->height), 0, 0};
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && soundIndex < 0) {
            soundIndex = int(i);
            facts.sound = MovieFacts::Sound{QString::fromLatin1(avcodec_get_name(p->codec_id)), p->sample_rate,
                                            p->ch_layout.nb_channels, 0, 0};
        }
    }
    AVCodecContext* decoder = nullptr;
    if (measureSound && soundIndex >= 0) {
        const AVCodecParameters* p = format->streams[soundIndex]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(p->codec_id);
        decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoder, p);
        // If the decoder doesn't open, the pointer goes back to null: the packets are still timed,
        // but level stays 0.
        if (avcodec_open2(decoder, codec, nullptr) < 0)
            avcodec_free_context(&decoder);
    }
    double sumSquares = 0;
    long long samples = 0;
    int64_t videoStart = std::numeric_limits<int64_t>::max(), videoEnd = std::numeric_limits<int64_t>::min();
    int64_t soundStart = std::numeric_limits<int64_t>::max(), soundEnd = std::numeric_limits<int64_t>::min();
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // Packets come in decoding order, so with reordered pictures the pts can go back; hence
        // min and max for the bounds. A packet without a pts falls back on its dts.
        const int64_t pts = packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (packet->stream_index == videoIndex) {
            ++facts.video->frames;
            videoStart = std::min(videoStart, pts);
            // The last picture's duration belongs to the span: 60 pictures of 3000 ticks at
            // 1/90000 end at 177000 + 3000, which gives 2.0 s and so 30 a second.
            videoEnd = std::max(videoEnd, pts + std::max<int64_t>(packet->duration, 0));
        } else if (packet->stream_index == soundIndex) {
            soundStart = std::min(soundStart, pts);
            soundEnd = std::max(soundEnd, pts + std::max<int64_t>(packet->duration, 0));
            if (decoder && avcodec_send_packet(decoder, packet) >= 0) {
                while (avcodec_receive_frame(decoder, frame) >= 0) {
                    // Only planar float is summed, where each channel has its own data[c]; other
                    // formats add no samples.
                    if (frame->format != AV_SAMPLE_FMT_FLTP)
                        continue;
                    for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                        const auto* data = reinterpret_cast<const float*>(frame->data[c]);
                        for (int i = 0; i < frame->nb_samples; ++i)
                            sumSquares += double(data[i]) * data[i];
                        // Counted per channel, as the squares are, so level doesn't grow with the
                        // number of channels.
                        samples += frame->nb_samples;
                    }
                }
            }
        }
        av_packet_unref(packet);
    }
    if (facts.video && videoEnd > videoStart) {
        facts.video->seconds = double(videoEnd - videoStart) * av_q2d(format->streams[videoIndex]->time_base);
        facts.video->start = double(videoStart) * av_q2d(format->streams[videoIndex]->time_base);
    }
    if (facts.sound && soundEnd > soundStart) {
        facts.sound->seconds = double(soundEnd - soundStart) * av_q2d(format->streams[soundIndex]->time_base);
        facts.sound->start = double(soundStart) * av_q2d(format->streams[soundIndex]->time_base);
        facts.sound->level = samples > 0 ? std::sqrt(sumSquares / double(samples)) : 0;
    }
    // The container's own duration, in microseconds; an unknown one is negative and gives 0.
    facts.seconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    readBoxes(path, facts);
    return facts;
}

bool runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                             QStringLiteral("-y")} +
                     arguments);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString decodingErrors(const QString& path)
{
    QProcess ffmpeg;
    // The null output takes the decoded streams and writes nothing, and at this log level only
    // errors are printed.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"),
                                            QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(120000))
        return QStringLiteral("ffmpeg did not finish");
    const QString said = QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
    // A failing exit without a word must not look like the empty string that stands for no errors.
    if (ffmpeg.exitCode() != 0 && said.isEmpty())
        return QStringLiteral("ffmpeg failed");
    return said;
}

// A file that can't be opened gives empty marks, which look the same as those of a movie without
// flashes or sound.
Marks readMarks(const QString& path, double loud)
{
    Marks marks;
    AVFormatContext* format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return marks;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return marks;
    }
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_VIDEO && p->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* codec = avcodec_find_decoder(p->codec_id);
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], p);
        decoders[i]->pkt_timebase = format->streams[i]->time_base;
        if (avcodec_open2(decoders[i], codec, nullptr) < 0)
            avcodec_free_context(&decoders[i]);
    }
    bool white = true; // a movie that opens white has no flash at 0
    std::optional<double> lastPicture;
    // Samples since the last loud one, carried across frames. It starts at 0, so a movie that is
    // loud from its first sample gets no beep there.
    long long quiet = 0;
    double openingSquares = 0;
    long long openingSamples = 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Empties one decoder after each packet, since a decoder with frames waiting may refuse the
    // next. Pictures and sound are both timed in seconds, which makes flashes and beeps
    // comparable.
    auto take = [&](unsigned index) {
        AVCodecContext* decoder = decoders[index];
        const double timeBase = av_q2d(format->streams[index]->time_base);
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            const double at = double(frame->best_effort_timestamp) * timeBase;
            if (decoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                // The middle of the picture's brightness.
                const uint8_t* luma = frame->data[0];
                // Every fourth pixel of the middle half each way: a 64 by 64 picture gives 8 rows
                // of 8. One too small to give any counts as dark.
                long long sum = 0, count = 0;
                for (int y = frame->height / 4; y < frame->height * 3 / 4; y += 4)
                    for (int x = frame->width / 4; x < frame->width * 3 / 4; x += 4, ++count)
                        sum += luma[y * frame->linesize[0] + x];
                const bool now = count > 0 && sum / count > 200;
                // Only the change from dark counts, so a flash lasting several pictures is marked
                // once. A white picture at 1.0 after a dark one at 0.967 gives a span of 0.033.
                if (now && !white) {
                    marks.flashes.push_back(at);
                    marks.flashSpans.push_back(lastPicture ? at - *lastPicture : 0.0);
                }
                white = now;
                lastPicture = at;
            } else if (frame->format == AV_SAMPLE_FMT_FLTP) { 
                const int rate = frame->sample_rate;
                if (!marks.soundFrom)
                    marks.soundFrom = at;
                const auto* data = reinterpret_cast<const float*>(frame->data[0]);
                // Only the first channel is listened to. At 48000 a second a beep needs 9600 quiet
                // samples before it; its first loud sample resets quiet, so the wave's later peaks
                // add no marks. Sample 480 of a frame at 1.0 s marks 1.01.
                for (int i = 0; i < frame->nb_samples; ++i) {
                    const float level = std::fabs(data[i]);
                    if (at + double(i) / rate < 0.1) {
                        openingSquares += double(level) * level;
                        ++openingSamples;
                    }
                    if (level > loud && quiet >= rate / 5)
                        marks.beeps.push_back(at + double(i) / rate);
                    quiet = level > loud ? 0 : quiet + 1;
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const auto index = unsigned(packet->stream_index);
        if (decoders[index] && avcodec_send_packet(decoders[index], packet) >= 0)
            take(index);
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
        // A null packet tells the decoder that no more follow, which releases the frames it still
        // holds; marks near the end could be lost otherwise.
        if (decoders[i] && avcodec_send_packet(decoders[i], nullptr) >= 0)
            take(i);
        avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    marks.opening = openingSamples > 0 ? std::sqrt(openingSquares / double(openingSamples)) : 0;
    return marks;
}

std::vector<double> flashOffsets(const Marks& marks, double seconds, double margin, std::vector<double>* spans)
{
    std::vector<double> offsets;
    for (size_t i = 0; i < marks.flashes.size(); ++i) {
        const double flash = marks.flashes[i];
        if (flash < margin || flash > seconds - margin)
            continue;
        // Reached only by flashes inside the margin, so one span is added for each offset, in the
        // same order.
        if (spans)
            spans->push_back(marks.flashSpans[i]);
        // Infinity loses to any real distance and stays when there are no beeps. For a flash at
        // 2.0 with beeps at 1.9 and 2.04, -0.1 is replaced by 0.04.
        double nearest = std::numeric_limits<double>::infinity();
        for (const double beep : marks.beeps)
            if (std::fabs(beep - flash) < std::fabs(nearest))
                nearest = beep - flash;
        offsets.push_back(nearest);
    }
    return offsets;
}

} // namespace molvik::test
