/*
 * Measures the allocated bytes under files and folders and lists the largest direct children of
 * each. measure resolves the URLs to keys first, then one Pass scans the targets in order:
 * directory and entry call each other down the tree, and addFile adds up the bytes. The set of
 * counted keys lasts for the whole pass, so a hard link or a nested target counts once, for the
 * target that reaches it first. What can't be read or is left out raises the skipped count and the
 * walk goes on. Cancelling throws Cancelled, which measure turns into no answer.
 */
#include "health/DiskWalker.h"

#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>

namespace molvik {

using namespace filetree;

// A URL that can't be measured leaves key unset, and scan then reports no bytes and one skipped
// item.
DiskWalker::Target::Target(const FileUrl& url) : root(url), path(url.path())
{
    if (path.isEmpty() || path.front() != '/' || path.contains('\0'))
        return;
    const Fd fd = openPath(path);
    if (!fd.valid())
        return;
    // Kind, volume and size are read through the open descriptor, so they describe one file even
    // if the path is replaced meanwhile.
    const auto node = statOpen(fd.get());
    if (!node || !localVolume(fd.get()))
        return;
    if (node->isRegular()) {
        const auto bytes = node->allocated();
        if (!bytes)
            return;
        fileBytes = bytes;
        key = node->key;
    } else if (node->isDirectory()) {
        key = node->key;
    }
}

// Keeps the list sorted with the largest first and no longer than kLargest. A child goes after
// those of equal size: 5 added to 9, 5, 2 lands at index 2.
void DiskWalker::insert(Child child, std::vector<Child>& into)
{
    if (child.bytes < 1)
        return;
    std::size_t at = 0;
    while (at < into.size() && into[at].bytes >= child.bytes)
        ++at;
    if (at >= kLargest)
        return;
    into.insert(into.begin() + std::ptrdiff_t(at), std::move(child));
    if (into.size() > kLargest)
        into.pop_back();
}

namespace {

class Pass {
public:
    Pass(DiskWalker::KeySet targets, const DiskWalker::Options& options) : m_targets(std::move(targets)), m_options(options)
    {
        m_home = options.home.isEmpty() ? FileUrl::home() : options.home;
    }

    DiskWalker::KeySet& counted() { return m_counted; }
    DiskWalker::Result scan(const DiskWalker::Target& target);
    void checkCancel() const
    {
        if (m_options.cancelled && m_options.cancelled())
            throw Cancelled{};
    }

private:
    struct Current {
        FileUrl url;
        std::int64_t start = 0;
    };

    DiskWalker::KeySet m_targets;
    // Held by reference, so the options must outlive the pass.
    const DiskWalker::Options& m_options;
    FileUrl m_home;
    // Keys that must not count again. Unlike the totals, scan doesn't clear it between targets.
    DiskWalker::KeySet m_counted;
    DiskWalker::KeySet m_linkedFiles;
    // The folders on the path now being walked; meeting one of them again means a loop.
    DiskWalker::KeySet m_active;
    Buffers m_buffers;
    Duration m_nextUpdate{};
    FileUrl m_root;
    std::int64_t m_bytes = 0;
    std::int64_t m_skipped = 0;
    std::vector<DiskWalker::Child> m_largest;
    std::optional<GoCache> m_goCache;
    std::optional<GoCache::Sample> m_sample;
    std::optional<Current> m_current;

