/*
 * Pins down which display is shared and tells whether it still can be. A display reading becomes a
 * target through of(), which freezes its id, bounds, identity and primary role; isCurrent() later
 * compares that snapshot with a newer reading. A choice is an identity string, and an empty one
 * stands for the main display. resolve() and label() work on the list from screens(), so a display
 * left out there cannot be picked by its identity.
 */
#include "remote/mac/host/RemoteDisplayTarget.h"

#include "platform/DisplayText.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace molvik {

QString RemoteDisplayTarget::identityOf(const ScreenDisplay& d)
{
    return QStringLiteral("%1-%2-%3-%4").arg(d.displayID).arg(d.vendor).arg(d.model).arg(d.serial);
}

RemoteDisplayTarget RemoteDisplayTarget::of(const ScreenDisplay& d)
{
    return RemoteDisplayTarget{d.displayID, QRectF(d.pixels), identityOf(d), d.primary};
}

bool RemoteDisplayTarget::isCurrent(const std::vector<ScreenDisplay>& displays) const
{
    if (id == 0 || bounds.isEmpty())
        return false;
    const auto it = std::find_if(displays.begin(), displays.end(),
                                 [this](const ScreenDisplay& d) { return d.displayID == id; });
    if (it == displays.end())
        return false;
    // A change of size, position, role or identity makes the target stale, and so does sleep. A
    // mirrored display passes only as the primary one, the same rule screens() applies.
    return it->primary == primary && !it->asleep && (it->primary || !it->mirrored) &&
           QRectF(it->pixels) == bounds && identityOf(*it) == identity;
}

QSize RemoteDisplayTarget::captureSize(QSizeF points, double scale)
{
    const double w = points.width();
    const double h = points.height();
    if (!(w > 0) || !(h > 0))
        return QSize(2, 2);
    // The smallest factor wins: an area of at most 1920 squared, a longer side of at most 2304, or
    // the scale, taken as at least 1. For 2560×1440 at scale 2 these are 1.0, 0.9 and 2, giving
    // 2304×1296.
    const double f = std::min({1920.0 / std::sqrt(w * h), 2304.0 / std::max(w, h), std::max(scale, 1.0)});
    // Rounds down to an even number, never below 2: 1297.9 becomes 1296.
    const auto even = [](double v) { return std::max(2, 2 * int(std::trunc(v) / 2)); };
    return QSize(even(w * f), even(h * f));
}

std::vector<RemoteDisplaySelection::Screen> RemoteDisplaySelection::screens(const std::vector<ScreenDisplay>& displays)
{
    std::vector<Screen> result;
    // The main display first, as the system lists them.
    std::vector<const ScreenDisplay*> ordered;
    for (const ScreenDisplay& d : displays)
        if (d.primary)
            ordered.push_back(&d);
    for (const ScreenDisplay& d : displays)
        if (!d.primary)
            ordered.push_back(&d);
    for (const ScreenDisplay* d : ordered) {
        if (d->displayID == 0 || (d->mirrored && !d->primary))
            continue;
        result.push_back(Screen{RemoteDisplayTarget::of(*d), d->monitorName.isEmpty() ? d->name : d->monitorName});
    }
    return result;
}

std::optional<RemoteDisplayTarget> RemoteDisplaySelection::resolve(const QString& identity,
                                                                   const std::vector<Screen>& screens)
{
    std::optional<RemoteDisplayTarget> found;
    // Screens sharing an identity cannot be told apart, so two matches give nothing, just as none
    // does.
    int matches = 0;
    for (const Screen& s : screens) {
        if (identity.isEmpty() ? s.target.primary : s.target.identity == identity) {
            found = s.target;
            ++matches;
        }
    }
    return matches == 1 ? found : std::nullopt;
}

std::optional<RemoteDisplayTarget> RemoteDisplaySelection::mainTarget(const std::vector<ScreenDisplay>& displays)
{
    for (const ScreenDisplay& d : displays)
        if (d.primary)
            return RemoteDisplayTarget::of(d);
    return std::nullopt;
}

bool RemoteDisplaySelection::available(const QString& choice, const std::vector<ScreenDisplay>& displays)
{
    const std::optional<RemoteDisplayTarget> target =
        choice.isEmpty() ? mainTarget(displays) : resolve(choice, screens(displays));
    // The target comes from this same reading, so what the check mainly adds is turning down a
    // zero id, empty bounds or a sleeping display.
    return target && target->isCurrent(displays);
}

QString RemoteDisplaySelection::label(const QString& identity, const std::vector<Screen>& screens)
{
    if (identity.isEmpty())
        return QStringLiteral("Main display");
    const auto it = std::find_if(screens.begin(), screens.end(),
                                 [&](const Screen& s) { return s.target.identity == identity; });
    if (it == screens.end())
        return QStringLiteral("Unavailable display");
    const QString size = QStringLiteral("%1 × %2 px")
                             .arg(qint64(std::trunc(it->target.bounds.width())))
                             .arg(qint64(std::trunc(it->target.bounds.height())));
    const auto sameName = std::count_if(screens.begin(), screens.end(),
                                        [&](const Screen& s) { return s.name == it->name; });
    // The number is the place in the whole list, counted from 1, not among the namesakes: equal
    // names in second and third place get (2) and (3).
    if (sameName >= 2)
        return QStringLiteral("%1 (%2) · %3").arg(displayText(it->name)).arg(it - screens.begin() + 1).arg(size);
    return QStringLiteral("%1 · %2").arg(displayText(it->name), size);
}

QString RemoteDisplaySelection::choice(const UserDefaults& defaults)
{
    // A missing setting reads as the empty choice, which is the main display.
    return defaults.string(QLatin1String(kChoiceKey)).value_or(QString());
}

} // namespace molvik
