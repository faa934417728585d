/*
 * Decodes a recording's audio tracks into plain float samples and measures them, so that tests can
 * check what was recorded. readRecording demuxes the whole file and feeds each packet to its
 * stream's decoder; rms and toneAmplitude then work on a track's samples alone, turning seconds
 * into sample positions by the track's rate. The samples of a track are laid end to end, with no
 * regard to timestamps.
 */
#include "meetings/tests/MeetingTrackReader.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace molvik::test {

std::optional<Recording> readRecording(const QString& path)
{
    // A file cut short is counted in errors, not described.
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* in = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&in, name.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    Recording recording;
    if (avformat_find_stream_info(in, nullptr) < 0) {
        avformat_close_input(&in);
        return std::nullopt;
    }
    std::vector<AVCodecContext*> decoders(in->nb_streams, nullptr);
    // Tracks are numbered without the streams that are not audio, so a stream's index needs
    // mapping: with video in stream 0 and audio in stream 1, trackOf is {-1, 0}.
    std::vector<int> trackOf(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* p = in->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        RecordedTrack track;
        track.codec = QString::fromUtf8(avcodec_get_name(p->codec_id));
        track.rate = p->sample_rate;
        track.channels = p->ch_layout.nb_channels;
        trackOf[i] = int(recording.tracks.size());
        recording.tracks.push_back(track);
        const AVCodec* codec = avcodec_find_decoder(p->codec_id);
        AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (c && avcodec_parameters_to_context(c, p) >= 0 && avcodec_open2(c, codec, nullptr) >= 0)
            decoders[i] = c;
        else
            avcodec_free_context(&c);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&](unsigned stream) {
        while (avcodec_receive_frame(decoders[stream], frame) >= 0) {
            RecordedTrack& track = recording.tracks[size_t(trackOf[stream])];
            for (int s = 0; s < frame->nb_samples; ++s) {
                // Packed float interleaves the channels, so the first channel's samples lie
                // nb_channels apart; planar float gives it a plane of its own. Another format adds
                // zeros, which keeps the length alone.
                float v = 0;
                if (frame->format == AV_SAMPLE_FMT_FLTP)
                    v = reinterpret_cast<const float*>(frame->extended_data[0])[s];
                else if (frame->format == AV_SAMPLE_FMT_FLT)
                    v = reinterpret_cast<const float*>(frame->data[0])[s * frame->ch_layout.nb_channels];
                track.samples.push_back(v);
            }
        }
    };
    for (;;) {
        const int read = av_read_frame(in, packet);
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            ++recording.errors;
            break;
        }
        const auto stream = unsigned(packet->stream_index);
        if (stream < decoders.size() && decoders[stream]) {
            if (avcodec_send_packet(decoders[stream], packet) < 0)
                ++recording.errors;
            take(stream);
        }
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (!decoders[i])
            continue;
        // A null packet tells the decoder that the input has ended, and it then hands out the
        // frames it was holding back. Freed before this, it would lose the end of the track.
        avcodec_send_packet(decoders[i], nullptr);
        take(i);
        avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&in);
    return recording;
}

double rms(const RecordedTrack& track, double from, double to)
{
    const auto a = size_t(std::max(0.0, from * track.rate));
    // The end is clamped to the samples there are, so a span past the end or turned round measures
    // 0 and never divides by zero.
    const auto b = std::min(track.samples.size(), size_t(std::max(0.0, to * track.rate)));
    if (b <= a)
        return 0;
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(track.samples[i]) * track.samples[i];
    return std::sqrt(sum / double(b - a));
}

double toneAmplitude(const RecordedTrack& track, double frequency, double from, double to)
{
    const auto a = size_t(std::max(0.0, from * track.rate));
    const auto b = std::min(track.samples.size(), size_t(std::max(0.0, to * track.rate)));
    if (b <= a)
        return 0;
    // Measured in 100 ms blocks, the median taken: where a late buffer was
    // laid as silence, or one was dropped, the tone's phase jumps, which
    // would cancel it over a longer stretch. The tones here fit a block in
    // whole cycles, so one does not leak into the other's measure.
    const auto block = std::max<size_t>(1, size_t(track.rate / 10));
    std::vector<double> amplitudes;
    // A block is 4800 samples at 48000 Hz, and at least 1, or this loop would not advance at a
    // rate under 10.
    for (size_t start = a; start < b; start += block) {
        const size_t end = std::min(b, start + block);
        double re = 0, im = 0;
        for (size_t i = start; i < end; ++i) {
            const double phase = 2 * std::numbers::pi * frequency * double(i) / track.rate;
            re += track.samples[i] * std::cos(phase);
            im += track.samples[i] * std::sin(phase);
        }
        // The cosine and sine sums together give the strength whatever the tone's phase. A sine of
        // amplitude A sums to about A * n / 2 over n samples, so the factor 2 / n gives back A.
        amplitudes.push_back(2 * std::hypot(re, im) / double(end - start));
    }
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2, amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

} // namespace molvik::test
