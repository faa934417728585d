/*
 * Drives the dashboard, the network chooser, the saved-computers page and its editor as real
 * widgets, and reads back the text and state a user would meet. PageFixture holds a manual clock,
 * in-memory defaults, the store over them and a session; tests build a view on it and replace only
 * the callbacks they care about. SavedFixture also records the questions asked and the links
 * opened, so a test can answer without a dialog. Children are mostly found by object name, so
 * those names are part of what the tests rely on.
 */
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/RemoteSession.h"
#include "platform/UserDefaults.h"
#include "remote/protocol/RemoteMac.h"
#include "setup/MacPermission.h"
#include "setup/PermissionGuide.h"
#include "setup/tests/FakePermissionSource.h"
#include "testsupport/ManualClock.h"

#include <QMessageBox>
#include <QTest>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

#include <utility>

#include <gtest/gtest.h>

using namespace molvik;

TEST(RemotePage, ShowsTheSessionsSentenceAsPlainTextAndNothingWithoutOne)
{
    test::ManualClock clock;
    RemoteSession::Services services;
    services.clock = &clock;
    // The services hold only a clock, so connect() below has nothing to connect with and the
    // session ends up offline.
    RemoteSession session(services, true);
    RemoteDashboard page(session);
    auto* issue = page.findChild<QLabel*>(QStringLiteral("remoteIssue"));
    ASSERT_TRUE(issue);
    // isHidden() tells whether the label itself was hidden. isVisible() would be false for any
    // child here, because the page is never shown.
    EXPECT_TRUE(issue->isHidden());

    // Without a way to connect, the session says so rather than going online.
    session.connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
    EXPECT_EQ(session.phase(), RemoteSession::Phase::offline);
    EXPECT_FALSE(issue->isHidden());
    EXPECT_EQ(issue->text(), "Remote disconnected. Check your network and Quenvarlin sign-in.");

    // U+202E reverses the direction of the text after it and is taken out. The tags stay in the
    // text, and the plain-text format below keeps them from being read as bold.
    session.report(QStringLiteral("<b>Busy</b>\u202E now"));
    EXPECT_EQ(issue->text(), "<b>Busy</b> now");
    EXPECT_EQ(issue->textFormat(), Qt::PlainText);
}

namespace {

// The order of the members matters. The store refers to the defaults, the services point to the
// clock and the session is made from the services, so each must exist before its user and be
// destroyed after it. The pointers lead back into the fixture, so it must not be copied or moved.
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

    // The hub points at the fixture's store, so the fixture has to be declared before the page and
    // outlive it.
    RemoteDashboard::Hub hub(RemoteRoleSet roles)
    {
        RemoteDashboard::Hub h;
        h.roles = [roles] { return roles; };
        h.macs = &store;
        return h;
    }
    // Returns the entry with its new id, so a test can edit it, ask for its review or compare it
    // with what the store holds later.
    RemoteMac add(const QString& name, const QString& host, RemoteMacRoute route = RemoteMacRoute::network)
    {
        RemoteMac mac(QUuid::createUuid(), name, host, route);
        store.save(mac);
        return mac;
    }
};

// Gathers the text of labels that are neither empty nor hidden themselves. It works on a page that
// was never shown, but a label inside a hidden container is still listed.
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
    // The guide appears just where there is no workspace, so a page with neither role still says
    // something.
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
        // The host panel and the empty state exist only when their column does, so a null check is
        // enough. The guide is present in all four cases and only hidden, so its state is read
        // instead.
        EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("hostPanel")) != nullptr, c.panel);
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
    // Returning false reports that no settings page could be opened. That is what sends the page
    // to its message line further down.
    hub.openSettings = [&guided](MacPermission p) {
        guided = p == MacPermission::screen;
        return false;
    };
    RemoteDashboard page(std::move(hub), f.session);
    // This hub has no screenAccess callback, and the readiness is needsScreen from the start. The
    // next test supplies one that can answer "not known yet".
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

