/*
 * Wraps the Linux calls a folder walk is built on: opening items without passing through a
 * symbolic link, reading their identity and size, and listing folders in raw batches. Opens go
 * through open2 with limits picked by resolveFor, and statx answers become a Node in fromStatx; a
 * failed open or stat comes back as an invalid Fd or no value. Listing::read has to fill the
 * buffer before isFolder can find the folder's own entry in it. Background work runs on a small
 * pool of threads at lowered priority.
 */
#include "health/storage/FileTree.h"

#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace molvik::filetree {

namespace {

constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO | STATX_SIZE
    | STATX_BLOCKS | STATX_MTIME | STATX_CTIME;

std::optional<Node> fromStatx(const struct statx& sx)
{
    // Without type and inode the node would carry a false identity, so the whole answer is
    // dropped; other fields may be missing.
    if ((sx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO))
        return std::nullopt;
    Node node;
    node.key = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
    node.mode = sx.stx_mode;
    node.links = sx.stx_nlink;
    node.owner = sx.stx_uid;
    // A count the file system did not supply becomes -1, which makes Node::allocated() answer none
    // instead of zero bytes.
    node.blocks = (sx.stx_mask & STATX_BLOCKS) ? std::int64_t(sx.stx_blocks) : -1;
    node.size = std::int64_t(sx.stx_size);
    node.modified = sx.stx_mtime.tv_sec;
    node.modifiedNanos = sx.stx_mtime.tv_nsec;
    node.changed = sx.stx_ctime.tv_sec;
    node.changedNanos = sx.stx_ctime.tv_nsec;
    // A clear attribute bit means "no" only if the mask says the file system reports it;
    // unreported attributes read as false here.
    const auto attribute = [&sx](std::uint64_t bit) {
        return (sx.stx_attributes_mask & bit) && (sx.stx_attributes & bit);
    };
    node.mountRoot = attribute(STATX_ATTR_MOUNT_ROOT);
    node.automount = attribute(STATX_ATTR_AUTOMOUNT);
    node.immutable = attribute(STATX_ATTR_IMMUTABLE);
    node.appendOnly = attribute(STATX_ATTR_APPEND);
    return node;
}

Fd open2(int parent, const char* name, std::uint64_t flags, std::uint64_t resolve)
{
    // Zeroed first because openat2 rejects unknown bits and a mode given without a creating flag.
    open_how how{};
    how.flags = flags;
    how.resolve = resolve;
    for (;;) {
        const long fd = syscall(SYS_openat2, parent, name, &how, sizeof how);
        if (fd >= 0)
            return Fd(int(fd));
        // EAGAIN comes from a rename or mount racing with a RESOLVE_BENEATH lookup, so the same
        // call can succeed on the next try.
        if (errno != EINTR && errno != EAGAIN)
            return {};
    }
}

std::uint64_t resolveFor(int parent, const char* name)
{
    std::uint64_t resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // An absolute path may cross mounts on its way from the root; only a lookup under an open
    // folder is held to that folder's mount.
    if (parent != AT_FDCWD) {
        resolve |= RESOLVE_NO_XDEV;
        // One name that is not ".." cannot leave its folder, and the kernel's
        // check that it did not takes a lock every opener shares.
        if (std::strchr(name, '/') || std::strcmp(name, "..") == 0)
            resolve |= RESOLVE_BENEATH;
    }
    return resolve;
}

// File systems whose contents live elsewhere: network shares and user-space
// mounts (which may be network-backed and block on every call).
bool remoteType(std::int64_t type)
{
    // The cast drops sign extension: where f_type is a signed 32-bit field, 0xFF534D42 arrives as
    // -11317950 and would match no case.
    switch (std::uint32_t(type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case CODA_SUPER_MAGIC:
    case 0x6B414653: // AFS
    case AFS_SUPER_MAGIC:
    case 0x65735546: // FUSE
    case 0x564C:     // NCP
    case 0x01021997: // 9P
    case 0x19830326: // Lustre-like network file systems
    case 0x00C36400: // Ceph
    case 0x47504653: // GPFS
        return true;
    default: return false;
    }
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number as if it
    // were still open.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int Fd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::optional<Node> statAt(int dir, const char* name)
{
    struct statx sx;
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, kMask, &sx) != 0)
        return std::nullopt;
    return fromStatx(sx);
}

std::optional<Node> statEntry(int dir, const Entry& item)
{
    // A file needs no mount attributes (only folders are refused at a mount
    // point), and the plain stat call costs the kernel less than statx, once
    // per file of the walk.
    if (item.type == DT_REG) {
        struct stat st;
        if (::fstatat(dir, item.name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
            return std::nullopt;
        if (S_ISREG(st.st_mode)) {
            // Owner, times and mount attributes keep their defaults on this path, so callers must
            // not read them from a statEntry node.
            Node node;
            node.key = {makedev(major(st.st_dev), minor(st.st_dev)), std::uint64_t(st.st_ino)}; // as statx gives it
            node.mode = st.st_mode;
            node.links = std::uint32_t(st.st_nlink);
            node.blocks = std::int64_t(st.st_blocks);
            node.size = std::int64_t(st.st_size);
            return node;
        }
        // Replaced since it was listed: asked again with the attributes.
    }
    struct statx sx;
    if (::statx(dir, item.name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_BLOCKS, &sx)
        != 0)
        return std::nullopt;
    return fromStatx(sx);
}

std::optional<Node> statOpen(int fd)
{
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kMask, &sx) != 0)
        return std::nullopt;
    return fromStatx(sx);
}

Fd openPath(const QByteArray& path)
{
    // A relative path would depend on the working folder, and an embedded NUL would cut the C
    // string short and open a different item.
    if (path.isEmpty() || path.front() != '/' || path.contains('\0'))
        return {};
    return open2(AT_FDCWD, path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC, resolveFor(AT_FDCWD, path.constData()));
}

Fd openDirectory(int parent, const char* name)
{
    return open2(parent, name, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, resolveFor(parent, name));
}

Fd openFile(int parent, const char* name)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the name turns out to be a pipe, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    return open2(parent, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, resolveFor(parent, name));
}

