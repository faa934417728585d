/*
 * Runs the readings behind the Activity and Storage pages as coroutines. Opening, changing page or
 * becoming visible goes through startReading(), which cancels the previous observe() loop and
 * starts another while the model is presented. That loop refreshes the disk, heat and CPU share
 * itself and launches process listings separately, so a slow listing does not hold it up. Folder
 * audits run beside it and are told apart by a generation number. After any wait, a coroutine must
 * check that its work is still wanted before it writes state.
 */
#include "health/MacStatusModel.h"

#include "health/activity/MacCPUSampler.h"
#include "health/activity/MacHeatWatch.h"
#include "health/activity/ProcessListing.h"
#include "platform/Clock.h"
#include "platform/ProcessTable.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace molvik {

namespace {

// Stands in when there is neither a loader nor a process table with a clock, so m_loadProcesses
// can be called without a check.
QCoro::Task<std::vector<MacCPUProcess>> nothingListed()
{
    co_return std::vector<MacCPUProcess>{};
}

} // namespace

MacStatusModel::MacStatusModel(QString captures, std::vector<SpaceLocation> locations, System system,
                               ProcessLoader loadProcesses, QObject* parent)
    : Observable(parent),
      m_captures(std::move(captures)),
      m_system(system),
      m_space(std::make_unique<SpaceMap>(std::move(locations), system.clock, system.defaults))
{
    if (loadProcesses) {
        m_loadProcesses = std::move(loadProcesses);
    } else if (system.processes && system.clock) {
        m_listing = std::make_unique<ProcessListing>(*system.processes, system.apps, *system.clock);
        // The raw pointer is sound because m_listing is declared before m_loadProcesses and
        // m_watch, and so is destroyed after both holders of this callback.
        ProcessListing* listing = m_listing.get();
        m_loadProcesses = [listing] { return listing->processes(); };
    } else {
        m_loadProcesses = nothingListed;
    }
    MacHeatWatch::Ports ports;
    ports.system = system;
    // The watch receives its own copy of the loader, so the choice above has to be made first.
    ports.listProcesses = m_loadProcesses;
    ports.cores = system.cores;
    m_watch = std::make_unique<MacHeatWatch>(std::move(ports));
    m_heat = currentHeat(system.thermal);
    m_disk = MacDisk::startup();
}

// Defined here because the header only forward-declares MacHeatWatch and ProcessListing, and
// unique_ptr needs the complete types to delete them.
MacStatusModel::~MacStatusModel() = default;

std::optional<MacCPUReading> MacStatusModel::cpu() const
{
    if (!m_processes)
        return std::nullopt;
    // The total may still be absent here, as it needs two tick samples while the list needs one
    // reading.
    return MacCPUReading{m_totalPercent, *m_processes};
}

MacActivitySummary MacStatusModel::summary() const
{
    return MacActivitySummary(m_heat, cpu(), m_watch->cores(), m_watch->history());
}

void MacStatusModel::setPage(Page page)
{
    if (page == m_page)
        return;
    set(m_page, page);
    // Clears what the page being left had gathered. m_page is already updated, which matters
    // because cancelAudit() calls syncMap(), and that reads it.
    if (page == Page::storage)
        clearCPU();
    else
        cancelAudit();
    startReading();
}

void MacStatusModel::open(bool visible)
{
    set(m_presented, true);
    set(m_visible, visible);
    set(m_heat, currentHeat(m_system.thermal));
    startReading();
}

void MacStatusModel::reset()
{
    set(m_presented, false);
    m_reading.cancel();
    set(m_visible, false);
    clearCPU();
    cancelAudit();
    // setPage() reaches syncMap() through startReading(), which then stops because the model is no
    // longer presented. On Activity setPage() would return at once, so the map is synced directly.
    if (m_page == Page::storage)
        setPage(Page::activity);
    else
        syncMap();
}

void MacStatusModel::setVisible(bool value)
{
    if (!m_presented || value == m_visible)
        return;
    set(m_visible, value);
    syncMap();
    if (value)
        startReading();
}

void MacStatusModel::syncMap()
{
    const bool eligible =
        m_presented && m_visible && m_page == Page::storage && m_audit.state == Audit::State::idle;
    if (eligible)
        m_space->setVisible(!m_busy);
    else if (m_space->visible())
        m_space->setVisible(false);
}

void MacStatusModel::cancelAudit()
{
    // Raising the generation makes progressed() and runAudit() discard whatever an earlier audit
    // still delivers, including counts already queued.
    ++m_generation;
    m_scanTask.reset();
    set(m_audit, Audit::idle());
    m_space->clearSelection();
    syncMap();
}

void MacStatusModel::scan(const FileUrl& folder)
{
    cancelAudit();
    // Read after cancelAudit(), which raises it; an earlier value would make this audit look
    // outdated from the start.
    const std::uint64_t generation = m_generation;
    set(m_audit, Audit::scanning(folder, 0));
    syncMap();
    m_scanTask = std::make_unique<CancelSource>();
    // Dropping a QCoro task does not stop its coroutine; runAudit() carries on without the handle.
    auto task = runAudit(folder, generation, m_scanTask->token());
    Q_UNUSED(task);
}

void MacStatusModel::progressed(const FileUrl& folder, std::uint64_t generation, std::int64_t count)
{
    if (generation != m_generation || m_audit.state != Audit::State::scanning)
        return;
    set(m_audit, Audit::scanning(folder, count));
}

