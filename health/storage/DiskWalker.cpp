#include "health/storage/DiskWalker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace molvik {

using namespace filetree;

DiskWalker::Target::Target(const FileUrl& url) : root(url), path(url.path())
{
    if (path.isEmpty() || path.front() != '/' || path.contains('\0'))
        return;
    const Fd fd = openPath(path);
    if (!fd.valid())
        return;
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

// One root folder walked by a small pool of threads that take folders from
// a shared stack; each thread lists with its own buffers, through descriptors
// opened relative to the parent. What depends on the order of the walk is
// settled afterwards in the order the sequential walk meets things: files
// that count once only (more than one link, or a target of the pass) are
// collected with their place in that order and counted at the end, so the
// totals and the largest entries are exactly the sequential walk's.
class ParallelWalk {
public:
    // An immediate entry of the root whose size is not known once listed.
    struct Top {
        std::uint32_t index = 0;
        QByteArray name;
        bool folder = false;
        std::atomic<std::int64_t> bytes{0};
    };
    struct Once {
        std::vector<std::uint32_t> position; // listing indices from the root down
        DiskWalker::Key key;
        std::int64_t bytes = 0;
        bool linked = false;
        Top* top = nullptr;
    };
    struct Finished {
        std::uint32_t index;
        QByteArray name;
        std::int64_t bytes;
    };
    struct Outcome {
        std::int64_t bytes = 0;
        std::int64_t skipped = 0;
        std::deque<Top> tops;
        std::vector<Finished> files; // the largest root files of known size
        std::vector<Once> once;
        std::vector<DiskWalker::Key> walkedTargets;
    };
    // Called under the walk's own lock, so the callers' callbacks never run
    // at once: the cancellation test and the partial result.
    using CancelTest = std::function<bool()>;
    using Update = std::function<void(const ParallelWalk&)>;

    ParallelWalk(const DiskWalker::KeySet& targets, const DiskWalker::KeySet& fileTargets,
                 const DiskWalker::KeySet& counted, CancelTest cancelled, Update update, bool ownClock,
                 unsigned threads)
        : m_targets(targets),
          m_fileTargets(fileTargets),
          m_counted(counted),
          m_cancelled(std::move(cancelled)),
          m_update(std::move(update)),
          m_ownClock(ownClock),
          m_threads(threads ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, DiskWalker::kMaxThreads))
    {
    }

    // Throws Cancelled when cancelled.
    Outcome run(const QByteArray& path, const DiskWalker::Key& key);

    // For partial results, under the lock: the bytes and skips so far and
    // the root's entries with what they hold so far.
    std::int64_t bytesSoFar() const { return m_bytes.load(std::memory_order_relaxed); }
    std::int64_t skippedSoFar() const { return m_skipped.load(std::memory_order_relaxed); }
    template <typename Fn> void eachEntrySoFar(Fn&& fn) const
    {
        for (const Top& top : m_outcome.tops)
            fn(top.index, top.name, top.folder, top.bytes.load(std::memory_order_relaxed));
        for (const Finished& file : m_outcome.files)
            fn(file.index, file.name, false, file.bytes);
    }

private:
    // A folder still to walk, opened by name from its open parent when its
    // turn comes (the root from the path).
    struct Task {
        std::shared_ptr<const Fd> parent;
        QByteArray name;
        DiskWalker::Key key;
        int depth = 0;
        Top* top = nullptr;
        std::vector<std::uint32_t> position;
    };
    struct Worker {
        std::vector<char> buffer = std::vector<char>(32768);
        std::deque<Task> pending; // its own, walked last in first out
        std::vector<Once> once;
        std::vector<DiskWalker::Key> walkedTargets;
        bool ownFolder = false; // its working folder is its own to change
    };

    const DiskWalker::KeySet& m_targets;
    const DiskWalker::KeySet& m_fileTargets; // the targets that are files, most often none
    const DiskWalker::KeySet& m_counted;     // not changed while the walk runs
    CancelTest m_cancelled;
    Update m_update;
    bool m_ownClock;
    // Read at every batch by every thread: kept off the lines they write.
    alignas(64) std::atomic<bool> m_stop{false};
    // Added to once per folder.
    alignas(64) std::atomic<std::int64_t> m_bytes{0};
    std::atomic<std::int64_t> m_skipped{0};

    alignas(64) mutable std::mutex m_lock; // the callbacks, the root's entries, the merge
    Outcome m_outcome;

    std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::vector<Task> m_queue;
    std::atomic<int> m_waiting{0};
    std::atomic<std::size_t> m_queued{0};
    int m_busy = 0;
    std::exception_ptr m_failure; // under m_queueLock
    unsigned m_threads = 1;

    // Only one thread at a time asks; the others go on (a test is cheap and
    // the next batch asks again), so no thread ever waits here.
    void checkCancel()
    {
        if (m_cancelled && !m_stop.load(std::memory_order_relaxed) && m_lock.try_lock()) {
            if (!m_stop.load(std::memory_order_relaxed) && m_cancelled())
                m_stop = true;
            m_lock.unlock();
        }
        if (m_stop.load(std::memory_order_relaxed))
            throw Cancelled{};
    }
    // A caller's own clock is asked one thread at a time, at every batch; the
    // steady clock is, when the lock is free (it is busy only while another
    // thread makes a partial result).
    void update()
    {
        if (!m_update)
            return;
        if (m_ownClock)
            m_lock.lock();
        else if (!m_lock.try_lock())
            return;
        m_update(*this);
        m_lock.unlock();
    }
    void work(Worker& worker);
    void share(Worker& worker);
    void folder(Worker& worker, Task& task);
    void rootEntry(Task& task, std::uint32_t index, const Entry& item, bool folder, std::int64_t bytes, Top*& top);
};

