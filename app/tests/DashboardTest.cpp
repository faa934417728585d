/*
 * Tests the main window at two levels. The first group calls the plain functions that decide which
 * page, footer, label and status to show for a given state. The rest puts a real dashboard over
 * the fixture's studio and library and checks that it follows them: changing a flag on the studio
 * opens or closes a sheet, closing the sheet clears the flag, and library issues wait until no
 * sheet is open. A derived fixture adds a fake account service and an autostart folder for the
 * setup wizard. Time comes from the fixture's clock, so the toast test does not wait.
 */
#include "account/AccountSheet.h"
#include "account/QuenvarlinID.h"
#include "account/tests/FakeAccountService.h"
#include "app/Dashboard.h"
#include "app/ActionStyle.h"
#include "app/MolvikAccountView.h"
#include "platform/Palette.h"
#include "app/Studio.h"
#include "app/ToolHeader.h"
#include "app/pages/CapturePage.h"
#include "app/pages/NotesPlaceholder.h"
#include "app/pages/Preferences.h"
#include "app/pages/VoicePage.h"
#include "app/tests/StudioFixture.h"
#include "health/HealthViews.h"
#include "library/Library.h"
#include "library/LibraryPage.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingSession.h"
#include "meetings/MeetingViews.h"
#include "platform/LoginItems.h"
#include "platform/linux/XdgAutostart.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/hub/RemoteHubViews.h"
#include "remote/mac/RemoteViews.h"
#include "remote/protocol/RemoteSession.h"
#include "setup/SetupWizard.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QDialog>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <QLayout>

#include <gtest/gtest.h>

using namespace molvik;
using Left = GeneralFooter::Left;
using Right = GeneralFooter::Right;

// --- Decisions ---

TEST(DashboardPages, MeetingCoversEveryPageOtherwiseThePageDecides)
{
    struct Case {
        Page page;
        PageView view;
        FooterView footer;
    };
    for (const Case& c : {Case{Page::dictate, PageView::voice, FooterView::general},
                          Case{Page::capture, PageView::capture, FooterView::general},
                          Case{Page::notes, PageView::notesPlaceholder, FooterView::general},
                          Case{Page::activity, PageView::activity, FooterView::activity},
                          Case{Page::storage, PageView::storage, FooterView::storage},
                          Case{Page::library, PageView::library, FooterView::general},
                          Case{Page::remote, PageView::remote, FooterView::remote}}) {
        SCOPED_TRACE(rawValue(c.page).toStdString());
        EXPECT_EQ(pageView(false, c.page), c.view);
        EXPECT_EQ(footerView(false, c.page), c.footer);
        // A running meeting overrides the page, and its footer is the general one even for
        // activity, storage and remote, which otherwise bring their own.
        EXPECT_EQ(pageView(true, c.page), PageView::meetingInProgress);
        EXPECT_EQ(footerView(true, c.page), FooterView::general);
    }
}

TEST(DashboardFooter, ItemsFollowTheToolsAndTheToast)
{
    // The left side shows the toast if there is one, otherwise dictation if that tool is on. The
    // right side is decided apart from it: the library wins over capture, capture gives the folder
    // link, dictation without either leaves it empty, and anything else says the data stays on
    // this computer.
    struct Case {
        const char* name;
        PageSet tools;
        std::optional<QString> toast;
        Left left;
        Right right;
    };
    const QString saved = QStringLiteral("Link copied");
    for (const Case& c : {
             Case{"notes only", {Page::notes}, {}, Left::none, Right::onThisMac},
             Case{"activity and storage", {Page::activity, Page::storage}, {}, Left::none, Right::onThisMac},
             Case{"capture without library", {Page::capture, Page::notes}, {}, Left::none, Right::openCaptures},
             Case{"library without capture", {Page::library}, {}, Left::none, Right::sharing},
             Case{"library and capture", {Page::library, Page::capture}, {}, Left::none, Right::sharing},
             Case{"dictate only", {Page::dictate}, {}, Left::dictation, Right::none},
             Case{"dictate and notes", {Page::dictate, Page::notes}, {}, Left::dictation, Right::none},
             Case{"all", toolSet::all(), {}, Left::dictation, Right::sharing},
             Case{"toast hides dictation", toolSet::all(), saved, Left::toast, Right::sharing},
             Case{"toast without dictate", {Page::notes}, saved, Left::toast, Right::onThisMac},
         }) {
        SCOPED_TRACE(c.name);
        const GeneralFooter f = generalFooter(c.tools, c.toast);
        EXPECT_EQ(f.left, c.left);
        EXPECT_EQ(f.right, c.right);
        // Without a toast the text is an empty string, not a missing value.
        EXPECT_EQ(f.toast, c.toast.value_or(QString()));
    }
}

