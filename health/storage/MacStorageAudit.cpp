/*
 * Totals the disk space taken by files under chosen folders, grouped into kinds by extension, with
 * the largest files listed and a second tally for those long unchanged. scan() runs one Walk to
 * its end, and scanAsync() does the same as background work. The walk keeps its own stack of open
 * folders, passes over hidden names and other devices, and hands regular files to Files::add. One
 * set of file keys is shared by all roots, so overlapping roots and hard links count once.
 * Cancelling throws out of the walk and drops the partial report.
 */
#include "health/storage/MacStorageAudit.h"

#include "health/storage/FileTree.h"

#include <QHash>

#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unordered_set>

namespace molvik {

using namespace filetree;

const std::array<MacStorageAudit::Kind, 6>& MacStorageAudit::allKinds()
{
    static constexpr std::array<Kind, 6> kinds{Kind::video,     Kind::audio,    Kind::images,
                                               Kind::documents, Kind::archives, Kind::other};
    return kinds;
}

QString MacStorageAudit::title(Kind kind)
{
    switch (kind) {
    case Kind::video: return QStringLiteral("Videos");
    case Kind::audio: return QStringLiteral("Audio");
    case Kind::images: return QStringLiteral("Images");
    case Kind::documents: return QStringLiteral("Documents");
    case Kind::archives: return QStringLiteral("Archives & installers");
    case Kind::other: break;
    }
    return QStringLiteral("Other");
}

// The reverse of title() by exact comparison, so rewording a title also changes what is accepted
// here.
std::optional<MacStorageAudit::Kind> MacStorageAudit::fromTitle(const QString& text)
{
    for (Kind kind : allKinds())
        if (title(kind) == text)
            return kind;
    return std::nullopt;
}

MacStorageAudit::Kind MacStorageAudit::kind(QByteArrayView fileExtension)
{
    static const QHash<QByteArray, Kind> table = [] {
        QHash<QByteArray, Kind> t;
        const auto add = [&t](Kind kind, std::initializer_list<const char*> names) {
            for (const char* name : names)
                t.insert(name, kind);
        };
        add(Kind::video, {"mp4", "mov", "m4v", "mkv", "avi", "webm", "mpeg", "mpg", "mts", "m2ts", "wmv", "3gp"});
        add(Kind::audio, {"mp3", "m4a", "m4b", "aac", "wav", "aif", "aiff", "caf", "flac", "ogg", "opus", "wma"});
        add(Kind::images, {"png", "jpg", "jpeg", "heic", "heif", "gif", "tif", "tiff", "webp", "avif", "bmp", "svg",
                           "psd", "raw", "dng", "cr2", "cr3", "nef", "arw"});
        add(Kind::documents, {"pdf", "txt", "md", "rtf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pages", "key",
                              "numbers", "csv", "tsv", "odt", "ods", "odp", "epub"});
        add(Kind::archives, {"zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "xz", "zst", "iso", "dmg", "pkg", "mpkg",
                             "xip", "ipsw", "ipa", "exe", "msi"});
        return t;
    }();
    // The longest listed extension has 7 characters ("numbers"), so anything over 8 can be
    // answered without copying and lower-casing it.
    if (fileExtension.isEmpty() || fileExtension.size() > 8)
        return Kind::other;
    return table.value(fileExtension.toByteArray().toLower(), Kind::other);
}

QString MacStorageAudit::suggestion(Kind kind, const std::optional<FileUrl>& largest)
{
    switch (kind) {
    case Kind::video: return QStringLiteral("Check for old takes and extra exports.");
    case Kind::audio: return QStringLiteral("Review unused recordings and alternate mixes.");
    case Kind::images: return QStringLiteral("Look for extra exports and old screenshots.");
    case Kind::documents: return QStringLiteral("Check for older versions of large documents.");
    case Kind::archives: {
        // Only the single largest archive decides the wording: a "dmg" asks about installers, a
        // "zip" or no file at all about archives.
        static const QList<QByteArray> installers{"dmg", "pkg", "mpkg", "ipa", "exe", "msi"};
        if (largest && installers.contains(largest->pathExtension().toLower()))
            return QStringLiteral("Check for installers you’ve already used.");
        return QStringLiteral("Check for archives you’ve already extracted.");
    }
    case Kind::other: break;
    }
    return QStringLiteral("Check what uses these files before moving them.");
}

// Keeps the list in falling order of size and at most kListed long. Equal sizes go behind those
// already there, so the first one found stays ahead: 7 put into 9, 7, 5 gives 9, 7, 7, 5 before
// any cut.
void MacStorageAudit::Files::retain(const Item& item, std::vector<Item>& list)
{
    if (list.size() >= kListed && list[kListed - 1].bytes >= item.bytes)
        return;
    auto at = list.begin();
    while (at != list.end() && at->bytes >= item.bytes)
        ++at;
    list.insert(at, item);
    if (list.size() > kListed)
        list.pop_back();
}

// Empty files count as scanned but are not listed. The sums are not checked for overflow here;
// Walk::file does that before it calls.
void MacStorageAudit::Files::add(const Item& item, Kind kind)
{
    ++scanned;
    totalBytes += item.bytes;
    bytesByKind[kind] += item.bytes;
    if (item.bytes < 1)
        return;
    retain(item, items);
    retain(item, largestByKind[kind]);
}

std::int64_t MacStorageAudit::Files::bytes(Kind kind) const
{
    const auto it = bytesByKind.find(kind);
    return it == bytesByKind.end() ? 0 : it->second;
}

const std::vector<MacStorageAudit::Item>& MacStorageAudit::Files::largest(Kind kind) const
{
    static const std::vector<Item> none;
    const auto it = largestByKind.find(kind);
    return it == largestByKind.end() ? none : it->second;
}

namespace {

// 2^54 blocks of 512 bytes would be 2^63, one past the largest signed 64-bit value, so block
// counts must stay below this.
constexpr std::int64_t kMaxBlocks = std::int64_t(1) << 54;

bool hiddenName(QByteArrayView name)
{
    return !name.isEmpty() && name.front() == '.';
}

// Holds the state of one audit and is good for a single run, since run() moves the report out. It
// keeps references to the progress callback and the options, which must outlive it.
class Walk {
public:
    Walk(double now, const MacStorageAudit::Progress& progress, const MacStorageAudit::Options& options)
        : m_cutoff(now - double(MacStorageAudit::kUnchangedSeconds)), m_progress(progress), m_options(options)
    {
    }

