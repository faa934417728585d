#pragma once

#include "platform/Cancel.h"
#include "platform/OneShot.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace molvik::filetree {

// Thrown by a walk that notices its cancellation.
struct Cancelled {};

// The identity of a file or folder: device (64-bit on Linux) and inode.
struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const noexcept
    {
        return std::size_t(key.inode * 0x9E3779B97F4A7C15ull) ^ std::size_t(key.device);
    }
};

// What one statx call tells about an item, never following a link.
struct Node {
    FileKey key;
    std::uint32_t mode = 0;
    std::uint32_t links = 0;
    std::uint32_t owner = 0;
    std::int64_t blocks = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::uint32_t modifiedNanos = 0;
    std::int64_t changed = 0;
    std::uint32_t changedNanos = 0;
    bool mountRoot = false;  // a mount point (bind mounts included)
    bool automount = false;  // a trigger that would mount something
    bool immutable = false;
    bool appendOnly = false;

    bool isDirectory() const { return S_ISDIR(mode); }
    bool isRegular() const { return S_ISREG(mode); }
    // Blocks × 512, none when that does not fit in a signed 64-bit count.
    std::optional<std::int64_t> allocated() const
    {
        if (blocks < 0 || blocks > INT64_MAX / 512)
            return std::nullopt;
        return blocks * 512;
    }
};

// An open descriptor, closed with the value.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release();

private:
    int m_fd = -1;
};

// statx of name under dir (AT_FDCWD for a path), without following a link or
// triggering an automount.
std::optional<Node> statAt(int dir, const char* name);
std::optional<Node> statOpen(int fd);
// Opens an absolute path for inspection only (O_PATH), refusing a symbolic
// link anywhere in it.
Fd openPath(const QByteArray& path);
// Opens a folder by name under parent (or an absolute path with AT_FDCWD) for
// listing, refusing links anywhere and, for a name under parent, any mount
// crossing.
Fd openDirectory(int parent, const char* name);
// Opens a regular file for reading the same way.
Fd openFile(int parent, const char* name);
// Whether the volume of an open descriptor is a local one (not a network or
// user-space file system).
bool localVolume(int fd);
bool readOnlyVolume(int fd);

// One directory entry as listed: a name inside the listing buffer, valid
// until the next listing call, and the type the listing gives (DT_UNKNOWN
// when the file system does not say).
struct Entry {
    const char* name;
    std::size_t length;
    unsigned char type;
    std::uint64_t inode;
    // Listed as something a walk never counts (a link, device, socket or
    // pipe), so it needs no call to find out.
    bool uncountable() const { return type != DT_UNKNOWN && type != DT_REG && type != DT_DIR; }
};

// statAt with only what a walk reads: type, links, identity, blocks and, for
// what is not listed as a plain file, the mount attributes.
std::optional<Node> statEntry(int dir, const Entry& item);

// Lists an open folder in batches through getdents64 into a caller's
// buffer, so names are read in place and nothing is allocated per entry.
class Listing {
public:
    enum class Batch { entries, end, failed, malformed };
    Listing(int fd, std::vector<char>& buffer) : m_fd(fd), m_buffer(buffer) {}

    // Reads the next batch; EINTR is retried.
    Batch read();
    // The entries of the batch, "." and ".." left out; false once malformed
    // (the rest of the batch cannot be trusted).
    template <typename Fn> bool each(Fn&& fn) const;
    // Whether the open folder is the one key names. A folder opened by name
    // under its parent without crossing a mount lies on the parent's volume,
    // and its own entry (".") in the batch read tells its inode without a
    // call; otherwise, or when the entry does not say so, a stat answers.
    bool isFolder(const FileKey& key, bool parentsVolume) const;

private:
    int m_fd;
    std::vector<char>& m_buffer;
    std::size_t m_filled = 0;
    bool parse(std::size_t& offset, Entry& entry) const;
};

inline bool Listing::parse(std::size_t& offset, Entry& entry) const
{
    // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
    constexpr std::size_t kHead = 19;
    if (m_filled - offset < kHead)
        return false;
    const char* record = m_buffer.data() + offset;
    std::uint16_t length;
    std::memcpy(&length, record + 16, sizeof length);
    if (length <= kHead || length > m_filled - offset)
        return false;
    const char* name = record + kHead;
    const void* end = std::memchr(name, 0, length - kHead);
    if (!end)
        return false;
    const std::size_t size = std::size_t(static_cast<const char*>(end) - name);
    offset += length;
    if (size == 0)
        return false;
    const bool dots = (size == 1 && name[0] == '.') || (size == 2 && name[0] == '.' && name[1] == '.');
    std::uint64_t inode;
    std::memcpy(&inode, record, sizeof inode);
    entry = {name, dots ? 0 : size, static_cast<unsigned char>(record[18]), inode};
    return true;
}

template <typename Fn> bool Listing::each(Fn&& fn) const
{
    std::size_t offset = 0;
    Entry entry{};
    while (offset < m_filled) {
        if (!parse(offset, entry))
            return false;
        if (entry.length == 0)
            continue; // "." or ".."
        fn(entry);
    }
    return true;
}

// Per-depth listing buffers: allocated on first use of a depth and reused by
// every folder at that depth.
class Buffers {
public:
    explicit Buffers(std::size_t size = 32768) : m_size(size) {}
    std::vector<char>& at(std::size_t depth);
    std::size_t count() const { return m_buffers.size(); }

private:
    std::size_t m_size;
    std::deque<std::vector<char>> m_buffers; // a deque: growing keeps the others in place
};

// Runs work on one of the walkers' low-priority threads, never on the main
// thread.
void startWalker(std::function<void()> work);

// Runs work on a walker thread and hands its answer back on the main thread.
// work polls its argument to notice the token's cancellation; a cancelled
// call answers T{} (none).
template <typename T>
QCoro::Task<T> inBackground(std::function<T(const std::function<bool()>& cancelled)> work, CancelToken token)
{
    struct Shared {
        std::atomic<bool> cancelled{false};
        OneShot<T> done;
    };
    auto shared = std::make_shared<Shared>();
    const int id = token.onCancel([shared] { shared->cancelled = true; });
    startWalker([shared, work = std::move(work)] {
        T answer = work([shared] { return shared->cancelled.load(std::memory_order_relaxed); });
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [shared, answer = std::move(answer)]() mutable { shared->done.settle(std::move(answer)); },
                Qt::QueuedConnection);
    });
    T answer = co_await shared->done.wait();
    token.forget(id);
    if (token.cancelled())
        co_return T{};
    co_return answer;
}

} // namespace molvik::filetree