TEST(DashboardFooter, SharingLabelIsLocalOnlyForTheExactLocalSite)
{
    const FooterLabel local{QStringLiteral("Local previews"), QStringLiteral("lock")};
    const FooterLabel online{QStringLiteral("Quenvarlin sharing"), QStringLiteral("link")};
    // The local label needs an exact match of the whole string. A trailing slash, another scheme,
    // a path or "localhost" for the same machine all count as online.
    EXPECT_EQ(sharingLabel(QStringLiteral("http://127.0.0.1:47831")), local);
    for (const char* site : {"http://127.0.0.1:47831/", "https://127.0.0.1:47831", "http://localhost:47831",
                             "http://127.0.0.1:47831/p", "https://quenvarlin.ai", ""})
        EXPECT_EQ(sharingLabel(QString::fromLatin1(site)), online) << site;
    EXPECT_EQ(onThisMacLabel(), (FooterLabel{QStringLiteral("On this computer"), QStringLiteral("lock")}));
    EXPECT_EQ(openCapturesLabel(), (FooterLabel{QStringLiteral("Open Captures in the file manager"), QStringLiteral("folder")}));
}

TEST(DashboardFooter, DictationStatusFollowsPhaseThenReadiness)
{
    using Phase = Dictation::Phase;
    struct Case {
        Phase phase;
        FnReadiness readiness;
        QColor text;
        QColor background;
        QString sentence;
    };
    const QColor black(Qt::black);
    // Readiness matters only while idle. Getting ready with readiness off still reads
    // "Preparing…", and finishing with permissions missing still reads "Finishing…".
    for (const Case& c : {
             Case{Phase::idle, FnReadiness::ready, Color::coral(), Color::surface(), "Hold to dictate anywhere"},
             Case{Phase::idle, FnReadiness::off, Color::quiet(), Color::surface(), "Set up hold-to-dictate"},
             Case{Phase::idle, FnReadiness::microphone, Color::quiet(), Color::surface(), "Set up hold-to-dictate"},
             Case{Phase::gettingReady, FnReadiness::off, black, Color::coral(), "Preparing…"},
             Case{Phase::listening, FnReadiness::ready, black, Color::coral(), "Listening…"},
             Case{Phase::finishing, FnReadiness::permissions, black, Color::coral(), "Finishing…"},
         }) {
        SCOPED_TRACE(c.sentence.toStdString());
        const DictationStatus s = dictationStatus(c.phase, c.readiness);
        EXPECT_EQ(s.keyText, c.text);
        EXPECT_EQ(s.keyBackground, c.background);
        EXPECT_EQ(s.text, c.sentence);
        EXPECT_EQ(s.key, "Right Ctrl");
    }
}

// --- The widget over a studio ---

class DashboardOnStudio : public test::StudioFixture {
protected:
    // The dashboard receives a pointer to this session. Held by the fixture, it outlives the
    // dashboards that the tests keep as locals.
    RemoteSession session;
    std::vector<QString> opened;

    std::unique_ptr<Dashboard> dashboard()
    {
        // Uses the studio a test has already made, so a test can prepare it first; otherwise a new
        // one is built.
        Studio& s = studio ? *studio : make();
        auto d = std::make_unique<Dashboard>(s, library, s.voice(), nullptr, &session);
        d->show();
        // Replaces the step that would open a folder, so nothing starts on the desktop and the
        // requested paths can be compared.
        d->openFolder = [this](const QString& folder) { opened.push_back(folder); };
        return d;
    }
};

