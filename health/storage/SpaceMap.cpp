/*
 * Runs the measuring behind a map of disk usage and keeps the stack of opened folders, the
 * finished results and the files selected in it. begin() collects every opened folder or top-level
 * place without a report and hands the list to the coroutine job(), which measures it batch by
 * batch; results return through queued callbacks and through the awaited answer. m_revision ties
 * the two sides together: begin() and stop() raise it, and whatever arrives with an older number
 * is dropped. m_job doubles as the sign that a run exists, so navigation methods can call begin()
 * freely, but must call stop() first when the list has to be rebuilt. breakdown() turns the stored
 * or interim results into what is shown.
 */
#include "health/storage/SpaceMap.h"

#include "health/MacDisk.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QPointer>

#include <fcntl.h>

namespace molvik {

namespace {

const QString kMeasureFailed = QStringLiteral("Couldn’t finish measuring. Try refreshing.");

// Empty when the path cannot be examined; browse() then does not add the folder to the map.
std::optional<std::uint64_t> deviceOf(const FileUrl& url)
{
    const auto node = filetree::statAt(AT_FDCWD, url.path().constData());
    if (!node)
        return std::nullopt;
    return node->key.device;
}

// Lower-cased with "/" appended, so a folder whose name merely begins with
// another's does not count as inside it.
QByteArray containmentKey(const FileUrl& url)
{
    // Goes through QString so that letters outside ASCII are lower-cased too.
    QByteArray path = QString::fromUtf8(url.path()).toLower().toUtf8();
    // "/" stays as it is: a doubled slash would be a prefix of no other path.
    if (!path.endsWith('/'))
        path += '/';
    return path;
}

// Also true when both are the same folder, so callers that mean strictly inside compare the paths
// as well.
bool within(const FileUrl& inner, const FileUrl& outer)
{
    return containmentKey(inner).startsWith(containmentKey(outer));
}

// The walker counts a place inside another where it meets it first: each
// place goes after the places inside it, the order otherwise kept.
std::vector<FileUrl> innerFirst(std::vector<FileUrl> roots)
{
    // For example /a, /b, /a/c comes out as /a/c, /a, /b: placing /a first pulls in /a/c, and /b
    // keeps its turn.
    std::vector<FileUrl> ordered;
    std::vector<bool> placed(roots.size(), false);
    // A lambda cannot name itself, so it receives itself as an argument in order to recurse.
    const auto place = [&](auto& self, std::size_t i) -> void {
        // Marked before the recursion: two paths that differ only in case lie within each other
        // and would otherwise recurse without end.
        placed[i] = true;
        for (std::size_t j = 0; j < roots.size(); ++j)
            if (!placed[j] && roots[j].path() != roots[i].path() && within(roots[j], roots[i]))
                self(self, j);
        ordered.push_back(roots[i]);
    };
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (!placed[i])
            place(place, i);
    return ordered;
}

} // namespace

SpaceMap::SpaceMap(std::vector<SpaceLocation> locations, Clock& clock, UserDefaults& defaults, Measure measure,
                   QObject* parent)
    : SpaceMap(std::move(locations), &clock, &defaults, std::move(measure), parent)
{
}

// Nothing is measured yet, because m_visible starts out false; setVisible(true) sets off the first
// run. The volume lookup and home folder set here can be replaced through the setters before that.
SpaceMap::SpaceMap(std::vector<SpaceLocation> locations, Clock* clock, UserDefaults* defaults, Measure measure,
                   QObject* parent)
    : Observable(parent),
      m_clock(clock),
      m_defaults(defaults),
      m_chart(defaults ? StorageCharts::preferred(*defaults) : StorageChart::map),
      m_locations(std::move(locations)),
      m_measure(std::move(measure)),
      m_volumeOf(deviceOf),
      m_home(FileUrl::home())
{
}

SpaceMap::~SpaceMap()
{
    // Raised before the cancel sources go, so anything that runs during the resets already finds
    // its revision stale.
    ++m_revision;
    m_job.reset();
    m_namesTask.reset();
}

void SpaceMap::chooseChart(StorageChart chart)
{
    set(m_chart, chart);
    if (m_defaults)
        StorageCharts::store(*m_defaults, chart);
}

// The pointer leads into m_reports and holds only until that hash next changes; copy the result
// before a co_await or a mutation.
const DiskWalker::Result* SpaceMap::report(const FileUrl& url) const
{
    const auto it = m_reports.constFind(url);
    return it == m_reports.constEnd() ? nullptr : &*it;
}

void SpaceMap::setVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    if (visible)
        begin();
    else
        stop();
}

