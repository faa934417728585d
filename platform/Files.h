#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace molvik {

// Writes a file so that a reader sees either the old content or the new,
// never a part: a temporary file beside it (O_EXCL), fsync, rename, fsync of
// the folder. A write that stops before commit() leaves the old file whole.
// A symbolic link at the path is written through: its target is replaced,
// the link stays. Only a regular file (or none) is ever replaced.
class AtomicFile {
public:
    AtomicFile(QString path, QFileDevice::Permissions permissions);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    bool write(const QByteArray& bytes);
    bool commit();
    // Removes the temporary file; the target is untouched.
    void discard();
    QString errorString() const { return m_error; }

    // Removes the temporary files that writers of path left behind when they
    // died; one that a live writer holds stays. Returns how many went.
    static int removeStale(const QString& path);

private:
    bool fail(const QString& what);
    bool failWith(const QString& what, const QString& reason);
    QString m_path;
    QString m_target;
    QString m_tempPath;
    QFileDevice::Permissions m_permissions;
    int m_fd = -1;
    QString m_error;
};

// The whole write in one call. A failure is logged unless the caller takes
// its description.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                         QString* error = nullptr);

// A file that comes from outside, read only when it is a regular file (a FIFO
// would block, a device never end) and only up to maxBytes. Symbolic links
// are followed.
struct FileRead {
    enum class Outcome { read, missing, notRegular, tooLarge, failed };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
    QString error; // for failed
};
FileRead readRegularFile(const QString& path, qint64 maxBytes);
// The same through a descriptor the caller opened (and closes).
FileRead readRegularFile(int fd, qint64 maxBytes);

// Creates the folder and its parents; the folder itself gets the permissions
// when this call creates it. A folder that was already there keeps the mode
// its owner gave it. A symbolic link to a folder counts as the folder.
bool ensureFolder(const QString& path, QFileDevice::Permissions permissions, QString* error = nullptr);
// The same for a folder only Molvik uses for private content (temporary
// recordings, its instance socket): one already there is made 0700 again,
// and one that cannot be is refused.
bool ensurePrivateFolder(const QString& path, QString* error = nullptr);

constexpr QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOrdinaryFile = kOwnerReadWrite | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Moves a file into place without ever replacing one that is there
// (renameat2 RENAME_NOREPLACE, else link and unlink). 0 or -1 with errno.
int renameNoReplace(const char* from, const char* to);
// The same relative to directory descriptors (AT_FDCWD for paths).
int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);

// A file operation that failed: errno, and the file it concerns (the
// source when reading failed, the target when writing did).
struct FileFailure {
    int error = 0;
    QString path;
    bool writing = false;
};
// Copies into a new file that was not there (O_EXCL, 0600 while it is
// written, flushed to disk); the source is left as it is.
std::optional<FileFailure> copyToNewFile(const QString& from, const QString& to);
// The same for bytes in hand.
std::optional<FileFailure> writeNewFile(const QString& to, const QByteArray& bytes);
// A move that never replaces a file; across file systems a copy beside the
// target (O_EXCL), flushed, renamed into place without replacing, and the
// source removed.
std::optional<FileFailure> moveNoReplace(const QString& from, const QString& to);

// Writes every byte, retrying short writes and interruptions; false with
// errno set when the system refuses.
bool writeAll(int fd, const char* data, qint64 size);

// QFileDevice permissions as a mode_t.
unsigned int toMode(QFileDevice::Permissions permissions);

} // namespace molvik