ParallelWalk::Outcome ParallelWalk::run(const QByteArray& path, const DiskWalker::Key& key)
{
    if (m_counted.contains(key)) {
        m_outcome.skipped = 1;
        return std::move(m_outcome);
    }
    m_queue.push_back({nullptr, path, key, 0, nullptr, {}});
    m_queued = 1;
    std::vector<Worker> workers(m_threads);
    // The walk runs on threads of its own, each with a working folder of its
    // own (a copy of the process's): it names the entries of the folder it
    // lists from there, without a look-up in the descriptor table all the
    // process's threads share at every entry.
    std::vector<std::thread> threads;
    threads.reserve(m_threads);
    try {
        for (unsigned i = 0; i < m_threads; ++i)
            threads.emplace_back([this, &workers, i] {
                workers[i].ownFolder = ::unshare(CLONE_FS) == 0;
                work(workers[i]);
            });
    } catch (const std::system_error&) {
        // Fewer threads than asked for; none at all: the caller walks.
        if (threads.empty())
            work(workers[0]);
    }
    for (std::thread& thread : threads)
        thread.join();
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_stop)
        throw Cancelled{};

    Outcome outcome = std::move(m_outcome);
    outcome.bytes = m_bytes;
    outcome.skipped = m_skipped;
    for (Worker& worker : workers) {
        std::move(worker.once.begin(), worker.once.end(), std::back_inserter(outcome.once));
        outcome.walkedTargets.insert(outcome.walkedTargets.end(), worker.walkedTargets.begin(),
                                     worker.walkedTargets.end());
    }
    std::sort(outcome.once.begin(), outcome.once.end(),
              [](const Once& a, const Once& b) { return a.position < b.position; });
    return outcome;
}

// Hands the older half of the worker's folders, the nearest the root and so
// the largest shares, to threads that wait for work: a thread that runs dry
// then finds more in the queue before it has to sleep and be woken again.
void ParallelWalk::share(Worker& worker)
{
    const int waiting = m_waiting.load(std::memory_order_relaxed);
    if (waiting <= 0 || worker.pending.size() < 2)
        return;
    const std::size_t handed = worker.pending.size() / 2;
    {
        const std::lock_guard lock(m_queueLock);
        // The queue is taken from its back: the oldest goes last.
        const auto from = worker.pending.begin(), to = from + std::ptrdiff_t(handed);
        m_queue.insert(m_queue.end(), std::make_move_iterator(std::make_reverse_iterator(to)),
                       std::make_move_iterator(std::make_reverse_iterator(from)));
        worker.pending.erase(from, to);
        m_queued = m_queue.size();
    }
    // One thread per folder handed over, at most the ones that wait.
    for (std::size_t i = 0; i < std::min(handed, std::size_t(waiting)); ++i)
        m_wake.notify_one();
}