bool SpaceMap::isRoot(const FileUrl& url) const
{
    for (const SpaceLocation& location : m_locations)
        if (location.url == url)
            return true;
    return false;
}

void SpaceMap::begin()
{
    // An existing m_job means a run is under way and is left alone, which makes repeated calls
    // harmless. Without a clock job() could not sleep, so no run starts.
    if (!m_visible || m_paused || m_job || !m_clock)
        return;
    std::vector<FileUrl> pending;
    const auto consider = [&](const FileUrl& url) {
        // An opened folder may also be a top-level place; it is queued once, at its earlier
        // position.
        if (m_reports.contains(url) || std::find(pending.begin(), pending.end(), url) != pending.end())
            return;
        pending.push_back(url);
    };
    // Deepest folder first, so the one on screen is measured before its parents and before the
    // remaining places.
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it)
        consider(it->url);
    for (const SpaceLocation& location : m_locations)
        consider(location.url);
    if (pending.empty())
        return;
    ++m_revision;
    set(m_running, true);
    // The source has to exist before job() is called, since the coroutine runs at once up to its
    // first suspension. Its returned task is dropped and the coroutine carries on by itself.
    m_job = std::make_unique<CancelSource>();
    job(m_revision, std::move(pending), m_job->token());
}

// Finished reports stay, so a later begin() queues just what is still missing. The interim result
// belongs to the abandoned run and goes with it.
void SpaceMap::stop()
{
    ++m_revision;
    m_job.reset();
    set(m_interim, std::nullopt);
    set(m_running, false);
}

void SpaceMap::togglePause()
{
    set(m_paused, !m_paused);
    if (m_paused)
        stop();
    else
        begin();
}

void SpaceMap::refresh()
{
    // Comes first: it frees m_job, without which begin() below would return early, and makes
    // results still on their way stale.
    stop();
    clearSelection();
    set(m_paused, false);
    set(m_message, std::nullopt);
    mutate([this] {
        // With a folder open, the reports of that folder and of those above it on the stack are
        // dropped, while other places keep theirs. At the top level everything is measured anew.
        if (!m_paths.empty()) {
            for (const SpaceLocation& path : m_paths)
                m_reports.remove(path.url);
        } else {
            m_updated.reset();
            m_reports.clear();
        }
    });
    begin();
}

// Derived from the missing reports instead of being tracked: it looks through the stack and the
// places in the order begin() collects them.
std::optional<SpaceLocation> SpaceMap::activeFolder() const
{
    if (!m_running)
        return std::nullopt;
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it)
        if (!m_reports.contains(it->url))
            return *it;
    for (const SpaceLocation& location : m_locations)
        if (!m_reports.contains(location.url))
            return location;
    return std::nullopt;
}

// A stale caller must change nothing here, because m_job and m_running may by then belong to a
// newer run.
void SpaceMap::finish(std::int64_t revision)
{
    if (!isCurrent(revision))
        return;
    set(m_running, false);
    set(m_interim, std::nullopt);
    m_job.reset();
}

// Reports stored before the failure are kept. Ending through finish() releases m_job, so that a
// later begin() can try the rest.
void SpaceMap::fail(std::int64_t revision)
{
    if (!isCurrent(revision))
        return;
    set(m_message, kMeasureFailed);
    finish(revision);
}

