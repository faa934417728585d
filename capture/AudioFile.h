#pragma once

#include "platform/lazy/LazyLibrary.h"
#include "platform/media/MediaError.h"

#include <QString>

#include <stdexcept>

struct sf_private_tag;

namespace molvik {

// A sound file of 32-bit float samples, read or written frame by frame with
// the channels interleaved. Move-only; closes itself.
class AudioFile {
public:
    // Opens any sound file the library reads; throws MediaError.
    static AudioFile openRead(const QString& path);
    // Creates a new CAF file (0600), never replacing one: a file already there
    // throws std::system_error(EEXIST); any other failure MediaError. What
    // was written reads back even when the file was never closed.
    static AudioFile create(const QString& path, int sampleRate, int channels);

    AudioFile(AudioFile&& other) noexcept;
    AudioFile& operator=(AudioFile&& other) noexcept;
    ~AudioFile();

    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }
    // Frames in a file opened for reading; frames written so far otherwise.
    long long frames() const { return m_frames; }

    // Reads up to count frames; fewer only at the end. Throws MediaError.
    long long read(float* interleaved, long long count);
    // Moves the read position to a frame. Throws MediaError.
    void seek(long long frame);
    // Throws MediaError unless every frame is written.
    void write(const float* interleaved, long long count);
    // Throws MediaError when the file cannot be finished.
    void close();

private:
    AudioFile(sf_private_tag* file, int rate, int channels, long long frames, bool writing);
    void fail(const char* what) const;

    lazy::Use m_lazy;
    sf_private_tag* m_file = nullptr;
    int m_rate = 0;
    int m_channels = 0;
    long long m_frames = 0;
    bool m_writing = false;
};

} // namespace molvik