void ParallelWalk::work(Worker& worker)
{
    std::unique_lock lock(m_queueLock);
    for (;;) {
        while (m_queue.empty() && m_busy > 0 && !m_stop) {
            ++m_waiting;
            m_wake.wait(lock);
            --m_waiting;
        }
        if (m_stop || m_queue.empty()) {
            m_wake.notify_all();
            return;
        }
        worker.pending.push_back(std::move(m_queue.back()));
        m_queue.pop_back();
        m_queued = m_queue.size();
        ++m_busy;
        lock.unlock();
        try {
            while (!worker.pending.empty()) {
                Task task = std::move(worker.pending.back());
                worker.pending.pop_back();
                folder(worker, task);
                share(worker);
            }
        } catch (const Cancelled&) {
            m_stop = true;
            worker.pending.clear();
        } catch (...) {
            // A caller's callback failed: the walk ends and the caller gets
            // the exception.
            lock.lock();
            if (!m_failure)
                m_failure = std::current_exception();
            lock.unlock();
            m_stop = true;
            worker.pending.clear();
        }
        lock.lock();
        --m_busy;
        if (m_stop || (m_queue.empty() && m_busy == 0))
            m_wake.notify_all();
    }
}

void ParallelWalk::folder(Worker& worker, Task& task)
{
    checkCancel();
    Fd opened = openDirectory(task.parent ? task.parent->get() : AT_FDCWD, task.name.constData());
    if (!opened.valid()) {
        m_skipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto fd = std::make_shared<const Fd>(std::move(opened));
    const int names = worker.ownFolder && ::fchdir(fd->get()) == 0 ? AT_FDCWD : fd->get();
    Listing listing(fd->get(), worker.buffer);
    bool first = true;
    std::uint32_t index = 0;
    // Of plain files here and of entries passed over, added when the folder
    // is done: the shared counts change once per folder, not per entry.
    std::int64_t bytes = 0, skipped = 0;
    struct Flush {
        ParallelWalk& walk;
        Task& task;
        std::int64_t& bytes;
        std::int64_t& skipped;
        ~Flush()
        {
            walk.m_bytes.fetch_add(bytes, std::memory_order_relaxed);
            if (skipped)
                walk.m_skipped.fetch_add(skipped, std::memory_order_relaxed);
            if (task.top)
                task.top->bytes.fetch_add(bytes, std::memory_order_relaxed);
        }
    } flush{*this, task, bytes, skipped};
    for (;;) {
        checkCancel();
        update();
        const Listing::Batch batch = listing.read();
        if (batch == Listing::Batch::failed) {
            ++skipped;
            return;
        }
        if (first) {
            first = false;
            // Still the folder listed in its parent, not one put in its place.
            if (!listing.isFolder(task.key, task.parent != nullptr)) {
                ++skipped;
                return;
            }
            if (m_targets.contains(task.key))
                worker.walkedTargets.push_back(task.key);
        }
        if (batch == Listing::Batch::end)
            return;
        const bool whole = listing.each([&](const Entry& item) {
            const std::uint32_t at = index++;
            if (item.uncountable()) {
                ++skipped;
                return;
            }
            const auto node = statEntry(names, item);
            if (!node) {
                ++skipped;
                return;
            }
            const bool isFolder = node->isDirectory();
            if ((!isFolder && !node->isRegular()) || (isFolder && (node->mountRoot || node->automount))
                || node->key.device != task.key.device) {
                ++skipped;
                return;
            }
            if (!isFolder) {
                const std::int64_t size = node->allocated().value_or(-1);
                if (size < 0) {
                    ++skipped;
                    return;
                }
                const bool linked = node->links > 1;
                Top* top = task.top;
                const bool once = linked || (!m_fileTargets.empty() && m_fileTargets.contains(node->key));
                if (task.depth == 0)
                    rootEntry(task, at, item, false, once ? -1 : size, top);
                if (once) {
                    std::vector<std::uint32_t> position = task.position;
                    position.push_back(at);
                    worker.once.push_back({std::move(position), node->key, size, linked, top});
                } else if (task.depth > 0) {
                    bytes += size;
                }
                return;
            }
            // A folder: the same tests as the sequential walk, in its order.
            if (task.depth + 1 > DiskWalker::kMaxDepth || m_counted.contains(node->key)) {
                ++skipped;
                return;
            }
            Top* top = task.top;
            if (task.depth == 0)
                rootEntry(task, at, item, true, -1, top);
            Task next{fd, QByteArray(item.name, qsizetype(item.length)), node->key, task.depth + 1, top, task.position};
            next.position.push_back(at);
            worker.pending.push_back(std::move(next));
        });
        if (!whole) {
            ++skipped;
            return;
        }
    }
}

// An entry of the root itself: a file of known size is a finished candidate
// for the largest list; the others get a record their walk adds to.
void ParallelWalk::rootEntry(Task&, std::uint32_t index, const Entry& item, bool folder, std::int64_t bytes, Top*& top)
{
    const std::lock_guard lock(m_lock);
    const QByteArray name(item.name, qsizetype(item.length));
    if (bytes >= 0) {
        m_bytes.fetch_add(bytes, std::memory_order_relaxed);
        if (bytes < 1)
            return;
        std::vector<Finished>& files = m_outcome.files;
        // Only the 20 largest can be listed; ties keep the earlier entry.
        if (files.size() == DiskWalker::kLargest && files.back().bytes >= bytes)
            return;
        auto at = std::find_if(files.begin(), files.end(), [&](const Finished& f) { return f.bytes < bytes; });
        files.insert(at, {index, name, bytes});
        if (files.size() > DiskWalker::kLargest)
            files.pop_back();
        return;
    }
    Top& made = m_outcome.tops.emplace_back();
    made.index = index;
    made.name = name;
    made.folder = folder;
    top = &made;
}

class Pass {
public:
    Pass(DiskWalker::KeySet targets, DiskWalker::KeySet fileTargets, const DiskWalker::Options& options)
        : m_targets(std::move(targets)), m_fileTargets(std::move(fileTargets)), m_options(options)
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
    DiskWalker::KeySet m_fileTargets; // a file entry can match only these
    const DiskWalker::Options& m_options;
    FileUrl m_home;
    DiskWalker::KeySet m_counted;
    DiskWalker::KeySet m_linkedFiles;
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
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void directory(int parent, const char* name, const DiskWalker::Key& key, int depth);
    void entry(int fd, const Entry& item, const Node& node, std::uint64_t device, int depth);
    void addFile(const DiskWalker::Key& key, std::int64_t bytes, bool linked);
    void update();
    void walkInParallel(const DiskWalker::Target& target);
    void partialFrom(const ParallelWalk& walk);
};

namespace {
struct Listed {
    std::uint32_t index;
    QByteArray name;
    bool folder;
    std::int64_t bytes;
};

// The largest 20, ties in listing order, as DiskWalker::insert keeps them.
std::vector<DiskWalker::Child> largestOf(std::vector<Listed> entries, const FileUrl& root)
{
    std::erase_if(entries, [](const Listed& e) { return e.bytes < 1; });
    std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.index < b.index;
    });
    if (entries.size() > DiskWalker::kLargest)
        entries.resize(DiskWalker::kLargest);
    std::vector<DiskWalker::Child> children;
    children.reserve(entries.size());
    for (const Listed& e : entries)
        children.push_back({root.appending(e.name, e.folder), e.bytes, e.folder, std::nullopt, std::nullopt});
    return children;
}
} // namespace

