/*
 * Writes a recording's tracks through FFmpeg into a fragmented file. add() brings sound to the
 * track's rate and hands it to the lane's SoundTrack, whose callback splits it into channels for
 * the AAC encoder, which was created on the shared format context. start() must come before add(),
 * and finish() or abandon() ends the writing, after which add() does nothing. Each add() ends by
 * pushing buffered bytes to the file, and finish() levels the track lengths before the trailer is
 * written.
 */
#include "meetings/MeetingAudioFile.h"
#include "platform/lazy/LazyLibrary.h"

#include "capture/FragmentFile.h"
#include "capture/MovieWriter.h"
#include "capture/SoundTrack.h"
#include "platform/media/AacEncoder.h"
#include "platform/media/MediaError.h"
#include "platform/media/Resampler.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace molvik {

Q_LOGGING_CATEGORY(lcMeetingFile, "ai.quenvarlin.molvik.meeting.file", QtInfoMsg)

// One track on its way into the file.
struct MeetingAudioFile::Lane {
    Track track;
    std::unique_ptr<AacEncoder> encoder;
    // Its callback holds a raw pointer to this lane, so a lane must keep its address; the vector
    // therefore stores lanes by unique_ptr.
    std::optional<SoundTrack> placed;
    std::unique_ptr<Resampler> resampler;
    // The input rate the resampler was built for, not the track's.
    int resamplerRate = 0;
    bool written = false;
    // Scratch, kept between calls.
    std::vector<std::vector<float>> planar;
    std::vector<std::vector<float>> converted;
    std::vector<float> interleaved;
};

struct MeetingAudioFile::Media {
    // Declared first so that it is the last member destroyed, after the destructor body has made
    // its FFmpeg calls.
    const lazy::Use use;
    FragmentFile file;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    std::vector<std::unique_ptr<Lane>> lanes;
    std::optional<Duration> origin;
    bool closed = false;

    ~Media()
    {
        // Torn down against the order of construction: the encoders were made on the format
        // context, the context writes through io, and io was opened on the file.
        lanes.clear();
        if (format)
            avformat_free_context(format);
        FragmentFile::freeIo(io);
        file.close();
    }
};

// FFmpeg's short names; finish() passes the same one on, so the rewritten copy keeps the container
// type.
const char* MeetingAudioFile::muxer(Kind kind)
{
    return kind == Kind::m4a ? "ipod" : "mov";
}

