/*
 * Wraps a libsndfile handle as an owner that can be moved but not copied. openRead takes the
 * format from the file, while create fixes it as float CAF and hands the library a descriptor it
 * opened itself. A null handle marks an object that was closed or moved from: read and write then
 * throw, and closing does nothing. Failures of an open handle go through fail, which adds the
 * library's own reason. The destructor also closes, but cannot report an error, so a writer that
 * needs to know calls close.
 */
#include "capture/AudioFile.h"
#include "platform/lazy/LazyLibrary.h"

#include <QFile>

#include <sndfile.h>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace molvik {

AudioFile::AudioFile(SNDFILE* file, int rate, int channels, long long frames, bool writing)
    : m_file(file), m_rate(rate), m_channels(channels), m_frames(frames), m_writing(writing)
{
}

// The source is left with a null handle, so just one of the two objects closes the file.
AudioFile::AudioFile(AudioFile&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)), m_rate(other.m_rate), m_channels(other.m_channels),
      m_frames(other.m_frames), m_writing(other.m_writing)
{
}

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept
{
    // Without this check, moving an object onto itself would close its own handle and then keep
    // it.
    if (this != &other) {
        if (m_file)
            sf_close(m_file);
        m_file = std::exchange(other.m_file, nullptr);
        m_rate = other.m_rate;
        m_channels = other.m_channels;
        m_frames = other.m_frames;
        m_writing = other.m_writing;
    }
    return *this;
}

AudioFile::~AudioFile()
{
    if (m_file)
        sf_close(m_file);
}

AudioFile AudioFile::openRead(const QString& path)
{
    const lazy::Use use;
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        throw MediaError(std::string("Couldn’t open the sound file: ") + sf_strerror(nullptr));
    return AudioFile(file, info.samplerate, info.channels, info.frames, false);
}

AudioFile AudioFile::create(const QString& path, int sampleRate, int channels)
{
    const lazy::Use use;
    // O_EXCL makes the check for an existing file and the creation one step, so a file that
    // appears in between is not overwritten.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Couldn’t create the sound file");
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        const std::string reason = sf_strerror(nullptr);
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        throw MediaError("Couldn’t write the sound file: " + reason);
    }
    // The header follows every write, so a process killed while writing
    // leaves a file that reads up to its last write.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return AudioFile(file, sampleRate, channels, 0, true);
}

void AudioFile::fail(const char* what) const
{
    throw MediaError(std::string(what) + ": " + sf_strerror(m_file));
}

// Counts are frames, not samples: 480 frames of stereo fill 960 floats.
long long AudioFile::read(float* interleaved, long long count)
{
    if (!m_file)
        throw MediaError("The sound file is closed.");
    const sf_count_t got = sf_readf_float(m_file, interleaved, count);
    // A short count alone is the end of the file; it is a failure only when the library also
    // reports an error.
    if (got < count && sf_error(m_file) != SF_ERR_NO_ERROR)
        fail("Couldn’t read the sound file");
    return got;
}

void AudioFile::seek(long long frame)
{
    if (!m_file || sf_seek(m_file, frame, SEEK_SET) < 0)
        fail("Couldn’t read the sound file");
}

void AudioFile::write(const float* interleaved, long long count)
{
    if (!m_file)
        throw MediaError("The sound file is closed.");
    if (sf_writef_float(m_file, interleaved, count) != count)
        fail("Couldn’t write the sound file");
    m_frames += count;
}

void AudioFile::close()
{
    if (!m_file)
        return;
    // The handle is given up first, so even when this throws the object is closed, and neither a
    // second call nor the destructor closes it again.
    SNDFILE* file = std::exchange(m_file, nullptr);
    if (m_writing)
        sf_write_sync(file);
    if (sf_close(file) != 0)
        throw MediaError("Couldn’t finish the sound file.");
}

} // namespace molvik
