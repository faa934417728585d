/*
 * Encodes pictures and sound into a fragmented MP4, and copies such a movie into an ordinary one
 * with its index first. Pictures go from convert through addPicture to the H.264 encoder, and
 * sound from addSound through per-channel lists to the AAC encoder. Both meet in write, where
 * m_mux guards the one muxer and its file, so pictures and sound may come from two threads. finish
 * drains both encoders before the trailer. The free functions work on a movie by its path and need
 * no MovieWriter.
 */
#include "capture/MovieWriter.h"
#include "platform/lazy/LazyLibrary.h"

#include "capture/FragmentFile.h"

#include "platform/media/H264Encoder.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace molvik {

namespace {

// Only negative codes are errors; avformat_write_header, for one, may return a positive value on
// success.
void check(int code, const char* what)
{
    if (code < 0)
        throw MediaError::fromCode(what, code);
}

void syncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A time together with the unit it is counted in. The default is 0 in microseconds, which shifts
// nothing when rescaled.
struct Moment {
    int64_t at = 0;
    AVRational timeBase{1, AV_TIME_BASE};
};

// When the first picture of a movie shows (0 without one).
Moment firstPicture(const QByteArray& path)
{
    const lazy::Use use;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.constData(), nullptr, nullptr) < 0)
        return {};
    // Sound alone has no pictures to look for through the whole file.
    bool pictures = false;
    for (unsigned i = 0; i < in->nb_streams; ++i)
        pictures = pictures || in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (!pictures) {
        avformat_close_input(&in);
        return {};
    }
    // AV_NOPTS_VALUE means no picture found yet; the return turns it back into a plain 0.
    Moment first{AV_NOPTS_VALUE};
    AVPacket* packet = av_packet_alloc();
    // Reordering reaches a few pictures ahead at most.
    for (int pictures = 0; pictures < 16 && av_read_frame(in, packet) >= 0;) {
        const AVStream* stream = in->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->pts != AV_NOPTS_VALUE) {
            first.timeBase = stream->time_base;
            // Packets come in decoding order, so the smallest time is kept rather than the first:
            // 3, 1, 2 gives 1.
            first.at = first.at == AV_NOPTS_VALUE ? packet->pts : std::min(first.at, packet->pts);
            ++pictures;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&in);
    return first.at == AV_NOPTS_VALUE ? Moment{} : first;
}

} // namespace

struct MovieWriter::Codec {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    ~Codec()
    {
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Holds what the writer needs from the libraries. It is complete before the constructor's body
// runs, so a throw halfway through still cleans up here, and the frees accept the pointers that
// are still null.
struct MovieWriter::Media {
    const lazy::Use use;
    FragmentFile file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    Codec video;
    Codec sound;
    std::unique_ptr<PictureConverter> pictures;
    AVFrame* soundFrame = nullptr;
    // Sound waiting for a whole encoder frame, one list per channel.
    std::vector<std::vector<float>> pending;
    int64_t soundSamples = 0;
    bool headerWritten = false;
    bool finished = false;

