/*
 * Keeps meeting notes as JSON files in one folder and deletes them together with their recordings.
 * Both load and save run prepare first, so the folder exists and carries its backup mark before a
 * file is read or written. The file name is the link between the methods: load accepts a note only
 * under the name notePath builds from its id, so the two must change together. One damaged note is
 * merely counted, while a failing folder or system call ends the operation with a
 * MeetingFileError.
 */
#include "meetings/MeetingStore.h"

#include "meetings/MeetingError.h"
#include "platform/Files.h"
#include "platform/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace molvik {

namespace {
// The freedesktop name backup tools read for "leave this out".
constexpr char kBackupExclusion[] = "user.xdg.robots.backup";

// Takes the error number as an argument so that a caller can save errno before another call
// overwrites it, as load does around closedir.
[[noreturn]] void fail(const QString& what, const QString& path, int error)
{
    throw MeetingFileError(QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))),
                           error);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool exists(const QString& path)
{
    // stat follows links and any failure counts as missing, so a dangling link or an unreadable
    // parent also ends up in prepare's list of folders to make.
    struct stat st{};
    return ::stat(native(path).constData(), &st) == 0;
}

// "<ID>.json" with the id in upper case, as written.
bool isOwnName(const QByteArray& name, const QUuid& id)
{
    return name == (json::uuidUpper(id) + QStringLiteral(".json")).toLatin1();
}
} // namespace

void MeetingStore::prepare() const
{
    // Each missing folder, from the outermost down, is made owner-only.
    QStringList missing;
    // Prepending puts parents first: if only /home/u exists, /home/u/a/b gives /home/u/a, then
    // /home/u/a/b.
    for (QString path = QDir::cleanPath(QDir(m_directory).absolutePath()); !exists(path);) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        // The root is its own parent; without this stop the walk would never end.
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString& folder : missing) {
        QString error;
        if (!ensureFolder(folder, kOwnerOnlyFolder, &error))
            throw MeetingFileError(error, errno);
    }
    // A plain file at this path passes the existence test above, so the type needs its own check.
    if (!QFileInfo(m_directory).isDir())
        fail(QStringLiteral("Cannot use the folder"), m_directory, ENOTDIR);
    // The length 4 covers "true" without its terminator, and flags 0 create or replace the
    // attribute. File systems without extended attributes are tolerated.
    if (::setxattr(native(m_directory).constData(), kBackupExclusion, "true", 4, 0) != 0 && errno != ENOTSUP &&
        errno != EOPNOTSUPP)
        fail(QStringLiteral("Cannot exclude from backups"), m_directory, errno);
}

MeetingStore::Loaded MeetingStore::load() const
{
    prepare();
    DIR* dir = ::opendir(native(m_directory).constData());
    if (!dir)
        fail(QStringLiteral("Cannot list"), m_directory, errno);
    std::vector<QByteArray> names;
    // readdir returns null both at the end and on failure; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // A bare ".json" has no id and is skipped, like recordings, without counting as
        // unreadable.
        if (name.size() > 5 && name.endsWith(".json"))
            names.push_back(name);
        errno = 0;
    }
    const int listError = errno;
    ::closedir(dir);
    if (listError != 0)
        fail(QStringLiteral("Cannot list"), m_directory, listError);
    // The system lists in no particular order; notes of one moment keep this one.
    std::sort(names.begin(), names.end());

    Loaded out;
    for (const QByteArray& name : names) {
        const FileRead read = readRegularFile(m_directory + QLatin1Char('/') + QFile::decodeName(name), kMaxNoteBytes);
        if (read.outcome != FileRead::Outcome::read) {
            ++out.unreadable;
            continue;
        }
        try {
            MeetingNote note = MeetingNote::decoded(read.bytes);
            if (!isOwnName(name, note.id)) {
                ++out.unreadable; // a copy under another name is never listed
                continue;
            }
            out.notes.append(std::move(note));
        } catch (const json::DecodeError&) {
            // Only decoding errors are absorbed here; any other exception leaves load.
            ++out.unreadable;
        }
    }
    std::stable_sort(out.notes.begin(), out.notes.end(),
                     [](const MeetingNote& a, const MeetingNote& b) { return a.created > b.created; });
    return out;
}

QString MeetingStore::notePath(const MeetingNote& note) const
{
    return m_directory + QLatin1Char('/') + json::uuidUpper(note.id) + QStringLiteral(".json");
}

void MeetingStore::save(const MeetingNote& note) const
{
    prepare();
    const QByteArray bytes = note.encoded();
    QString error;
    if (!writeFileAtomically(notePath(note), bytes, kOwnerReadWrite, &error))
        throw MeetingFileError(error, errno);
}

std::optional<QString> MeetingStore::recording(const MeetingNote& note) const
{
    if (!note.recordingExtension)
        return std::nullopt;
    const QString& extension = *note.recordingExtension;
    // The extension comes from the stored note and becomes part of a path that remove deletes, so
    // any other value yields no path at all.
    if (extension != QStringLiteral("m4a") && extension != QStringLiteral("mov"))
        return std::nullopt;
    return m_directory + QLatin1Char('/') + json::uuidUpper(note.id) + QLatin1Char('.') + extension;
}

void MeetingStore::remove(const MeetingNote& note) const
{
    // The recording goes first: if its removal fails, the note is still listed and the removal can
    // be repeated.
    if (const auto file = recording(note)) {
        if (::unlink(native(*file).constData()) != 0 && errno != ENOENT)
            fail(QStringLiteral("Cannot remove"), *file, errno);
    }
    const QString path = notePath(note);
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Cannot remove"), path, errno);
}

} // namespace molvik