// The launch's screen answer may land after the page is made: until then
// the card offers no setup, and the answer shows without the panel.
TEST(RemotePage, WaitsForTheScreenAnswerRatherThanReadingItAsRefused)
{
    PageFixture f;
    auto fake = std::make_unique<test::FakePermissionSource>();
    // The guide takes ownership of the source, so this bare pointer is how the test goes on
    // changing it. It is valid only while the guide lives.
    test::FakePermissionSource* source = fake.get();
    // The status is set before the guide and the page are made, so both start out with an answer
    // still pending.
    source->statuses[MacPermission::screen] = AccessStatus::checking;
    PermissionGuide guide(std::move(fake), f.defaults, f.clock);
    RemoteDashboard::Hub hub = f.hub({RemoteRole::host});
    hub.guide = &guide;
    // Three outcomes are kept apart: nullopt while checking, true when allowed and false for any
    // other status. Turning checking into false would make the page offer setup too early.
    hub.screenAccess = [source]() -> std::optional<bool> {
        const AccessStatus screen = source->status(MacPermission::screen);
        if (screen == AccessStatus::checking)
            return std::nullopt;
        return screen == AccessStatus::allowed;
    };
    RemoteDashboard page(std::move(hub), f.session);
    page.show();
    // The same object name belongs to a button in some states and a label in others. The widget is
    // looked up again at each call and read as whichever it is, with an empty text when there is
    // none.
    auto capability = [&] {
        auto* widget = page.findChild<QWidget*>(QStringLiteral("capability"));
        if (auto* button = qobject_cast<QPushButton*>(widget))
            return button->text();
        auto* label = qobject_cast<QLabel*>(widget);
        return label ? label->text() : QString();
    };
    // The readiness itself is still empty here, which is different from needsScreen.
    EXPECT_FALSE(page.readiness());
    EXPECT_NE(capability(), "Allow Screen Recording");
    EXPECT_NE(page.findChild<QLabel*>(QStringLiteral("hostStatus"))->text(), "Setup needed");

    // The new status must be in place before updated() runs, because the page reads it again
    // through screenAccess during that call.
    source->statuses[MacPermission::screen] = AccessStatus::allowed;
    // Calling an empty std::function would throw, so the test first makes sure that someone
    // listens.
    ASSERT_TRUE(source->updated);
    source->updated();
    // Screen access alone is enough to view. No trust for control was given, so the result stops
    // at viewOnly and the card offers to set up control.
    EXPECT_EQ(page.readiness(), RemoteHostReadiness::viewOnly);
    EXPECT_EQ(capability(), "View only · Set up control");
    EXPECT_FALSE(guide.visible()) << "no panel was needed for it";
}

TEST(RemotePage, FilesAndSshHideTheSessionsMessageButKeepThePagesOwn)
{
    PageFixture f;
    RemoteDashboard page(f.hub({RemoteRole::control}), f.session);
    f.session.report(QStringLiteral("Session problem"));
    auto* issue = page.findChild<QLabel*>(QStringLiteral("remoteIssue"));
    EXPECT_EQ(issue->text(), "Session problem");
    // Nothing withdraws the session's report; changing the tool alone hides the line. The chooser
    // also takes the place of the empty state, which is gone and not just hidden.
    page.setTool(RemoteWorkspaceTool::files);
    EXPECT_TRUE(issue->isHidden());
    ASSERT_TRUE(page.findChild<RemoteNetworkHosts*>());
    EXPECT_FALSE(page.findChild<QWidget*>(QStringLiteral("emptyState")));
}

