/*
 * Keeps a file's location as raw path bytes plus a folder flag, and converts it to and from text,
 * URLs and related paths. Bytes are the truth because a Linux name need not be valid UTF-8; the
 * display methods are lossy and fromDisplayedPath tries to undo that by searching the disk. The
 * factories and path-building methods end in fromPath, which strips trailing slashes, and the
 * comparisons and splits below count on that form.
 */
#include "health/storage/FileUrl.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

namespace molvik {

FileUrl FileUrl::fromPath(QByteArray path, bool directory)
{
    FileUrl url;
    // The root keeps its single slash: "/a//" becomes "/a", while "//" becomes "/".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    url.m_path = std::move(path);
    url.m_directory = directory;
    return url;
}

FileUrl FileUrl::fromLocalFile(const QString& path, bool directory)
{
    return fromPath(QFile::encodeName(path), directory);
}

FileUrl FileUrl::fromDisplayedPath(const QString& path, bool directory)
{
    const QByteArray plain = QFile::encodeName(path);
    // A replacement character may stand for bytes that did not decode, and encoding it again would
    // not bring them back. Without one, the plain encoding is enough and the disk is not read.
    if (!path.startsWith(QLatin1Char('/')) || !path.contains(QChar::ReplacementCharacter))
        return fromPath(plain, directory);
    QByteArray resolved;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QByteArray bytes = QFile::encodeName(part);
        if (part.contains(QChar::ReplacementCharacter)) {
            int matches = 0;
            QByteArray match;
            if (DIR* dir = ::opendir(resolved.isEmpty() ? "/" : resolved.constData())) {
                while (const dirent* entry = ::readdir(dir)) {
                    const QByteArray name(entry->d_name);
                    // Compared in decoded form, since that is all the displayed text preserves of
                    // the name.
                    if (QFile::decodeName(name) == part) {
                        ++matches;
                        match = name;
                    }
                }
                ::closedir(dir);
            }
            // Two names differing only in undecodable bytes look the same when shown. With no
            // match or several, the part keeps its plain encoding rather than a guess.
            if (matches == 1)
                bytes = match;
        }
        resolved += '/' + bytes;
    }
    return fromPath(resolved.isEmpty() ? QByteArray("/") : resolved, directory);
}

FileUrl FileUrl::fromUrl(const QUrl& url, bool directory)
{
    if (!url.isLocalFile() || !url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    // Decoding the escapes straight to bytes keeps one like %FF intact, which going through a
    // QString would lose.
    return fromPath(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()), directory);
}

FileUrl FileUrl::home()
{
    QByteArray path = qgetenv("HOME");
    if (path.isEmpty()) {
        if (const passwd* entry = getpwuid(getuid()))
            path = entry->pw_dir;
    }
    if (path.isEmpty())
        path = QFile::encodeName(QDir::homePath());
    // Links are resolved because filetree::openPath refuses a path containing one. If realpath
    // fails, the path stays as found; its result is malloc'ed and must be freed.
    if (char* real = realpath(path.constData(), nullptr)) {
        path = real;
        free(real);
    }
    return fromPath(path, true);
}

FileUrl FileUrl::asDirectory(bool directory) const
{
    FileUrl copy = *this;
    copy.m_directory = directory;
    return copy;
}

FileUrl FileUrl::appending(QByteArrayView name, bool directory) const
{
    QByteArray path = m_path;
    if (!path.endsWith('/'))
        path += '/';
    path += name;
    return fromPath(std::move(path), directory);
}

FileUrl FileUrl::parent() const
{
    const qsizetype slash = m_path.lastIndexOf('/');
    // Covers "/" itself and top-level items such as "/a", whose parent is the root.
    if (slash <= 0)
        return fromPath("/", true);
    return fromPath(m_path.left(slash), true);
}

QByteArray FileUrl::lastComponent() const
{
    if (m_path == "/")
        return "/";
    return m_path.mid(m_path.lastIndexOf('/') + 1);
}

QByteArray FileUrl::pathExtension() const
{
    const QByteArray last = lastComponent();
    const qsizetype dot = last.lastIndexOf('.');
    // A leading dot marks a hidden name, not an extension: ".profile" and "a." give none,
    // "a.tar.gz" gives "gz".
    if (dot <= 0 || dot == last.size() - 1)
        return {};
    return last.mid(dot + 1);
}

bool FileUrl::isInside(const FileUrl& other) const
{
    if (other.m_path == "/")
        return m_path.size() > 1 && m_path.startsWith('/');
    // The slash check keeps "/ab" from counting as inside "/a"; a path is not inside itself
    // either.
    return m_path.size() > other.m_path.size() + 1 && m_path.startsWith(other.m_path)
        && m_path.at(other.m_path.size()) == '/';
}

QString FileUrl::displayPath() const
{
    return QString::fromUtf8(m_path);
}

QString FileUrl::displayName() const
{
    return QString::fromUtf8(lastComponent());
}

QString FileUrl::tildePath() const
{
    // Asked for every row drawn; the home folder does not move while we run.
    static const FileUrl home = FileUrl::home();
    if (*this == home)
        return QStringLiteral("~");
    if (isInside(home))
        return QStringLiteral("~") + QString::fromUtf8(m_path.mid(home.path().size()));
    return displayPath();
}

QUrl FileUrl::toUrl() const
{
    if (m_path.isEmpty())
        return {};
    // Slashes stay as separators while "%", "?" and "#" are escaped, so "/a#b" becomes "/a%23b"
    // and fromUrl does not take the rest for a fragment.
    const QByteArray encoded = m_path.toPercentEncoding("/");
    return QUrl(QStringLiteral("file://") + QString::fromLatin1(encoded), QUrl::StrictMode);
}

} // namespace molvik
