/*
 * Makes a uniquely named folder beside a render's destination and later removes it. The
 * constructor opens the parent directory first, and making, filling and removing the folder then
 * go through descriptors, so a path renamed meanwhile does not redirect them.
 */
#include "edit/RenderFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace molvik {

namespace {

std::system_error failure(int error, const QString& path)
{
    return std::system_error(error, std::generic_category(), QFile::encodeName(path).toStdString());
}

} // namespace

// A constructor that throws gets no destructor call, so each failure path undoes its own earlier
// steps.
RenderFolder::RenderFolder(const QString& destination)
{
    const QFileInfo info(destination);
    const QString parent = info.absolutePath();
    m_name = QStringLiteral(".edit-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_path = parent + QLatin1Char('/') + m_name;
    m_parent = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_parent < 0)
        throw failure(errno, m_path);
    const QByteArray name = QFile::encodeName(m_name);
    if (::mkdirat(m_parent, name.constData(), 0700) != 0) {
        // Kept before the cleanup calls, which may overwrite errno.
        const int error = errno;
        ::close(m_parent);
        throw failure(error, m_path);
    }
    // O_NOFOLLOW makes this fail if a link has replaced the new folder.
    m_folder = ::openat(m_parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_folder < 0) {
        const int error = errno;
        ::unlinkat(m_parent, name.constData(), AT_REMOVEDIR);
        ::close(m_parent);
        throw failure(error, m_path);
    }
    // The umask may have taken bits the folder needs; never more than 0700.
    ::fchmod(m_folder, 0700);
}

RenderFolder::~RenderFolder()
{
    remove();
}

void RenderFolder::create(const char* name) const
{
    const int fd = ::openat(m_folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw failure(errno, file(name));
    ::close(fd);
}

// The files go first, as AT_REMOVEDIR takes only an empty folder.
void RenderFolder::remove()
{
    // After an explicit remove() this is -1, so the destructor's call closes nothing twice.
    if (m_folder < 0)
        return;
    ::unlinkat(m_folder, kExport, 0);
    ::unlinkat(m_folder, kScore, 0);
    ::close(m_folder);
    m_folder = -1;
    ::unlinkat(m_parent, QFile::encodeName(m_name).constData(), AT_REMOVEDIR);
    ::close(m_parent);
    m_parent = -1;
}

} // namespace molvik