TEST_F(DashboardOnStudio, HasTheWindowSizeAndTheDarkLook)
{
    auto d = dashboard();
    EXPECT_EQ(d->size(), QSize(820, 472));
    EXPECT_EQ(d->header()->height(), 78);
    EXPECT_EQ(d->footer()->parentWidget()->height(), 50);

    const QImage shot = d->grab().toImage();
    // Ink behind everything, the rule just above the footer.
    EXPECT_EQ(shot.pixelColor(4, 300).rgb(), Color::ink().rgb());
    // The window is 472 high and the footer 50, so the footer begins at y 422. The rule is the
    // single row above it at 421, and 420 is ink again.
    const QColor rule = shot.pixelColor(4, 472 - 51);
    // The rule's colour is blended over ink before comparing, and a difference of 1 is allowed for
    // rounding in the blend.
    EXPECT_NEAR(rule.red(), Color::overInk(Color::rule()).red(), 1);
    EXPECT_NEAR(rule.blue(), Color::overInk(Color::rule()).blue(), 1);
    EXPECT_EQ(shot.pixelColor(4, 472 - 52).rgb(), Color::ink().rgb());
    EXPECT_EQ(d->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(DashboardOnStudio, ShowsThePageOfTheCurrentTool)
{
    auto d = dashboard();
    Studio& s = *studio;
    struct Case {
        Page page;
        PageView view;
        FooterView footer;
        const char* widget;
    };
    for (const Case& c : {Case{Page::capture, PageView::capture, FooterView::general, "molvik::CapturePage"},
                          Case{Page::dictate, PageView::voice, FooterView::general, "molvik::VoicePage"},
                          Case{Page::notes, PageView::notesPlaceholder, FooterView::general, "molvik::NotesPlaceholder"},
                          Case{Page::activity, PageView::activity, FooterView::activity, "molvik::MacActivityView"},
                          Case{Page::storage, PageView::storage, FooterView::storage, "molvik::MacStorageView"},
                          Case{Page::library, PageView::library, FooterView::general, "molvik::LibraryPage"},
                          Case{Page::remote, PageView::remote, FooterView::remote, "molvik::RemoteDashboard"}}) {
        SCOPED_TRACE(c.widget);
        // The page and the footer are replaced within this call; the checks below read them
        // without running the event loop.
        s.setPage(c.page);
        EXPECT_EQ(d->shownPage(), c.view);
        EXPECT_EQ(d->shownFooter(), c.footer);
        ASSERT_TRUE(d->page());
        // Compares the class name from the meta-object, so the table can cover all seven pages
        // without a cast for each.
        EXPECT_STREQ(d->page()->metaObject()->className(), c.widget);
        // The page sits under the header, inside the side margins.
        const QPoint origin = d->page()->mapTo(d.get(), QPoint(0, 0));
        // The origin is mapped into the window: 26 is the side margin, and 81 is the header's 78
        // plus a gap of 3. The width is what both margins leave of 820, which is 768.
        EXPECT_EQ(origin, QPoint(26, 78 + 3));
        EXPECT_EQ(d->page()->width(), 820 - 2 * 26);
    }
}

TEST_F(DashboardOnStudio, TheTranscriptCardStaysBesideTheDictationControls)
{
    auto d = dashboard();
    studio->setPage(Page::dictate);
    ASSERT_TRUE(d->page());
    // Lays the page out now. Otherwise the geometries read below could still be those from before
    // the layout ran.
    d->page()->layout()->activate();
    const auto* card = d->page()->findChild<QWidget*>(QStringLiteral("transcriptCard"));
    const auto* controls = d->page()->findChild<QWidget*>(QStringLiteral("dictationControls"));
    ASSERT_TRUE(card && controls);
    // QRect::right() is the last column inside the rectangle, so a difference of 20 means 19 free
    // columns between card and controls.
    EXPECT_GE(controls->geometry().left() - card->geometry().right(), 20) << "the card runs under the controls";
    EXPECT_GE(card->geometry().left(), 0);
    EXPECT_LE(controls->geometry().right(), d->page()->width());
}

TEST_F(DashboardOnStudio, NotRespondingWhileARecordingRuns)
{
    auto d = dashboard();
    Studio& s = *studio;
    // Keyboard shortcuts need an active window. If it were not active, the key would do nothing
    // for that reason and the checks in the loop would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    for (const Studio::State state : {Studio::State::countdown(3), Studio::State::preparing(),
                                      Studio::State::recording(), Studio::State::saving()}) {
        s.setState(state);
        EXPECT_FALSE(d->isEnabled());
        EXPECT_FALSE(d->header()->settings()->isEnabled());
        EXPECT_FALSE(d->dictationButton()->isEnabled());
        // A click on the header or its key does nothing.
        QTest::mouseClick(d->header()->settings(), Qt::LeftButton);
        QTest::keyClick(d.get(), Qt::Key_Comma, Qt::ControlModifier);
        EXPECT_FALSE(s.settings());
    }
    // The same key press works once idle returns, which shows that the recording states were what
    // blocked it before.
    s.setState(Studio::State::idle());
    EXPECT_TRUE(d->isEnabled());
    EXPECT_TRUE(d->header()->settings()->isEnabled());
    QTest::keyClick(d.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(s.settings());
}

TEST_F(DashboardOnStudio, FooterButtonsOpenSettingsTheDictatePageAndTheCaptures)
{
    auto d = dashboard();
    Studio& s = *studio;
    // The fixture's library points at the local site, so the right item starts as the local label
    // and leads to the settings.
    ASSERT_EQ(d->rightItem()->label().text, QStringLiteral("Local previews"));
    EXPECT_TRUE(d->rightItem()->chevron());
    QTest::mouseClick(d->rightItem(), Qt::LeftButton);
    EXPECT_TRUE(s.settings());
    ASSERT_TRUE(d->settingsSheet());
    EXPECT_STREQ(d->settingsSheet()->content()->metaObject()->className(), "molvik::Preferences");
    // Clearing the flag on the studio is enough to remove the sheet; nothing is clicked in it.
    s.setSettings(false);
    EXPECT_FALSE(d->settingsSheet());

    ASSERT_FALSE(d->dictationButton()->isHidden());
    QTest::mouseClick(d->dictationButton(), Qt::LeftButton);
    EXPECT_EQ(s.page(), Page::dictate);

    // Without dictation and the library, the left side empties and the right item changes from
    // settings to the captures folder, so the same button now has another effect.
    ASSERT_TRUE(s.setTools({Page::capture, Page::notes}));
    EXPECT_TRUE(d->dictationButton()->isHidden());
    ASSERT_EQ(d->rightItem()->label().text, QStringLiteral("Open Captures in the file manager"));
    QTest::mouseClick(d->rightItem(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QString>{library.files()});

    // Dictation alone has nothing to offer on the right, so the item is hidden and not just left
    // without text.
    ASSERT_TRUE(s.setTools({Page::dictate}));
    EXPECT_TRUE(d->rightItem()->isHidden());
}

TEST_F(DashboardOnStudio, ToastHidesTheDictationStatusUntilItGoes)
{
    auto d = dashboard();
    library.show(QStringLiteral("Link copied"));
    EXPECT_FALSE(d->toastLabel()->isHidden());
    EXPECT_EQ(d->toastLabel()->text(), QStringLiteral("Link copied"));
    EXPECT_TRUE(d->dictationButton()->isHidden());
    // Moves the fixture's clock past the toast's lifetime. The dictation status has to come back
    // by itself, with no further call to the library.
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(d->toastLabel()->isHidden());
    EXPECT_FALSE(d->dictationButton()->isHidden());
}

TEST_F(DashboardOnStudio, RemoteFooterOffersThisMacOnlyWithTheHostRole)
{
    auto d = dashboard();
    Studio& s = *studio;
    s.setPage(Page::remote);
    // Looked up afresh on each call, because the button may be gone or replaced after the roles
    // change.
    auto thisMac = [&] { return d->footer()->findChild<ThisMacButton*>(); };
    EXPECT_TRUE(thisMac());
    // The tools stay the same and only the host role is dropped. The footer remains the remote
    // one, but its button gives way to the sentence checked below.
    ASSERT_TRUE(s.setTools(s.tools(), RemoteRoleSet{RemoteRole::control}));
    EXPECT_EQ(d->shownFooter(), FooterView::remote);
    EXPECT_FALSE(thisMac());
    bool sentence = false;
    for (QLabel* l : d->footer()->findChildren<QLabel*>())
        sentence |= l->text() == QStringLiteral("Disconnect at any time from either device.");
    EXPECT_TRUE(sentence);
}

TEST_F(DashboardOnStudio, SheetsFollowTheirFlagsBothWays)
{
    auto d = dashboard();
    Studio& s = *studio;

    // The user closing a sheet clears its flag.
    s.setSettings(true);
    ASSERT_TRUE(d->settingsSheet());
    EXPECT_EQ(d->settingsSheet()->windowModality(), Qt::WindowModal);
    // reject() is what Escape does to a dialog. The sheet has to report it back, or the flag would
    // stay set with no sheet on screen.
    d->settingsSheet()->reject();
    EXPECT_FALSE(s.settings());
    EXPECT_FALSE(d->settingsSheet());

    // The tool chooser shows the wizard, which cannot be waved away on the
    // first run.
    s.setFirstRun(true);
    s.setChoosingTools(true);
    ASSERT_TRUE(d->chooserSheet());
    auto* wizard = qobject_cast<SetupWizard*>(d->chooserSheet()->content());
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->step(), SetupWizard::Step::features);
    // On the first run the rejection is refused, so both the flag and the sheet must still be
    // there. Only finish() gets past the wizard, and it also records that setup is complete.
    d->chooserSheet()->reject();
    EXPECT_TRUE(s.choosingTools());
    ASSERT_TRUE(d->chooserSheet());
    wizard->finish();
    EXPECT_FALSE(s.choosingTools());
    EXPECT_FALSE(d->chooserSheet());
    // A key that was never written counts as false, so this fails if finishing did not store it.
    EXPECT_TRUE(defaults.boolean(SetupWizard::kSetupCompleteKey).value_or(false));

    // Later the chooser closes like any sheet.
    s.setChoosingTools(true);
    ASSERT_TRUE(d->chooserSheet());
    d->chooserSheet()->reject();
    EXPECT_FALSE(s.choosingTools());
}

TEST_F(DashboardOnStudio, NotesSheetOpensForAClipAndForgetsItOnClose)
{
    auto d = dashboard();
    Studio& s = *studio;
    Clip clip;
    clip.id = QUuid::createUuid();
    clip.title = QStringLiteral("Weekly sync");
    clip.filename = QStringLiteral("weekly.mov");
    s.openNotes(clip);
    ASSERT_TRUE(s.notes());
    ASSERT_TRUE(d->notesSheet());
    auto* view = qobject_cast<MeetingNotesView*>(d->notesSheet()->content());
    ASSERT_TRUE(view);
    // Edge to edge at the window's one size, modal to the main window.
    EXPECT_EQ(d->notesSheet()->size(), QSize(640, 540));
    EXPECT_EQ(view->geometry(), QRect(0, 0, 640, 540));
    EXPECT_EQ(d->notesSheet()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->notesSheet()->windowTitle(), QStringLiteral("Meeting notes"));
    // The clip carries only a file name. The view's source is the library's folder joined with it.
    EXPECT_EQ(view->source(), library.files() + QStringLiteral("/weekly.mov"));

    // While the session works the sheet stays; Escape and Done do nothing.
    MeetingSession& meeting = s.meetings().session();
    // An activity text marks the session as working. While it is set, rejecting must leave both
    // the flag and the sheet alone; clearing it makes the same call succeed.
    meeting.setActivity(QStringLiteral("Saving transcript…"));
    d->notesSheet()->reject();
    EXPECT_TRUE(s.notes());
    ASSERT_TRUE(d->notesSheet());
    meeting.setActivity(std::nullopt);
    d->notesSheet()->reject();
    EXPECT_FALSE(s.notes());
    // Closing must forget the clip as well as clear the flag, or the next opening would still
    // carry this one.
    EXPECT_FALSE(s.noteClip().has_value());
    // No meeting recording is followed, so the window stays.
    EXPECT_EQ(meetingDashboardClosed, 0);
}

TEST_F(DashboardOnStudio, LibraryIssueWaitsForEverySheetAndOkClearsIt)
{
    auto d = dashboard();
    Studio& s = *studio;
    // Each entry opens or closes one sheet through its studio flag, so the same sequence runs
    // against all three.
    const std::vector<std::pair<const char*, std::function<void(bool)>>> sheets{
        {"tool chooser", [&](bool on) { s.setChoosingTools(on); }},
        {"notes", [&](bool on) { s.setNotes(on); }},
        {"settings", [&](bool on) { s.setSettings(on); }},
    };
    for (const auto& [name, open] : sheets) {
        open(true);
        library.setIssue(QStringLiteral("Sharing failed."));
        EXPECT_FALSE(d->alert()) << name;
        open(false);
        EXPECT_TRUE(d->alert()) << name;
        // A sheet that opens over it sends it away until that one closes.
        open(true);
        EXPECT_FALSE(d->alert()) << name;
        // The alert is only put away: the issue stays in the library, which is what lets the alert
        // return once the sheet closes.
        EXPECT_TRUE(library.issue()) << name;
        open(false);
    }
    // The last round left the issue set and no sheet open, so the alert must be up. Closing it
    // with OK is the step that clears the issue.
    ASSERT_TRUE(d->alert());
    EXPECT_EQ(d->alert()->windowTitle(), QStringLiteral("Molvik"));
    EXPECT_EQ(d->alert()->text(), QStringLiteral("Sharing failed."));
    d->alert()->done(QMessageBox::Ok);
    EXPECT_FALSE(library.issue().has_value());
    EXPECT_FALSE(d->alert());
}

TEST_F(DashboardOnStudio, NotesPlaceholderOpensTheNotesSheet)
{
    auto d = dashboard();
    Studio& s = *studio;
    s.setPage(Page::notes);
    auto* page = qobject_cast<NotesPlaceholder*>(d->page());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title(), QStringLiteral("Meeting notes"));
    EXPECT_EQ(page->line(), QStringLiteral("Record a meeting, paste a transcript or search your notes."));
    EXPECT_EQ(page->openButton()->width(), 160);
    EXPECT_EQ(page->openButton()->height(), 40);
    EXPECT_TRUE(page->openButton()->actionStyle().primary);
    QTest::mouseClick(page->openButton(), Qt::LeftButton);
    EXPECT_TRUE(s.notes());
    EXPECT_TRUE(d->notesSheet());
    // The button opens the sheet over the placeholder and does not change the page.
    EXPECT_EQ(s.page(), Page::notes);
}

