#pragma once

#include "platform/Clock.h"

#include <QString>

#include <memory>
#include <vector>

namespace molvik {

// The file of a meeting recording while it is written: AAC tracks in a
// fragmented MPEG-4 audio file (m4a) or QuickTime movie (mov), cut into
// fragments of about a second that are each whole on disk once cut, so a
// recorder that dies leaves a file that plays to its last fragment.
// Finishing copies it into an ordinary file with its index first, in its
// own place. Each track's sound is laid end to end from the recording's
// origin: gaps become silence, overlaps are dropped. One thread only.
class MeetingAudioFile {
public:
    enum class Kind { m4a, mov };
    struct Track {
        int rate = 48000;
        int channels = 1;
        long long bitRate = 96000;
    };

    // Creates path, which must not exist (std::system_error with errno
    // otherwise); a media library's failure throws MediaError.
    MeetingAudioFile(const QString& path, Kind kind, const std::vector<Track>& tracks,
                     Duration fragment = std::chrono::seconds(1));
    // Leaves what is on disk as it is (whole fragments).
    ~MeetingAudioFile();
    MeetingAudioFile(const MeetingAudioFile&) = delete;
    MeetingAudioFile& operator=(const MeetingAudioFile&) = delete;

    static const char* muxer(Kind kind);

    // Where the recording's first sound lies; only the first call counts.
    void start(Duration origin);
    // Interleaved sound of a track at `rate` (converted to the track's),
    // whose first frame belongs at `at`; after start(). Throws MediaError,
    // or std::system_error when the file cannot be written.
    void add(int track, Duration at, const float* samples, long long frames, int rate);
    // Whether sound of the track is in the file.
    bool written(int track) const;
    // Ends every track, writes the last fragment, syncs and closes the
    // file, then puts an index-first copy in its place (the fragmented file
    // stays when the copy fails: it plays as it is). Throws when the file
    // cannot be finished.
    void finish();
    // Closes the file and removes it.
    void abandon();

    const QString& path() const { return m_path; }

private:
    struct Media;
    struct Lane;
    void putOnDisk();

    QString m_path;
    Kind m_kind;
    std::unique_ptr<Media> m_media;
};

} // namespace molvik
