/*
 * Replaces, creates, moves and reads files through POSIX calls, so that failures leave no
 * half-written target. AtomicFile goes through open(), write() and commit() in that order, and a
 * failure in a step discards the temporary file. An flock on that file tells removeStale() whether
 * its writer still lives. The functions for new files rely on O_EXCL and on renames that refuse to
 * replace, while the folder functions create missing parents first and then settle the mode.
 */
#include "platform/Files.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace molvik {


// Carries over only the owner, group and other bits; Qt's ReadUser family is ignored.
// kOrdinaryFile becomes 0644 and kOwnerOnlyFolder 0700.
unsigned int toMode(QFileDevice::Permissions p)
{
    unsigned int mode = 0;
    if (p & QFileDevice::ReadOwner) mode |= S_IRUSR;
    if (p & QFileDevice::WriteOwner) mode |= S_IWUSR;
    if (p & QFileDevice::ExeOwner) mode |= S_IXUSR;
    if (p & QFileDevice::ReadGroup) mode |= S_IRGRP;
    if (p & QFileDevice::WriteGroup) mode |= S_IWGRP;
    if (p & QFileDevice::ExeGroup) mode |= S_IXGRP;
    if (p & QFileDevice::ReadOther) mode |= S_IROTH;
    if (p & QFileDevice::WriteOther) mode |= S_IWOTH;
    if (p & QFileDevice::ExeOther) mode |= S_IXOTH;
    return mode;
}

namespace {
QString errnoText(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes a rename inside the folder durable. Errors are dropped, because by then the new file is
// already in place.
void fsyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Folder and name of a path, split as written: QFileInfo would clean away
// ".." that a symbolic link's text may need.
std::pair<QString, QString> splitPath(const QString& path)
{
    // "/etc/x" gives "/etc" and "x", "/x" gives "/" and "x", and a bare "x" gives "." and "x".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QStringLiteral("."), path};
    return {slash == 0 ? QStringLiteral("/") : path.left(slash), path.mid(slash + 1)};
}

// The path with symbolic links at its end followed, as far as they lead
// (a dangling one ends at the file it would name); empty on a loop.
QString followLinks(const QString& path)
{
    QString current = path;
    // The hop limit is what ends a loop of links; ELOOP is then set so that the caller's message
    // has a reason.
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray native = QFile::encodeName(current);
        struct stat st{};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
        // A link text that fills the buffer may have been cut short, so the link itself is
        // returned, and open() then refuses it as not a regular file.
        if (n < 0 || n >= target.size())
            return current;
        target.truncate(n);
        const QString text = QFile::decodeName(target);
        // A relative target counts from the link's own folder: "/a/cfg" pointing to "../b/cfg"
        // becomes "/a/../b/cfg". The ".." stays, since the kernel must resolve it through any
        // links in the folder part.
        current = text.startsWith(QLatin1Char('/')) ? text : splitPath(current).first + QLatin1Char('/') + text;
    }
    errno = ELOOP;
    return {};
}

// ".<name>.<16 hex digits>.tmp", the writer's temporary names for <name>.
bool isTemporaryOf(const QString& entry, const QString& name)
{
    const QString prefix = QLatin1Char('.') + name + QLatin1Char('.');
    const QString suffix = QStringLiteral(".tmp");
    // The exact length keeps other files' temporaries out. For "a.conf" it is 8 + 16 + 4 = 28
    // characters; for "a" it is 23, so a temporary of "a.conf" is not taken for one of "a"
    // although it starts with ".a." too.
    if (entry.size() != prefix.size() + 16 + suffix.size() || !entry.startsWith(prefix) || !entry.endsWith(suffix))
        return false;
    for (QChar c : QStringView(entry).mid(prefix.size(), 16))
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}
} // namespace

AtomicFile::AtomicFile(QString path, QFileDevice::Permissions permissions)
    : m_path(std::move(path)), m_permissions(permissions)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::fail(const QString& what)
{
    // The reason is turned into text before failWith() discards the file, whose unlink and close
    // could change errno.
    return failWith(what, errnoText());
}

