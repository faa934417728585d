#pragma once

#include "health/ActivitySystem.h"
#include "health/activity/MacActivitySummary.h"
#include "health/activity/MacCPUProcess.h"
#include "health/MacDisk.h"
#include "health/activity/MacHeat.h"
#include "health/storage/MacStorageAudit.h"
#include "health/storage/SpaceMap.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class MacHeatWatch;
class ProcessListing;

// The model of the Activity and Storage pages. While one of them is on
// screen it reads the machine: on Activity the CPU share, the busiest
// processes and the heat (at 0 s, 1 s, then every 3 s), on both the startup
// disk. It owns the heat watch and feeds it its readings.
class MacStatusModel : public Observable {
    Q_OBJECT
public:
    enum class Page { activity, storage };
    using ProcessLoader = std::function<QCoro::Task<std::vector<MacCPUProcess>>()>;

    using System = ActivitySystem;

    // The folder audit of the Storage page.
    struct Audit {
        enum class State { idle, scanning, result, failed };
        State state = State::idle;
        FileUrl folder;
        std::int64_t count = 0; // files counted so far, while scanning
        std::shared_ptr<const MacStorageAudit::Report> report;

        static Audit idle() { return {}; }
        static Audit scanning(FileUrl folder, std::int64_t count) { return {State::scanning, std::move(folder), count, {}}; }
        static Audit result(FileUrl folder, MacStorageAudit::Report report)
        {
            return {State::result, std::move(folder), 0, std::make_shared<const MacStorageAudit::Report>(std::move(report))};
        }
        static Audit failed(FileUrl folder) { return {State::failed, std::move(folder), 0, {}}; }
        bool operator==(const Audit& other) const
        {
            return state == other.state && folder == other.folder && count == other.count && report == other.report;
        }
    };
    // Runs one audit: the roots, the reference time in seconds since 1970,
    // the progress callback (called from any thread); none when cancelled.
    using Auditor = std::function<QCoro::Task<std::optional<MacStorageAudit::Report>>(
        std::vector<FileUrl> roots, double now, MacStorageAudit::Progress progress, CancelToken token)>;

    // loadProcesses lists the busiest processes; without one they are read
    // from the system's process table.
    MacStatusModel(QString captures, std::vector<SpaceLocation> locations, System system = {},
                   ProcessLoader loadProcesses = {}, QObject* parent = nullptr);
    ~MacStatusModel() override;

    const QString& captures() const { return m_captures; }
    const System& system() const { return m_system; }
    MacHeatWatch& watch() const { return *m_watch; }
    SpaceMap& space() const { return *m_space; }

    Page page() const { return m_page; }
    // A different page drops the other page's state and restarts the reading.
    void setPage(Page page);
    bool busy() const { return m_busy; }
    void setBusy(bool value) { set(m_busy, value); }
    bool visible() const { return m_visible; }
    // The main window's visibility; ignored unless presented.
    void setVisible(bool value);
    bool presented() const { return m_presented; }

    MacHeat heat() const { return m_heat; }
    const std::optional<MacDisk>& disk() const { return m_disk; }
    const std::optional<double>& totalPercent() const { return m_totalPercent; }
    // Absent until the first process list has been read.
    std::optional<MacCPUReading> cpu() const;
    // The diagnosis of the current reading and the watch's history.
    MacActivitySummary summary() const;

    void open(bool visible);
    void reset();
    // Lets the space map measure only while presented, visible, on the
    // Storage page, no folder audit is shown and not busy.
    void syncMap();

    const Audit& audit() const { return m_audit; }
    // Audits one folder for the Storage page; the space map stops meanwhile.
    void scan(const FileUrl& folder);
    // Drops any audit and its Trash selection.
    void cancelAudit();
    // Replaces the folder walk (tests).
    void setAuditor(Auditor auditor) { m_auditor = std::move(auditor); }

private:
    void startReading();
    QCoro::Task<> observe(Page page, CancelToken token);
    void refreshProcesses();
    QCoro::Task<> readProcesses(CancelToken token);
    void clearCPU();
    QCoro::Task<> runAudit(FileUrl folder, std::uint64_t generation, CancelToken token);
    void progressed(const FileUrl& folder, std::uint64_t generation, std::int64_t count);

    QString m_captures;
    System m_system;
    std::unique_ptr<ProcessListing> m_listing;
    ProcessLoader m_loadProcesses;
    std::unique_ptr<MacHeatWatch> m_watch;
    std::unique_ptr<SpaceMap> m_space;
    Page m_page = Page::activity;
    bool m_busy = false;
    bool m_visible = false;
    bool m_presented = false;
    MacHeat m_heat = MacHeat::unknown;
    std::optional<MacDisk> m_disk;
    std::optional<double> m_totalPercent;
    std::optional<std::vector<MacCPUProcess>> m_processes;
    bool m_processReading = false;
    Audit m_audit;
    Auditor m_auditor;
    std::uint64_t m_generation = 0;
    std::unique_ptr<CancelSource> m_scanTask;
    CancelSource m_reading;
    CancelSource m_processReadingCancel;
};

} // namespace molvik