MeetingAudioFile::MeetingAudioFile(const QString& path, Kind kind, const std::vector<Track>& tracks,
                                   Duration fragment)
    : m_path(path), m_kind(kind), m_media(std::make_unique<Media>())
{
    // Applies to FFmpeg in the whole process, not just to this file.
    av_log_set_level(AV_LOG_ERROR);
    Media& m = *m_media;
    // Kept outside the try block: abandon() removes the path, which here may be a file that
    // existed before.
    if (!m.file.create(path))
        throw std::system_error(errno, std::generic_category(), "Can’t create the recording");
    try {
        m.io = FragmentFile::openIo(m.file);
        if (!m.io)
            throw MediaError("Couldn’t prepare the recording.");
        MediaError::check(avformat_alloc_output_context2(&m.format, nullptr, muxer(kind), nullptr),
                          "Couldn’t prepare the recording");
        m.format->pb = m.io;
        // Marks pb as the caller's own, so FFmpeg leaves closing it to Media.
        m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // A track that goes quiet (nothing plays) holds the other back no
        // longer than this.
        m.format->max_interleave_delta = 1500000;
        for (const Track& t : tracks) {
            auto lane = std::make_unique<Lane>();
            lane->track = t;
            lane->encoder = std::make_unique<AacEncoder>(m.format, t.channels, t.rate, t.bitRate);
            lane->planar.resize(size_t(t.channels));
            Lane* raw = lane.get();
            // Null samples stand for silence of the given length.
            lane->placed.emplace(t.rate, t.channels, [raw](const float* samples, long long frames) {
                const int channels = raw->track.channels;
                // Silence goes in by the second.
                const long long step = samples ? frames : std::min<long long>(frames, raw->track.rate);
                // Writing silence in pieces keeps the scratch buffers to one second: 3.5 s at
                // 48000 Hz goes in as three writes of 48000 frames and one of 24000.
                for (long long done = 0; done < frames; done += step) {
                    const long long n = std::min(step, frames - done);
                    for (int c = 0; c < channels; ++c) {
                        std::vector<float>& line = raw->planar[size_t(c)];
                        line.resize(size_t(n));
                        for (long long i = 0; i < n; ++i)
                            line[size_t(i)] = samples ? samples[(done + i) * channels + c] : 0.0f;
                    }
                    // Collected only after every channel has been resized, as a resize can move
                    // its storage.
                    std::vector<const float*> pointers;
                    for (const auto& line : raw->planar)
                        pointers.push_back(line.data());
                    raw->encoder->write(pointers.data(), n);
                }
            });
            m.lanes.push_back(std::move(lane));
        }
        AVDictionary* options = nullptr;
        // An empty index first, then one fragment a second with its own.
        av_dict_set(&options, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set_int(&options, "frag_duration",
                        std::chrono::duration_cast<std::chrono::microseconds>(fragment).count(), 0);
        // FFmpeg leaves the options it did not use in the dictionary, so it is freed before the
        // check below can throw.
        const int written = avformat_write_header(m.format, &options);
        av_dict_free(&options);
        MediaError::check(written, "Couldn’t write the recording");
        putOnDisk();
    } catch (...) {
        abandon();
        throw;
    }
}

// Defined here because unique_ptr needs the complete Media type to delete it.
MeetingAudioFile::~MeetingAudioFile() = default;

void MeetingAudioFile::putOnDisk()
{
    // FFmpeg's own buffer has to be emptied first, or the file's flush would miss those bytes.
    avio_flush(m_media->io);
    if (!m_media->file.flush())
        throw std::system_error(errno, std::generic_category(), "Can’t write the recording");
}

void MeetingAudioFile::start(Duration origin)
{
    // Kept besides the lanes' own start because finish() measures the common end from it.
    if (!m_media->origin)
        m_media->origin = origin;
    for (auto& lane : m_media->lanes)
        lane->placed->start(origin);
}

void MeetingAudioFile::add(int track, Duration at, const float* samples, long long frames, int rate)
{
    if (track < 0 || size_t(track) >= m_media->lanes.size() || frames <= 0 || rate <= 0 || m_media->closed)
        return;
    Lane& lane = *m_media->lanes[size_t(track)];
    const int channels = lane.track.channels;
    if (rate == lane.track.rate) {
        lane.placed->add(at, samples, frames);
    } else {
        // Reused while the input rate stays the same, since the converter holds samples over from
        // one call to the next.
        if (!lane.resampler || lane.resamplerRate != rate) {
            lane.resampler = std::make_unique<Resampler>(rate, lane.track.rate, channels);
            lane.resamplerRate = rate;
        }
        std::vector<const float*> in;
        for (int c = 0; c < channels; ++c) {
            std::vector<float>& line = lane.planar[size_t(c)];
            line.resize(size_t(frames));
            for (long long i = 0; i < frames; ++i)
                line[size_t(i)] = samples[i * channels + c];
            in.push_back(line.data());
        }
        lane.converted.assign(size_t(channels), {});
        lane.resampler->convert(in.data(), int(frames), lane.converted);
        const auto made = (long long)(lane.converted[0].size());
        // The converter has taken the input but given nothing out yet; it is counted in delay() on
        // a later call.
        if (made == 0)
            return;
        // What comes out now ends where the input ended, less what the
        // converter still holds.
        const Duration end = at + fromSeconds(double(frames) / rate);
        // 4410 frames at 44100 Hz placed at 2.0 s end at 2.1 s. If 4780 frames come out at 48000
        // Hz and 20 are still held, the output begins 4800 / 48000 = 0.1 s before that end, at 2.0
        // s.
        const Duration first =
            end - fromSeconds(double(lane.resampler->delay() + made) / lane.track.rate);
        lane.interleaved.resize(size_t(made * channels));
        for (long long i = 0; i < made; ++i)
            for (int c = 0; c < channels; ++c)
                lane.interleaved[size_t(i * channels + c)] = lane.converted[size_t(c)][size_t(i)];
        lane.placed->add(first, lane.interleaved.data(), made);
    }
    // Stays true once set; it asks what the SoundTrack has placed, not whether add() was called.
    lane.written = lane.written || lane.placed->written() > 0;
    putOnDisk();
}

bool MeetingAudioFile::written(int track) const
{
    return track >= 0 && size_t(track) < m_media->lanes.size() && m_media->lanes[size_t(track)]->written;
}

void MeetingAudioFile::finish()
{
    Media& m = *m_media;
    if (m.closed)
        return;
    // Set before anything can throw, so a failed finish is not run a second time and later sound
    // is ignored.
    m.closed = true;
    // Every track ends with the longest, a silent one in silence, so the
    // file always holds all its tracks.
    if (m.origin) {
        // With an origin of 10 s and two 48000 Hz tracks holding 480000 and 240000 frames, the
        // ends are 20 s and 15 s; both are closed at 20 s, the second with 5 s of silence.
        Duration end = *m.origin;
        for (const auto& lane : m.lanes)
            end = std::max(end, *m.origin + fromSeconds(double(lane->placed->written()) / lane->track.rate));
        for (auto& lane : m.lanes) {
            lane->placed->end(end);
            lane->placed->fill();
        }
    }
    // Comes after the fill, which still feeds the encoders, and before the trailer, which closes
    // the container to further packets.
    for (auto& lane : m.lanes)
        lane->encoder->finish();
    MediaError::check(av_write_trailer(m.format), "Couldn’t finish the recording");
    putOnDisk();
    // EINVAL means the descriptor does not support syncing, which does not make the recording a
    // failure.
    if (::fsync(m.file.fd) != 0 && errno != EINVAL)
        throw std::system_error(errno, std::generic_category(), "Can’t write the recording");
    m.file.close();
    // The fragmented file is complete, synced and closed by now, so a failed rewrite is only
    // logged.
    try {
        rewriteIndexFirst(m_path, Tail::whole, muxer(m_kind));
    } catch (const std::exception& e) {
        qCWarning(lcMeetingFile) << "The recording stays fragmented:" << e.what();
    }
}

void MeetingAudioFile::abandon()
{
    m_media->closed = true;
    m_media->file.close();
    QFile::remove(m_path);
}

} // namespace molvik