// --- The setup wizard as the main window builds it ---

namespace {

// The dashboard over the shared account object on a fake service, and open
// at login through the autostart entry in a private config folder.
class WizardInDashboard : public DashboardOnStudio {
protected:
    test::FakeSecretStore secrets;
    test::FakeWebAuthentication web;
    test::FakeAccountService service;
    test::TempFolder config;
    // Declared after the folder because it is initialised from its path; members are built in the
    // order they are declared.
    XdgAutostart autostart{config.path(), QStringLiteral("/opt/molvik/molvik")};
    // Hosting as the application has it while it runs.
    RemoteAccess access;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The account object is shared by the whole process. Any left from an earlier test is
        // dropped first, so that this fixture's fakes are the ones installed.
        QuenvarlinID::resetSharedForTests();
        ASSERT_TRUE(QuenvarlinID::installShared(clock, secrets, web, service.service()));
        // Plays the browser's part: the sign-in page is approved at the fake service and the
        // callback is handed back, with no real browser involved.
        web.setScript([this](const QUrl& page, const QString&) { return web.callback(service.approve(page)); });
    }
    // TearDown runs before the fixture's members are destroyed, so the shared account lets go of
    // the secrets, web and service fakes while they still exist.
    void TearDown() override { QuenvarlinID::resetSharedForTests(); }

