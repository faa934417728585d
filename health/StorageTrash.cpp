/*
 * Decides which files below a chosen folder may go to the user's Trash, and moves them there.
 * Every decision runs through one vetting routine, which walks down from the home folder by open
 * descriptors and yields a candidate plus the descriptor of the file's folder. moveNow drops
 * offers that no longer match, opens the Trash, then vets each survivor again right before its
 * move. The Trash writes an info entry before renaming the file and removes it when the rename is
 * not made. move runs the same work in the background and returns the URLs that were moved.
 */
#include "health/StorageTrash.h"

#include "platform/Files.h"

#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik {

using namespace filetree;

namespace {

// Keeps blocks * 512 within a signed 64-bit value: 2^54 * 2^9 is 2^63, one more than the maximum,
// so a count must stay below this bound.
constexpr std::int64_t kMaxBlocks = std::int64_t(1) << 54;

// The path's components after the leading "/", or none unless it is a plain
// absolute path: no empty, "." or ".." component and no NUL byte.
std::optional<QList<QByteArray>> components(const FileUrl& url)
{
    const QByteArray& path = url.path();
    if (path.isEmpty() || path.front() != '/' || path.contains('\0'))
        return std::nullopt;
    // The root gives an empty list, distinct from nullopt; vet then refuses it as a home folder.
    if (path == "/")
        return QList<QByteArray>{};
    QList<QByteArray> parts = path.mid(1).split('/');
    for (const QByteArray& part : parts)
        if (part.isEmpty() || part == "." || part == "..")
            return std::nullopt;
    return parts;
}

bool startsWith(const QList<QByteArray>& list, const QList<QByteArray>& prefix)
{
    if (prefix.size() > list.size())
        return false;
    // Compares whole components, so /home/a/doc is not a prefix of /home/a/docs. Equal lists match
    // too; vet rules those out by size.
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (list[i] != prefix[i])
            return false;
    return true;
}

bool ownedAndPlain(const Node& node)
{
    return node.owner == ::getuid() && !node.immutable && !node.appendOnly && !node.automount;
}

// A folder the user owns on a local, writable volume; its record.
std::optional<Node> directoryTest(int fd)
{
    if (fd < 0)
        return std::nullopt;
    const auto node = statOpen(fd);
    if (!node || !node->isDirectory() || !ownedAndPlain(*node) || !localVolume(fd) || readOnlyVolume(fd))
        return std::nullopt;
    return node;
}

// A regular, singly linked file the user owns, in an open folder that passed
// the folder test; not itself a mount point.
std::optional<Node> fileTest(int parent, const QByteArray& name)
{
    const auto node = statAt(parent, name.constData());
    // With a second hard link the data would live on under another name, so trashing this one
    // would free nothing.
    if (!node || !node->isRegular() || !ownedAndPlain(*node) || node->links != 1 || node->mountRoot)
        return std::nullopt;
    return node;
}

struct Vetted {
    StorageTrash::Candidate candidate;
    Fd parent; // the file's folder, reached without a link from the home folder
    QByteArray name;
};

// Works in two stages: paths are compared as component lists first, and only then are folders
// opened and tested one by one from home down. With home /home/a, folder /home/a/docs and file
// /home/a/docs/x/y.txt, below is docs, x, y.txt; docs and x are each opened relative to the folder
// before, and y.txt is tested through x.
std::optional<Vetted> vet(const FileUrl& file, const FileUrl& folder, const FileUrl& home)
{
    const auto homeParts = components(home);
    const auto folderParts = components(folder);
    const auto fileParts = components(file);
    if (!homeParts || !folderParts || !fileParts || file.isDirectory())
        return std::nullopt;
    // Folder must lie strictly below home and file strictly below folder, so the home folder
    // itself is refused as the chosen folder, and so is a home at the root.
    if (homeParts->isEmpty() || folderParts->size() <= homeParts->size() || fileParts->size() <= folderParts->size()
        || !startsWith(*folderParts, *homeParts) || !startsWith(*fileParts, *folderParts))
        return std::nullopt;
    const QList<QByteArray> below = fileParts->mid(homeParts->size());
    // Hidden names are refused at any depth below home, the file's own included; the components of
    // home are not tested.
    for (const QByteArray& part : below)
        if (part.startsWith('.'))
            return std::nullopt;
    for (qsizetype i = 0; i + 1 < below.size(); ++i)
        if (StorageTrash::managed(below[i]))
            return std::nullopt;

    Fd dir = openDirectory(AT_FDCWD, home.path().constData());
    const auto homeNode = directoryTest(dir.get());
    if (!homeNode)
        return std::nullopt;
    // The device of home is the reference for the whole walk, so a folder or file on another
    // volume ends it.
    const std::uint64_t device = homeNode->key.device;
    for (qsizetype i = 0; i + 1 < below.size(); ++i) {
        Fd next = openDirectory(dir.get(), below[i].constData());
        const auto node = directoryTest(next.get());
        if (!node || node->key.device != device)
            return std::nullopt;
        // The next name is resolved against this descriptor, so renaming a folder higher up cannot
        // redirect the walk.
        dir = std::move(next);
    }
    const auto leaf = fileTest(dir.get(), below.last());
    if (!leaf || leaf->key.device != device || leaf->blocks < 0 || leaf->blocks >= kMaxBlocks)
        return std::nullopt;
    // blocks counts 512-byte units: 8 of them give 4096 bytes, the space allocated and not the
    // file's length.
    return Vetted{{file, leaf->blocks * 512, folder, StorageTrash::Identity::of(*leaf)}, std::move(dir), below.last()};
}

QByteArray dataHomeFor(const FileUrl& home)
{
    const QByteArray configured = qgetenv("XDG_DATA_HOME");
    if (configured.startsWith('/'))
        return configured;
    return home.path() + "/.local/share";
}

// A folder under parent, made when absent; never through a link.
Fd subfolder(int parent, const char* name)
{
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return {};
    return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The name in the Trash for the nth file of this name: "name", then
// "stem.2.ext", … short enough to take the ".trashinfo" ending.
QByteArray trashName(QByteArray name, int n)
{
    // Reserves ten bytes for ".trashinfo" and twelve more for the number; with a NAME_MAX of 255
    // that leaves 233.
    constexpr qsizetype kRoom = NAME_MAX - 10 - 12;
    if (name.size() > kRoom) {
        name.truncate(kRoom);
        // The cut may fall inside a character, so trailing continuation bytes (10xxxxxx) go first
        // and then the lead byte they belong to. A complete multi-byte character at the end is
        // dropped as well, which only shortens the name.
        while (!name.isEmpty() && (quint8(name.back()) & 0xC0) == 0x80)
            name.chop(1); // not inside a UTF-8 sequence
        if (!name.isEmpty() && quint8(name.back()) >= 0xC0)
            name.chop(1);
    }
    if (n == 1)
        return name;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray number = '.' + QByteArray::number(n);
    // Without a dot, or with only a leading one, there is no extension: "notes" becomes "notes.2",
    // while "a.tar.gz" becomes "a.tar.2.gz".
    if (dot <= 0)
        return name + number;
    return name.left(dot) + number + name.mid(dot);
}

// The freedesktop home Trash: files/ holds the moved files, info/ one
// .trashinfo entry each, written first under an exclusive name so the
// rename never replaces anything.
class HomeTrash {
public:
    static std::optional<HomeTrash> open(const QByteArray& dataHome)
    {
        if (!dataHome.startsWith('/') || !ensureFolder(QString::fromUtf8(dataHome), kOwnerOnlyFolder))
            return std::nullopt;
        // O_NOFOLLOW is absent here, so the data folder itself may be a link; Trash, files and
        // info may not.
        const Fd data(::open(dataHome.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!data.valid())
            return std::nullopt;
        HomeTrash trash;
        const Fd top = subfolder(data.get(), "Trash");
        if (!top.valid())
            return std::nullopt;
        trash.m_files = subfolder(top.get(), "files");
        trash.m_info = subfolder(top.get(), "info");
        const auto node = trash.m_files.valid() && trash.m_info.valid() ? statOpen(trash.m_files.get()) : std::nullopt;
        if (!node)
            return std::nullopt;
        trash.m_device = node->key.device;
        return trash;
    }

    std::uint64_t device() const { return m_device; }

    // Tries the numbers 1 to 9999. Creating the info entry with O_EXCL claims a name; when that
    // name is taken in info/ or in files/, the next number is tried. Other failures end the
    // attempt with false, after an unlink of the entry if one was created.
    bool put(Vetted& file, const QDateTime& deleted, const std::function<void(const FileUrl&)>& beforeRename)
    {
        for (int n = 1; n < 10000; ++n) {
            const QByteArray name = trashName(file.name, n);
            const QByteArray info = name + ".trashinfo";
            const Fd entry(::openat(m_info.get(), info.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!entry.valid()) {
                if (errno == EEXIST)
                    continue;
                return false;
            }
            // The path is percent-encoded except for its slashes, so a newline in a file name
            // cannot start another line of the entry. The date is local time without an offset.
            const QByteArray text = "[Trash Info]\nPath=" + file.candidate.url.path().toPercentEncoding("/")
                + "\nDeletionDate=" + deleted.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1()
                + "\n";
            // The entry is flushed before the rename, so the file does not move until its original
            // path is on record.
            if (!writeAll(entry.get(), text.constData(), text.size()) || ::fsync(entry.get()) != 0) {
                ::unlinkat(m_info.get(), info.constData(), 0);
                return false;
            }
            switch (rename(file, name, beforeRename)) {
            case Renamed::yes: return true;
            case Renamed::taken: ::unlinkat(m_info.get(), info.constData(), 0); continue;
            case Renamed::no: ::unlinkat(m_info.get(), info.constData(), 0); return false;
            }
        }
        return false;
    }

private:
    enum class Renamed { yes, taken, no };
    Fd m_files;
    Fd m_info;
    std::uint64_t m_device = 0;

    Renamed rename(Vetted& file, const QByteArray& name, const std::function<void(const FileUrl&)>& beforeRename)
    {
        if (beforeRename)
            beforeRename(file.candidate.url);
        const StorageTrash::Identity& expected = file.candidate.identity;
        // Checked once more through the vetted folder, then renamed from it:
        // whatever happened to the path meanwhile, only this folder's entry moves.
        const auto now = fileTest(file.parent.get(), file.name);
        if (!now || !(StorageTrash::Identity::of(*now) == expected))
            return Renamed::no;
        if (renameNoReplaceAt(file.parent.get(), file.name.constData(), m_files.get(), name.constData()) != 0)
            return errno == EEXIST ? Renamed::taken : Renamed::no;
        // A file swapped in between the check and the rename goes back.
        const auto moved = statAt(m_files.get(), name.constData());
        // The change time is left out of this comparison because the rename itself may update it;
        // the other identity fields must still agree.
        if (!moved || !(moved->key == FileKey{expected.device, expected.inode}) || moved->size != expected.size
            || moved->modified != expected.modified || moved->modifiedNanos != expected.modifiedNanos) {
            renameNoReplaceAt(m_files.get(), name.constData(), file.parent.get(), file.name.constData());
            return Renamed::no;
        }
        return Renamed::yes;
    }
};

} // namespace

FileUrl StorageTrash::home()
{
    QByteArray path;
    // Read from the password database, so the HOME variable has no influence.
    if (const passwd* entry = ::getpwuid(::getuid()))
        path = entry->pw_dir;
    if (path.isEmpty())
        return {};
    if (char* real = ::realpath(path.constData(), nullptr)) {
        path = real;
        std::free(real);
    }
    return FileUrl::fromPath(path, true);
}

bool StorageTrash::managed(QByteArrayView name)
{
    static const QSet<QString> names{
        QStringLiteral("library"),          QStringLiteral("applications"),   QStringLiteral("developer"),
        QStringLiteral("system"),           QStringLiteral("coresimulator"),  QStringLiteral("deriveddata"),
        QStringLiteral("node_modules"),     QStringLiteral("sourcepackages"), QStringLiteral("toolchains"),
        QStringLiteral("xcode"),            QStringLiteral("pods"),           QStringLiteral("caches"),
        QStringLiteral("mobile documents"), QStringLiteral("cloudstorage"),   QStringLiteral("icloud drive"),
        QStringLiteral("dropbox"),          QStringLiteral("google drive"),   QStringLiteral("onedrive"),
    };
    return names.contains(QString::fromUtf8(name).toLower());
}

std::optional<StorageTrash::Candidate> StorageTrash::candidate(const FileUrl& file, const FileUrl& folder,
                                                               const FileUrl& home)
{
    std::optional<Vetted> vetted = vet(file, folder, home);
    if (!vetted)
        return std::nullopt;
    return std::move(vetted->candidate);
}

std::vector<FileUrl> StorageTrash::revalidate(const std::vector<Candidate>& candidates, const FileUrl& folder,
                                              const FileUrl& home, const std::function<bool()>& cancelled)
{
    std::vector<FileUrl> kept;
    QSet<FileUrl> taken;
    for (const Candidate& offered : candidates) {
        // Cancelling gives an empty result, not the part checked so far.
        if (cancelled && cancelled())
            return {};
        if (!(offered.folder == folder) || taken.contains(offered.url))
            continue;
        // Noted before the check, so of several offers for one URL in this folder only the first
        // counts, even when it fails.
        taken.insert(offered.url);
        const auto again = candidate(offered.url, folder, home);
        if (again && *again == offered)
            kept.push_back(offered.url);
    }
    return kept;
}

std::vector<FileUrl> StorageTrash::moveNow(const std::vector<Candidate>& candidates, const FileUrl& folder,
                                           const MoveOptions& options, const std::function<bool()>& cancelled)
{
    if (candidates.empty())
        return {};
    const FileUrl home = options.home.isEmpty() ? StorageTrash::home() : options.home;
    const std::vector<FileUrl> kept = revalidate(candidates, folder, home, cancelled);
    // Last point where cancelling is honoured. Once the loop below starts it runs to its end, so
    // files already moved are still reported.
    if (kept.empty() || (cancelled && cancelled()))
        return {};
    std::optional<HomeTrash> trash = HomeTrash::open(options.dataHome.isEmpty() ? dataHomeFor(home) : options.dataHome);
    if (!trash)
        return {};
    const QDateTime deleted = options.deleted.isValid() ? options.deleted : QDateTime::currentDateTime();
    std::vector<FileUrl> moved;
    for (const FileUrl& url : kept) {
        // kept was drawn from these candidates under the same folder, so a match exists and can be
        // dereferenced below.
        const auto offered = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return c.url == url && c.folder == folder;
        });
        std::optional<Vetted> vetted = vet(url, folder, home);
        // Files on another volume than the Trash cannot be renamed into it.
        if (!vetted || !(vetted->candidate == *offered) || vetted->candidate.identity.device != trash->device())
            continue;
        if (trash->put(*vetted, deleted, options.beforeRename))
            moved.push_back(url);
    }
    return moved;
}

QCoro::Task<std::vector<FileUrl>> StorageTrash::move(std::vector<Candidate> candidates, FileUrl folder,
                                                     MoveOptions options, CancelToken token)
{
    if (candidates.empty() || token.cancelled())
        co_return std::vector<FileUrl>{};
    // The lambda takes the inputs by move and keeps them for as long as the background work runs.
    QCoro::Task<std::vector<FileUrl>> work = inBackground<std::vector<FileUrl>>(
        [candidates = std::move(candidates), folder = std::move(folder),
         options = std::move(options)](const std::function<bool()>& cancelled) {
            return moveNow(candidates, folder, options, cancelled);
        },
        std::move(token));
    std::vector<FileUrl> moved = co_await std::move(work);
    co_return moved;
}

} // namespace molvik
