/*
 * Replaces an untouched tour clip's files with the movie at the source path. The clip's fields are
 * checked first, then its movie and, for a linked clip, the player's copy and JSON record. Writing
 * starts only once these checks have passed, and the library movie is written last. A clip that
 * doesn't qualify gives false, while failed file operations throw.
 */
#include "library/BundledTour.h"

#include "account/QuenvarlinID.h"

#include "library/Errors.h"
#include "library/LocalPlayer.h"
#include "platform/Files.h"
#include "platform/Json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik {

namespace {

struct stat lstatOrThrow(const QString& path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw SystemError::fromErrno(errno, path);
    return st;
}

// The whole file, read without following a link at its name.
QByteArray readPlain(const QString& path, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw SystemError::fromErrno(errno, path);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may change errno, so the read error is saved first.
            const int error = errno;
            ::close(fd);
            throw SystemError::fromErrno(error, path);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // Stopping only after the limit is passed lets the caller tell an oversized file from one
        // that just fits. With a limit of 4,000,000 and full reads, 61 chunks give 3,997,696 bytes
        // and the 62nd ends the loop at 4,063,232.
        if (bytes.size() > limit)
            break;
    }
    ::close(fd);
    return bytes;
}

// A plain file of at most 4,000,000 bytes that is the tour movie or an
// earlier one.
bool matches(const QString& file, const QByteArray& video, const QSet<QString>& previous)
{
    // lstat describes a link itself, so a link fails the regular-file test, and a file already too
    // large is turned away before its content is read.
    const struct stat st = lstatOrThrow(file);
    if (!S_ISREG(st.st_mode) || st.st_size > BundledTour::kMaxMovie)
        return false;
    const QByteArray bytes = readPlain(file, BundledTour::kMaxMovie);
    if (bytes.size() > BundledTour::kMaxMovie)
        return false; // grew while it was read
    if (bytes == video)
        return true;
    // Hashing is left until the direct comparison fails. The digest is lower-case hex, so entries
    // in previous must be written the same way.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return previous.contains(digest);
}

// The folders written into must be real folders, so a link planted in
// their place cannot send the tour elsewhere.
bool realFolder(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void write(const QString& path, const QByteArray& bytes)
{
    QString error;
    if (!writeFileAtomically(path, bytes, kOwnerReadWrite, &error))
        throw SystemError(error);
}

bool canonicalMovieName(const QString& filename)
{
    // A UUID with hyphens takes 36 characters and ".mp4" four, hence 40. Formatting the parsed id
    // again and comparing rejects other spellings the parser might accept, while letter case is
    // ignored.
    if (filename.size() != 40 || !filename.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive))
        return false;
    const std::optional<QUuid> id = json::parseUuid(filename.left(36));
    return id && json::uuidLower(*id) + QStringLiteral(".mp4") == filename.toLower();
}

} // namespace

const QSet<QString>& BundledTour::previousMovies()
{
    static const QSet<QString> digests;
    return digests;
}

bool BundledTour::refresh(const Clip& clip, const QString& base, const QString& source,
                          const QSet<QString>& previous)
{
    if (!kPreviousTitles.contains(clip.title) || clip.presenterID || !canonicalMovieName(clip.filename))
        return false;
    if (clip.link && clip.link->site != LocalPlayer::kSite)
        return false;
    const QString captures = base + QStringLiteral("/Captures");
    const QString movie = captures + QLatin1Char('/') + clip.filename;

    QFile tour(source);
    // The open can fail without setting errno, so EIO stands in for zero.
    if (!tour.open(QIODevice::ReadOnly))
        throw SystemError::fromErrno(errno ? errno : EIO, source);
    const QByteArray video = tour.readAll();
    if (tour.error() != QFileDevice::NoError)
        throw SystemError::fromErrno(EIO, source);
    // An empty source must stop here, or it would equal an empty movie file and count as a match.
    if (video.isEmpty() || !matches(movie, video, previous) || !realFolder(captures))
        return false;

    if (clip.link) {
        // The id is checked before it becomes part of two file names.
        if (!PlayerAPI::linkId(clip.link->id))
            return false;
        // The player script's layout: <id>.mp4 beside its record <id>.json.
        const QString player = base + QStringLiteral("/Player");
        const QString copy = player + QLatin1Char('/') + clip.link->id + QStringLiteral(".mp4");
        const QString recordPath = player + QLatin1Char('/') + clip.link->id + QStringLiteral(".json");
        if (!matches(copy, video, previous))
            return false;
        // A linked record gives false here, whereas readPlain would throw on it. A missing record
        // throws from lstatOrThrow.
        if (S_ISLNK(lstatOrThrow(recordPath).st_mode))
            return false;
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(readPlain(recordPath, 1 << 20), &parse);
        if (parse.error != QJsonParseError::NoError)
            throw ReplyFormatError(ReplyFormatError::Kind::NotJson);
        if (!document.isObject())
            return false;
        QJsonObject record = document.object();
        const QJsonValue title = record.value(QStringLiteral("title"));
        // The current title is accepted too, so a run that updated the record but failed on the
        // library movie can be repeated.
        if (record.value(QStringLiteral("type")) != QStringLiteral("video/mp4") ||
            record.value(QStringLiteral("id")) != clip.link->id || !title.isString() ||
            (title.toString() != clip.title && title.toString() != kTitle))
            return false;
        if (!realFolder(player))
            return false;
        // Only these two keys change; the record's other keys are carried over.
        record[QStringLiteral("title")] = kTitle;
        record[QStringLiteral("size")] = qint64(video.size());
        write(copy, video);
        write(recordPath, QJsonDocument(record).toJson(QJsonDocument::Compact));
    }
    // Written last: if a player write throws, the library movie is still the old one and the clip
    // can qualify again.
    write(movie, video);
    return true;
}

} // namespace molvik
