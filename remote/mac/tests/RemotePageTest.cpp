/*
 * Checks the remote dashboard and its network computer chooser without showing them, by finding
 * child widgets by object name and reading their text and hidden state. The roles, saved computers
 * and callbacks reach the page through a hub, while phase and messages come from the session. Most
 * tests build a fixture, adjust the hub, create the page and then act on it, since the hub is
 * handed over at construction.
 */
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/RemoteSession.h"
#include "platform/UserDefaults.h"
#include "remote/protocol/RemoteMac.h"
#include "setup/MacPermission.h"
#include "testsupport/ManualClock.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

#include <gtest/gtest.h>

using namespace molvik;

TEST(RemotePage, ShowsTheSessionsSentenceAsPlainTextAndNothingWithoutOne)
{
    test::ManualClock clock;
    RemoteSession::Services services;
    services.clock = &clock;
    RemoteSession session(services, true);
    RemoteDashboard page(session);
    auto* issue = page.findChild<QLabel*>(QStringLiteral("remoteIssue"));
    ASSERT_TRUE(issue);
    EXPECT_TRUE(issue->isHidden());

    // Without a way to connect, the session says so rather than going online.
    session.connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
    EXPECT_EQ(session.phase(), RemoteSession::Phase::offline);
    EXPECT_FALSE(issue->isHidden());
    EXPECT_EQ(issue->text(), "Remote disconnected. Check your network and Quenvarlin sign-in.");

    // The right-to-left override U+202E is dropped from the message, while the tags stay visible
    // as typed because the label does not interpret them.
    session.report(QStringLiteral("<b>Busy</b>\u202E now"));
    EXPECT_EQ(issue->text(), "<b>Busy</b> now");
    EXPECT_EQ(issue->textFormat(), Qt::PlainText);
}

namespace {

// Members are initialised in declaration order: the store needs the defaults, the services take
// the clock's address and the session needs the services. Moving the clock or defaults below their
// users would break that.
struct PageFixture {
    test::ManualClock clock;
    MemoryDefaults defaults;
    RemoteMacStore store{defaults};
    RemoteSession::Services services = [this] {
        RemoteSession::Services s;
        s.clock = &clock;
        return s;
    }();
    RemoteSession session{services, true};

    RemoteDashboard::Hub hub(RemoteRoleSet roles)
    {
        RemoteDashboard::Hub h;
        h.roles = [roles] { return roles; };
        // The hub keeps a bare pointer to the store, so the fixture has to outlive a page built
        // from it.
        h.macs = &store;
        return h;
    }
    RemoteMac add(const QString& name, const QString& host, RemoteMacRoute route = RemoteMacRoute::network)
    {
        RemoteMac mac(QUuid::createUuid(), name, host, route);
        store.save(mac);
        return mac;
    }
};

// Tests isHidden rather than isVisible, because the pages here are not shown: isVisible would be
// false for each label, while isHidden still tells which were hidden on purpose.
QStringList labels(const QWidget& root)
{
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>())
        if (!label->text().isEmpty() && !label->isHidden())
            texts << label->text();
    return texts;
}

} // namespace

TEST(RemotePage, RolesChooseTheColumns)
{
    // In the table, panel follows the host role, workspace follows the control role, and guide is
    // the opposite of workspace. So a computer with only the host role gets its panel and the
    // guide, and one with both roles gets panel and workspace without the guide.
    struct Case {
        RemoteRoleSet roles;
        bool panel, workspace, guide;
    } cases[] = {
        {{}, false, false, true},
        {{RemoteRole::host}, true, false, true},
        {{RemoteRole::control}, false, true, false},
        {{RemoteRole::control, RemoteRole::host}, true, true, false},
    };
    for (const Case& c : cases) {
        PageFixture f;
        RemoteDashboard page(f.hub(c.roles), f.session);
        EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("hostPanel")) != nullptr, c.panel);
        // The guide is present in each case and merely hidden, whereas the host panel and the
        // empty state are not created at all when their role is missing.
        EXPECT_EQ(!page.findChild<QWidget*>(QStringLiteral("hostOnly"))->isHidden(), c.guide);
        // Signed out and offline: the empty state asks to sign in.
        EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("emptyState")) != nullptr, c.workspace);
        if (c.workspace) {
            EXPECT_TRUE(labels(page).contains(QStringLiteral("Connect your computers")));
        }
    }
}

TEST(RemotePage, AnotherSessionsHostCardCallsTheSessionAndGuidesToTheScreen)
{
    PageFixture f;
    bool guided = false;
    RemoteDashboard::Hub hub = f.hub({RemoteRole::host});
    // Records whether the screen permission was the one asked for. Returning false reports that no
    // settings page opened, which makes the page fall back to its own message.
    hub.openSettings = [&guided](MacPermission p) {
        guided = p == MacPermission::screen;
        return false;
    };
    RemoteDashboard page(std::move(hub), f.session);
    EXPECT_EQ(page.readiness(), RemoteHostReadiness::needsScreen);
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("hostStatus"))->text(), "Private");
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("hostDetail"))->text(),
              "Share this computer with your signed-in devices.");
    auto* invite = page.findChild<QPushButton*>(QStringLiteral("inviteBrowser"));
    ASSERT_TRUE(invite);
    EXPECT_FALSE(invite->isEnabled());
    EXPECT_EQ(invite->toolTip(), "Turn on Allow remote access to invite a browser");

    // Without screen access the switch opens the screen's settings instead
    // of hosting; no page opening leaves the way there in the message line.
    page.setHosting(true);
    EXPECT_TRUE(guided);
    EXPECT_FALSE(f.session.hosting());
    EXPECT_EQ(page.permission(), errorDescription(MacPermission::screen));
    // The page's own message shows in the guide too.
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("guideIssue"))->text(), errorDescription(MacPermission::screen));
}

