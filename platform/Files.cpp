#include "platform/Files.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik {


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
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void fsyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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
    m_error = QStringLiteral("%1: %2").arg(what, errnoText());
    discard();
    return false;
}

bool AtomicFile::open()
{
    const QFileInfo info(m_path);
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_tempPath = QStringLiteral("%1/.%2.%3.tmp")
                         .arg(info.absolutePath(), info.fileName())
                         .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        m_fd = ::open(QFile::encodeName(m_tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_tempPath.clear();
        return fail(QStringLiteral("Cannot create a file beside %1").arg(m_path));
    }
    if (::fchmod(m_fd, toMode(m_permissions)) != 0)
        return fail(QStringLiteral("Cannot set permissions on %1").arg(m_path));
    return true;
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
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
    if (::fsync(m_fd) != 0)
        return fail(QStringLiteral("Cannot flush %1").arg(m_path));
    ::close(m_fd);
    m_fd = -1;
    if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(QStringLiteral("Cannot replace %1").arg(m_path));
    m_tempPath.clear();
    fsyncFolder(QFileInfo(m_path).absolutePath());
    return true;
}

void AtomicFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        m_tempPath.clear();
    }
}

int renameNoReplace(const char* from, const char* to)
{
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::linkat(fromDir, from, toDir, to, 0) != 0)
        return -1;
    ::unlinkat(fromDir, from, 0);
    return 0;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                         QString* error)
{
    AtomicFile file(path, permissions);
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok) {
        qCWarning(lcFiles).noquote() << file.errorString();
        if (error)
            *error = file.errorString();
    }
    return ok;
}

bool ensureFolder(const QString& path, QFileDevice::Permissions permissions, QString* error)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray native = QFile::encodeName(clean);
    // Parents get the ordinary mode; only the folder itself is ours to set.
    QDir().mkpath(QFileInfo(clean).absolutePath());
    if (::mkdir(native.constData(), toMode(permissions)) != 0) {
        struct stat st{};
        if (errno != EEXIST || ::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (error)
                *error = QStringLiteral("Cannot create the folder %1: %2").arg(path, errnoText());
            return false;
        }
    }
    // mkdir's mode is cut by the umask; set it exactly.
    if (::chmod(native.constData(), toMode(permissions)) != 0) {
        if (error)
            *error = QStringLiteral("Cannot set permissions on %1: %2").arg(path, errnoText());
        return false;
    }
    return true;
}

} // namespace molvik