    ~Media()
    {
        // A writer dropped without finish still gets its trailer, which writes out what the muxer
        // holds; pictures and sound still inside the encoders are lost. This needs the output and
        // the file, so it comes before they are freed.
        if (format && headerWritten && !finished)
            av_write_trailer(format);
        pictures.reset();
        av_frame_free(&soundFrame);
        if (format)
            avformat_free_context(format);
        // The format context does not free a custom output, so this is done apart from it, and
        // before close writes the last held bytes.
        FragmentFile::freeIo(io);
        file.close();
    }
};

MovieWriter::MovieWriter(const QString& path, const Settings& settings)
    : m_settings(settings), m_media(std::make_unique<Media>())
{
    // The libraries' own notes (encoder statistics) stay out of the log.
    av_log_set_level(AV_LOG_ERROR);
    Media& m = *m_media;
    if (!m.file.create(path))
        throw std::runtime_error(std::string("Can’t create the movie: ") + std::strerror(errno));
    m.io = FragmentFile::openIo(m.file);
    if (!m.io)
        throw std::runtime_error("Can’t prepare the movie.");
    check(avformat_alloc_output_context2(&m.format, nullptr, "mp4", nullptr), "Can’t prepare the movie");
    m.format->pb = m.io;
    m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Sound that stops arriving holds pictures back no longer than this.
    m.format->max_interleave_delta = 1500000;

    H264Settings h264;
    h264.size = settings.size;
    // One unit is one frame, so a frame number serves directly as a timestamp: at 30 frames a
    // second, frame 45 shows at 1.5 seconds.
    h264.timeBase = AVRational{1, settings.framesPerSecond};
    h264.framesPerSecond = settings.framesPerSecond;
    h264.preset = settings.preset;
    h264.quality = settings.quality;
    h264.threads = settings.threads;
    AVCodecContext* v = m.video.context = openH264(h264);
    // Added first, so pictures are stream 0 and sound, if there is any, is stream 1; the calls of
    // write rely on these numbers.
    AVStream* videoStream = avformat_new_stream(m.format, nullptr);
    check(avcodec_parameters_from_context(videoStream->codecpar, v), "Can’t prepare the movie");
    videoStream->time_base = v->time_base;
    videoStream->avg_frame_rate = v->framerate;
    m.video.packet = av_packet_alloc();

    m.pictures = std::make_unique<PictureConverter>(settings.source, *v);

    if (settings.sound) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            throw std::runtime_error("The AAC encoder is missing.");
        AVCodecContext* a = m.sound.context = avcodec_alloc_context3(aac);
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        a->sample_rate = settings.soundRate;
        av_channel_layout_default(&a->ch_layout, settings.soundChannels);
        a->bit_rate = 128000;
        a->time_base = AVRational{1, settings.soundRate};
        // MP4 keeps the encoder's setup in the index instead of in the packets. The flag has to be
        // set before the encoder is opened.
        a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(a, aac, nullptr), "Can’t start the AAC encoder");
        AVStream* soundStream = avformat_new_stream(m.format, nullptr);
        check(avcodec_parameters_from_context(soundStream->codecpar, a), "Can’t prepare the movie");
        soundStream->time_base = a->time_base;
        m.sound.packet = av_packet_alloc();
        m.soundFrame = av_frame_alloc();
        m.soundFrame->format = a->sample_fmt;
        // The frame length is known only once the encoder is open.
        m.soundFrame->nb_samples = a->frame_size;
        check(av_channel_layout_copy(&m.soundFrame->ch_layout, &a->ch_layout), "Can’t prepare the movie");
        m.soundFrame->sample_rate = a->sample_rate;
        check(av_frame_get_buffer(m.soundFrame, 0), "Can’t prepare the movie");
        m.pending.assign(size_t(settings.soundChannels), {});
    }

    AVDictionary* options = nullptr;
    // The index of what is known so far goes first, then one fragment a
    // second with its own index.
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
    // The muxer counts this in microseconds, so one second is 1000000.
    av_dict_set_int(&options, "frag_duration", std::chrono::duration_cast<std::chrono::microseconds>(settings.fragment).count(), 0);
    const int written = avformat_write_header(m.format, &options);
    // Freed before the check, which may throw.
    av_dict_free(&options);
    check(written, "Can’t write the movie");
    // From here on the destructor owes the file a trailer.
    m.headerWritten = true;
    putOnDisk();
}

MovieWriter::~MovieWriter() = default;

