/*
 * Lists folders, copies files into them and exchanges file lists with the clipboard, refusing what
 * is hidden, not a regular file or changed since it was recorded. A Folder is a chain of levels,
 * each with its device and inode, which openDirectory() verifies from the root down. browse()
 * turns a folder into Items. Paste::make() turns URLs into Entry values, and Paste::perform()
 * stages each as a Temporary, puts them on disk and then names them. Problems are thrown as
 * Failure, so descriptors and temporary files depend on destructors for their release.
 */
#include "remote/mac/files/RemoteFiles.h"

#include "platform/Clipboard.h"
#include "platform/DisplayText.h"
#include "remote/protocol/RemoteMac.h"
#include "voice/TextSearch.h"

#include <QCollator>
#include <QLocale>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace molvik::RemoteFiles {

namespace {

using filetree::Fd;

// Large enough that the kernel copies efficiently, small enough that a
// cancelled copy of a big file stops soon.
constexpr std::size_t kChunk = std::size_t(8) << 20;

[[noreturn]] void fail(Issue issue)
{
    throw Failure::of(issue);
}

[[noreturn]] void failSystem(int code)
{
    throw Failure::system(code);
}

bool control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Controls as bytes, and C1 controls written in UTF-8 (U+0080 to U+009F).
bool hasControl(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The cast matters where char is signed, as a byte of 0xC2 would otherwise be negative and
        // never match below. Example: C2 85 is U+0085 and counts as a control, while C2 A0 does
        // not.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (control(c))
            return true;
        if (c == 0xC2 && i + 1 < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

bool badComponent(const QByteArray& component)
{
    // Expects a component that is already decoded; a slash in it can only have come from an
    // escape. An empty component passes, so a trailing slash is allowed.
    return component == "." || component == ".." || component.contains('/');
}

// A name that a listing or a copy accepts.
bool usableName(const QByteArray& name)
{
    // The leading dot rules out hidden files and with them "." and "..", so a name that passes
    // stays inside the directory it is used with.
    return !name.isEmpty() && !name.startsWith('.') && !name.contains('/');
}

// The bytes of a URL's path, or none when the URL fails the test.
std::optional<FileUrl> pathOf(const QUrl& url)
{
    if (!valid(url))
        return std::nullopt;
    // The encoded path is plain ASCII, so toLatin1() loses nothing. Decoding yields raw bytes, as
    // a file name need not be valid UTF-8.
    return FileUrl::fromPath(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

} // namespace

// Removes a temporary file on every path that does not hand it over.
class Temporary {
public:
    // The directory descriptor is borrowed: it must stay open for as long as this object lives,
    // because the destructor unlinks through it.
    Temporary(int dir, QByteArray name, Fd fd) : m_dir(dir), m_name(std::move(name)), m_fd(std::move(fd)) {}
    Temporary(Temporary&& other) noexcept
        : m_dir(other.m_dir), m_name(std::move(other.m_name)), m_fd(std::move(other.m_fd)), m_kept(other.m_kept)
    {
        // The object moved from counts as kept, so only the new holder removes the file.
        other.m_kept = true;
    }
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary()
    {
        m_fd = Fd();
        if (!m_kept)
            ::unlinkat(m_dir, m_name.constData(), 0);
    }
    int fd() const { return m_fd.get(); }
    const char* name() const { return m_name.constData(); }
    void keep() { m_kept = true; }
    // Gives up the descriptor but not the duty to remove the name. A paste of many files thus
    // holds no open descriptor for each staged one.
    void close() { m_fd = Fd(); }

private:
    int m_dir;
    QByteArray m_name;
    Fd m_fd;
    bool m_kept = false;
};

namespace {

void stopIfCancelled(const Cancelled& cancelled)
{
    // An empty function means that the work cannot be cancelled.
    if (cancelled && cancelled())
        throw Failure::cancelled();
}

struct stat statOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail(Issue::sourceChanged);
    return st;
}

// Exactly size bytes, by the kernel's copy where the file systems allow it;
// a source that ends early or holds more has changed.
void copyData(int source, int target, std::int64_t size, const Cancelled& cancelled)
{
    // Both ways of copying use these offsets and not the descriptors' own positions, so the
    // fallback can take over in mid-file at the exact byte.
    off_t in = 0;
    off_t out = 0;
    bool kernel = true;
    std::vector<char> buffer;
    while (in < size) {
        // Example: 20 MiB goes as 8, 8 and 4 MiB when the kernel copies all it is asked to; a
        // shorter count simply means another round. The fallback takes at most 1 MiB a round.
        const std::size_t want = std::size_t(std::min<std::int64_t>(size - in, std::int64_t(kChunk)));
        ssize_t n;
        if (kernel) {
            n = ::copy_file_range(source, &in, target, &out, want, 0);
            // These codes say that the kernel cannot copy between these two files. The failed call
            // moved nothing, so the same range is tried again with the buffer.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
                kernel = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(std::size_t(1) << 20);
            n = ::pread(source, buffer.data(), std::min(want, buffer.size()), in);
            if (n > 0) {
                for (ssize_t written = 0; written < n;) {
                    // A write may take only part of the block, so this loops until all n bytes are
                    // out; the read offset moves on only after that.
                    const ssize_t w = ::pwrite(target, buffer.data() + written, std::size_t(n - written), out);
                    if (w < 0 && errno == EINTR)
                        continue;
                    // A write of zero bytes sets no errno, so EIO is reported in its place.
                    if (w <= 0)
                        failSystem(w < 0 ? errno : EIO);
                    written += w;
                    out += w;
                }
                in += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failSystem(errno);
        // The end came before size bytes were read, so the source has been cut short since it was
        // recorded.
        if (n == 0)
            fail(Issue::sourceChanged);
        stopIfCancelled(cancelled);
    }
    char probe;
    ssize_t more;
    do
        more = ::pread(source, &probe, 1, size);
    while (more < 0 && errno == EINTR);
    // One byte is asked for just past the expected end: getting it means that the source has
    // grown. A file recorded as empty skips the loop, and this probe at offset 0 is its whole
    // test.
    if (more != 0)
        fail(Issue::sourceChanged);
}

bool unsupportedHere(int code)
{
    return code == ENOTSUP || code == EOPNOTSUPP;
}

// A file system without extended attributes on either side has none to carry.
void copyAttributes(int source, int target)
{
    std::vector<char> names;
    // The length is asked for first and the list read second. If the list grows in between, the
    // read fails with ERANGE and both steps run again, for six tries at most.
    for (int attempt = 0;; ++attempt) {
        const ssize_t n = ::flistxattr(source, nullptr, 0);
        if (n < 0 && unsupportedHere(errno))
            return;
        if (n < 0)
            failSystem(errno);
        names.resize(std::size_t(n));
        if (n == 0)
            return;
        const ssize_t got = ::flistxattr(source, names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE || attempt > 4)
            failSystem(errno);
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        // The list is a run of names, each ended by a zero byte. Only the user namespace is
        // carried; access lists and security labels live in others and stay behind.
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        ssize_t got = -1;
        // The same two steps as for the list: a value that grew between them is measured again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const ssize_t n = ::fgetxattr(source, name, nullptr, 0);
            if (n < 0)
                break;
            value.resize(std::size_t(n));
            got = ::fgetxattr(source, name, value.data(), value.size());
            if (got >= 0 || errno != ERANGE)
                break;
        }
        if (got < 0 && errno == ENODATA)
            continue; // removed meanwhile
        if (got < 0)
            failSystem(errno);
        // XATTR_CREATE suits a file made a moment ago, which should not have the attribute yet. A
        // target that cannot store attributes ends this step quietly and the copy goes on without
        // them.
        if (::fsetxattr(target, name, value.data(), std::size_t(got), XATTR_CREATE) != 0) {
            if (unsupportedHere(errno))
                return;
            failSystem(errno);
        }
    }
}

// Known errno values keep their code; anything else reads as EIO.
bool knownCode(int code)
{
    return code > 0 && code < 134;
}

QString folded(const QByteArray& name)
{
    return displayText(QString::fromUtf8(name));
}

} // namespace

QString description(Issue issue)
{
    switch (issue) {
    case Issue::noFiles: return QStringLiteral("Copy files in file manager first, then choose Paste Files.");
    case Issue::unsupported:
        return QStringLiteral(
            "Choose only visible, downloaded files. Remove folders and symbolic links from your selection.");
    case Issue::clipboard: return QStringLiteral("Couldn’t copy these files to the clipboard.");
    case Issue::folderChanged: return QStringLiteral("This folder is unavailable or has changed. Choose it again.");
    case Issue::sourceChanged: return QStringLiteral("A file changed or is unavailable. Refresh and try again.");
    }
    return {};
}

Failure Failure::system(int code)
{
    // The issue here only fills the field: issue() looks at the kind first and returns nothing for
    // a system failure.
    return Failure(Kind::system, Issue::noFiles, knownCode(code) ? code : EIO);
}

std::optional<Issue> Failure::issue() const
{
    if (m_kind != Kind::issue)
        return std::nullopt;
    return m_issue;
}

QString Failure::description() const
{
    switch (m_kind) {
    case Kind::issue: return RemoteFiles::description(m_issue);
    case Kind::system: {
        char text[256];
        // This form of strerror_r may return a fixed string and leave text untouched, so only the
        // returned pointer is read.
        const char* said = ::strerror_r(m_code, text, sizeof text);
        return QString::fromLocal8Bit(said) + QLatin1Char('.');
    }
    case Kind::cancelled: return QStringLiteral("Stopped.");
    }
    return {};
}

bool validPath(const QByteArray& path)
{
    if (!path.startsWith('/') || hasControl(path))
        return false;
    // "/a/../b" splits into a, .. and b and is refused. Doubled and trailing slashes give empty
    // components, which pass.
    for (const QByteArray& component : path.mid(1).split('/'))
        if (component == "." || component == "..")
            return false;
    return true;
}

bool valid(const QUrl& url)
{
    // A host would make the URL name a file on another machine, so only local file URLs go on.
    if (!url.isValid() || url.scheme() != QLatin1String("file") || !url.host().isEmpty())
        return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 || url.hasQuery()
        || url.hasFragment())
        return false;
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    if (!encoded.startsWith('/'))
        return false;
    if (hasControl(QByteArray::fromPercentEncoding(encoded)))
        return false;
    // Split first and decoded second: "/a%2Fb" stays one component, decodes to "a/b" and is
    // refused. Decoding first would turn it into two ordinary names.
    for (const QByteArray& component : encoded.mid(1).split('/'))
        if (badComponent(QByteArray::fromPercentEncoding(component)))
            return false;
    return true;
}

// --- Folders

std::shared_ptr<const Folder> Folder::root(const QUrl& url)
{
    const std::optional<FileUrl> path = pathOf(url);
    if (!path)
        fail(Issue::folderChanged);
    const std::optional<filetree::Node> node = filetree::statAt(AT_FDCWD, path->path().constData());
    if (!node || !node->isDirectory())
        fail(Issue::folderChanged);
    // The device and inode seen now are what openDirectory() compares later, so another folder put
    // at the same path is noticed.
    return std::make_shared<const Folder>(path->asDirectory(), nullptr, node->key);
}

Folder::Folder(FileUrl url, std::shared_ptr<const Folder> parent, Identity identity)
    : m_url(std::move(url)), m_parent(std::move(parent)), m_identity(identity)
{
}

Folder::~Folder()
{
    // Each ancestor held only by this chain goes in turn, so a deep chain
    // does not recurse.
    std::shared_ptr<const Folder> next = std::move(m_parent);
    // A count of 1 means that next is the last holder. Its parent is detached before it goes, so
    // its own destructor finds nothing to walk. The loop stops at the first ancestor that
    // something else still holds.
    while (next && next.use_count() == 1) {
        std::shared_ptr<const Folder> above = std::move(next->m_parent);
        next = std::move(above);
    }
}

// Collects the levels from this folder upwards, then opens them from the root down, each inside
// the descriptor of the one above. A level that is missing, not a directory or no longer the
// recorded inode throws folderChanged, so the descriptor returned is valid and belongs to the
// folder that was listed.
Fd Folder::openDirectory() const
{
    std::vector<const Folder*> chain;
    for (const Folder* level = this; level; level = level->m_parent.get())
        chain.push_back(level);
    Fd fd;
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
        const Folder& folder = **level;
        Fd opened;
        // True only for the first level, as a failed open throws below. The root is therefore the
        // one folder opened by its full path.
        if (!fd.valid()) {
            opened = Fd(::open(folder.m_url.path().constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        } else {
            const QByteArray name = folder.m_url.lastComponent();
            if (usableName(name))
                opened = filetree::openDirectory(fd.get(), name.constData());
        }
        fd = std::move(opened); // the parent closes here: at most two are open
        if (!fd.valid())
            fail(Issue::folderChanged);
        const std::optional<filetree::Node> node = filetree::statOpen(fd.get());
        if (!node || !node->isDirectory() || node->key != folder.m_identity)
            fail(Issue::folderChanged);
    }
    return fd;
}

// --- Entries

Entry Entry::make(const FileUrl& url, const std::optional<filetree::Node>& info)
{
    if (!validPath(url.path()) || !usableName(url.lastComponent()))
        fail(Issue::unsupported);
    std::optional<filetree::Node> node = info;
    // browse() passes what it has already read through the open directory, while Paste::make()
    // passes nothing. lstat() does not follow links, so a symbolic link shows up as itself and
    // fails the regular-file test.
    if (!node) {
        struct stat st;
        if (::lstat(url.path().constData(), &st) != 0)
            fail(Issue::sourceChanged);
        node = filetree::Node{};
        node->key = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
        node->mode = st.st_mode;
        node->size = st.st_size;
        node->modified = st.st_mtim.tv_sec;
        node->modifiedNanos = std::uint32_t(st.st_mtim.tv_nsec);
    }
    if (!node->isRegular())
        fail(Issue::unsupported);
    // These values are the fingerprint that check() compares before and after the copy.
    return Entry{url.asDirectory(false), node->size, node->key, node->modified, node->modifiedNanos};
}

// Looks at the open file and not at its path, so the bytes being read are the ones being judged.
// Device and inode reveal a replaced file; size and modification time reveal one edited in place.
void Entry::check(int fd) const
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_dev) != identity.device
        || std::uint64_t(st.st_ino) != identity.inode || st.st_size != size || st.st_mtim.tv_sec != modifiedSeconds
        || std::uint32_t(st.st_mtim.tv_nsec) != modifiedNanos)
        fail(Issue::sourceChanged);
}

namespace {

constexpr char kTemporaryPrefix[] = ".molvik-";

// This process's start on the wall clock: a temporary of ours changed
// before it was left by a run that ended mid-copy.
const timespec kProcessStart = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

// ".molvik-" and an upper-case UUID, as the copy names its temporaries.
bool temporaryName(const QByteArray& text)
{
    // The prefix array has 9 bytes with its terminator, so the full length must be 9 - 1 + 36 =
    // 44.
    if (!text.startsWith(kTemporaryPrefix) || text.size() != qsizetype(sizeof kTemporaryPrefix - 1 + 36))
        return false;
    const QByteArray uuid = text.mid(sizeof kTemporaryPrefix - 1);
    return uuid == uuid.toUpper() && !QUuid::fromString(QLatin1String(uuid)).isNull();
}

// Gives a staged copy its own name, never replacing one; false when the
// name exists.
bool place(int directory, Temporary& target, const QByteArray& name)
{
    // The test for an existing name and the rename are one step, so a file that appeared after
    // stage() looked is not overwritten.
    if (::renameat2(directory, target.name(), directory, name.constData(), RENAME_NOREPLACE) == 0) {
        // The temporary name is gone after the rename, so the destructor has nothing left to
        // remove.
        target.keep();
        return true;
    }
    const int refused = errno;
    if (refused == EEXIST)
        return false;
    if (refused != EINVAL && refused != ENOSYS && !unsupportedHere(refused))
        failSystem(refused);
    // File systems without an exclusive rename (user-space shares): a hard
    // link never replaces either, and the temporary name then goes.
    if (::linkat(directory, target.name(), directory, name.constData(), 0) != 0) {
        if (errno == EEXIST)
            return false;
        failSystem(errno);
    }
    // keep() is not called on this path: the destructor removes the temporary name, and the data
    // lives on under the linked one.
    return true;
}

// Puts every staged copy on disk before any gets its name: one flush of the
// destination's file system, or each file on a user-space share, whose
// daemon hears nothing of a whole-system flush.
void flush(int directory, std::vector<Temporary>& staged)
{
    struct statfs fs;
    constexpr decltype(fs.f_type) kFuse = 0x65735546;
    if (::fstatfs(directory, &fs) == 0 && fs.f_type != kFuse) {
        // A failure here throws before any file has its own name, so no copy appears that may not
        // be on disk.
        if (::syncfs(directory) != 0)
            failSystem(errno);
        return;
    }
    for (Temporary& target : staged) {
        const Fd fd(::openat(directory, target.name(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || ::fsync(fd.get()) != 0)
            failSystem(errno);
    }
}

} // namespace

// Removes only what matches a file as stage() creates it: the name pattern, a regular file, mode
// 0600 and our own user. Anything that cannot be opened, examined or unlinked is passed over
// without an error, so tidying up does not stop a paste. Returns how many went.
int removeLeftovers(int directory, const timespec& before)
{
    // A descriptor of its own: a listing moves its offset.
    const Fd listed(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.valid())
        return 0;
    std::vector<char> buffer(32768);
    filetree::Listing listing(listed.get(), buffer);
    int removed = 0;
    const uid_t self = ::geteuid();
    while (listing.read() == filetree::Listing::Batch::entries) {
        const bool whole = listing.each([&](const filetree::Entry& entry) {
            const QByteArray name(entry.name, qsizetype(entry.length));
            if (!temporaryName(name))
                return;
            struct stat st;
            if (::fstatat(directory, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                (st.st_mode & 07777) != 0600 || st.st_uid != self)
                return;
            // The change time is used because stage() gives a copy its source's modification time,
            // which may be years old on a file made just now. Example: with a limit of 100 s and
            // 500 ns, a file at 100 s and 499 ns is older, and one at exactly 500 ns is not.
            const bool older = st.st_ctim.tv_sec < before.tv_sec ||
                (st.st_ctim.tv_sec == before.tv_sec && st.st_ctim.tv_nsec < before.tv_nsec);
            if (older && ::unlinkat(directory, name.constData(), 0) == 0)
                ++removed;
        });
        if (!whole)
            break;
    }
    return removed;
}

// Makes a full copy under a temporary name in the directory and hands it to the caller, who names
// it with place(). An empty result means that the name is taken, and the source is then not
// opened. Any later failure throws, and the destructor of target removes the partial file.
std::optional<Temporary> Entry::stage(int directory, const Cancelled& cancelled) const
{
    const QByteArray name = url.lastComponent();
    if (!usableName(name))
        fail(Issue::unsupported);
    struct stat existing;
    // Links are not followed, so even a link that leads nowhere counts as a taken name.
    if (::fstatat(directory, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return std::nullopt;
    // Only ENOENT shows that the name is free; any other error leaves that open and stops the
    // copy.
    if (errno != ENOENT)
        failSystem(errno);

    // O_NONBLOCK keeps the open from hanging if a FIFO now has this name, and O_NOCTTY keeps a
    // terminal from attaching itself. check() then refuses anything but the recorded file.
    const Fd source(::open(url.path().constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!source.valid())
        fail(Issue::sourceChanged);
    check(source.get());
    // Read before the copy, because reading the data can move the access time that is later set on
    // the target.
    const struct stat before = statOf(source.get());

    const QByteArray temporary =
        kTemporaryPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    // O_EXCL fails on an existing name rather than opening it. Mode 0600 keeps the contents to
    // this user until the source's own permissions are set below.
    Fd created(::openat(directory, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!created.valid())
        failSystem(errno);
    Temporary target(directory, temporary, std::move(created));

    copyData(source.get(), target.fd(), size, cancelled);
    // Has to come before the permissions: storing user attributes needs write permission in the
    // mode bits, which a source of mode 0444 would take away.
    copyAttributes(source.get(), target.fd());
    // Permission bits only: a share's set-id bits do not come along.
    if (::fchmod(target.fd(), before.st_mode & 0777) != 0)
        failSystem(errno);
    // Set after the data, since every write would move the modification time again.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(target.fd(), times) != 0)
        failSystem(errno);
    // Checked a second time because the source may have been written to during the copy, which
    // would leave a mixture of old and new bytes.
    check(source.get());
    stopIfCancelled(cancelled);
    return target;
}

// The way to copy a single file, with a flush of its own. False means that the name was taken,
// either before the copy began or by the time it was to be named.
bool Entry::copy(int directory, const Cancelled& cancelled) const
{
    std::optional<Temporary> staged = stage(directory, cancelled);
    if (!staged)
        return false;
    if (::fsync(staged->fd()) != 0)
        failSystem(errno);
    staged->close();
    stopIfCancelled(cancelled);
    return place(directory, *staged, url.lastComponent());
}

// --- Items

QString Item::displayName() const
{
    return folded(name());
}

namespace {

// Keeps the decoded name beside the item, so it is decoded once and not at each comparison. The
// pointer leads into the vector that sorted() owns, which must stay unchanged until the result is
// copied out.
struct Keyed {
    const Item* item;
    QString name;
};

} // namespace

std::vector<Item> sorted(std::vector<Item> items, const Order& order)
{
    // The C locale's collation is plain byte order; names still compare
    // the way people read them there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    // Digits compare as numbers, so "file2" comes before "file10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (const Item& item : items)
        keyed.push_back({&item, QString::fromUtf8(item.name())});
    const auto names = [&collator](const Keyed& a, const Keyed& b) {
        const int c = collator.compare(a.name, b.name);
        if (c != 0)
            return c;
        // Names that the collator finds equal, such as "A.txt" and "a.txt" with case ignored, are
        // told apart by their bytes, so their order does not depend on the input.
        const QByteArray x = a.item->name(), y = b.item->name();
        return x < y ? -1 : (y < x ? 1 : 0);
    };
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        // Folders come first whichever way the keys run, as this test is outside the ascending
        // choice.
        if (a.item->isFolder() != b.item->isFolder())
            return a.item->isFolder();
        for (const SortKey& key : order) {
            int c = 0;
            switch (key.field) {
            case SortKey::Field::name: c = names(a, b); break;
            case SortKey::Field::modified:
                c = a.item->modified < b.item->modified ? -1 : (a.item->modified > b.item->modified ? 1 : 0);
                break;
            case SortKey::Field::size: c = a.item->size() < b.item->size() ? -1 : (a.item->size() > b.item->size() ? 1 : 0);
                break;
            }
            // Example: sizes 5 and 9 give c = -1, so ascending puts 5 first. Descending asks for c
            // > 0, which holds only for 9 against 5, so 9 leads. A tie moves on to the next key
            // and in the end to the name.
            if (c != 0)
                return key.ascending ? c < 0 : c > 0;
        }
        return names(a, b) < 0;
    });
    std::vector<Item> out;
    out.reserve(items.size());
    for (const Keyed& k : keyed)
        out.push_back(*k.item);
    return out;
}

std::vector<Item> visible(const std::vector<Item>& items, const QString& query)
{
    const QString trimmed = query.trimmed();
    // A query of blanks alone filters nothing. Otherwise the matches keep the order they came in.
    if (trimmed.isEmpty())
        return items;
    const text::Containment containment(trimmed, QLocale());
    std::vector<Item> out;
    for (const Item& item : items)
        if (containment.in(QString::fromUtf8(item.name())))
            out.push_back(item);
    return out;
}

// Entries that are hidden, vanish before they are examined, lie on another device or are neither
// folder nor regular file are left out quietly. A listing that cannot be read to its end throws,
// so a shortened list is not returned as a whole one.
std::vector<Item> browse(const FolderRef& folder, const Order& order)
{
    const Fd fd = folder->openDirectory();
    std::vector<char> buffer(32768);
    filetree::Listing listing(fd.get(), buffer);
    std::vector<Item> items;
    for (;;) {
        const filetree::Listing::Batch batch = listing.read();
        if (batch == filetree::Listing::Batch::end)
            break;
        if (batch == filetree::Listing::Batch::failed)
            failSystem(errno);
        const bool whole = listing.each([&](const filetree::Entry& entry) {
            const QByteArray name(entry.name, qsizetype(entry.length));
            if (!usableName(name))
                return;
            const FileUrl url = folder->url().appending(name, false);
            if (!validPath(url.path()))
                return;
            const std::optional<filetree::Node> node = filetree::statAt(fd.get(), name.constData());
            if (!node)
                return;
            Item item;
            item.modified = node->modified;
            if (node->isDirectory()) {
                // A directory on another device is something mounted here, such as a volume, and
                // is not offered.
                if (node->key.device != folder->identity().device)
                    return;
                item.id = url.asDirectory();
                // The child keeps this folder as its parent, which gives openDirectory() the chain
                // it walks.
                item.directory = std::make_shared<const Folder>(item.id, folder, node->key);
            } else {
                try {
                    // Throws for things like sockets and FIFOs; caught here, that costs one entry
                    // and not the whole listing.
                    item.file = Entry::make(url, node);
                } catch (const Failure&) {
                    return;
                }
                item.id = url;
                item.bytes = item.file->size;
            }
            items.push_back(std::move(item));
        });
        if (!whole)
            failSystem(EIO);
    }
    folder->openDirectory(); // verified again: a listing of a replaced folder is discarded
    return order.empty() ? items : sorted(std::move(items), order);
}

// --- Pastes

Paste Paste::make(const QList<QUrl>& urls, FolderRef destination)
{
    if (urls.isEmpty())
        fail(Issue::noFiles);
    Paste paste;
    paste.destination = std::move(destination);
    // One unusable URL throws and no Paste is made. Each Entry records its file as it is now, so a
    // change between this call and perform() is caught by stage().
    for (const QUrl& url : urls) {
        const std::optional<FileUrl> path = pathOf(url);
        if (!path)
            fail(Issue::unsupported);
        paste.files.push_back(Entry::make(*path));
    }
    return paste;
}

// Counts as skipped each file whose name was taken, whether stage() or place() found it. Example:
// of three files one exists already, so two are staged and placed, giving 2 copied and 1 skipped.
// If two sources share a name, both are staged and the second is refused by place().
Copied Paste::perform(const Cancelled& cancelled) const
{
    // Declared before staged and so closed after it, which the temporaries need to unlink their
    // names.
    const Fd dir = destination->openDirectory();
    removeLeftovers(dir.get(), kProcessStart);
    // Every file is written and closed under a temporary name, all are put
    // on disk together, and only then does each get its own name.
    // A failure or a stop at one file still names the files before it; a
    // stop that comes while they are put on disk names none, as a file is
    // copied only once it has its name.
    std::vector<Temporary> staged;
    // Runs in step with staged: names[i] belongs to staged[i], and a file that stage() skipped is
    // in neither.
    std::vector<QByteArray> names;
    staged.reserve(files.size());
    const auto name = [&](bool stoppable) {
        int copied = 0;
        if (!staged.empty())
            flush(dir.get(), staged);
        if (stoppable)
            stopIfCancelled(cancelled);
        for (std::size_t i = 0; i < staged.size(); ++i)
            if (place(dir.get(), staged[i], names[i]))
                ++copied;
        return copied;
    };
    try {
        for (const Entry& file : files) {
            stopIfCancelled(cancelled);
            if (std::optional<Temporary> target = file.stage(dir.get(), cancelled)) {
                target->close();
                staged.push_back(std::move(*target));
                names.push_back(file.url.lastComponent());
            }
        }
    } catch (const Failure&) {
        // Not stoppable, because a cancel may be what led here, and asking again would throw
        // before the finished files got their names. The first failure is then thrown on, unless
        // the naming itself throws.
        name(false);
        throw;
    }
    Copied result;
    result.copied = name(true);
    result.skipped = int(files.size()) - result.copied;
    return result;
}

// --- Elsewhere

std::optional<QUrl> share(const RemoteMac& mac)
{
    if (mac.route() != RemoteMacRoute::network)
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("smb"));
    // Strict mode refuses a malformed host instead of repairing it, and the test below then
    // returns nothing.
    url.setHost(mac.host(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QList<QUrl> read(const Clipboard& clipboard)
{
    const std::optional<QList<QUrl>> urls = clipboard.fileList();
    if (!urls || urls->isEmpty())
        fail(Issue::noFiles);
    // A single unusable URL refuses the whole list, so a paste is not quietly shortened.
    for (const QUrl& url : *urls)
        if (!valid(url))
            fail(Issue::noFiles);
    return *urls;
}

void write(const std::vector<Entry>& entries, Clipboard& clipboard)
{
    // Throws before the clipboard is touched, so an empty selection does not wipe what is on it.
    if (entries.empty())
        fail(Issue::noFiles);
    QList<QUrl> urls;
    for (const Entry& entry : entries)
        urls.append(entry.url.toUrl());
    if (!clipboard.setFileList(urls))
        fail(Issue::clipboard);
}

} // namespace molvik::RemoteFiles
