/*
 * Drives the setup wizard through a host whose callbacks read and change plain fields of the
 * fixture and log the calls that change or open something. A test sets the fields, builds a wizard
 * with make(), acts through its methods or buttons, and then compares the log, the preferences and
 * the login backend. The log is compared as a whole list, so the order of the steps is checked
 * along with their presence. The last test draws the wizard into an image and counts pixels by
 * colour.
 */
#include "library/Library.h"
#include "platform/Look.h"
#include "platform/UserDefaults.h"
#include "setup/SetupWizard.h"
#include "testsupport/FakeLoginItems.h"
#include "testsupport/ManualClock.h"
#include "testsupport/Pixels.h"
#include "testsupport/TempFolder.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace molvik;

namespace {
using F = Feature;
using T = Page;
using P = MacPermission;

const PageSet& kAll = toolSet::all();
const RemoteRoleSet& kBoth = remoteRoles::all();

// The central model as the wizard sees it, writing each call into a log.
struct WizardFixture : ::testing::Test {
    // The library is built from clock, prefs and the path of temp. Members are built in the order
    // they are declared and destroyed in reverse, so these three must stay above it.
    MemoryDefaults prefs;
    test::ManualClock clock;
    test::TempFolder temp;
    Library library{clock, prefs, temp.path()};
    test::FakeLoginItems login;

    // The defaults describe a fresh install: first run, every tool and both roles on, no
    // permission granted, nobody signed in.
    bool firstRun = true;
    bool choosing = true;
    bool canChoose = true;
    bool refuseTools = false;
    bool fnEnabled = false;
    bool signedIn = false;
    bool hostingSaved = false;
    PageSet tools = kAll;
    RemoteRoleSet roles = kBoth;
    std::set<P> granted;
    QStringList log;

    // The callbacks capture this and read the fields when called, so a test can change a field
    // under a living wizard. For the same reason a wizard must not outlive its fixture.
    SetupWizard::Host host()
    {
        SetupWizard::Host h;
        h.preferences = &prefs;
        h.firstRun = [this] { return firstRun; };
        h.setFirstRun = [this](bool on) {
            firstRun = on;
            log << QStringLiteral("firstRun=%1").arg(on);
        };
        h.setChoosingTools = [this](bool on) {
            choosing = on;
            log << QStringLiteral("choosingTools=%1").arg(on);
        };
        h.tools = [this] { return tools; };
        h.roles = [this] { return roles; };
        h.setTools = [this](const PageSet& t, const RemoteRoleSet& r) {
            // A refusal returns before the fields and the log are touched, so an empty log
            // afterwards shows that nothing was applied.
            if (refuseTools)
                return false;
            tools = t;
            roles = r;
            log << QStringLiteral("setTools ") + toolSet::rawValues(t).join(',');
            return true;
        };
        h.canChooseTools = [this] { return canChoose; };
        // Hosting takes both the Remote page and the host role; either one alone is not enough.
        h.hostsThisMac = [this] { return tools.contains(T::remote) && roles.contains(RemoteRole::host); };
        h.hostingSaved = [this] { return hostingSaved; };
        h.showRemotePage = [this] { log << "remotePage"; };
        h.showPermissions = [this] { log << "showPermissions"; };
        h.syncViewfinder = [this] { log << "syncViewfinder"; };
        h.hideInviteIfBusy = [this] { log << "hideInvite"; };
        h.permits = [this](P p) { return granted.contains(p); };
        h.fnEnabled = [this] { return fnEnabled; };
        h.setFnEnabled = [this](bool on) {
            fnEnabled = on;
            // stored tells whether the preference already existed at the moment of the call. It
            // pins an order the final state could not show: the switch is set while nothing is
            // stored yet (stored=0), and the monitors are installed once it is (stored=1).
            log << QStringLiteral("fnEnabled=%1 stored=%2").arg(on).arg(prefs.contains("fnEnabled"));
        };
        h.setupFn = [this] { log << "setupFn"; };
        h.installMonitors = [this] { log << QStringLiteral("installMonitors stored=%1").arg(prefs.contains("fnEnabled")); };
        h.signedIn = [this] { return signedIn; };
        h.showAccount = [this](QWidget*) { log << "showAccount"; };
        h.loginItems = &login;
        return h;
    }

    // Each call builds a new wizard on the features step over the fixture's present state, so two
    // wizards in one test share preferences, library and login backend.
    std::unique_ptr<SetupWizard> make() { return std::make_unique<SetupWizard>(host(), library, SetupWizard::Step::features); }

