#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <set>

namespace molvik {

class UserDefaults;

// The seven tools, which are also the main window's seven pages; shared by
// the shell and the setup wizard. The order of kAllPages is the order tools
// are listed, iterated and stored in.
enum class Page { dictate, capture, notes, activity, storage, library, remote };

inline constexpr std::array<Page, 7> kAllPages{
    Page::dictate, Page::capture, Page::notes, Page::activity, Page::storage, Page::library, Page::remote,
};

// The two remote roles: controlling the user's other Macs, and letting them
// reach this one.
enum class RemoteRole { control, host };

inline constexpr std::array<RemoteRole, 2> kAllRemoteRoles{RemoteRole::control, RemoteRole::host};

using PageSet = std::set<Page>;
using RemoteRoleSet = std::set<RemoteRole>;

// "Dictate", "Capture", "Notes", "Activity", "Storage", "Library", "Remote".
QString rawValue(Page page);
// Exact, case-sensitive match; none for anything else.
std::optional<Page> pageNamed(const QString& raw);

// "Control", "Host".
QString rawValue(RemoteRole role);
std::optional<RemoteRole> remoteRoleNamed(const QString& raw);

namespace toolSet {

inline const QString kEnabledKey = QStringLiteral("molvik.enabledTools.v1");

// All seven tools.
const PageSet& all();

// The enabled tools stored under kEnabledKey: unknown names are dropped,
// duplicates collapse, and an empty result (or no stored array) means all.
PageSet enabled(const UserDefaults& defaults);
// The raw values in the fixed order, whatever order the set has.
QStringList rawValues(const PageSet& set);
void store(UserDefaults& defaults, const PageSet& set);

} // namespace toolSet

namespace remoteRoles {

inline const QString kEnabledKey = QStringLiteral("molvik.remoteRoles.v1");

// Both roles.
const RemoteRoleSet& all();

RemoteRoleSet enabled(const UserDefaults& defaults);
QStringList rawValues(const RemoteRoleSet& set);
void store(UserDefaults& defaults, const RemoteRoleSet& set);

} // namespace remoteRoles

} // namespace molvik
