/*
 * Gives libavformat an output that gathers in memory until flush writes it to the file. The
 * muxer's bytes pass through the AVIOContext's own buffer, then holdBack, then pending, so a
 * caller runs avio_flush before flush to get everything out.
 */
#include "capture/FragmentFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace molvik {

namespace {

int holdBack(void* opaque, uint8_t* data, int size)
{
    static_cast<FragmentFile*>(opaque)->pending.append(reinterpret_cast<const char*>(data), size);
    return size;
}

// Held bytes belong at the old position, so they are written before the file offset moves.
// Requests for the size are refused.
int64_t seekInFile(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<FragmentFile*>(opaque);
    if (whence == AVSEEK_SIZE || !file->flush())
        return -1;
    const off_t at = ::lseek(file->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

} // namespace

bool FragmentFile::create(const QString& path)
{
    fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0;
}

bool FragmentFile::flush()
{
    qsizetype done = 0;
    while (done < pending.size()) {
        const ssize_t n = ::write(fd, pending.constData() + done, size_t(pending.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // What is on disk is never written twice.
            const int error = errno;
            // If 60 of 100 bytes were written before the error, the last 40 stay pending.
            pending.remove(0, done);
            errno = error;
            return false;
        }
        done += n;
    }
    pending.clear();
    return true;
}

void FragmentFile::close()
{
    if (fd < 0)
        return;
    flush();
    ::close(fd);
    fd = -1;
}

AVIOContext* FragmentFile::openIo(FragmentFile& file)
{
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer)
        return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kBuffer, 1, &file, nullptr, holdBack, seekInFile);
    if (!io)
        av_free(buffer);
    return io;
}

void FragmentFile::freeIo(AVIOContext*& io)
{
    if (!io)
        return;
    // Freed through the context, because libavformat may have replaced the buffer that openIo
    // allocated.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

} // namespace molvik