    std::unique_ptr<Dashboard> firstRunDashboard()
    {
        Studio& s = make();
        // Both flags are set before the dashboard is built, so the wizard has to appear from the
        // state found at the start and not from a change.
        s.setFirstRun(true);
        s.setChoosingTools(true);
        auto d = std::make_unique<Dashboard>(s, library, s.voice(), nullptr, &session, &autostart);
        d->show();
        return d;
    }
    // Null when no chooser is open or when it holds something other than the wizard, so callers
    // can assert on one result.
    static SetupWizard* wizardOf(Dashboard& d)
    {
        return d.chooserSheet() ? qobject_cast<SetupWizard*>(d.chooserSheet()->content()) : nullptr;
    }
    // Counts only visible views, so one that was closed but not yet deleted is left out. The
    // chooser sheet must be open, as it is used without a check.
    static std::vector<MolvikAccountView*> accountWindows(Dashboard& d)
    {
        std::vector<MolvikAccountView*> open;
        for (auto* view : d.chooserSheet()->findChildren<MolvikAccountView*>())
            if (view->isVisible())
                open.push_back(view);
        return open;
    }
};

} // namespace

TEST_F(WizardInDashboard, SignsInThroughTheAccountWindowAndReadsTheAccount)
{
    auto d = firstRunDashboard();
    SetupWizard* wizard = wizardOf(*d);
    ASSERT_TRUE(wizard);
    ASSERT_TRUE(wizard->selection().contains(Feature::recordings));
    wizard->showOptions();
    wizard->setUpload(true);
    EXPECT_TRUE(wizard->showsSignIn());
    // Uploading needs an account. Pressing "Done" while signed out must leave the wizard with this
    // problem set.
    wizard->done();
    EXPECT_EQ(wizard->problem(), SetupWizard::kSignInFirst);

    // "Sign in…" opens the account window over the wizard, once.
    auto* signIn = wizard->findChild<QPushButton*>("signIn");
    ASSERT_TRUE(signIn);
    ASSERT_TRUE(signIn->isVisibleTo(wizard));
    signIn->click();
    // The second click must find the window already open; the count below would be 2 if each click
    // made a new one.
    signIn->click();
    const auto windows = accountWindows(*d);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->window()->parentWidget(), d->chooserSheet());
    EXPECT_EQ(windows[0]->window()->windowModality(), Qt::WindowModal);

    // Signing in there shows in the wizard at once, and its check lets "Done" on.
    ASSERT_TRUE(windows[0]->sheet());
    windows[0]->sheet()->signInButton()->click();
    // Signing in goes through the fake service in several turns of the event loop, so the loop is
    // run until the account arrives.
    ASSERT_TRUE(test::pumpUntil([] { return QuenvarlinID::shared().account().has_value(); }));
    EXPECT_FALSE(wizard->showsSignIn());
    EXPECT_FALSE(signIn->isVisibleTo(wizard));
    wizard->done();
    // Other objections are left open here. The check is only that a missing sign-in is no longer
    // the reason.
    EXPECT_NE(wizard->problem(), SetupWizard::kSignInFirst);
}