void Pass::walkInParallel(const DiskWalker::Target& target)
{
    ParallelWalk walk(
        m_targets, m_fileTargets, m_counted,
        m_options.cancelled ? ParallelWalk::CancelTest([this] { return m_options.cancelled(); })
                            : ParallelWalk::CancelTest(),
        m_options.partial ? ParallelWalk::Update([this](const ParallelWalk& w) { partialFrom(w); })
                          : ParallelWalk::Update(),
        bool(m_options.now), m_options.threads);
    ParallelWalk::Outcome outcome = walk.run(target.path, *target.key);
    m_bytes = outcome.bytes;
    m_skipped += outcome.skipped;
    // Once-only files count where the sequential walk meets them first.
    for (const ParallelWalk::Once& once : outcome.once) {
        const std::int64_t before = m_bytes;
        addFile(once.key, once.bytes, once.linked);
        if (once.top && m_bytes > before)
            once.top->bytes.fetch_add(m_bytes - before, std::memory_order_relaxed);
    }
    m_counted.insert(outcome.walkedTargets.begin(), outcome.walkedTargets.end());
    std::vector<Listed> entries;
    for (const ParallelWalk::Top& top : outcome.tops)
        entries.push_back({top.index, top.name, top.folder, top.bytes.load(std::memory_order_relaxed)});
    for (const ParallelWalk::Finished& file : outcome.files)
        entries.push_back({file.index, file.name, false, file.bytes});
    m_largest = largestOf(std::move(entries), m_root);
}

