#pragma once

#include "health/activity/MacCPUProcess.h"
#include "health/activity/MacHeat.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace molvik {

// One sample of the whole machine. cpu is a share of the machine (0 to 100);
// the leader's and the group's percentages are of one core.
struct MacLoadPoint {
    QDateTime time;
    double cpu = 0;
    MacHeat heat = MacHeat::unknown;
    std::optional<MacCPUProcess> leader;
    std::optional<MacCPUProcess::Group> group;
    bool operator==(const MacLoadPoint&) const = default;

    // The point under a position across the graph (0 first, 1 last), if one
    // lies within 23 s of it.
    static std::optional<MacLoadPoint> nearest(const std::vector<MacLoadPoint>& points, double fraction);
    // The highest cpu; the newest among equals.
    static std::optional<MacLoadPoint> peak(const std::vector<MacLoadPoint>& points);
};

// One heat alert.
struct HeatIncident {
    enum class Reason { busy = 0, warm = 1, high = 2, critical = 3 };
    static std::optional<Reason> fromRaw(int raw);

    Reason reason = Reason::busy;
    MacLoadPoint sample;
    bool operator==(const HeatIncident&) const = default;

    // The body of the notification; cores is the machine's processor count.
    QString summary(int cores) const;
};

// Decides, sample by sample, when a heat alert is due.
struct HeatGate {
    std::map<HeatIncident::Reason, QDateTime> since;
    std::optional<QDateTime> previous;
    std::optional<HeatIncident::Reason> last;
    std::optional<QDateTime> recovery;
    std::optional<QDateTime> sent;

    std::optional<HeatIncident> check(const MacLoadPoint& sample);
};

} // namespace molvik