    // The calls of a close that also ends the first run, in their order. Cancel in the later mode
    // makes only the first three.
    const QStringList closeSteps{"choosingTools=0", "syncViewfinder", "hideInvite", "firstRun=0"};
};
} // namespace

TEST_F(WizardFixture, FreshInstallSuggestsDictationAndRecordings)
{
    auto w = make();
    EXPECT_EQ(w->selection(), (FeatureSet{F::dictation, F::recordings}));
    // On a first run this is a suggestion: it is on although fnEnabled is false.
    EXPECT_TRUE(w->holdFn());
    EXPECT_FALSE(w->upload()) << "the local player never preselects upload";
    EXPECT_FALSE(w->openAtLogin());

    // Stored tools that are not all seven are mirrored instead.
    tools = {T::notes, T::activity};
    roles = {RemoteRole::control};
    // Activity alone is enough to select health, though choosing health writes both Activity and
    // Storage. The control role adds no feature here.
    EXPECT_EQ(make()->selection(), (FeatureSet{F::notes, F::health}));
    // Later the Fn switch mirrors the controller.
    firstRun = false;
    fnEnabled = false;
    EXPECT_FALSE(make()->holdFn());
}

TEST_F(WizardFixture, SkipForNowOnlyEndsTheFirstRun)
{
    auto w = make();
    auto* skip = w->findChild<QPushButton*>("setupWizardClose");
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->text(), "Skip for now");
    EXPECT_EQ(skip->toolTip(), "Keep every feature on. Choose again any time from the tray.");
    skip->click();
    EXPECT_EQ(log, closeSteps);
    EXPECT_EQ(prefs.boolean(SetupWizard::kSetupCompleteKey), true);
    // The Fn suggestion is on by default, but skipping neither stores it nor passes it to the
    // host.
    EXPECT_FALSE(prefs.contains("fnEnabled"));
    EXPECT_EQ(tools, kAll);
    EXPECT_TRUE(login.calls.isEmpty());
}

TEST_F(WizardFixture, DoneRunsItsStepsInOrder)
{
    struct Case {
        const char* name;
        bool firstRun;
        FeatureSet selection;
        std::set<P> granted;
        QStringList expected;
    };
    const QStringList close = closeSteps;
    // The order throughout is tools, the Remote page where hosting was never set up, the close
    // steps, the Fn switch, and last the permission guide. The first two cases differ in one
    // point: dictation alone sets Fn up even with nothing granted, while dictation with health and
    // no microphone leaves setupFn out and opens the guide. In the last case firstRun=0 is logged
    // although the first run was already over.
    const Case cases[] = {
        {"dictation alone skips the permission walk",
         true,
         {F::dictation},
         {},
         QStringList{"setTools Dictate"} + close
             + QStringList{"fnEnabled=1 stored=0", "setupFn", "installMonitors stored=1"}},
        {"a missing permission opens the guide after the Fn switch",
         true,
         {F::dictation, F::health},
         {P::speech, P::accessibility},
         QStringList{"setTools Dictate,Activity,Storage"} + close
             + QStringList{"fnEnabled=1 stored=0", "installMonitors stored=1", "showPermissions"}},
        {"everything granted sets Fn up",
         true,
         {F::dictation, F::health},
         {P::microphone, P::speech, P::accessibility},
         QStringList{"setTools Dictate,Activity,Storage"} + close
             + QStringList{"fnEnabled=1 stored=0", "setupFn", "installMonitors stored=1"}},
        {"hosting never set up lands on Remote",
         true,
         {F::host},
         {P::screen, P::accessibility},
         QStringList{"setTools Remote", "remotePage"} + close},
        {"without dictation the Fn switch is untouched",
         true,
         {F::notes},
         {},
         QStringList{"setTools Notes"} + close + QStringList{"showPermissions"}},
        {"later mode writes the tools only",
         false,
         {F::dictation},
         {},
         QStringList{"setTools Dictate", "choosingTools=0", "syncViewfinder", "hideInvite", "firstRun=0"}},
    };
    for (const auto& c : cases) {
        log.clear();
        // done() writes preferences and changes the tools, roles and flags, so each case starts by
        // putting them back. A stored fnEnabled from the case before would turn the expected
        // stored=0 into stored=1.
        prefs.replaceAll({});
        tools = kAll;
        roles = kBoth;
        fnEnabled = false;
        firstRun = c.firstRun;
        granted = c.granted;
        auto w = make();
        // A new wizard comes with features already selected, so each one is set on or off
        // explicitly.
        for (auto f : kAllFeatures)
            w->setSelected(f, c.selection.contains(f));
        if (c.firstRun)
            w->showOptions();
        // A first run with host proposes opening at login, and the login backend is not reset
        // between cases; switching it off keeps one case from affecting the next.
        w->setOpenAtLogin(false);
        w->done();
        EXPECT_EQ(log, c.expected) << c.name;
        EXPECT_FALSE(w->problem()) << c.name;
        // Only whether the key is stored matters here: a first run writes it, the later mode
        // leaves it alone.
        EXPECT_EQ(prefs.boolean(SetupWizard::kSetupCompleteKey).has_value(), c.firstRun) << c.name;
        if (!c.firstRun) {
            EXPECT_FALSE(prefs.contains("fnEnabled")) << c.name;
        }
    }
}