// Takes every packet the encoder has ready and hands it to the muxer. It ends when the encoder
// wants more input or, after a null frame, has nothing left. The encoder itself is used outside
// the lock, so each one must be fed from one thread at a time.
void MovieWriter::write(Codec& codec, int streamIndex)
{
    Media& m = *m_media;
    for (;;) {
        const int received = avcodec_receive_packet(codec.context, codec.packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        check(received, "Can’t encode the movie");
        AVStream* stream = m.format->streams[streamIndex];
        // One frame, in the encoder's units, so it has to be set before the rescaling.
        if (codec.packet->duration == 0 && streamIndex == 0)
            codec.packet->duration = 1;
        // The muxer may choose a finer unit when it writes the header. With a stream in 1/15360 of
        // a second, frame 2 at 30 frames a second becomes 1024.
        av_packet_rescale_ts(codec.packet, codec.context->time_base, stream->time_base);
        codec.packet->stream_index = streamIndex;
        std::lock_guard lock(m_mux);
        // The muxer takes over the packet's contents and leaves it blank, ready for the next
        // round.
        check(av_interleaved_write_frame(m.format, codec.packet), "Can’t write the movie");
        putOnDisk();
    }
}

// Empties the muxer's buffer into the held bytes first, then writes those; the other way round,
// the newest bytes would stay in memory. Callers hold m_mux, except the constructor, where no
// other thread has the writer yet.
void MovieWriter::putOnDisk()
{
    Media& m = *m_media;
    avio_flush(m.io);
    if (!m.file.flush())
        throw std::runtime_error(std::string("Can’t write the movie: ") + std::strerror(errno));
}

MovieWriter::Picture MovieWriter::convert(const uchar* pixels, int stride)
{
    return m_media->pictures->convert(pixels, stride);
}

void MovieWriter::addPicture(const Picture& picture, int64_t frame)
{
    Media& m = *m_media;
    // The encoder needs rising times, so a repeated or older number is dropped silently. Gaps are
    // fine: after 10, another 10 is ignored and 13 is taken.
    if (frame <= m_lastFrame)
        return;
    m_lastFrame = frame;
    // A frame of its own for this showing, sharing the picture's pixels.
    AVFrame* shown = av_frame_clone(picture.get());
    if (!shown)
        throw std::runtime_error("Can’t encode the movie.");
    shown->pts = frame;
    const int sent = avcodec_send_frame(m.video.context, shown);
    // The encoder keeps its own reference, so this one goes before the check can throw.
    av_frame_free(&shown);
    check(sent, "Can’t encode the movie");
    write(m.video, 0);
    ++m_pictures;
}

void MovieWriter::addPicture(const uchar* pixels, int stride, int64_t frame, bool changed)
{
    // The first call converts even an unchanged picture, as there is nothing to repeat yet.
    if (changed || !m_last)
        m_last = convert(pixels, stride);
    addPicture(m_last, frame);
}

void MovieWriter::addSound(const float* samples, int frames)
{
    Media& m = *m_media;
    // A movie set up without sound ignores the samples.
    if (!m.sound.context)
        return;
    const int channels = m_settings.soundChannels;
    for (int c = 0; c < channels; ++c) {
        std::vector<float>& line = m.pending[size_t(c)];
        line.reserve(line.size() + size_t(frames));
        // Splits interleaved samples by channel: with two channels, sample 3 of channel 1 is at
        // index 7.
        for (int i = 0; i < frames; ++i)
            line.push_back(samples[i * channels + c]);
    }
    encodeSound(false);
}

// Sends whole encoder frames and leaves the rest for the next call; with drain the rest goes out
// as one short, last frame. With a frame size of 1024, 2500 waiting samples make two frames and
// leave 452. The first channel's list decides for all, since addSound lengthens them equally.
void MovieWriter::encodeSound(bool drain)
{
    Media& m = *m_media;
    const int size = m.sound.context->frame_size;
    while (!m.pending.front().empty() && (drain || int(m.pending.front().size()) >= size)) {
        const int count = std::min<int>(size, int(m.pending.front().size()));
        // The encoder may still refer to the previous frame's samples; this gives the frame a
        // buffer of its own before they are overwritten.
        check(av_frame_make_writable(m.soundFrame), "Can’t encode the sound");
        m.soundFrame->nb_samples = count;
        for (size_t c = 0; c < m.pending.size(); ++c) {
            std::memcpy(m.soundFrame->data[c], m.pending[c].data(), size_t(count) * sizeof(float));
            m.pending[c].erase(m.pending[c].begin(), m.pending[c].begin() + count);
        }
        // Counted in samples, matching the encoder's time base, so the third frame of 1024 starts
        // at 2048.
        m.soundFrame->pts = m.soundSamples;
        m.soundSamples += count;
        check(avcodec_send_frame(m.sound.context, m.soundFrame), "Can’t encode the sound");
        write(m.sound, 1);
    }
}

// A null frame tells an encoder that its input is over, so no picture or sound may be added
// afterwards. A second call after success does nothing.
void MovieWriter::finish()
{
    Media& m = *m_media;
    if (m.finished)
        return;
    check(avcodec_send_frame(m.video.context, nullptr), "Can’t encode the movie");
    write(m.video, 0);
    if (m.sound.context) {
        // The remaining samples have to go in before the null frame ends the encoder's input.
        encodeSound(true);
        check(avcodec_send_frame(m.sound.context, nullptr), "Can’t encode the sound");
        write(m.sound, 1);
    }
    // Set before the trailer is tried, so the destructor does not write a second one if this
    // fails.
    m.finished = true;
    // Taken only now because write locks m_mux itself.
    std::lock_guard lock(m_mux);
    check(av_write_trailer(m.format), "Can’t write the movie");
    avio_flush(m.io);
    // EINVAL means that this kind of file cannot be synced, which does not count as a failure.
    if (!m.file.flush() || (::fsync(m.file.fd) != 0 && errno != EINVAL))
        throw std::runtime_error(std::string("Can’t write the movie: ") + std::strerror(errno));
}

// Copies the encoded packets without encoding them again. The destination must not exist, and when
// this throws, a partial file may remain for the caller to remove.
void writeIndexFirst(const QString& source, const QString& destination, Tail tail, const char* muxer)
{
    const lazy::Use use;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // Refers to the pointers themselves, so it frees whatever they hold on leaving, by return or
    // by exception.
    struct Cleanup {
        AVFormatContext*& in;
        AVFormatContext*& out;
        AVPacket*& packet;
        ~Cleanup()
        {
            av_packet_free(&packet);
            avformat_close_input(&in);
            if (out) {
                avio_closep(&out->pb);
                avformat_free_context(out);
            }
        }
    } cleanup{in, out, packet};

    // The encoder holds the first pictures back for reordering, and the
    // fragmented movie starts its pictures that much late; every stream moves
    // back by the same amount, so the first picture shows at 0 with the sound.
    const Moment shift = firstPicture(from);
    check(avformat_open_input(&in, from.constData(), nullptr, nullptr), "Can’t read the movie");
    // The streams' parameters are in the index already; reading the first
    // packets adds the sound's frame length.
    check(avformat_find_stream_info(in, nullptr), "Can’t read the movie");
    check(avformat_alloc_output_context2(&out, nullptr, muxer, to.constData()), "Can’t write the movie");
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        check(avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar), "Can’t write the movie");
        // Lets the output format pick its own tag for the codec.
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
        stream->avg_frame_rate = in->streams[i]->avg_frame_rate;
    }
    // Reserve the name first: the destination is never a file we did not make.
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(std::string("Can’t write the movie: ") + std::strerror(errno));
    ::close(fd);
    check(avio_open(&out->pb, to.constData(), AVIO_FLAG_WRITE), "Can’t write the movie");
    AVDictionary* options = nullptr;
    // The muxer moves the index to the front while writing the trailer, so the file has its final
    // layout only after that.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(out, &options);
    av_dict_free(&options);
    check(header, "Can’t write the movie");
    auto put = [&](AVPacket* p) {
        const int index = p->stream_index;
        av_packet_rescale_ts(p, in->streams[index]->time_base, out->streams[index]->time_base);
        // The packet's byte position in the source means nothing in the copy.
        p->pos = -1;
        check(av_interleaved_write_frame(out, p), "Can’t write the movie");
    };
    // A fragmented movie cannot say that a track starts later than 0, so its
    // first sound packet (the encoder's priming) was moved to 0 and stretched
    // up to the second; it goes back to one frame's length before the
    // second, or the copy would skip real sound along with the priming.
    std::vector<AVPacket*> held(in->nb_streams, nullptr);
    std::vector<bool> seen(in->nb_streams, false);
    struct Held {
        std::vector<AVPacket*>& packets;
        ~Held()
        {
            for (AVPacket*& p : packets)
                av_packet_free(&p);
        }
    } heldCleanup{held};
    for (;;) {
        const int read = av_read_frame(in, packet);
        if (read == AVERROR_EOF)
            break;
        // A movie cut short ends with its last whole picture or sound.
        if (tail == Tail::mayBeCut && (read < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT)))
            break;
        // An error gets this far only when the tail may not be cut; then it fails the whole copy.
        check(read, "Can’t read the movie");
        const auto index = size_t(packet->stream_index);
        const AVCodecParameters* parameters = in->streams[index]->codecpar;
        // The same shift in the stream's own units: 1024 in 1/15360 of a second is 3200 in
        // 1/48000.
        const int64_t by = av_rescale_q(shift.at, shift.timeBase, in->streams[index]->time_base);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= by;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= by;
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && !seen[index]) {
            seen[index] = true;
            // The first sound packet waits here, because its right time depends on the second one.
            held[index] = av_packet_clone(packet);
            av_packet_unref(packet);
            continue;
        }
        if (AVPacket* first = held[index]) {
            const int64_t frame = av_rescale_q(parameters->frame_size, AVRational{1, parameters->sample_rate},
                                               in->streams[index]->time_base);
            // For sound at 48000 with frames of 1024, a first packet at -3200 before a second at 0
            // moves to -1024. A gap of one frame or less stays as it is.
            if (frame > 0 && packet->dts != AV_NOPTS_VALUE && first->dts != AV_NOPTS_VALUE &&
                packet->dts - first->dts > frame) {
                first->dts = first->pts = packet->dts - frame;
                first->duration = frame;
            }
            put(first);
            av_packet_free(&held[index]);
        }
        put(packet);
    }
    // A sound track with a single packet never met a second one, so its packet is written here.
    for (AVPacket*& first : held)
        if (first)
            put(first);
    check(av_write_trailer(out), "Can’t write the movie");
    avio_closep(&out->pb);
    // Synced after closing and before rewriteIndexFirst renames it, so the movie's name does not
    // come to stand for data that was not yet asked onto the disk.
    syncFile(destination);
}