    MacStorageAudit::Report run(const std::vector<FileUrl>& roots);

private:
    double m_cutoff;
    const MacStorageAudit::Progress& m_progress;
    const MacStorageAudit::Options& m_options;
    MacStorageAudit::Report m_report;
    // Reset for each root, like m_errors. An item that sets this flag is counted as skipped where
    // it is met, whereas m_errors is added to the skipped count once the root is done.
    bool m_metadataFailed = false;
    std::int64_t m_errors = 0;
    std::unordered_set<FileKey, FileKeyHash> m_seen;
    // One buffer serves all listings: level() finishes reading a folder before another is opened,
    // so no two listings use it at once.
    std::vector<char> m_buffer = std::vector<char>(32768);
    std::uint64_t m_device = 0;
    std::int64_t m_reported = 0;
    Duration m_nextReport{};

    Duration now() const
    {
        // This clock only spaces out the progress reports and has no part in the cutoff; a steady
        // clock is not moved when the system time is changed.
        if (m_options.now)
            return m_options.now();
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void checkCancel() const
    {
        if (m_options.cancelled && m_options.cancelled())
            throw Cancelled{};
    }
    void report(std::int64_t count)
    {
        if (m_progress)
            m_progress(count);
        m_reported = count;
    }
    bool walkRoot(const FileUrl& root);
    // Whether a folder is walked: not a mount point or trigger, and not met
    // before by this audit.
    bool enter(const Node& node);
    // A folder open on the way down: its names, read whole, and the next one
    // to look at. Kept on the heap, so no depth is too deep.
    struct Level {
        Fd fd;
        QByteArray path;
        QByteArray names; // each followed by a NUL
        qsizetype next = 0;
    };
    std::optional<Level> level(Fd fd, QByteArray path);
    void folder(Fd fd, const QByteArray& path);
    std::optional<Level> entry(const Level& at, const char* name, qsizetype length);
    void file(const QByteArray& path, const Node& node);
    void afterEntry();
};

MacStorageAudit::Report Walk::run(const std::vector<FileUrl>& roots)
{
    checkCancel();
    report(0);
    m_nextReport = now() + MacStorageAudit::kProgressInterval;
    bool complete = false;
    for (const FileUrl& root : roots) {
        checkCancel();
        m_metadataFailed = false;
        m_errors = 0;
        if (!walkRoot(root)) {
            ++m_report.skipped;
            continue;
        }
        m_report.skipped += m_errors;
        // One root read through without a problem is enough: an empty but readable folder is then
        // not reported as unavailable, though nothing was scanned.
        if (m_errors == 0 && !m_metadataFailed)
            complete = true;
    }
    checkCancel();
    if (m_report.all.scanned != m_reported)
        report(m_report.all.scanned);
    checkCancel();
    m_report.unavailable = m_report.all.scanned == 0 && !complete;
    return std::move(m_report);
}

bool Walk::enter(const Node& node)
{
    if (!node.isDirectory() || node.automount || node.mountRoot)
        return false;
    return m_seen.insert(node.key).second;
}

bool Walk::walkRoot(const FileUrl& root)
{
    const QByteArray& path = root.path();
    // A NUL inside the path would end it early in the C calls, and a different folder would be
    // opened.
    if (path.isEmpty() || path.front() != '/' || path.contains('\0') || hiddenName(root.lastComponent()))
        return false;
    const auto node = statAt(AT_FDCWD, path.constData());
    if (!node) {
        m_metadataFailed = true;
        return false;
    }
    // A folder reached through a link anywhere in its path is not walked:
    // every later step refuses links too.
    const Fd fd = node->isDirectory() ? openDirectory(AT_FDCWD, path.constData()) : Fd();
    if (!fd.valid())
        return false;
    const auto opened = statOpen(fd.get());
    if (!opened || !(opened->key == node->key) || !localVolume(fd.get()))
        return false;
    // A chosen folder may itself be a mount point; below it none is entered.
    if (node->automount || !m_seen.insert(node->key).second)
        return false;
    m_device = node->key.device;
    checkCancel();
    // folder() takes over the descriptor it is given, hence the dup; if that fails, level() counts
    // an error. "/" becomes empty so that a child is written "/usr" and not "//usr".
    folder(Fd(::dup(fd.get())), path == "/" ? QByteArray() : path);
    return true;
}

std::optional<Walk::Level> Walk::level(Fd fd, QByteArray path)
{
    if (!fd.valid()) {
        ++m_errors;
        return std::nullopt;
    }
    Level made{std::move(fd), std::move(path), {}, 0};
    Listing listing(made.fd.get(), m_buffer);
    for (;;) {
        const Listing::Batch batch = listing.read();
        if (batch == Listing::Batch::failed) {
            // A listing that fails part-way counts as an error, but the names read so far are
            // still walked.
            ++m_errors;
            break;
        }
        if (batch == Listing::Batch::end)
            break;
        const bool whole = listing.each([&](const Entry& item) {
            made.names.append(item.name, qsizetype(item.length));
            made.names.append('\0');
        });
        if (!whole) {
            ++m_errors;
            break;
        }
    }
    return made;
}

void Walk::folder(Fd fd, const QByteArray& path)
{
    std::vector<Level> levels;
    if (auto first = level(std::move(fd), path))
        levels.push_back(std::move(*first));
    while (!levels.empty()) {
        Level& at = levels.back();
        if (at.next >= at.names.size()) {
            levels.pop_back();
            continue;
        }
        const char* name = at.names.constData() + at.next;
        const qsizetype length = qsizetype(std::strlen(name));
        // Moved on before the entry is handled, so the level resumes at the next name once the
        // folder below is done. Names "a" and "bc" take 5 bytes with their NULs: next goes 0, 2,
        // 5, and then the level is popped.
        at.next += length + 1;
        std::optional<Level> below = entry(at, name, length);
        afterEntry();
        // Adding a level may move the others in memory, so at and name must not be used after
        // this.
        if (below)
            levels.push_back(std::move(*below));
    }
}

std::optional<Walk::Level> Walk::entry(const Level& at, const char* name, qsizetype length)
{
    const QByteArrayView shown(name, length);
    // A hidden name is not looked up at all. It counts as skipped but not as a metadata failure,
    // so the root can still be complete.
    const auto node = hiddenName(shown) ? std::nullopt : statAt(at.fd.get(), name);
    if (!hiddenName(shown) && !node)
        m_metadataFailed = true;
    if (!node || node->key.device != m_device) {
        ++m_report.skipped;
    } else if (node->isDirectory()) {
        if (!enter(*node)) {
            ++m_report.skipped;
        } else {
            Fd child = openDirectory(at.fd.get(), name);
            const auto opened = child.valid() ? statOpen(child.get()) : std::nullopt;
            // Unreadable, or swapped since it was looked at: the walk's error,
            // as an enumerator reports a folder it cannot list.
            if (!opened || !(opened->key == node->key))
                ++m_errors;
            else
                return level(std::move(child), at.path + '/' + shown.toByteArray());
        }
    } else if (node->isRegular()) {
        file(at.path + '/' + shown.toByteArray(), *node);
    } else {
        ++m_report.skipped; // links, sockets, devices, pipes
    }
    return std::nullopt;
}

void Walk::file(const QByteArray& path, const Node& node)
{
    // Only a file with two or more links can be met again under another name, so the others are
    // left out of the set, which keeps it small.
    if (node.links >= 2 && !m_seen.insert(node.key).second) {
        ++m_report.skipped;
        return;
    }
    // The order matters: the limit on blocks is tested first so that the product in the next test
    // cannot overflow. The unchanged total never exceeds this one, so one check serves both.
    if (node.blocks < 0 || node.blocks >= kMaxBlocks
        || node.blocks * 512 > std::numeric_limits<std::int64_t>::max() - m_report.all.totalBytes) {
        m_metadataFailed = true;
        ++m_report.skipped;
        return;
    }
    // Allocated space, not file length: 8 blocks give 4096 bytes, and a sparse file counts for
    // what it occupies.
    const MacStorageAudit::Item item{FileUrl::fromPath(path), node.blocks * 512,
                                     double(node.modified) + double(node.modifiedNanos) / 1e9};
    const MacStorageAudit::Kind kind = MacStorageAudit::kindOf(item.url);
    m_report.all.add(item, kind);
    // A file changed exactly at the cutoff counts as unchanged; such files are in both tallies.
    if (item.modified <= m_cutoff)
        m_report.unchanged.add(item, kind);
}

void Walk::afterEntry()
{
    // The clock is read only when the count differs from the last one reported, while cancelling
    // is checked after each entry, skipped ones included.
    if (m_report.all.scanned != m_reported) {
        const Duration at = now();
        if (at >= m_nextReport) {
            report(m_report.all.scanned);
            m_nextReport = at + MacStorageAudit::kProgressInterval;
        }
    }
    checkCancel();
}

} // namespace

std::optional<MacStorageAudit::Report> MacStorageAudit::scan(const std::vector<FileUrl>& roots, double now,
                                                             const Progress& progress, const Options& options)
{
    try {
        Walk walk(now, progress, options);
        return walk.run(roots);
    } catch (const Cancelled&) {
        return std::nullopt;
    }
}

// The arguments are taken by value because the caller's own may be gone before the task ends. The
// progress callback is called from the background work, not from the code that awaits the result.
QCoro::Task<std::optional<MacStorageAudit::Report>> MacStorageAudit::scanAsync(std::vector<FileUrl> roots, double now,
                                                                              Progress progress, CancelToken token)
{
    QCoro::Task<std::optional<Report>> work = inBackground<std::optional<Report>>(
        [roots = std::move(roots), now, progress = std::move(progress)](const std::function<bool()>& cancelled) {
            Options options;
            options.cancelled = cancelled;
            return scan(roots, now, progress, options);
        },
        std::move(token));
    std::optional<Report> report = co_await std::move(work);
    co_return report;
}

} // namespace molvik