TEST_F(WizardFixture, ProblemsStopDoneAndKeepTheSheet)
{
    // Upload chosen while nobody is signed in: nothing applied.
    auto w = make();
    w->showOptions();
    w->setUpload(true);
    EXPECT_TRUE(w->showsSignIn());
    EXPECT_EQ(w->uploadCaption(), "Sign in with your Quenvarlin ID to upload.");
    // The sign-in check comes before the tools are written, so not even setTools is in the log.
    w->done();
    EXPECT_EQ(w->problem(), SetupWizard::kSignInFirst);
    EXPECT_TRUE(log.isEmpty());
    w->showFeatures();
    EXPECT_FALSE(w->problem()) << "Back clears the problem";

    // Signed in, but the library refuses online sharing: the tools stay applied.
    signedIn = true;
    w->showOptions();
    EXPECT_EQ(w->uploadCaption(), "Anyone with the link can open a recording until you revoke it.");
    w->done();
    EXPECT_EQ(w->problem(), "Sign in and confirm sharing access with Quenvarlin first.");
    // The suggested dictation and recordings stand for these three tools. They are written before
    // the library is asked about sharing, so its refusal leaves this one entry and none of the
    // close steps.
    EXPECT_EQ(log, QStringList{"setTools Dictate,Capture,Library"});
    EXPECT_FALSE(prefs.contains(SetupWizard::kSetupCompleteKey));
    EXPECT_EQ(w->step(), SetupWizard::Step::options);

    // Tools that cannot change now.
    log.clear();
    refuseTools = true;
    // With upload off, the refused tools are the only thing left to stop done().
    w->setUpload(false);
    w->done();
    EXPECT_EQ(w->problem(), SetupWizard::kBusy);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(WizardFixture, OpenAtLoginIsProposedToAHostAndApplied)
{
    auto w = make();
    w->setSelected(F::host, true);
    w->showOptions();
    EXPECT_TRUE(w->openAtLogin()) << "first run with host, not registered";
    granted = {P::screen, P::microphone, P::speech, P::accessibility};
    w->done();
    EXPECT_EQ(login.calls, QStringList{"register"});
    EXPECT_EQ(login.current, LoginItems::Status::enabled);

    // Later it mirrors the status; an item that needs approval is not offered.
    firstRun = true;
    auto again = make();
    again->showOptions();
    EXPECT_TRUE(again->openAtLogin());
    login.current = LoginItems::Status::requiresApproval;
    auto blocked = make();
    blocked->showOptions();
    EXPECT_FALSE(blocked->loginItem().canChange());
}

TEST_F(WizardFixture, TextsAndButtonsOfEachMode)
{
    auto w = make();
    auto* right = w->findChild<QPushButton*>("setupRight");
    auto* left = w->findChild<QPushButton*>("setupWizardClose");
    ASSERT_TRUE(right && left);
    EXPECT_EQ(right->text(), "Continue");
    // With nothing selected there is nothing to continue with, so the button goes off until one
    // feature is back.
    for (auto f : kAllFeatures)
        w->setSelected(f, false);
    EXPECT_FALSE(right->isEnabled());
    w->setSelected(F::dictation, true);
    EXPECT_TRUE(right->isEnabled());
    right->click();
    EXPECT_EQ(w->step(), SetupWizard::Step::options);
    EXPECT_EQ(left->text(), "Back");
    EXPECT_EQ(right->text(), "Done");
    EXPECT_EQ(w->permissionLine(), "Molvik will use: Microphone, Speech Recognition, Accessibility.");
    canChoose = false;
    // canChoose changed behind the wizard's back; reload() makes it take up the host's new answer.
    w->reload();
    EXPECT_FALSE(right->isEnabled());

    // Computer health alone: no permission line.
    w->setSelected(F::dictation, false);
    w->setSelected(F::health, true);
    EXPECT_TRUE(w->permissionLine().isEmpty());

    // The later mode: one step, Cancel and Done, and Cancel writes nothing.
    firstRun = false;
    canChoose = true;
    auto later = make();
    auto* cancel = later->findChild<QPushButton*>("setupWizardClose");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(later->findChild<QPushButton*>("setupRight")->text(), "Done");
    bool titled = false;
    for (auto* l : later->findChildren<QLabel*>())
        titled = titled || l->text() == "Choose features";
    EXPECT_TRUE(titled);
    log.clear();
    cancel->click();
    EXPECT_EQ(log, (QStringList{"choosingTools=0", "syncViewfinder", "hideInvite"}));
    // Both wizards share this store, so it also shows that walking the first one to its options
    // without done() saved nothing.
    EXPECT_TRUE(prefs.all().isEmpty());
}

TEST_F(WizardFixture, RendersTheChoiceItHolds)
{
    signedIn = false;
    auto w = make();
    w->setSelected(F::host, true);
    // The wizard is never shown, so adjustSize() gives it its size before grab() draws it.
    const auto picture = [](QWidget& widget) {
        widget.adjustSize();
        return widget.grab().toImage();
    };
    // Maps a widget's rectangle into the root's coordinates, which are also the image's pixels as
    // long as the device pixel ratio is 1.
    const auto area = [](QWidget& root, QWidget* w) { return QRect(w->mapTo(&root, QPoint()), w->size()); };

    // The features: a switch is coral exactly while its feature is on.
    QImage shot = picture(*w);
    EXPECT_EQ(shot.pixelColor(3, 3).rgb(), look::ink().rgb());
    int switches = 0;
    for (auto* toggle : w->findChildren<QAbstractButton*>()) {
        if (!toggle->objectName().startsWith("feature:"))
            continue;
        ++switches;
        SCOPED_TRACE(toggle->objectName().toStdString());
        const QRect r = area(*w, toggle);
        const int coral = test::pixelsNear(shot, r, look::coral());
        // The threshold leaves room for the knob and rounded corners: a switch of 40 by 24 has 960
        // pixels and needs more than 320 in coral. One that is off must have none.
        if (toggle->isChecked())
            EXPECT_GT(coral, r.width() * r.height() / 3);
        else
            EXPECT_EQ(coral, 0);
    }
    // Without the count the loop would pass even if no button carried the prefix.
    EXPECT_EQ(switches, 6);
    QWidget* next = w->findChild<QPushButton*>("setupRight");
    EXPECT_GT(test::pixelsNear(shot, area(*w, next), look::coral()), next->width() * next->height() / 2);

    // The options, signed out with upload chosen: the sign-in row in coral.
    w->showOptions();
    w->setUpload(true);
    shot = picture(*w);
    auto* signIn = w->findChild<QPushButton*>("signIn");
    ASSERT_TRUE(signIn);
    // isVisible() would be false for everything in a window that is not shown; isVisibleTo() asks
    // whether the button would appear along with the wizard.
    ASSERT_TRUE(signIn->isVisibleTo(w.get()));
    const QRect row = area(*w, signIn->parentWidget());
    // The button's x is relative to the row, so it is also the width of the strip before it: a row
    // starting at 20 with the button at 200 gives columns 20 to 219. Thin letters cover little,
    // hence the low count.
    EXPECT_GT(test::pixelsNear(shot, QRect(row.left(), row.top(), signIn->x(), row.height()), look::coral()), 30)
        << "the caption before the button";

    // Later: no step label, and still the coral Done.
    firstRun = false;
    auto later = make();
    shot = picture(*later);
    // A step label may exist as long as it is hidden, so text and visibility are tested together.
    for (auto* label : later->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisibleTo(later.get()) && label->text().startsWith("Step")) << "no step label";
    QWidget* done = later->findChild<QPushButton*>("setupRight");
    EXPECT_GT(test::pixelsNear(shot, area(*later, done), look::coral()), done->width() * done->height() / 2);
}
