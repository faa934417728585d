#pragma once

#include "remote/protocol/RemoteMac.h"
#include "remote/protocol/RemoteSession.h"
#include "remote/protocol/SignalMessage.h"

#include <QString>

#include <optional>

namespace molvik {

// The tools of the Remote page's right column, in picker order.
enum class RemoteWorkspaceTool { desktop, files, ssh };
inline constexpr std::array<RemoteWorkspaceTool, 3> kRemoteWorkspaceTools{
    RemoteWorkspaceTool::desktop, RemoteWorkspaceTool::files, RemoteWorkspaceTool::ssh};
// The picker's label.
QString rawValue(RemoteWorkspaceTool tool);
std::optional<RemoteWorkspaceTool> remoteWorkspaceTool(const QString& raw);
// The symbol that ends a chooser row.
QString symbol(RemoteWorkspaceTool tool);

// This computer's readiness to be hosted, in increasing order.
enum class RemoteHostReadiness { needsScreen, viewOnly, control };

// Input posting is asked only when this process may drive input at all.
RemoteHostReadiness hostReadiness(bool screen, bool signInScreen, bool inputTrusted,
                                  const std::function<bool()>& mayPostEvents);

// The second line of a row of the account's computers.
QString deviceStatusLine(const RemoteDevice& device);
// The word for an availability, as rows and the host card name it.
QString availabilityWord(RemoteAvailability availability);

// What the Remote page shows in place of the list of computers.
enum class RemoteEmptyState { signIn, finding, noneOnline, reconnecting, offline };
// None: the list is shown.
std::optional<RemoteEmptyState> remoteEmptyState(bool signedIn, RemoteSession::Phase phase, bool hasDevices,
                                                 bool waitingForNetwork);

// The page's one message line: its own message first, then (only where
// asked) the connection's and the session's.
std::optional<QString> remoteMessage(const std::optional<QString>& own, bool includeConnection,
                                     const std::optional<QString>& access, const std::optional<QString>& issue);

// What the host card is computed from.
struct RemoteHostFacts {
    enum class Choice { setup, off, saved, review };
    enum class Scope { viewOnly, control };

    bool shared = true; // the page's session is the application's own
    bool signedIn = false;
    bool hosting = false; // the session hosts
    bool busy = false;
    RemoteSession::Phase phase = RemoteSession::Phase::offline;
    RemoteAvailability hostAvailability = RemoteAvailability::unknown;
    std::optional<RemoteHostReadiness> readiness;
    Choice choice = Choice::off;
    bool waitingForNetwork = false;
    std::optional<Scope> trustedScope;
};

// The card's state word.
QString hostStatus(const RemoteHostFacts& facts);
// The sentence under the switch for the shared session.
QString hostingDescription(const RemoteHostFacts& facts);
// The availability an invitation is judged by: busy while the session is.
RemoteAvailability inviteAvailability(const RemoteHostFacts& facts);
bool canInvite(const RemoteHostFacts& facts);

// The line under the card's icon.
struct RemoteCapability {
    enum class Kind { none, guidance, ready, screenButton, accessibilityButton };
    Kind kind = Kind::none;
    QString text; // the guidance or the label
    bool operator==(const RemoteCapability&) const = default;
};
RemoteCapability hostCapability(const RemoteHostFacts& facts);

// The switch "Allow remote access".
struct RemoteHostSwitch {
    bool value = false;
    bool enabled = true;
    QString help;
};
RemoteHostSwitch hostSwitch(bool setup, bool prefersOn, bool online, bool setupAvailable);

// The invite button's help text.
QString inviteHelp(bool hosting, RemoteAvailability availability);

// The saved computers page's subtitle of a row.
QString savedSubtitle(const RemoteMac& mac);
// The review alert's message for an entry an external request selected.
QString reviewMessage(const RemoteMac& mac);

} // namespace molvik
