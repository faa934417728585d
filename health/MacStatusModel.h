#pragma once

#include "health/SpaceMap.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace molvik {

class Clock;
class MacHeatWatch;
class UserDefaults;

// One running process as the Activity page lists it.
struct RunningProcess {
    qint64 pid = 0;
    QString name;
    bool operator==(const RunningProcess&) const = default;
};

// The model of the Activity and Storage pages. It reads nothing yet: no
// CPU figures and no processes.
class MacStatusModel : public Observable {
    Q_OBJECT
public:
    enum class Page { activity, storage };
    using ProcessLoader = std::function<QCoro::Task<std::vector<RunningProcess>>()>;

    // loadProcesses lists the running processes; the Activity page shows none
    // yet, so it is not asked.
    MacStatusModel(QString captures, std::vector<SpaceLocation> locations, Clock& clock, UserDefaults& defaults,
                   ProcessLoader loadProcesses = {}, QObject* parent = nullptr);
    ~MacStatusModel() override;

    const QString& captures() const { return m_captures; }
    MacHeatWatch& watch() const { return *m_watch; }
    SpaceMap& space() const { return *m_space; }

    Page page() const { return m_page; }
    void setPage(Page page);
    bool busy() const { return m_busy; }
    void setBusy(bool value) { set(m_busy, value); }
    bool visible() const { return m_visible; }
    void setVisible(bool value) { set(m_visible, value); }
    bool presented() const { return m_presented; }

    void open(bool visible);
    void reset();
    // Lets the space map measure only while presented, visible, on the
    // Storage page and not busy.
    void syncMap();

private:
    QString m_captures;
    std::unique_ptr<MacHeatWatch> m_watch;
    std::unique_ptr<SpaceMap> m_space;
    Page m_page = Page::activity;
    bool m_busy = false;
    bool m_visible = false;
    bool m_presented = false;
};

} // namespace molvik
