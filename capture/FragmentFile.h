#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" {
struct AVIOContext;
}

namespace molvik {

// A fragmented movie as the muxer writes it: created exclusively (0600),
// and what one call of the muxer writes (the header, or a whole fragment:
// between fragments it keeps the media in memory) held back and written
// with one system call, so a process that dies leaves only whole fragments
// on disk.
struct FragmentFile {
    int fd = -1;
    QByteArray pending;

    // Creates path, which must not exist; false with errno set otherwise.
    bool create(const QString& path);
    // Writes what is held back; false with errno set when it fails.
    bool flush();
    // Writes what is held and closes the file.
    void close();

    // An output for the muxer over file (not owned); null without memory.
    // Free it with freeIo.
    static AVIOContext* openIo(FragmentFile& file);
    static void freeIo(AVIOContext*& io);
};

} // namespace molvik