void Pass::partialFrom(const ParallelWalk& walk)
{
    const Duration at = now();
    if (at < m_nextUpdate)
        return;
    m_nextUpdate = at + DiskWalker::kUpdateInterval;
    std::vector<Listed> entries;
    walk.eachEntrySoFar([&](std::uint32_t index, const QByteArray& name, bool folder, std::int64_t bytes) {
        entries.push_back({index, name, folder, bytes});
    });
    m_options.partial({m_root, walk.bytesSoFar(), m_skipped + walk.skippedSoFar(), largestOf(std::move(entries), m_root),
                       {}, std::nullopt});
}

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

    if (!target.key)
        m_skipped = 1;
    else if (target.fileBytes)
        addFile(*target.key, *target.fileBytes, true);
    else if (m_goCache && m_goCache->isRoot())
        directory(AT_FDCWD, target.path.constData(), *target.key, 0); // the bucket samples follow listing order
    else
        walkInParallel(target);

    if (m_goCache) {
        for (DiskWalker::Child& child : m_largest) {
            checkCancel();
            child.contents = m_goCache->describe(child.url, child.isDirectory, child.sample, [this] { checkCancel(); });
            child.sample.reset();
        }
    }
    DiskWalker::Result result{m_root, m_bytes, m_skipped, m_largest, m_linkedFiles, std::nullopt};
    if (target.key && !target.fileBytes)
        result.folder = target.key;
    return result;
}

void Pass::directory(int parent, const char* name, const DiskWalker::Key& key, int depth)
{
    checkCancel();
    if (depth > DiskWalker::kMaxDepth || m_counted.contains(key) || !m_active.insert(key).second) {
        ++m_skipped;
        return;
    }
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
        if (first) {
            first = false;
            if (!listing.isFolder(key, parent != AT_FDCWD)) {
                ++m_skipped;
                return;
            }
            if (m_targets.contains(key))
                m_counted.insert(key);
        }
        if (batch == Listing::Batch::end)
            return;
        const bool whole = listing.each([&](const Entry& item) {
            const auto node = item.uncountable() ? std::nullopt : statEntry(fd.get(), item);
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
        const std::int64_t size = node.allocated().value_or(-1);
        addFile(node.key, size, node.links > 1);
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
        if (growth >= 1 && (m_largest.size() < DiskWalker::kLargest || m_largest[DiskWalker::kLargest - 1].bytes < growth))
            DiskWalker::insert({m_root.appending(name, folder), growth, folder, std::nullopt,
                                folder ? m_sample : std::nullopt},
                               m_largest);
    }
}

void Pass::addFile(const DiskWalker::Key& key, std::int64_t bytes, bool linked)
{
    if (bytes < 0 || bytes > std::numeric_limits<std::int64_t>::max() - m_bytes) {
        ++m_skipped;
        return;
    }
    if (!linked && (m_fileTargets.empty() || !m_fileTargets.contains(key))) {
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
        KeySet keys, fileKeys;
        for (const FileUrl& url : urls) {
            if (cancelled())
                return std::nullopt;
            targets.emplace_back(url);
            if (targets.back().key)
                keys.insert(*targets.back().key);
            if (targets.back().fileBytes)
                fileKeys.insert(*targets.back().key);
        }
        Pass pass(std::move(keys), std::move(fileKeys), options);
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
            pass.checkCancel();
            results.push_back(std::move(result));
        }
        return results;
    } catch (const Cancelled&) {
        return std::nullopt;
    }
}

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