QCoro::Task<> MacStatusModel::runAudit(FileUrl folder, std::uint64_t generation, CancelToken token)
{
    // The model may be destroyed while the audit is awaited, so members are touched after that
    // only once this pointer has been checked.
    QPointer<MacStatusModel> self(this);
    // Each count comes from the walk's thread and becomes a turn on the main
    // thread that finds a later audit or a gone model harmlessly.
    MacStorageAudit::Progress progress = [self, folder, generation](std::int64_t count) {
        // The application is the context object, so the walk's thread never dereferences the
        // model; the pointer is tested later, on the application's thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, folder, generation, count] {
                    if (self)
                        self->progressed(folder, generation, count);
                },
                Qt::QueuedConnection);
    };
    const double now = m_system.clock ? double(m_system.clock->wallNow().toMSecsSinceEpoch()) / 1000.0
                                      : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QCoro::Task<std::optional<MacStorageAudit::Report>> work =
        m_auditor ? m_auditor({folder}, now, std::move(progress), token)
                  : MacStorageAudit::scanAsync({folder}, now, std::move(progress), token);
    std::optional<MacStorageAudit::Report> report = co_await std::move(work);
    // The pointer is tested first because m_generation is a member. An overtaken audit leaves the
    // state alone, as it now belongs to whatever replaced it.
    if (!self || token.cancelled() || generation != m_generation)
        co_return;
    set(m_disk, MacDisk::startup());
    if (!report || report->unavailable)
        set(m_audit, Audit::failed(folder));
    else
        set(m_audit, Audit::result(folder, std::move(*report)));
}

void MacStatusModel::startReading()
{
    // Synced before the presented check so that the map is also switched off when the model is no
    // longer presented.
    syncMap();
    m_reading.cancel();
    if (!m_presented)
        return;
    auto task = observe(m_page, m_reading.token());
    Q_UNUSED(task);
}

QCoro::Task<> MacStatusModel::observe(Page page, CancelToken token)
{
    MacCPUSampler sampler;
    // A hidden Activity page still gets two passes, because the CPU share is worked out between
    // two tick samples; Storage needs just one.
    const int minimum = page == Page::activity ? 2 : 1;
    for (int counter = 0;; ) {
        if (token.cancelled() || !m_presented || m_page != page)
            co_return;
        if (!m_visible && counter >= minimum)
            co_return;
        // On Activity the disk is read on passes 0, 5, 10 and so on. Counting only the sleeps,
        // that is at 0 s, 13 s and then every 15 s.
        if (page == Page::storage || counter % 5 == 0)
            set(m_disk, MacDisk::startup());
        if (page == Page::activity) {
            const auto ticks = m_system.processes ? MacCPUSampler::hostTicks(*m_system.processes) : std::nullopt;
            if (const std::optional<double> percent = sampler.sample(ticks)) {
                set(m_totalPercent, percent);
                if (m_system.clock)
                    m_watch->record(*percent, m_system.clock->wallNow());
            }
            // The second reading only completes the CPU share.
            if (counter != 1)
                refreshProcesses();
            set(m_heat, currentHeat(m_system.thermal));
        }
        ++counter;
        // Without a clock there is nothing to sleep on, so the loop ends after one pass.
        if ((!m_visible && counter >= minimum) || !m_system.clock)
            co_return;
        // The counter has already moved on, so 1 means that the first pass has just finished.
        const Duration delay = page == Page::storage ? Duration(std::chrono::seconds(15))
                               : counter == 1        ? Duration(std::chrono::seconds(1))
                                                     : Duration(std::chrono::seconds(3));
        const bool slept = co_await m_system.clock->sleep(delay, token);
        if (!slept)
            co_return;
    }
}

void MacStatusModel::refreshProcesses()
{
    // Only one listing runs at a time; a pass that finds one under way skips its turn.
    if (m_processReading)
        return;
    m_processReading = true;
    auto task = readProcesses(m_processReadingCancel.token());
    Q_UNUSED(task);
}

QCoro::Task<> MacStatusModel::readProcesses(CancelToken token)
{
    std::vector<MacCPUProcess> list = co_await m_loadProcesses();
    // The flag is left as it is on cancellation: clearCPU() has already reset it, and a newer
    // listing may hold it by now.
    if (token.cancelled())
        co_return;
    m_processReading = false;
    // The watch gets a copy, so this has to happen before the list is moved away below. An empty
    // list clears the foreground but is still stored, so cpu() then reports a reading with no
    // processes.
    if (list.empty())
        m_watch->setForeground(std::nullopt);
    else if (m_system.clock)
        m_watch->setForeground(std::make_pair(m_system.clock->wallNow(), list));
    set(m_processes, std::optional(std::move(list)));
}

void MacStatusModel::clearCPU()
{
    // What makes the page's frequent listings cheap is not kept past the page.
    if (m_system.processes)
        m_system.processes->releaseHandles();
    m_watch->leaveActivity();
    // Cancelled before the values are cleared, so that a listing still in flight cannot put its
    // old list back afterwards.
    m_processReadingCancel.cancel();
    m_processReading = false;
    set(m_processes, std::nullopt);
    set(m_totalPercent, std::nullopt);
}

} // namespace molvik