    Duration now() const
    {
        if (m_options.now)
            return m_options.now();
        // A steady clock keeps the update interval right when the system time is changed.
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void directory(int parent, const char* name, const DiskWalker::Key& key, int depth);
    void entry(int fd, const Entry& item, const Node& node, std::uint64_t device, int depth);
    void addFile(const DiskWalker::Key& key, std::int64_t bytes, bool linked);
    void update();
};

DiskWalker::Result Pass::scan(const DiskWalker::Target& target)
{
    m_root = target.root;
    m_bytes = 0;
    m_skipped = 0;
    m_largest.clear();
    m_linkedFiles.clear();
    m_sample.reset();
    m_current.reset();
    m_goCache = GoCache::make(target.root, m_home, m_options.installedApps);
    m_nextUpdate = now() + DiskWalker::kUpdateInterval;

    // A file given as a target is passed as linked, which records its key, so a later target or a
    // later measure that excludes this result doesn't add it again.
    if (!target.key)
        m_skipped = 1;
    else if (target.fileBytes)
        addFile(*target.key, *target.fileBytes, true);
    else
        directory(AT_FDCWD, target.path.constData(), *target.key, 0);

    // Done after the walk, so only children that stayed among the largest are described. The
    // samples are working data and are dropped from the result.
    if (m_goCache) {
        for (DiskWalker::Child& child : m_largest) {
            checkCancel();
            child.contents = m_goCache->describe(child.url, child.isDirectory, child.sample, [this] { checkCancel(); });
            child.sample.reset();
        }
    }
    DiskWalker::Result result{m_root, m_bytes, m_skipped, m_largest, m_linkedFiles, std::nullopt};
    // With this key, a later measure given this result in excluding skips the whole folder.
    if (target.key && !target.fileBytes)
        result.folder = target.key;
    return result;
}

void Pass::directory(int parent, const char* name, const DiskWalker::Key& key, int depth)
{
    checkCancel();
    // The insert into m_active comes last, so a folder turned away by the first two tests leaves
    // no key behind. When the insert itself fails, the key belongs to the outer visit, which
    // removes it.
    if (depth > DiskWalker::kMaxDepth || m_counted.contains(key) || !m_active.insert(key).second) {
        ++m_skipped;
        return;
    }
    // Removes the key on every way out, including a thrown Cancelled. Without it a second visit to
    // the folder would be taken for a loop.
    struct Leave {
        DiskWalker::KeySet& active;
        const DiskWalker::Key& key;
        ~Leave() { active.erase(key); }
    } leave{m_active, key};

    const Fd fd = openDirectory(parent, name);
    if (!fd.valid()) {
        ++m_skipped;
        return;
    }
    const auto opened = statOpen(fd.get());
    // The name may lead to another folder by the time it is opened, so the key from the earlier
    // stat must still match.
    if (!opened || !(opened->key == key)) {
        ++m_skipped;
        return;
    }
    // One buffer per depth: a subfolder is walked while this folder's batch is still being read,
    // and sharing would overwrite it.
    Listing listing(fd.get(), m_buffers.at(std::size_t(depth)));
    bool first = true;
    for (;;) {
        checkCancel();
        update();
        const Listing::Batch batch = listing.read();
        if (batch == Listing::Batch::failed) {
            ++m_skipped;
            return;
        }
        // A target folder counts as done only once its first read works. With targets /a and /a/b
        // in that order, the walk of /a marks b, and the later scan of b gives no bytes and one
        // skip. In the other order /a leaves b out.
        if (first) {
            first = false;
            if (m_targets.contains(key))
                m_counted.insert(key);
        }
        if (batch == Listing::Batch::end)
            return;
        const bool whole = listing.each([&](const Entry& item) {
            const auto node = statAt(fd.get(), item.name);
            if (!node) {
                ++m_skipped;
                return;
            }
            entry(fd.get(), item, *node, key.device, depth);
        });
        if (!whole) {
            ++m_skipped;
            return;
        }
    }
}

void Pass::entry(int fd, const Entry& item, const Node& node, std::uint64_t device, int depth)
{
    const bool folder = node.isDirectory();
    if ((!folder && !node.isRegular()) || (folder && (node.mountRoot || node.automount))
        || node.key.device != device) {
        // Links, devices, sockets, pipes, mount points and other volumes.
        ++m_skipped;
        return;
    }
    // What m_bytes gains from here on is this entry's share, for a folder everything counted below
    // it.
    const std::int64_t start = m_bytes;
    const QByteArrayView name(item.name, qsizetype(item.length));
    if (folder) {
        if (depth == 0) {
            if (m_goCache && m_goCache->isRoot())
                m_sample = GoCache::Sample{};
            if (m_options.partial)
                m_current = Current{m_root.appending(name, true), start};
        }
        directory(fd, item.name, node.key, depth + 1);
        if (depth == 0)
            m_current.reset();
    } else {
        // An unknown size becomes -1, which addFile turns into a skip.
        const std::int64_t size = node.allocated().value_or(-1);
        addFile(node.key, size, node.links > 1);
        // Samples the files directly inside a child of the root. Empty files count, but a file
        // with a size that added nothing, such as a repeated hard link, does not. The two largest
        // are kept: 6 added to 8, 5 gives 8, 6.
        if (depth == 1 && m_sample && (size == 0 || m_bytes > start)) {
            ++m_sample->count;
            const std::int64_t growth = m_bytes - start;
            auto& largest = m_sample->largest;
            if (growth >= 1 && (largest.size() < 2 || largest[1].second < growth)) {
                auto at = largest.begin();
                while (at != largest.end() && at->second >= growth)
                    ++at;
                largest.insert(at, {QByteArray(item.name, qsizetype(item.length)), growth});
                if (largest.size() > 2)
                    largest.pop_back();
            }
        }
    }
    if (depth == 0) {
        const std::int64_t growth = m_bytes - start;
        // Tests the size first, so no URL is built for an entry too small for a full list.
        if (growth >= 1 && (m_largest.size() < DiskWalker::kLargest || m_largest[DiskWalker::kLargest - 1].bytes < growth))
            DiskWalker::insert({m_root.appending(name, folder), growth, folder, std::nullopt,
                                folder ? m_sample : std::nullopt},
                               m_largest);
    }
}

void Pass::addFile(const DiskWalker::Key& key, std::int64_t bytes, bool linked)
{
    // Comparing with the room left keeps the test itself from overflowing.
    if (bytes < 0 || bytes > std::numeric_limits<std::int64_t>::max() - m_bytes) {
        ++m_skipped;
        return;
    }
    // A file with one link that isn't a target needs no key, which keeps the set small on big
    // trees.
    if (!linked && !m_targets.contains(key)) {
        m_bytes += bytes;
        return;
    }
    if (m_counted.insert(key).second) {
        if (linked)
            m_linkedFiles.insert(key);
        m_bytes += bytes;
    } else {
        ++m_skipped;
    }
}

// Sends a snapshot at most once per interval. The unfinished top-level folder is added to the copy
// only: if it began at 100 bytes and the total is 140, it shows as 40. Linked files and the folder
// key stay empty in snapshots.
void Pass::update()
{
    if (!m_options.partial)
        return;
    const Duration at = now();
    if (at < m_nextUpdate)
        return;
    m_nextUpdate = at + DiskWalker::kUpdateInterval;
    DiskWalker::Result result{m_root, m_bytes, m_skipped, m_largest, {}, std::nullopt};
    if (m_current && m_current->start < m_bytes)
        DiskWalker::insert({m_current->url, m_bytes - m_current->start, true, std::nullopt, std::nullopt},
                           result.children);
    m_options.partial(result);
}

} // namespace

std::optional<std::vector<DiskWalker::Result>> DiskWalker::measure(const std::vector<FileUrl>& urls,
                                                                   const std::vector<Result>& excluding,
                                                                   const Options& options)
{
    const auto cancelled = [&options] { return options.cancelled && options.cancelled(); };
    try {
        if (cancelled())
            return std::nullopt;
        std::vector<Target> targets;
        targets.reserve(urls.size());
        KeySet keys;
        // All targets are resolved before the first scan, since a walk must recognise the later
        // targets it passes through.
        for (const FileUrl& url : urls) {
            if (cancelled())
                return std::nullopt;
            targets.emplace_back(url);
            if (targets.back().key)
                keys.insert(*targets.back().key);
        }
        Pass pass(std::move(keys), options);
        // Marks what earlier results cover before any scan, so it isn't counted again.
        for (const Result& earlier : excluding) {
            pass.checkCancel();
            pass.counted().insert(earlier.linkedFiles.begin(), earlier.linkedFiles.end());
            if (earlier.folder)
                pass.counted().insert(*earlier.folder);
        }
        std::vector<Result> results;
        results.reserve(targets.size());
        for (const Target& target : targets) {
            pass.checkCancel();
            Result result = pass.scan(target);
            pass.checkCancel();
            if (options.progress)
                options.progress(result);
            // The progress callback may itself have led to a cancel.
            pass.checkCancel();
            results.push_back(std::move(result));
        }
        return results;
    } catch (const Cancelled&) {
        // Finished results are dropped too: the answer is complete or there is none.
        return std::nullopt;
    }
}

// The work owns its copies of the arguments. Both callbacks run inside measure, on whatever thread
// does the background work, not the caller's by right.
QCoro::Task<std::optional<std::vector<DiskWalker::Result>>> DiskWalker::measureAsync(std::vector<FileUrl> urls,
                                                                                     std::vector<Result> excluding,
                                                                                     Callback partial,
                                                                                     Callback progress,
                                                                                     CancelToken token)
{
    QCoro::Task<std::optional<std::vector<Result>>> work = filetree::inBackground<std::optional<std::vector<Result>>>(
        [urls = std::move(urls), excluding = std::move(excluding), partial = std::move(partial),
         progress = std::move(progress)](const std::function<bool()>& cancelled) {
            Options options;
            options.partial = partial;
            options.progress = progress;
            options.cancelled = cancelled;
            return measure(urls, excluding, options);
        },
        std::move(token));
    std::optional<std::vector<Result>> answer = co_await std::move(work);
    co_return answer;
}

} // namespace molvik