TEST(RemotePage, AReviewLinkOpensTheShortcutsSheetAndAListLinkIsOnlyCleared)
{
    for (const auto kind : {RemoteRequest::Kind::list, RemoteRequest::Kind::review}) {
        PageFixture f;
        // The id belongs to no saved entry, yet a review still opens the sheet: the page goes by
        // the kind of request here.
        std::optional<RemoteRequest> pending = RemoteRequest{kind, QUuid::createUuid()};
        RemoteDashboard::Hub hub = f.hub({RemoteRole::control});
        // Hands the request over once and leaves none behind. An empty pending after construction
        // therefore shows that the page took the request while it was being made.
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
    // The inputs fail for different reasons: blank, a username, a port, a scheme, a number above
    // 255 and a number with a leading zero.
    for (const char* typed : {"  ", "me@studio.local", "studio.local:22", "ssh://studio.local", "10.0.0.256", "10.00.0.1"}) {
        chooser.addressField()->setText(QString::fromUtf8(typed));
        chooser.openAddress(); // Return submits even an empty field
        EXPECT_EQ(chooser.error(), refused) << typed;
        EXPECT_FALSE(chooser.selected());
    }
    // Changing the text is enough to clear the refusal; no new submit is needed.
    chooser.addressField()->setText(QStringLiteral("studio.loca"));
    EXPECT_FALSE(chooser.error());
    // The spaces around the address are trimmed before it is checked. With no nickname given,
    // name() falls back to the host.
    chooser.addressField()->setText(QStringLiteral(" nas.local "));
    chooser.openAddress();
    ASSERT_TRUE(chooser.selected());
    EXPECT_EQ(chooser.selected()->host(), "nas.local");
    EXPECT_EQ(chooser.selected()->name(), "nas.local");

    // Saved network computers only, each row ending in the tool's symbol;
    // a nickname adds the host beneath it.
    const auto rows = chooser.findChildren<QPushButton*>(QStringLiteral("savedHost"));
    // Three entries were saved, and the web one is left out. The rows keep the order in which they
    // were added.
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
    // The store is not empty, but its one entry has the web route. The list has no rows, and a
    // hint stands in their place.
    PageFixture f;
    f.add(QStringLiteral("Web"), QStringLiteral("desk.example.com"), RemoteMacRoute::web);
    RemoteNetworkHosts chooser(RemoteWorkspaceTool::ssh, f.store, RemoteSheets());
    EXPECT_TRUE(chooser.findChild<QLabel*>(QStringLiteral("savedHint")));
    EXPECT_TRUE(chooser.findChildren<QPushButton*>(QStringLiteral("savedHost")).isEmpty());
}

namespace {

// The saved computers page with its alerts answered by the test.
struct SavedFixture : PageFixture {
    struct Alert {
        QString title, message;
        QStringList buttons;
    };
    std::vector<Alert> alerts;
    // The reply given to the next question. It is read when the question is asked, so a test can
    // change it between two steps of the same page.
    bool answer = false;
    std::vector<QUrl> opened;
    // Where the next export goes, also read only when the export asks for it.
    QString exportTo;

    // The callbacks capture the fixture, so the page must not outlive it. A link counts as opened
    // as soon as it is recorded, and no browser starts.
    std::unique_ptr<RemoteMacView> view()
    {
        RemoteSheets sheets;
        sheets.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        sheets.exportPath = [this](QWidget*) { return exportTo; };
        auto page = std::make_unique<RemoteMacView>(store, sheets);
        // Keeps a copy of the question and replies at once, in place of a message box.
        page->confirm = [this](const QString& title, const QString& message, const QStringList& buttons) {
            alerts.push_back({title, message, buttons});
            return answer;
        };
        return page;
    }
};

// Gives null while no editor is open, so callers assert on the result before using it.
RemoteMacEditor* editorOf(RemoteMacView& page)
{
    return page.findChild<RemoteMacEditor*>();
}

} // namespace

TEST(SavedComputers, AnEmptyStoreShowsTheEditorUntilTheFirstSave)
{
    SavedFixture f;
    auto page = f.view();
    RemoteMacEditor* editor = editorOf(*page);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(labels(*editor).contains(QStringLiteral("Add a computer")));
    auto* save = editor->findChild<QPushButton*>(QStringLiteral("save"));
    EXPECT_EQ(save->text(), "Add computer");
    // The Cancel button is searched for by its text. It exists but is hidden, because an empty
    // list offers nothing to go back to.
    auto* cancel = [&] {
        for (QPushButton* b : editor->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Cancel"))
                return b;
        return static_cast<QPushButton*>(nullptr);
    }();
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->isHidden());
    auto* host = editor->findChild<QLineEdit*>(QStringLiteral("host"));
    // Spaces and tabs alone count as no address, so the button stays disabled until something else
    // is typed.
    host->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(save->isEnabled());
    host->setText(QStringLiteral("studio.local"));
    EXPECT_TRUE(save->isEnabled());
    save->click();
    ASSERT_EQ(f.store.macs().size(), 1u);
    EXPECT_EQ(f.store.macs()[0].name(), "studio.local");
    // The first save closes the editor, and the list with the new row takes its place.
    EXPECT_FALSE(page->editing());
    EXPECT_TRUE(labels(*page).contains(QStringLiteral("Files & SSH")));
}

TEST(SavedComputers, EditorShowsEachRefusalUntilAFieldChanges)
{
    SavedFixture f;
    f.add(QString(), QStringLiteral("Studio.local"));
    const RemoteMac other = f.add(QStringLiteral("Desk"), QStringLiteral("desk.local"));
    auto page = f.view();
    page->edit(other);
    RemoteMacEditor* editor = editorOf(*page);
    ASSERT_TRUE(editor);
    auto* host = editor->findChild<QLineEdit*>(QStringLiteral("host"));
    auto* nickname = editor->findChild<QLineEdit*>(QStringLiteral("nickname"));
    EXPECT_EQ(nickname->text(), "Desk");
    // In the first row the host matches the saved "Studio.local" except for case, which still
    // makes it a duplicate. The second has both a username in the address and a control character
    // in the name, and the address is reported. The third has a good address and a name of 81
    // characters.
    struct Case {
        const char* host;
        QString name;
        RemoteMacError::Kind error;
    } cases[] = {
        {"studio.LOCAL", QString(), RemoteMacError::Kind::duplicate},
        {"me@desk.local", QString(QChar(0x7)), RemoteMacError::Kind::invalidAddress}, // address first
        {"desk.local", QString(81, QLatin1Char('x')), RemoteMacError::Kind::invalidLabel},
    };
    for (const Case& c : cases) {
        host->setText(QString::fromUtf8(c.host));
        nickname->setText(c.name);
        // Calls save() directly, so the refusal comes from the check on saving and does not depend
        // on whether the button is enabled.
        editor->save();
        EXPECT_EQ(editor->issue(), RemoteMacError(c.error).errorDescription()) << c.host;
        EXPECT_TRUE(page->editing());
    }
    // The host field still holds "desk.local" from the last row. That is the edited entry's own
    // address, so saving it again is not taken for a duplicate.
    nickname->setText(QStringLiteral("Desk 2"));
    EXPECT_FALSE(editor->issue());
    EXPECT_TRUE(labels(*editor).contains(QStringLiteral("Only the shortcut is saved on this computer.")));
    editor->save();
    EXPECT_FALSE(page->editing());
    // The entry is still second in the list: an edit replaces it in place and does not append a
    // new one.
    EXPECT_EQ(f.store.macs()[1].name(), "Desk 2");
}

TEST(SavedComputers, EditingAnEntryWithoutNicknameKeepsTheNicknameEmpty)
{
    SavedFixture f;
    const RemoteMac plain = f.add(QString(), QStringLiteral("nas.local"));
    auto page = f.view();
    page->edit(plain);
    RemoteMacEditor* editor = editorOf(*page);
    // name() would give "nas.local" here. If the editor filled the field with it, an untouched
    // save would turn the host into a nickname.
    EXPECT_TRUE(editor->findChild<QLineEdit*>(QStringLiteral("nickname"))->text().isEmpty());
    editor->save();
    EXPECT_EQ(f.store.macs()[0], plain);
}

TEST(SavedComputers, ExternalRequestsAreReviewedOnceAndNeverOpenANetworkEntry)
{
    SavedFixture f;
    const RemoteMac web = f.add(QStringLiteral("Desk"), QStringLiteral("desk.example.com"), RemoteMacRoute::web);
    const RemoteMac nas = f.add(QStringLiteral("NAS"), QStringLiteral("nas.local"));
    auto page = f.view();

    // The reply stays yes for the whole test. The requests that open nothing are therefore stopped
    // by the page and not by a refusal.
    f.answer = true;
    page->review({RemoteRequest::Kind::review, web.id()});
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0].title, "Review shortcut");
    EXPECT_EQ(f.alerts[0].buttons, (QStringList{"Cancel", "Open in browser"}));
    EXPECT_EQ(f.opened, std::vector<QUrl>{QUrl(QStringLiteral("https://desk.example.com"))});

    page->review({RemoteRequest::Kind::review, nas.id()});
    // A network entry gets a notice with one button, and the count of opened links stays at 1
    // although the reply was yes.
    EXPECT_EQ(f.alerts.back().buttons, QStringList{"OK"});
    EXPECT_EQ(f.opened.size(), 1u);

    // An id the store does not know is answered with an explanation instead of being ignored.
    page->review({RemoteRequest::Kind::review, QUuid::createUuid()});
    EXPECT_EQ(f.alerts.back().title, "My computers");
    EXPECT_EQ(f.alerts.back().message,
              "That shortcut is no longer saved here. Export your shortcuts again to update your voice assistant.");

    // A list link, or any link while the editor is open, is dropped.
    const size_t seen = f.alerts.size();
    page->review({RemoteRequest::Kind::list, {}});
    page->add();
    page->review({RemoteRequest::Kind::review, web.id()});
    EXPECT_EQ(f.alerts.size(), seen);
}