bool AtomicFile::failWith(const QString& what, const QString& reason)
{
    m_error = QStringLiteral("%1: %2").arg(what, reason);
    discard();
    return false;
}

bool AtomicFile::open()
{
    // Resolved once here, so that the temporary file is made beside the real target, where a
    // rename stays within one folder, and commit() replaces that target rather than the link.
    m_target = followLinks(m_path);
    if (m_target.isEmpty())
        return fail(QStringLiteral("Cannot follow the links at %1").arg(m_path));
    struct stat st{};
    // A target that does not exist yet passes this test; a folder, FIFO, device or remaining link
    // does not.
    if (::lstat(QFile::encodeName(m_target).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return failWith(QStringLiteral("Cannot replace %1").arg(m_path), QStringLiteral("not a regular file"));
    const auto [folder, name] = splitPath(m_target);
    // A name already taken or a file lost to removeStale() leads to another try with a new random
    // name; any other error from open ends the loop.
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_tempPath = QStringLiteral("%1/.%2.%3.tmp")
                         .arg(folder, name)
                         .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        m_fd = ::open(QFile::encodeName(m_tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            if (errno != EEXIST)
                break;
            continue;
        }
        // Held until the file is renamed or removed: a temporary nobody holds
        // is one whose writer died. removeStale() may have taken this one
        // between its creation and the lock; then it has no name any more.
        struct stat own{};
        if (::flock(m_fd, LOCK_EX) != 0 || ::fstat(m_fd, &own) != 0 || own.st_nlink == 0) {
            ::close(m_fd);
            // Sends the loop round again, as its condition needs a negative descriptor.
            m_fd = -1;
        }
    }
    if (m_fd < 0) {
        // The last name tried may belong to another writer, so it is forgotten before fail() calls
        // discard(), which would unlink it.
        m_tempPath.clear();
        return fail(QStringLiteral("Cannot create a file beside %1").arg(m_path));
    }
    // The file starts as 0600 and gets its final mode here, because fchmod, unlike the mode given
    // to open, is not cut by the umask.
    if (::fchmod(m_fd, toMode(m_permissions)) != 0)
        return fail(QStringLiteral("Cannot set permissions on %1").arg(m_path));
    return true;
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // A write may take only part: if 4 of 10 bytes go out, the next round starts 4 bytes
        // further on with 6 left.
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool AtomicFile::write(const QByteArray& bytes)
{
    // Without an open file the error text stays untouched, so the reason of an earlier failure
    // survives.
    if (m_fd < 0)
        return false;
    if (!writeAll(m_fd, bytes.constData(), bytes.size()))
        return fail(QStringLiteral("Cannot write %1").arg(m_path));
    return true;
}

bool AtomicFile::commit()
{
    if (m_fd < 0)
        return false;
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on a file whose data was never written.
    if (::fsync(m_fd) != 0)
        return fail(QStringLiteral("Cannot flush %1").arg(m_path));
    // Renamed while still locked, so that no cleaner takes it on the way.
    if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_target).constData()) != 0)
        return fail(QStringLiteral("Cannot replace %1").arg(m_path));
    // The temporary name is gone now; clearing it keeps a later discard() from unlinking anything.
    m_tempPath.clear();
    ::close(m_fd);
    m_fd = -1;
    fsyncFolder(splitPath(m_target).first);
    return true;
}

