#include "health/storage/StorageTrash.h"

#include "platform/Files.h"

#include <QSet>

#include <map>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik {

using namespace filetree;

namespace {

constexpr std::int64_t kMaxBlocks = std::int64_t(1) << 54;

// The path's components after the leading "/", or none unless it is a plain
// absolute path: no empty, "." or ".." component and no NUL byte.
std::optional<QList<QByteArray>> components(const FileUrl& url)
{
    const QByteArray& path = url.path();
    if (path.isEmpty() || path.front() != '/' || path.contains('\0'))
        return std::nullopt;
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
    if (!node || !node->isRegular() || !ownedAndPlain(*node) || node->links != 1 || node->mountRoot)
        return std::nullopt;
    return node;
}

struct Vetted {
    StorageTrash::Candidate candidate;
    Fd parent; // the file's folder, reached without a link from the home folder
    QByteArray name;
};

std::optional<Vetted> vet(const FileUrl& file, const FileUrl& folder, const FileUrl& home)
{
    const auto homeParts = components(home);
    const auto folderParts = components(folder);
    const auto fileParts = components(file);
    if (!homeParts || !folderParts || !fileParts || file.isDirectory())
        return std::nullopt;
    if (homeParts->isEmpty() || folderParts->size() <= homeParts->size() || fileParts->size() <= folderParts->size()
        || !startsWith(*folderParts, *homeParts) || !startsWith(*fileParts, *folderParts))
        return std::nullopt;
    const QList<QByteArray> below = fileParts->mid(homeParts->size());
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
    const std::uint64_t device = homeNode->key.device;
    for (qsizetype i = 0; i + 1 < below.size(); ++i) {
        Fd next = openDirectory(dir.get(), below[i].constData());
        const auto node = directoryTest(next.get());
        if (!node || node->key.device != device)
            return std::nullopt;
        dir = std::move(next);
    }
    const auto leaf = fileTest(dir.get(), below.last());
    if (!leaf || leaf->key.device != device || leaf->blocks < 0 || leaf->blocks >= kMaxBlocks)
        return std::nullopt;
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
    constexpr qsizetype kRoom = NAME_MAX - 10 - 12;
    if (name.size() > kRoom) {
        name.truncate(kRoom);
        while (!name.isEmpty() && (quint8(name.back()) & 0xC0) == 0x80)
            name.chop(1); // not inside a UTF-8 sequence
        if (!name.isEmpty() && quint8(name.back()) >= 0xC0)
            name.chop(1);
    }
    if (n == 1)
        return name;
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray number = '.' + QByteArray::number(n);
    if (dot <= 0)
        return name + number;
    return name.left(dot) + number + name.mid(dot);
}

// A freedesktop Trash folder: files/ holds the moved files, info/ one
// .trashinfo entry each, written first under an exclusive name so the rename
// never replaces anything. The home Trash names original paths absolutely;
// a $topdir Trash names them relative to the top of its own mount.
class TrashFolder {
public:
    static std::optional<TrashFolder> home(const QByteArray& dataHome)
    {
        if (!dataHome.startsWith('/') || !ensureFolder(QString::fromUtf8(dataHome), kOwnerOnlyFolder))
            return std::nullopt;
        const Fd data(::open(dataHome.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!data.valid())
            return std::nullopt;
        return inside(subfolder(data.get(), "Trash"), {});
    }

    // The Trash of the mount at topdir: $topdir/.Trash/$uid when the
    // administrator made $topdir/.Trash (a real, sticky folder), else
    // $topdir/.Trash-$uid, made when absent. Each must be a folder of ours
    // on the mount itself, reached without a link.
    static std::optional<TrashFolder> top(const QByteArray& topdir, std::uint64_t device)
    {
        const Fd top = openDirectory(AT_FDCWD, topdir.constData());
        const auto topNode = top.valid() ? statOpen(top.get()) : std::nullopt;
        if (!topNode || topNode->key.device != device)
            return std::nullopt;
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray relativeTo = topdir.endsWith('/') ? topdir : topdir + '/';
        const Fd shared = openDirectory(top.get(), ".Trash");
        const auto sharedNode = shared.valid() ? statOpen(shared.get()) : std::nullopt;
        if (sharedNode && sharedNode->isDirectory() && (sharedNode->mode & S_ISVTX) && sharedNode->key.device == device)
            if (auto trash = inside(ownFolder(shared.get(), uid.constData(), device), relativeTo))
                return trash;
        return inside(ownFolder(top.get(), (".Trash-" + uid).constData(), device), relativeTo);
    }

    std::uint64_t device() const { return m_device; }

    // False when the file is not in this Trash. A file that turns out not to
    // be the one vetted is put back; when even that fails it stays here with
    // its entry, as restorable as anything trashed, and still counts as not
    // moved.
    bool put(Vetted& file, const QDateTime& deleted, const StorageTrash::MoveOptions& options)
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
            QByteArray path = file.candidate.url.path();
            if (!m_relativeTo.isEmpty())
                path = path.mid(m_relativeTo.size());
            const QByteArray text = "[Trash Info]\nPath=" + path.toPercentEncoding("/") + "\nDeletionDate="
                + deleted.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
            if (!writeAll(entry.get(), text.constData(), text.size()) || ::fsync(entry.get()) != 0) {
                ::unlinkat(m_info.get(), info.constData(), 0);
                return false;
            }
            switch (rename(file, name, options)) {
            case Renamed::yes: return true;
            case Renamed::stray: return false;
            case Renamed::taken: ::unlinkat(m_info.get(), info.constData(), 0); continue;
            case Renamed::no: ::unlinkat(m_info.get(), info.constData(), 0); return false;
            }
        }
        return false;
    }

private:
    enum class Renamed { yes, taken, no, stray };
    Fd m_files;
    Fd m_info;
    std::uint64_t m_device = 0;
    QByteArray m_relativeTo; // empty for the home Trash

