#pragma once

#include "health/activity/HeatGate.h"
#include "health/activity/MacCPUProcess.h"
#include "health/activity/MacHeat.h"

#include <QString>

#include <optional>
#include <vector>

namespace molvik {

// The whole-machine CPU share and the sampled processes, as the Activity
// page model publishes them.
struct MacCPUReading {
    std::optional<double> total;
    std::vector<MacCPUProcess> processes;
    bool operator==(const MacCPUReading&) const = default;
};

// The Activity page's diagnosis: what keeps the machine busy or hot, and
// what to do about it.
struct MacActivitySummary {
    // Related busy processes as one task a person recognises: a project's
    // build, an app with its helpers, a system service.
    struct Work {
        MacCPUProcess lead;
        std::vector<MacCPUProcess> members;
        bool operator==(const Work&) const = default;

        static std::vector<Work> ranked(const std::vector<MacCPUProcess>& processes);
        double total() const;
        QString title() const;
        QString subtitle() const;
        QString headline() const;
        QString action() const;
    };

    std::vector<Work> rows;
    QString headline;
    QString message;
    QString action;

    MacActivitySummary(MacHeat heat, const std::optional<MacCPUReading>& reading, int cores,
                       const std::vector<MacLoadPoint>& history);

    // A per-core percentage as a share of the whole machine ("12.5%").
    static QString capacityText(double percent, int cores);
};

} // namespace molvik
