/*
 * Converts pages and remote roles to stored names and back, and keeps the enabled set of each in
 * the user defaults. Both go through the same two templates, each passing its own list of cases
 * and name lookup. An empty set does not survive a round trip: it is stored as an empty list,
 * which reads back as everything enabled.
 */
#include "platform/Page.h"

#include "platform/UserDefaults.h"

namespace molvik {

QString rawValue(Page page)
{
    // store() writes these names, so changing one makes settings saved under the old name drop out
    // on reading.
    switch (page) {
    case Page::dictate: return QStringLiteral("Dictate");
    case Page::capture: return QStringLiteral("Capture");
    case Page::notes: return QStringLiteral("Notes");
    case Page::activity: return QStringLiteral("Activity");
    case Page::storage: return QStringLiteral("Storage");
    case Page::library: return QStringLiteral("Library");
    case Page::remote: return QStringLiteral("Remote");
    }
    return {};
}

std::optional<Page> pageNamed(const QString& raw)
{
    // Searching through rawValue keeps both directions in step. The match is exact: "notes" does
    // not find "Notes".
    for (Page page : kAllPages) {
        if (rawValue(page) == raw)
            return page;
    }
    return std::nullopt;
}

QString rawValue(RemoteRole role)
{
    switch (role) {
    case RemoteRole::control: return QStringLiteral("Control");
    case RemoteRole::host: return QStringLiteral("Host");
    }
    return {};
}

std::optional<RemoteRole> remoteRoleNamed(const QString& raw)
{
    for (RemoteRole role : kAllRemoteRoles) {
        if (rawValue(role) == raw)
            return role;
    }
    return std::nullopt;
}

namespace {

// A stored array of names as a set: unknown names drop out, and nothing
// usable means everything.
template <typename Case, std::size_t N, typename Named>
std::set<Case> readSet(const UserDefaults& defaults, const QString& key, const std::array<Case, N>& all,
                       Named named)
{
    std::set<Case> result;
    // A missing key reads as an empty list. Stored "Notes", "Notes", "Chat" gives notes alone,
    // while "Chat" by itself leaves the set empty and so selects everything below.
    for (const QString& raw : defaults.stringArray(key).value_or(QStringList{})) {
        if (auto value = named(raw))
            result.insert(*value);
    }
    if (result.empty())
        result.insert(all.begin(), all.end());
    return result;
}

template <typename Case, std::size_t N>
QStringList namesInOrder(const std::set<Case>& set, const std::array<Case, N>& all)
{
    QStringList names;
    // Walking the full list, not the set, gives names in the list's order; a value absent from the
    // list is left out.
    for (Case value : all) {
        if (set.count(value))
            names.append(rawValue(value));
    }
    return names;
}

} // namespace

namespace toolSet {

const PageSet& all()
{
    // Built once on the first call, so the returned reference stays valid.
    static const PageSet set(kAllPages.begin(), kAllPages.end());
    return set;
}

PageSet enabled(const UserDefaults& defaults)
{
    return readSet(defaults, kEnabledKey, kAllPages, pageNamed);
}

QStringList rawValues(const PageSet& set)
{
    return namesInOrder(set, kAllPages);
}

void store(UserDefaults& defaults, const PageSet& set)
{
    defaults.setStringArray(kEnabledKey, rawValues(set));
}

} // namespace toolSet

namespace remoteRoles {

const RemoteRoleSet& all()
{
    static const RemoteRoleSet set(kAllRemoteRoles.begin(), kAllRemoteRoles.end());
    return set;
}

RemoteRoleSet enabled(const UserDefaults& defaults)
{
    return readSet(defaults, kEnabledKey, kAllRemoteRoles, remoteRoleNamed);
}

QStringList rawValues(const RemoteRoleSet& set)
{
    return namesInOrder(set, kAllRemoteRoles);
}

void store(UserDefaults& defaults, const RemoteRoleSet& set)
{
    defaults.setStringArray(kEnabledKey, rawValues(set));
}

} // namespace remoteRoles

} // namespace molvik