TEST(SavedComputers, RemovingAsksFirstAndTheLastRemovalShowsTheEditor)
{
    SavedFixture f;
    const RemoteMac only = f.add(QStringLiteral("NAS"), QStringLiteral("nas.local"));
    auto page = f.view();
    // There is one saved computer, so the first tool button found is the one that carries its
    // menu. The menu is used by position, with Remove at index 1, and the check on its text guards
    // that.
    QMenu* menu = page->findChild<QToolButton*>()->menu();
    ASSERT_TRUE(menu);
    QAction* remove = menu->actions().at(1);
    EXPECT_EQ(remove->text(), "Remove…");
    // A refusal leaves the entry where it was, and the same action is triggered again. It is not
    // used after the second trigger, which empties the list.
    f.answer = false;
    remove->trigger();
    EXPECT_EQ(f.alerts.back().message, "This removes “NAS” from Shortcuts on this computer.");
    EXPECT_EQ(f.store.macs().size(), 1u);
    f.answer = true;
    remove->trigger();
    EXPECT_TRUE(f.store.macs().empty());
    EXPECT_TRUE(page->editing());
}

// The header's button holds its symbol and its words whole.
TEST(SavedComputers, AddComputerIsWideEnoughForItsWords)
{
    SavedFixture f;
    f.add(QStringLiteral("NAS"), QStringLiteral("nas.local"));
    auto page = f.view();
    // Showing the page runs its layout; before that the button's width would not be the one the
    // user sees.
    page->show();
    QPushButton* add = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Add computer"))
            add = b;
    ASSERT_TRUE(add);
    ASSERT_FALSE(add->icon().isNull());
    // 12 px inside each edge, 9 between the symbol and the words.
    EXPECT_GE(add->width(), 24 + add->iconSize().width() + 9 + add->fontMetrics().horizontalAdvance(add->text()));
}

