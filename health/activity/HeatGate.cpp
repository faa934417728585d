/*
 * Turns a stream of CPU and heat samples into occasional alerts and words them. The gate remembers
 * between calls how long each condition has held, which alert went out last and when, so samples
 * must reach HeatGate::check one by one in time order. The incident it returns carries its sample,
 * from which HeatIncident::summary builds the text. The two MacLoadPoint lookups stand apart and
 * only read a list of samples.
 */
#include "health/activity/HeatGate.h"

#include "health/activity/ProcessNames.h"
#include "health/activity/ProcessText.h"

#include "health/activity/MacActivitySummary.h"

#include <QSet>

#include <array>
#include <cmath>

namespace molvik {

namespace {

using Reason = HeatIncident::Reason;

struct Rule {
    Reason reason;
    double run;
    bool muted;
};

// Most severe first, because check takes the first rule that is due. A run of 0 lets one critical
// sample alert at once.
constexpr std::array<Rule, 4> kRules{{
    {Reason::critical, 0, false},
    {Reason::high, 30, false},
    {Reason::warm, 90, true},
    {Reason::busy, 120, true},
}};

constexpr double kGap = 48;
constexpr double kRecovery = 90;
constexpr double kMute = 1800;

QString label(const QString& name)
{
    static const QHash<QString, QString> table = nameTable({
        {names::logs, QStringLiteral("System logging")},
        {names::display, QStringLiteral("Drawing windows and displays")},
        {names::compilers, QStringLiteral("Building software")},
        {names::indexers, QStringLiteral("File indexing")},
    });
    return table.value(name);
}

} // namespace

std::optional<HeatIncident::Reason> HeatIncident::fromRaw(int raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<Reason>(raw);
}

// Names the narrowest cause it can: the group, then a leader with at least half a core, then the
// total. A leader whose name is not in the table gets an empty label and falls through to the
// total.
QString HeatIncident::summary(int cores) const
{
    if (reason == Reason::critical)
        return QStringLiteral("The system reports critical thermal pressure. Pause demanding work and allow your "
                              "computer to cool.");
    if (sample.group) {
        const QString who = sample.group->name == QLatin1String("Simulator") ? QStringLiteral("Simulator processes")
                                                                              : QStringLiteral("Related tasks");
        return who + QStringLiteral(" used about ") + MacActivitySummary::capacityText(sample.group->percent, cores) +
               QStringLiteral(" of your computer’s CPU. Open Activity for details.");
    }
    if (sample.leader && sample.leader->percent >= 50) {
        const QString what = label(sample.leader->name);
        if (!what.isEmpty())
            return what + QStringLiteral(" led CPU use at about ") +
                   MacActivitySummary::capacityText(sample.leader->percent, cores) +
                   QStringLiteral(" of total capacity. Open Activity for details.");
    }
    return QStringLiteral("Total CPU use was %1%. Open Activity to see what was busy.")
        .arg(static_cast<qint64>(std::round(sample.cpu)));
}

std::optional<HeatIncident> HeatGate::check(const MacLoadPoint& sample)
{
    const QDateTime& t = sample.time;
    const bool critical = sample.heat == MacHeat::critical;
    const bool high = critical || sample.heat == MacHeat::high;
    const bool warm = high || sample.heat == MacHeat::warm;
    // The group counts instead of the leader even when the leader is higher. Percentages are of
    // one core, so 150 is one and a half cores, busy even where cpu stays below 60.
    std::optional<double> load;
    if (sample.group)
        load = sample.group->percent;
    else if (sample.leader)
        load = sample.leader->percent;
    const bool busy = sample.cpu >= 60 || (load && *load >= 150);
    const bool calm = !busy && !warm;

    // After a long gap or a clock set back, earlier runs prove nothing, so they start over. sent
    // stays, so the mute outlasts the gap.
    if (previous) {
        const double gap = secondsBetween(*previous, t);
        if (gap < 0 || gap > kGap) {
            since.clear();
            recovery.reset();
            last.reset();
        }
    }
    previous = t;

    if (calm) {
        if (!recovery)
            recovery = t;
        if (secondsBetween(*recovery, t) >= kRecovery)
            last.reset();
    } else {
        recovery.reset();
    }

    const auto holds = [&](Reason r) {
        switch (r) {
        case Reason::critical: return critical;
        case Reason::high: return high;
        case Reason::warm: return warm;
        case Reason::busy: return busy;
        }
        return false;
    };
    std::optional<Rule> candidate;
    // No early exit: milder rules must still start or drop their runs after a candidate is found.
    for (const Rule& rule : kRules) {
        if (!holds(rule.reason)) {
            since.erase(rule.reason);
            continue;
        }
        const QDateTime& start = since.try_emplace(rule.reason, t).first->second;
        if (!candidate && secondsBetween(start, t) >= rule.run)
            candidate = rule;
    }
    if (!candidate)
        return std::nullopt;
    // Until last is cleared, only a worse reason passes: after high (2), warm (1) is silent and
    // critical (3) is not.
    if (last && static_cast<int>(candidate->reason) <= static_cast<int>(*last))
        return std::nullopt;
    // Returning here leaves last and sent alone, so a condition that lasts can still alert later:
    // with an alert at 0 s, a warm one due at 600 s goes out from 1800 s.
    if (sent && candidate->muted) {
        const double after = secondsBetween(*sent, t);
        if (after >= 0 && after < kMute)
            return std::nullopt;
    }
    sent = t;
    last = candidate->reason;
    return HeatIncident{candidate->reason, sample};
}

std::optional<MacLoadPoint> MacLoadPoint::nearest(const std::vector<MacLoadPoint>& points, double fraction)
{
    if (points.empty())
        return std::nullopt;
    // Written as a negation so that NaN becomes 0 too.
    if (!(fraction > 0))
        fraction = 0;
    fraction = std::min(fraction, 1.0);
    const QDateTime& first = points.front().time;
    const double span = secondsBetween(first, points.back().time);
    const double target = fraction * span;
    const MacLoadPoint* best = &points.front();
    double distance = std::abs(secondsBetween(first, best->time) - target);
    for (const MacLoadPoint& p : points) {
        const double d = std::abs(secondsBetween(first, p.time) - target);
        if (d < distance) {
            best = &p;
            distance = d;
        }
    }
    // With points at 0 and 100 s, a fraction of 0.8 aims at 80 and finds the second, 20 s off; 0.5
    // is 50 s from both and finds none.
    if (distance < 23)
        return *best;
    return std::nullopt;
}

std::optional<MacLoadPoint> MacLoadPoint::peak(const std::vector<MacLoadPoint>& points)
{
    const MacLoadPoint* best = nullptr;
    // Going back from the newest with a strict comparison lets the later of two equals win.
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        if (!best || it->cpu > best->cpu)
            best = &*it;
    return best ? std::optional(*best) : std::nullopt;
}

} // namespace molvik