void AtomicFile::discard()
{
    // Can be called repeatedly, and does nothing after a commit. The name is removed before the
    // descriptor closes, so the lock is held as long as the name exists.
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        m_tempPath.clear();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int AtomicFile::removeStale(const QString& path)
{
    const QString target = followLinks(path);
    if (target.isEmpty())
        return 0;
    const auto [folder, name] = splitPath(target);
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    // On success the stream owns dir: it stays usable for openat and unlinkat below, and closedir
    // closes it. Only when this fails must dir be closed by hand.
    DIR* entries = ::fdopendir(dir);
    if (!entries) {
        ::close(dir);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryOf(QFile::decodeName(entry->d_name), name))
            continue;
        // O_NOFOLLOW and O_NONBLOCK keep a link or a FIFO that bears a matching name from being
        // followed or from blocking the scan; fstat then rejects whatever is not a regular file.
        const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st{};
        // Unlinked while locked, so no writer can be holding it meanwhile.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlinkat(dir, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(entries);
    if (removed > 0)
        qCInfo(lcFiles) << "Removed" << removed << "temporary files left beside" << path;
    return removed;
}

int renameNoReplace(const char* from, const char* to)
{
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // These errors mean that the file system or kernel lacks the flag. Others, such as EEXIST, are
    // real refusals and go to the caller with errno intact.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    // A hard link fails with EEXIST when the target name is taken, so this route does not replace
    // a file either.
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return -1;
    ::unlinkat(fromDir, from, 0);
    return 0;
}

std::optional<FileFailure> copyToNewFile(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FileFailure{errno, from, false};
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(in);
        return FileFailure{error, to, true};
    }
    std::vector<char> piece(size_t(1) << 20);
    std::optional<FileFailure> failure;
    for (;;) {
        const ssize_t got = ::read(in, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = FileFailure{errno, from, false};
            break;
        }
        if (got == 0)
            break;
        if (!writeAll(out, piece.data(), got)) {
            // EIO stands in when errno is 0, so that a failure does not carry the number for
            // success.
            failure = FileFailure{errno ? errno : EIO, to, true};
            break;
        }
    }
    if (!failure && ::fsync(out) != 0)
        failure = FileFailure{errno, to, true};
    ::close(in);
    // Some file systems report a delayed write error only at close, so its result counts, but an
    // earlier failure is kept as the cause.
    if (::close(out) != 0 && !failure)
        failure = FileFailure{errno, to, true};
    // Reached only once this call has created the target, so a file that was there before is not
    // removed.
    if (failure)
        ::unlink(target.constData());
    return failure;
}

std::optional<FileFailure> writeNewFile(const QString& to, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(to);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return FileFailure{errno, to, true};
    std::optional<FileFailure> failure;
    if (!writeAll(out, bytes.constData(), bytes.size()))
        failure = FileFailure{errno ? errno : EIO, to, true};
    else if (::fsync(out) != 0)
        failure = FileFailure{errno, to, true};
    if (::close(out) != 0 && !failure)
        failure = FileFailure{errno, to, true};
    // Only a file made here is removed again.
    if (failure)
        ::unlink(target.constData());
    return failure;
}

std::optional<FileFailure> moveNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (renameNoReplace(source.constData(), target.constData()) == 0)
        return std::nullopt;
    // Only a move between file systems goes on to the copy; a target that already exists ends here
    // as EEXIST.
    if (errno != EXDEV)
        return FileFailure{errno, from, true};
    // The copy grows under a name of its own, "/b/x.partial" for "/b/x", so the final name appears
    // only with full content. A staging file already there makes the copy fail and is left alone.
    const QString staging = to + QStringLiteral(".partial");
    if (auto failure = copyToNewFile(from, staging))
        return failure;
    if (renameNoReplace(QFile::encodeName(staging).constData(), target.constData()) != 0) {
        const int error = errno;
        // The source is still in place at this point, so dropping the copy loses nothing.
        QFile::remove(staging);
        return FileFailure{error, to, true};
    }
    ::unlink(source.constData());
    return std::nullopt;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                         QString* error)
{
    AtomicFile file(path, permissions);
    // Each step runs only if the one before succeeded. If one fails, the temporary file is already
    // discarded and errorString() holds the reason.
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok && error)
        *error = file.errorString();
    else if (!ok)
        qCWarning(lcFiles).noquote() << file.errorString();
    return ok;
}

FileRead readRegularFile(const QString& path, qint64 maxBytes)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, because both the outcome and the text below depend on it. The text is set
        // for a missing file too.
        const int error = errno;
        FileRead result;
        // Below a file there is nothing either.
        result.outcome = error == ENOENT || error == ENOTDIR ? FileRead::Outcome::missing : FileRead::Outcome::failed;
        result.error = errnoText(error);
        return result;
    }
    FileRead result = readRegularFile(fd, maxBytes);
    ::close(fd);
    return result;
}