TEST_F(WizardInDashboard, OffersOpenAtLoginThroughTheAutostartEntryAndHidesTheInvite)
{
    auto d = firstRunDashboard();
    Studio& s = *studio;
    SetupWizard* wizard = wizardOf(*d);
    ASSERT_TRUE(wizard);
    wizard->setSelected(Feature::host, true);
    wizard->showOptions();
    auto* atLogin = wizard->findChild<QCheckBox*>("openAtLogin");
    ASSERT_TRUE(atLogin);
    EXPECT_TRUE(atLogin->isVisibleTo(wizard));
    // Nothing ticked the box: choosing the host feature alone makes the wizard propose it.
    EXPECT_TRUE(wizard->openAtLogin()) << "proposed to a computer that will host";

    // A call invitation that may not show once the wizard closes.
    s.meetings().canOffer = [] { return false; };
    s.meetings().setDisplay(MeetingDisplay::invite(MeetingService::zoom));
    wizard->done();
    EXPECT_FALSE(wizard->problem());
    EXPECT_FALSE(s.choosingTools());
    // The wizard's tick has to reach the autostart object given to the dashboard. Its entry is
    // written into the temporary folder, not the user's own configuration.
    EXPECT_EQ(autostart.status(), LoginItems::Status::enabled);
    EXPECT_TRUE(QFile::exists(autostart.entryPath()));
    EXPECT_EQ(s.meetings().display().kind, MeetingDisplay::Kind::hidden);
    EXPECT_EQ(s.page(), Page::remote) << "hosting was never set up here";
}