void SpaceMap::storeReport(const DiskWalker::Result& result)
{
    mutate([&] { m_reports.insert(result.root, result); });
}

void SpaceMap::receivePartial(std::int64_t revision, const DiskWalker::Result& result)
{
    // A root that already has its report takes no more partial results; a late one would bring
    // back an interim value for a finished place.
    if (!isCurrent(revision) || !m_running || m_reports.contains(result.root))
        return;
    mutate([&] { m_interim = result; });
}

// Stores each root as soon as it is done, without waiting for its batch. The interim result is
// cleared only if it belongs to this root, as it may already describe the next one.
void SpaceMap::receiveFinished(std::int64_t revision, const DiskWalker::Result& result)
{
    if (!isCurrent(revision) || !m_running)
        return;
    storeReport(result);
    if (m_interim && m_interim->root == result.root)
        set(m_interim, std::nullopt);
}

QCoro::Task<> SpaceMap::job(std::int64_t revision, std::vector<FileUrl> pending, CancelToken token)
{
    // The model can be destroyed while the coroutine is suspended, so after each co_await self is
    // tested before any member is touched.
    QPointer<SpaceMap> self(this);
    // A run stopped within this delay ends at the revision check below before any measuring
    // starts, so quick moves through folders cost no disk work.
    const bool waited = co_await m_clock->sleep(kStartDelay, token);
    if (!self || !isCurrent(revision))
        co_return;
    if (!waited) {
        fail(revision);
        co_return;
    }

    // Opened folders get a batch each, in queue order; top-level places share the last one, where
    // innerFirst() can order nested places. With /x/y opened and the places /a, /a/c and /b
    // pending, the batches are /x/y and then /a/c, /a, /b.
    std::vector<std::vector<FileUrl>> batches;
    std::vector<FileUrl> roots;
    for (const FileUrl& url : pending) {
        if (isRoot(url))
            roots.push_back(url);
        else
            batches.push_back({url});
    }
    if (!roots.empty())
        batches.push_back(innerFirst(std::move(roots)));

    // The walker calls back on its own thread; each call becomes a task on
    // the main thread that finds the model gone or the job stale harmlessly.
    const auto relay = [self, revision](bool finished) {
        return [self, revision, finished](const DiskWalker::Result& result) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            // The application is the context object, not the model, which may be gone by now; self
            // is examined only once the call runs on the main thread. The result is copied because
            // it outlives the callback.
            QMetaObject::invokeMethod(
                app,
                [self, revision, finished, copy = result] {
                    if (!self)
                        return;
                    if (finished)
                        self->receiveFinished(revision, copy);
                    else
                        self->receivePartial(revision, copy);
                },
                Qt::QueuedConnection);
        };
    };

    for (std::vector<FileUrl>& batch : batches) {
        if (token.cancelled()) {
            fail(revision);
            co_return;
        }
        // begin() leaves finished places out of the batch, so their results are passed to the
        // walker separately, as copies that survive changes to m_reports. Testing the front is
        // enough: a batch is either one opened folder or all top-level places.
        std::vector<DiskWalker::Result> known;
        if (isRoot(batch.front()))
            for (const SpaceLocation& location : m_locations)
                if (const DiskWalker::Result* result = report(location.url))
                    known.push_back(*result);
        QCoro::Task<Results> work = m_measure
            ? m_measure(batch, relay(false), relay(true), token)
            : DiskWalker::measureAsync(batch, std::move(known), relay(false), relay(true), token);
        Results answer = co_await std::move(work);
        if (!self || !isCurrent(revision))
            co_return;
        // Cancelled while still current (not by stop()): the job ends here
        // rather than staying "running".
        if (!answer || token.cancelled()) {
            fail(revision);
            co_return;
        }
        // Repeats what receiveFinished() may have stored, which merely replaces the same key.
        // Callbacks still queued after finish() are ignored because m_running is false.
        for (const DiskWalker::Result& result : *answer)
            storeReport(result);
    }
    set(m_updated, m_clock->wallNow());
    finish(revision);
}