// The question as the user meets it: Return keeps the shortcut.
TEST(SavedComputers, RemovalDefaultsToCancel)
{
    SavedFixture f;
    f.add(QStringLiteral("NAS"), QStringLiteral("nas.local"));
    auto page = f.view();
    // Without the callback the page asks with its own message box, which is what this test wants
    // to reach.
    page->confirm = nullptr;
    page->show();
    // trigger() returns while the box is still open, so the test can look at it and then press the
    // key.
    page->findChild<QToolButton*>()->menu()->actions().at(1)->trigger();
    auto* box = page->findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    // The key goes to the box and not to a button, so the default button is the one that answers.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(f.store.macs().size(), 1u);
}

// A route named "Files & SSH" shows its ampersand, and the editor opens
// ready for the address.
TEST(SavedComputers, EditorShowsTheRoutesWordsAndTakesTheAddressFirst)
{
    SavedFixture f;
    auto page = f.view();
    page->show();
    // Keyboard focus exists only in an active window, so the focus check at the end needs this and
    // the wait before it.
    QApplication::setActiveWindow(page.get());
    RemoteMacEditor* editor = editorOf(*page);
    ASSERT_TRUE(editor);
    QStringList segments;
    // The route segments are told from the editor's other buttons by being checkable.
    for (QPushButton* b : editor->findChildren<QPushButton*>())
        if (b->isCheckable())
            segments << b->text();
    // A button shows "&&" as one ampersand. A single one would vanish and mark the next character
    // as a shortcut key.
    EXPECT_TRUE(segments.contains("Files && SSH")) << segments.join(u'|').toStdString();
    EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
    EXPECT_EQ(QApplication::focusWidget(), editor->findChild<QLineEdit*>(QStringLiteral("host")));
}