TEST_F(DashboardOnStudio, DialogsLeaveWithTheWindowAndOnlyOpenOnesComeBack)
{
    auto d = dashboard();
    Studio& s = *studio;
    s.setSettings(true);
    ASSERT_TRUE(d->settingsSheet());
    // Sheets opened from the settings, as the account sheet is.
    QPointer<QDialog> nested = new QDialog(d->settingsSheet());
    nested->setWindowModality(Qt::WindowModal);
    nested->open();
    QPointer<QDialog> closedMeanwhile = new QDialog(d->settingsSheet());
    closedMeanwhile->open();

    d->hide();
    EXPECT_FALSE(d->settingsSheet()->isVisible());
    EXPECT_FALSE(nested->isVisible());
    EXPECT_FALSE(closedMeanwhile->isVisible());
    // Closed while the window is away. Showing the window again must bring back the dialogs that
    // are still open, not everything that was visible when it was hidden.
    closedMeanwhile->reject();

    d->show();
    EXPECT_TRUE(d->settingsSheet()->isVisible());
    EXPECT_TRUE(nested->isVisible());
    EXPECT_FALSE(closedMeanwhile->isVisible());

    // An alert asked for while the window is away waits for it.
    s.setSettings(false);
    d->hide();
    library.setIssue(QStringLiteral("Sharing failed."));
    // Not merely invisible: no alert exists until the window is shown, and then it opens without a
    // second call to the library.
    EXPECT_FALSE(d->alert());
    d->show();
    ASSERT_TRUE(d->alert());
    EXPECT_TRUE(d->alert()->isVisible());
}