std::optional<SpaceLocation> SpaceMap::current() const
{
    if (m_paths.empty())
        return std::nullopt;
    return m_paths.back();
}

bool SpaceMap::canRemoveFromMap() const
{
    const auto folder = current();
    if (!folder || folder->kind != SpaceLocation::Kind::personal)
        return false;
    // Compares whole locations, not just URLs: an opened personal folder counts as an added place
    // only if its name, hint and other fields match too.
    return std::find(m_locations.begin(), m_locations.end(), *folder) != m_locations.end();
}

void SpaceMap::cancelNames()
{
    m_namesTask.reset();
}

QCoro::Task<> SpaceMap::lookupNames(CancelToken token)
{
    QPointer<SpaceMap> self(this);
    if (!m_names && !m_clock)
        co_return;
    QCoro::Task<SimulatorNames::Table> work = m_names ? m_names(token) : SimulatorNames::load(*m_clock, token);
    SimulatorNames::Table table = co_await std::move(work);
    // The token is the coroutine's own copy and can be read even when the model is gone. A
    // cancelled lookup leaves the earlier names in place.
    if (token.cancelled() || !self)
        co_return;
    set(m_deviceNames, std::move(table));
}

void SpaceMap::open(const SpaceLocation& location)
{
    const auto active = activeFolder();
    // Must be worked out before the push: afterwards an unmeasured folder would be the first on
    // the stack without a report, and activeFolder() would name it whether or not it was being
    // measured.
    const bool measuring = (m_interim && m_interim->root == location.url) || (active && active->url == location.url);
    mutate([&] { m_paths.push_back(location.openedFolder()); });
    // Size 1 means the top level was just left. Device names are looked up only for a simulators
    // place whose folder is called "Devices".
    if (m_paths.size() == 1) {
        cancelNames();
        if (location.kind == SpaceLocation::Kind::simulators && location.url.lastComponent() == "Devices") {
            m_namesTask = std::make_unique<CancelSource>();
            lookupNames(m_namesTask->token());
        }
    }
    clearSelection();
    set(m_message, std::nullopt);
    // The current run already serves this folder, or its report exists, so the run is not
    // interrupted; begin() does nothing if one is active.
    if (measuring || m_reports.contains(location.url)) {
        begin();
        return;
    }
    // Otherwise the run is restarted so that this folder moves to the front of the queue. This
    // also lifts a pause.
    stop();
    set(m_paused, false);
    begin();
}

void SpaceMap::back(bool toRoot)
{
    if (m_paths.empty())
        return;
    // A copy, since the stack is changed below.
    const SpaceLocation leaving = m_paths.back();
    // An unmeasured folder that is not a top-level place is no longer wanted once left, so its run
    // ends. A top-level place still has to be measured, and its run goes on.
    if (m_job && !m_reports.contains(leaving.url)
        && std::find(m_locations.begin(), m_locations.end(), leaving) == m_locations.end())
        stop();
    mutate([&] {
        if (toRoot)
            m_paths.clear();
        else
            m_paths.pop_back();
    });
    clearSelection();
    set(m_message, std::nullopt);
    if (m_paths.empty()) {
        cancelNames();
        mutate([this] {
            // Back at the top level only the reports of the places themselves survive; folders
            // opened inside them are measured again next time.
            for (auto it = m_reports.begin(); it != m_reports.end();) {
                if (isRoot(it.key()))
                    ++it;
                else
                    it = m_reports.erase(it);
            }
        });
    }
    begin();
}