FileRead readRegularFile(int fd, qint64 maxBytes)
{
    // Reading starts at the descriptor's current offset, and the bytes are emptied for every
    // outcome but read.
    FileRead result;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        result.outcome = FileRead::Outcome::failed;
        result.error = errnoText();
    } else if (!S_ISREG(st.st_mode)) {
        result.outcome = FileRead::Outcome::notRegular;
    } else if (st.st_size > maxBytes) {
        result.outcome = FileRead::Outcome::tooLarge;
    } else {
        // One byte past the cap tells a file that grew meanwhile.
        result.bytes.resize(qsizetype(std::min<qint64>(st.st_size, maxBytes) + 1));
        qsizetype got = 0;
        while (got < result.bytes.size()) {
            const ssize_t n = ::read(fd, result.bytes.data() + got, size_t(result.bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means end of file and ends the loop without an error; only a negative result
            // marks a failure.
            if (n <= 0) {
                if (n < 0) {
                    result.outcome = FileRead::Outcome::failed;
                    result.error = errnoText();
                }
                break;
            }
            got += n;
        }
        result.bytes.truncate(got);
        // An empty error means that no read failed. With a cap of 100 and a size of 100, the
        // buffer holds 101 bytes; if the file has grown and fills it, 101 > 100 gives tooLarge.
        if (result.error.isEmpty())
            result.outcome = got > maxBytes ? FileRead::Outcome::tooLarge : FileRead::Outcome::read;
    }
    if (result.outcome != FileRead::Outcome::read)
        result.bytes.clear();
    return result;
}

namespace {
// Makes the missing folders above folder 0700, as every folder we create;
// one that is there keeps the mode its owner gave it.
void makeParents(const QByteArray& folder)
{
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash <= 0)
        return;
    const QByteArray parent = folder.left(slash);
    struct stat st{};
    if (::stat(parent.constData(), &st) == 0)
        return;
    // Works upwards until a folder exists, then creates on the way back: for "/a/b/c" with only
    // "/a" there, it makes "/a/b" and leaves "c" to makeFolder().
    makeParents(parent);
    // Exactly 0700, whatever the umask; a failure shows when the folder
    // itself is made.
    if (::mkdir(parent.constData(), 0700) == 0)
        ::chmod(parent.constData(), 0700);
}

// 0: created; 1: there already; -1: failed.
int makeFolder(const QString& path, mode_t mode, QString* error)
{
    // Made absolute and cleaned, so that a trailing slash or a relative path does not mislead the
    // parent search, which cuts at the last slash.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray native = QFile::encodeName(clean);
    makeParents(native);
    if (::mkdir(native.constData(), mode) == 0)
        return 0;
    struct stat st{};
    // EEXIST is accepted only for a folder; stat follows links, so a link to a folder passes while
    // a plain file of that name fails.
    if (errno != EEXIST || ::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1: %2").arg(path, errnoText());
        return -1;
    }
    return 1;
}

bool setMode(const QString& path, mode_t mode, QString* error)
{
    if (::chmod(QFile::encodeName(QDir::cleanPath(path)).constData(), mode) == 0)
        return true;
    if (error)
        *error = QStringLiteral("Cannot set permissions on %1: %2").arg(path, errnoText());
    return false;
}
} // namespace

bool ensureFolder(const QString& path, QFileDevice::Permissions permissions, QString* error)
{
    const int made = makeFolder(path, toMode(permissions), error);
    // mkdir's mode is cut by the umask; set it exactly on what we made.
    return made == 1 || (made == 0 && setMode(path, toMode(permissions), error));
}

bool ensurePrivateFolder(const QString& path, QString* error)
{
    // Unlike ensureFolder(), sets the mode on a folder that was already there too, and fails when
    // that is refused.
    return makeFolder(path, 0700, error) >= 0 && setMode(path, 0700, error);
}

} // namespace molvik