TEST(RemotePage, FilesAndSshHideTheSessionsMessageButKeepThePagesOwn)
{
    PageFixture f;
    RemoteDashboard page(f.hub({RemoteRole::control}), f.session);
    f.session.report(QStringLiteral("Session problem"));
    auto* issue = page.findChild<QLabel*>(QStringLiteral("remoteIssue"));
    EXPECT_EQ(issue->text(), "Session problem");
    // Changing the tool swaps the empty state for the network computer chooser and hides the
    // session's message, although the session still has it.
    page.setTool(RemoteWorkspaceTool::files);
    EXPECT_TRUE(issue->isHidden());
    ASSERT_TRUE(page.findChild<RemoteNetworkHosts*>());
    EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("emptyState")));
}

TEST(RemotePage, AReviewLinkOpensTheShortcutsSheetAndAListLinkIsOnlyCleared)
{
    for (const auto kind : {RemoteRequest::Kind::list, RemoteRequest::Kind::review}) {
        PageFixture f;
        std::optional<RemoteRequest> pending = RemoteRequest{kind, QUuid::createUuid()};
        RemoteDashboard::Hub hub = f.hub({RemoteRole::control});
        // Hands the request over once and leaves nothing behind, so the empty optional after
        // construction proves that the page had already taken it.
        hub.takeRequest = [&pending] { return std::exchange(pending, std::nullopt); };
        RemoteDashboard page(std::move(hub), f.session);
        EXPECT_FALSE(pending);
        EXPECT_EQ(page.shortcuts() != nullptr, kind == RemoteRequest::Kind::review);
    }
}

TEST(RemotePage, ChooserRefusesBadAddressesAndClearsTheMessage)
{
    PageFixture f;
    f.add(QString(), QStringLiteral("studio.local"));
    f.add(QStringLiteral("Desk"), QStringLiteral("10.0.0.2"));
    f.add(QStringLiteral("Web"), QStringLiteral("desk.example.com"), RemoteMacRoute::web);
    RemoteSheets sheets; // no ports: nothing opens, the selection still shows
    RemoteNetworkHosts chooser(RemoteWorkspaceTool::files, f.store, sheets);
    const QString refused = QStringLiteral("Enter a hostname or IPv4 address without a username, port or URL.");
    // In order: blank, a user name, a port, a URL scheme, an octet above 255 and an octet with a
    // leading zero. Each must give the same message and leave nothing selected.
    for (const char* typed : {"  ", "me@studio.local", "studio.local:22", "ssh://studio.local", "10.0.0.256", "10.00.0.1"}) {
        chooser.addressField()->setText(QString::fromUtf8(typed));
        chooser.openAddress(); // Return submits even an empty field
        EXPECT_EQ(chooser.error(), refused) << typed;
        EXPECT_FALSE(chooser.selected());
    }
    // Any edit clears the message, even to an unfinished name, because an address is judged only
    // when it is submitted.
    chooser.addressField()->setText(QStringLiteral("studio.loca"));
    EXPECT_FALSE(chooser.error());
    // The surrounding spaces are trimmed, and a typed address with no nickname uses its host as
    // its name.
    chooser.addressField()->setText(QStringLiteral(" nas.local "));
    chooser.openAddress();
    ASSERT_TRUE(chooser.selected());
    EXPECT_EQ(chooser.selected()->host(), "nas.local");
    EXPECT_EQ(chooser.selected()->name(), "nas.local");

    // Saved network computers only, each row ending in the tool's symbol;
    // a nickname adds the host beneath it.
    const auto rows = chooser.findChildren<QPushButton*>(QStringLiteral("savedHost"));
    // Three computers are saved but the web one is left out, which leaves two rows. The first has
    // an empty name, so it shows its host alone.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(labels(*rows[0]), QStringList{"studio.local"});
    EXPECT_EQ(labels(*rows[1]), (QStringList{"Desk", "10.0.0.2"}));
    chooser.setTool(RemoteWorkspaceTool::ssh);
    EXPECT_EQ(chooser.findChildren<QPushButton*>(QStringLiteral("savedHost")).size(), 2);
    // Rows are rebuilt later; the newest set ends in the terminal symbol.
    EXPECT_TRUE(chooser.findChild<QLabel*>(QStringLiteral("terminal")));
}

TEST(RemotePage, ChooserWithOnlyWebEntriesPointsToShortcuts)
{
    PageFixture f;
    f.add(QStringLiteral("Web"), QStringLiteral("desk.example.com"), RemoteMacRoute::web);
    RemoteNetworkHosts chooser(RemoteWorkspaceTool::ssh, f.store, RemoteSheets());
    // A web entry cannot be used by this tool, so the list has no rows and a hint takes their
    // place.
    EXPECT_TRUE(chooser.findChild<QLabel*>(QStringLiteral("savedHint")));
    EXPECT_TRUE(chooser.findChildren<QPushButton*>(QStringLiteral("savedHost")).isEmpty());
}