void SpaceMap::browse(const FileUrl& chosen)
{
    const FileUrl folder = chosen.asDirectory();
    std::optional<SpaceLocation> location;
    // A folder already on the map keeps its own name and kind instead of becoming a personal one.
    for (const SpaceLocation& place : m_locations)
        if (place.url.path() == folder.path())
            location = place;
    const bool known = location.has_value();
    if (!location)
        location = SpaceLocation::personal(folder, m_home);

    // The folder joins the map only if it lies below home, neither contains nor is contained in an
    // existing place, and is on the same volume as home. If a device number is missing on either
    // side it is not added. In each of these cases it is still opened below.
    if (!known && within(folder, m_home) && folder.path() != m_home.path()) {
        bool separate = true;
        for (const SpaceLocation& place : m_locations)
            if (within(folder, place.url) || within(place.url, folder))
                separate = false;
        const auto volume = separate && m_volumeOf ? m_volumeOf(folder) : std::nullopt;
        const auto homeVolume = volume && m_volumeOf ? m_volumeOf(m_home) : std::nullopt;
        if (separate && volume && homeVolume && *volume == *homeVolume)
            mutate([&] { m_locations.push_back(*location); });
    }
    mutate([this] { m_paths.clear(); });
    // A personal folder is measured afresh each time it is chosen. Stopping first keeps the
    // running job from storing its old result again after the removal.
    if (location->kind == SpaceLocation::Kind::personal) {
        stop();
        mutate([&] { m_reports.remove(folder); });
    }
    open(*location);
}

void SpaceMap::removeFromMap()
{
    if (!canRemoveFromMap())
        return;
    // Copied, because back() empties the stack.
    const FileUrl url = m_paths.back().url;
    stop();
    // Has to precede back(true), which discards reports of folders that are no longer places and
    // then starts measuring again.
    mutate([&] { std::erase_if(m_locations, [&](const SpaceLocation& place) { return place.url == url; }); });
    back(true);
}

SpaceBreakdown SpaceMap::breakdown(const std::optional<MacDisk>& disk) const
{
    std::vector<SpaceItem> items;
    const auto folder = current();
    if (!folder) {
        for (const SpaceLocation& location : m_locations) {
            if (const DiskWalker::Result* result = report(location.url))
                items.push_back({location, result->bytes, true, false});
            else if (m_interim && m_interim->root == location.url)
                items.push_back({location, m_interim->bytes, true, true});
        }
        // The used part of the disk: with 500 in total and 200 available it is 300, against which
        // the places are compared.
        std::optional<std::int64_t> total;
        if (disk)
            total = disk->total - disk->available;
        return SpaceBreakdown(std::move(items), total);
    }
    // A finished report wins; the interim result serves only if it belongs to this very folder.
    // With neither, the breakdown is empty and has no total.
    const DiskWalker::Result* source = report(folder->url);
    if (!source && m_interim && m_interim->root == folder->url)
        source = &*m_interim;
    if (!source)
        return SpaceBreakdown({}, std::nullopt);
    for (const DiskWalker::Child& child : source->children)
        items.push_back({folder->child(child.url, m_deviceNames, child.contents, m_home), child.bytes,
                         child.isDirectory, false});
    return SpaceBreakdown(std::move(items), source->bytes);
}

void SpaceMap::toggle(const StorageTrash::Candidate& candidate)
{
    mutate([&] {
        // erase() returns how many entries it removed, so 0 means the file was not selected and is
        // added.
        if (!m_selection.erase(candidate.url))
            m_selection.emplace(candidate.url, candidate);
    });
}

void SpaceMap::updatedAfterTrash(const std::vector<FileUrl>& moved, int selected)
{
    // The message is set after this branch because refresh() clears it.
    if (!moved.empty())
        refresh();
    else
        clearSelection();
    set(m_message, trashMessage(int(moved.size()), selected));
}

// Three outcomes: 0 of 3 reports that nothing moved, 2 of 5 gives both numbers, and 1 of 1 uses
// the singular "file".
QString SpaceMap::trashMessage(int moved, int selected)
{
    if (moved == 0)
        return QStringLiteral("No files moved. They may have changed or be in use.");
    if (moved < selected)
        return QStringLiteral("Moved %1 of %2 files to Trash. Review the remaining files.").arg(moved).arg(selected);
    return QStringLiteral("Moved %1 %2 to Trash. You can put them back in the file manager.")
        .arg(moved)
        .arg(moved == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

} // namespace molvik