TEST(SavedComputers, ExportNumbersComputersWithoutNicknamesAndReplacesAtomically)
{
    SavedFixture f;
    QTemporaryDir dir;
    f.add(QStringLiteral("Desk"), QStringLiteral("desk.local"));
    f.add(QString(), QStringLiteral("nas.local"));
    // This nickname differs from the host only in case, so it is treated as no nickname. Exporting
    // it as it stands would put the host in the file.
    f.add(QStringLiteral("STUDIO.local"), QStringLiteral("studio.local"));
    auto page = f.view();
    f.exportTo = dir.filePath(QStringLiteral("Molvik Macs.json"));
    {
        // The inner scope closes the file, so "old" is on disk and no handle is open when the
        // export replaces it.
        QFile old(f.exportTo);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    page->exportShortcuts();
    QFile written(f.exportTo);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonArray list = QJsonDocument::fromJson(written.readAll()).array();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toObject()[QStringLiteral("name")].toString(), "Desk");
    // The number is the entry's place in the whole list, not a count of unnamed ones: the second
    // entry is "Computer 2" although it is the first without a nickname.
    EXPECT_EQ(list[1].toObject()[QStringLiteral("name")].toString(), "Computer 2");
    EXPECT_EQ(list[2].toObject()[QStringLiteral("name")].toString(), "Computer 3");
    EXPECT_FALSE(list[1].toObject().contains(QStringLiteral("host")));
    EXPECT_TRUE(f.alerts.empty());

    // A folder that cannot be written keeps the old file and says why.
    f.exportTo = dir.filePath(QStringLiteral("missing/Molvik Macs.json"));
    page->exportShortcuts();
    ASSERT_EQ(f.alerts.size(), 1u);
    EXPECT_EQ(f.alerts[0].title, "My computers");
}

namespace {

// Finishes without suspending, so a page awaiting it carries on at once. The number of opens can
// then be checked right after construction, without running an event loop.
QCoro::Task<> refreshedAtOnce()
{
    co_return;
}

} // namespace

TEST(RemotePage, TheSharedSessionOpensAfterTheAccountRefreshAndOnEachNewAccount)
{
    // The session is opened only when it is the shared one and the remote tool is in use; the
    // other two rows each lack one of these.
    struct Case {
        bool shared, remoteTool;
        int opensWhenShown;
    } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
    for (const Case& c : cases) {
        PageFixture f;
        int opens = 0;
        // The account, the subject and the counter are declared before the page because its
        // callbacks refer to them.
        Observable account;
        std::optional<QString> subject;
        RemoteDashboard::Hub hub = f.hub({RemoteRole::control});
        hub.shared = c.shared ? &f.session : nullptr;
        hub.remoteTool = [&c] { return c.remoteTool; };
        hub.open = [&opens] { ++opens; };
        hub.refreshAccount = &refreshedAtOnce;
        hub.account = &account;
        hub.subject = [&subject] { return subject; };
        RemoteDashboard page(std::move(hub), f.session);
        EXPECT_EQ(opens, c.opensWhenShown);
        // Another account signs in: opened again; the same account: not.
        subject = QStringLiteral("sub-2");
        // The signal is sent twice with the same subject. In the first case the count goes from 1
        // to 2 and stays there, since the second signal brings no new account; in the other two it
        // stays at 0.
        emit account.changed();
        emit account.changed();
        EXPECT_EQ(opens, c.opensWhenShown + (c.shared && c.remoteTool ? 1 : 0));
    }
}