    static std::optional<TrashFolder> inside(Fd top, QByteArray relativeTo)
    {
        if (!top.valid())
            return std::nullopt;
        TrashFolder trash;
        trash.m_files = subfolder(top.get(), "files");
        trash.m_info = subfolder(top.get(), "info");
        const auto node = trash.m_files.valid() && trash.m_info.valid() ? statOpen(trash.m_files.get()) : std::nullopt;
        if (!node)
            return std::nullopt;
        trash.m_device = node->key.device;
        trash.m_relativeTo = std::move(relativeTo);
        return trash;
    }

    // A folder of the user's own under parent, made 0700 when absent.
    static Fd ownFolder(int parent, const char* name, std::uint64_t device)
    {
        Fd fd = subfolder(parent, name);
        const auto node = fd.valid() ? statOpen(fd.get()) : std::nullopt;
        if (!node || !node->isDirectory() || node->owner != ::getuid() || node->key.device != device)
            return {};
        return fd;
    }

    Renamed rename(Vetted& file, const QByteArray& name, const StorageTrash::MoveOptions& options)
    {
        if (options.beforeRename)
            options.beforeRename(file.candidate.url);
        const StorageTrash::Identity& expected = file.candidate.identity;
        // Checked once more through the vetted folder, then renamed from it:
        // whatever happened to the path meanwhile, only this folder's entry moves.
        const auto now = fileTest(file.parent.get(), file.name);
        if (!now || !(StorageTrash::Identity::of(*now) == expected))
            return Renamed::no;
        if (options.afterCheck)
            options.afterCheck(file.candidate.url);
        if (renameNoReplaceAt(file.parent.get(), file.name.constData(), m_files.get(), name.constData()) != 0)
            return errno == EEXIST ? Renamed::taken : Renamed::no;
        if (options.afterRename)
            options.afterRename(file.candidate.url);
        // A file swapped in between the check and the rename goes back.
        const auto moved = statAt(m_files.get(), name.constData());
        if (moved && moved->key == FileKey{expected.device, expected.inode} && moved->size == expected.size
            && moved->modified == expected.modified && moved->modifiedNanos == expected.modifiedNanos)
            return Renamed::yes;
        if (renameNoReplaceAt(m_files.get(), name.constData(), file.parent.get(), file.name.constData()) == 0)
            return Renamed::no;
        return Renamed::stray;
    }
};

// The top of the mount that holds the file's folder: the nearest folder on
// its path that is a mount root of the same device.
std::optional<QByteArray> mountTop(const FileUrl& file, std::uint64_t device)
{
    QByteArray path = file.path();
    while (!path.isEmpty()) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash < 0)
            return std::nullopt;
        path.truncate(slash);
        const QByteArray folder = path.isEmpty() ? QByteArray("/") : path;
        const auto node = statAt(AT_FDCWD, folder.constData());
        if (!node || node->key.device != device)
            return std::nullopt;
        if (node->mountRoot)
            return folder;
    }
    return std::nullopt;
}

} // namespace

FileUrl StorageTrash::home()
{
    // The same home as the places the map measures.
    return FileUrl::home();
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
        if (cancelled && cancelled())
            return {};
        if (!(offered.folder == folder) || taken.contains(offered.url))
            continue;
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
    if (kept.empty() || (cancelled && cancelled()))
        return {};
    const QByteArray dataHome = options.dataHome.isEmpty() ? dataHomeFor(home) : options.dataHome;
    // The home Trash for files on its own volume, the $topdir Trash of the
    // file's mount for the others; each opened on first need.
    std::map<std::uint64_t, std::optional<TrashFolder>> trashes;
    std::optional<std::optional<TrashFolder>> homeTrash;
    const auto trashFor = [&](const FileUrl& url, std::uint64_t device) -> TrashFolder* {
        if (!homeTrash)
            homeTrash = TrashFolder::home(dataHome);
        if (!*homeTrash)
            return nullptr; // no other Trash stands in for the home one
        if ((*homeTrash)->device() == device)
            return &**homeTrash;
        auto found = trashes.find(device);
        if (found == trashes.end()) {
            const auto top = mountTop(url, device);
            found = trashes.emplace(device, top ? TrashFolder::top(*top, device) : std::nullopt).first;
        }
        return found->second && found->second->device() == device ? &*found->second : nullptr;
    };
    const QDateTime deleted = options.deleted.isValid() ? options.deleted : QDateTime::currentDateTime();
    std::vector<FileUrl> moved;
    for (const FileUrl& url : kept) {
        const auto offered = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return c.url == url && c.folder == folder;
        });
        std::optional<Vetted> vetted = vet(url, folder, home);
        if (!vetted || !(vetted->candidate == *offered))
            continue;
        TrashFolder* trash = trashFor(url, vetted->candidate.identity.device);
        if (trash && trash->put(*vetted, deleted, options))
            moved.push_back(url);
    }
    return moved;
}

QCoro::Task<std::vector<FileUrl>> StorageTrash::move(std::vector<Candidate> candidates, FileUrl folder,
                                                     MoveOptions options, CancelToken token)
{
    if (candidates.empty() || token.cancelled())
        co_return std::vector<FileUrl>{};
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
