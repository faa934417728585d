/*
 * Fills and inspects a test's temporary folder: relative names are resolved inside it, while the
 * static readers take a path as given.
 */
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace molvik::test {

void TempFolder::make(const QStringList& paths, const QByteArray& bytes) const
{
    for (const QString& path : paths) {
        // For "a/b/" only folders are made and bytes is not used; "a/b" becomes a file.
        if (path.endsWith(QLatin1Char('/')))
            QDir().mkpath(file(path));
        else
            write(path, bytes);
    }
}

QString TempFolder::write(const QString& relative, const QByteArray& bytes) const
{
    const QString target = file(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile f(target);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return target;
}

QByteArray TempFolder::read(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned TempFolder::mode(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Drops the file type but keeps the set-id and sticky bits: 0100600 gives 0600.
    return st.st_mode & 07777;
}

} // namespace molvik::test