// Walks the top-level boxes by their headers, skipping the contents, until it meets a moof box,
// which marks a fragment. A file that cannot be opened or followed counts as not fragmented.
bool stillFragmented(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    qint64 at = 0;
    while (at + 8 <= size && file.seek(at)) {
        // Eight bytes are the usual header; the other eight are there for a box with a long size.
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        quint64 length = 0;
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | quint8(head[i]);
        if (head.mid(4, 4) == "moof")
            return true;
        // A size of 1 means that the real one follows the type as 64 bits.
        if (length == 1 && head.size() == 16) {
            length = 0;
            for (int i = 8; i < 16; ++i)
                length = (length << 8) | quint8(head[i]);
        }
        // No box is shorter than its header. This also ends the walk at size 0, which would
        // otherwise keep it in the same place for ever.
        if (length < 8)
            break;
        at += qint64(length);
    }
    return false;
}

void rewriteIndexFirst(const QString& movie, Tail tail, const char* muxer)
{
    // Beside itself, under a hidden name of its own, then in its place: the
    // name always holds a playable movie.
    const QFileInfo info(movie);
    const QString staged = info.absolutePath() + QStringLiteral("/.") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4");
    try {
        writeIndexFirst(movie, staged, tail, muxer);
        // Both names are in one folder, so the rename replaces the movie in a single step; a
        // failure before it leaves the original untouched.
        if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(movie).constData()) != 0)
            throw std::runtime_error("Can’t put the finished movie in place.");
    } catch (...) {
        QFile::remove(staged);
        throw;
    }
}

// Asks for a picture packet that can really be read. The track alone proves nothing, because the
// header announces it before any picture is written. Nothing is decoded, and reading stops at the
// first such packet.
bool movieHasPictures(const QString& path)
{
    const lazy::Use use;
    AVFormatContext* format = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0)
        return false;
    bool found = false;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (video >= 0 && !found && av_read_frame(format, packet) >= 0) {
            found = packet->stream_index == video;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return found;
}

} // namespace molvik