bool localVolume(int fd)
{
    struct statfs fs;
    // A volume that cannot be queried counts as not local, as one counts as read-only in
    // readOnlyVolume: both failures give the restrictive answer.
    if (::fstatfs(fd, &fs) != 0)
        return false;
    return !remoteType(fs.f_type);
}

bool readOnlyVolume(int fd)
{
    struct statvfs vfs;
    if (::fstatvfs(fd, &vfs) != 0)
        return true;
    return (vfs.f_flag & ST_RDONLY) != 0;
}

Listing::Batch Listing::read()
{
    for (;;) {
        const long n = syscall(SYS_getdents64, m_fd, m_buffer.data(), m_buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Emptied so that each() and isFolder() do not go over the previous batch again.
            m_filled = 0;
            return Batch::failed;
        }
        m_filled = std::size_t(n);
        return n == 0 ? Batch::end : Batch::entries;
    }
}

bool Listing::isFolder(const FileKey& key, bool parentsVolume) const
{
    if (parentsVolume) {
        std::size_t offset = 0;
        Entry entry{};
        while (offset < m_filled && parse(offset, entry)) {
            // parse gives both "." and ".." the length 0 but leaves the name in place, so a NUL as
            // second character singles out ".".
            if (entry.length == 0 && entry.name[1] == 0) {
                if (entry.inode == key.inode)
                    return true;
                // A differing inode is not yet a "no": the stat below decides, comparing the
                // device as well.
                break;
            }
        }
    }
    const auto node = statOpen(m_fd);
    return node && node->key == key;
}

std::vector<char>& Buffers::at(std::size_t depth)
{
    // Shallower depths are filled in too: at(3) on an empty set creates four buffers. References
    // handed out earlier stay valid because a deque grows at its end without moving elements.
    while (m_buffers.size() <= depth)
        m_buffers.emplace_back(m_size);
    return m_buffers[depth];
}

namespace {

QThreadPool& walkers()
{
    // Created on first use and never deleted, since QThreadPool's destructor would wait at exit
    // for running work.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

void lowerPriority()
{
    // Pool threads are reused, so the flag limits the call to once per thread; a thread started
    // after an expiry has its own flag and is lowered again.
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        // On Linux a thread id here changes the nice value of that thread alone, leaving the main
        // thread as it was.
        setpriority(PRIO_PROCESS, id_t(gettid()), 10);
    }
}

} // namespace

void startWalker(std::function<void()> work)
{
    walkers().start([work = std::move(work)] {
        lowerPriority();
        work();
    });
}

} // namespace molvik::filetree
