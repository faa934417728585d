#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <functional>

namespace molvik {

// A local file or folder named by its path as the file system has it: bytes,
// not always UTF-8. Decoded only for display, so a name that is not UTF-8 is
// still revealed, selected and moved exactly. Two values are equal when their
// paths are; the folder mark is kept for callers that need to know.
class FileUrl {
public:
    FileUrl() = default;
    // An absolute path; a trailing "/" (other than the root itself) is dropped.
    static FileUrl fromPath(QByteArray path, bool directory = false);
    static FileUrl fromLocalFile(const QString& path, bool directory = false);
    // A path as a dialog shows it, where a name that is not UTF-8 was decoded
    // with replacement characters: each such component is matched to the one
    // entry of its folder that reads the same, so the bytes on disk are kept.
    static FileUrl fromDisplayedPath(const QString& path, bool directory = false);
    // A file URL; anything else gives the empty value, which no check accepts.
    static FileUrl fromUrl(const QUrl& url, bool directory = false);
    // The current user's home folder, with links in its own path resolved
    // once, since every later step refuses to follow one.
    static FileUrl home();

    bool isEmpty() const { return m_path.isEmpty(); }
    const QByteArray& path() const { return m_path; }
    bool isDirectory() const { return m_directory; }
    FileUrl asDirectory(bool directory = true) const;

    FileUrl appending(QByteArrayView name, bool directory) const;
    FileUrl parent() const;
    QByteArray lastComponent() const;
    QByteArray pathExtension() const;
    // Whether this path lies strictly inside other's.
    bool isInside(const FileUrl& other) const;

    QString displayPath() const;
    QString displayName() const;
    // The display path with the home folder written "~".
    QString tildePath() const;
    // file:// with every byte that needs it percent-encoded, so the path
    // survives the trip exactly.
    QUrl toUrl() const;

    bool operator==(const FileUrl& other) const { return m_path == other.m_path; }
    bool operator<(const FileUrl& other) const { return m_path < other.m_path; }

private:
    QByteArray m_path;
    bool m_directory = false;
};

inline size_t qHash(const FileUrl& url, size_t seed = 0)
{
    return qHash(url.path(), seed);
}

} // namespace molvik

template <> struct std::hash<molvik::FileUrl> {
    size_t operator()(const molvik::FileUrl& url) const { return qHash(url.path()); }
};
