#pragma once

#include "health/storage/DiskWalker.h"
#include "health/storage/SimulatorNames.h"
#include "health/storage/SpaceBreakdown.h"
#include "health/storage/SpaceLocation.h"
#include "health/storage/StorageTrash.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace molvik {

class Clock;
class UserDefaults;
struct MacDisk;

// The model of the Storage page's space map: the measured places, the
// folders opened in them, what each measured to, and the files chosen for the
// Trash. Measures in the background with the disk walker while its owner
// lets it (visible) and the user has not paused it.
class SpaceMap : public Observable {
    Q_OBJECT
public:
    using Results = std::optional<std::vector<DiskWalker::Result>>;
    // Replaces the disk walker: a batch of roots, the two callbacks (which may
    // be called from any thread), cancelled with the job. None means failed.
    using Measure = std::function<QCoro::Task<Results>(std::vector<FileUrl> batch, DiskWalker::Callback partial,
                                                       DiskWalker::Callback progress, CancelToken token)>;
    using NamesLoader = std::function<QCoro::Task<SimulatorNames::Table>(CancelToken token)>;
    using VolumeOf = std::function<std::optional<std::uint64_t>(const FileUrl&)>;

    static constexpr Duration kStartDelay = std::chrono::milliseconds(350);

    SpaceMap(std::vector<SpaceLocation> locations, Clock& clock, UserDefaults& defaults, Measure measure = {},
             QObject* parent = nullptr);
    // Without a clock nothing is ever measured; without defaults the chart
    // choice is not kept.
    SpaceMap(std::vector<SpaceLocation> locations, Clock* clock, UserDefaults* defaults, Measure measure = {},
             QObject* parent = nullptr);
    ~SpaceMap() override;

    // Seams for the places the model looks up on the system.
    void setHome(FileUrl home) { m_home = std::move(home); }
    const FileUrl& home() const { return m_home; }
    void setNamesLoader(NamesLoader loader) { m_names = std::move(loader); }
    void setVolumeOf(VolumeOf volumeOf) { m_volumeOf = std::move(volumeOf); }

    StorageChart chart() const { return m_chart; }
    // The explorer's chart switch: shows it and writes the user default.
    void chooseChart(StorageChart chart);
    const std::vector<SpaceLocation>& locations() const { return m_locations; }
    const std::vector<SpaceLocation>& paths() const { return m_paths; }
    const QHash<FileUrl, DiskWalker::Result>& reports() const { return m_reports; }
    const DiskWalker::Result* report(const FileUrl& url) const;
    const std::optional<DiskWalker::Result>& interim() const { return m_interim; }
    bool running() const { return m_running; }
    bool paused() const { return m_paused; }
    const std::optional<QDateTime>& updated() const { return m_updated; }
    const std::optional<QString>& message() const { return m_message; }
    void setMessage(std::optional<QString> message) { set(m_message, std::move(message)); }
    bool unchangedOnly() const { return m_unchangedOnly; }
    void setUnchangedOnly(bool value) { set(m_unchangedOnly, value); }
    const std::map<FileUrl, StorageTrash::Candidate>& selection() const { return m_selection; }
    void clearSelection() { set(m_selection, std::map<FileUrl, StorageTrash::Candidate>{}); }
    const SimulatorNames::Table& deviceNames() const { return m_deviceNames; }

    // Set by the owner: measuring runs only while visible. Changing it calls
    // begin() or stop().
    bool visible() const { return m_visible; }
    void setVisible(bool visible);

    void begin();
    void stop();
    void togglePause();
    void refresh();
    // While running: the place measured now or next.
    std::optional<SpaceLocation> activeFolder() const;

    // Navigation and selection.
    std::optional<SpaceLocation> current() const;
    bool canRemoveFromMap() const;
    void open(const SpaceLocation& location);
    void back(bool toRoot);
    void browse(const FileUrl& folder);
    void removeFromMap();
    SpaceBreakdown breakdown(const std::optional<MacDisk>& disk) const;
    void toggle(const StorageTrash::Candidate& candidate);
    void updatedAfterTrash(const std::vector<FileUrl>& moved, int selected);
    static QString trashMessage(int moved, int selected);

private:
    Clock* m_clock;
    UserDefaults* m_defaults;
    StorageChart m_chart = StorageChart::map;
    std::vector<SpaceLocation> m_locations;
    std::vector<SpaceLocation> m_paths;
    QHash<FileUrl, DiskWalker::Result> m_reports;
    std::optional<DiskWalker::Result> m_interim;
    bool m_running = false;
    bool m_paused = false;
    std::optional<QDateTime> m_updated;
    std::optional<QString> m_message;
    bool m_unchangedOnly = false;
    std::map<FileUrl, StorageTrash::Candidate> m_selection;
    SimulatorNames::Table m_deviceNames;
    Measure m_measure;
    NamesLoader m_names;
    VolumeOf m_volumeOf;
    FileUrl m_home;
    std::int64_t m_revision = 0;
    bool m_visible = false;
    std::unique_ptr<CancelSource> m_job;
    std::unique_ptr<CancelSource> m_namesTask;

    bool isCurrent(std::int64_t revision) const { return revision == m_revision; }
    bool isRoot(const FileUrl& url) const;
    void finish(std::int64_t revision);
    void fail(std::int64_t revision);
    void storeReport(const DiskWalker::Result& result);
    void receivePartial(std::int64_t revision, const DiskWalker::Result& result);
    void receiveFinished(std::int64_t revision, const DiskWalker::Result& result);
    void cancelNames();
    QCoro::Task<> job(std::int64_t revision, std::vector<FileUrl> pending, CancelToken token);
    QCoro::Task<> lookupNames(CancelToken token);
};

} // namespace molvik