// The page says control exactly when hosting offers it, whatever the
// permission guide reads for accessibility.
TEST_F(DashboardOnStudio, RemotePageOffersControlAsHostingDoes)
{
    RemoteAccess access;
    bool offers = false;
    // The callback reads the local by reference, so each case below can change the answer without
    // setting it again.
    access.setOffersControl([&] { return offers; });
    Studio& s = make();
    auto d = std::make_unique<Dashboard>(s, library, s.voice(), nullptr, &access.session());
    // Set before the remote page is opened, so the page has the hosting object from the start.
    d->remoteAccess = &access;
    d->show();
    s.setPage(Page::remote);
    auto* page = d->findChild<RemoteDashboard*>();
    ASSERT_TRUE(page);
    struct Case {
        AccessStatus accessibility;
        bool offers;
        RemoteHostReadiness expected;
    };
    // The first two cases pull apart what usually goes together: accessibility allowed without an
    // offer gives viewOnly, while an offer with accessibility merely requestable gives control.
    for (const Case c : {Case{AccessStatus::allowed, false, RemoteHostReadiness::viewOnly},
                         Case{AccessStatus::requestable, true, RemoteHostReadiness::control},
                         Case{AccessStatus::allowed, true, RemoteHostReadiness::control}}) {
        permissions->statuses[MacPermission::screen] = AccessStatus::allowed;
        permissions->statuses[MacPermission::accessibility] = c.accessibility;
        offers = c.offers;
        // Asks the page to read its state again after the permissions and the offer have changed.
        page->refreshHost();
        EXPECT_EQ(page->readiness(), c.expected) << c.offers;
    }
}

// Ticking "Allow remote access" while signed out opens the account sheet;
// hosting is still in setup, so the box reads off again.
TEST_F(DashboardOnStudio, AllowRemoteAccessReadsOffWhileSetupWaitsForTheAccount)
{
    RemoteAccess access;
    Studio& s = make();
    auto d = std::make_unique<Dashboard>(s, library, s.voice(), nullptr, &access.session());
    d->remoteAccess = &access;
    d->show();
    s.setPage(Page::remote);
    // Searches for the box each time instead of keeping a pointer, as the page may rebuild it
    // while hosting changes.
    auto allow = [&] { return d->findChild<QCheckBox*>(QStringLiteral("allowRemoteAccess")); };
    ASSERT_TRUE(allow());
    ASSERT_FALSE(allow()->isChecked());
    ASSERT_TRUE(allow()->isEnabled());
    allow()->click();
    // The box may go off only on a later turn of the loop, so the test waits for it. The null
    // check covers a moment when no box exists.
    ASSERT_TRUE(test::pumpUntil([&] { return allow() && !allow()->isChecked(); }));
    // The unticked box alone could hide a stored decision, so the test also checks that the choice
    // was not saved.
    EXPECT_NE(access.hosting().choice(), MacRemoteHosting::Choice::saved);
}
