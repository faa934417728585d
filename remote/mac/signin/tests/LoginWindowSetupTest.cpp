/*
 * Checks the sign-in screen section at three levels: the pure functions that turn a helper state
 * into texts, buttons and marks, then the widget that shows them, then the sheet that holds the
 * widget. The widget tests drive a real LoginWindowHelper over a HelperFixture, whose folder and
 * authorization answer stand for the system. Child widgets are found by object name, and they must
 * be inside a shown window before their visibility means anything. The helper and clock are
 * declared before the widgets that use them, so they are destroyed after them.
 */
#include "remote/mac/signin/LoginWindowSetup.h"

#include "platform/Look.h"
#include "platform/OneShot.h"
#include "remote/mac/hub/ThisMacSetup.h"
#include "remote/mac/signin/tests/HelperFixture.h"
#include "testsupport/ManualClock.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;
using Capture = LoginWindowHost::Report::Capture;
using State = LoginWindowHelper::State;
using loginwindow::Content;
using loginwindow::Results;

namespace molvik::loginwindow {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// Content. Results are printed only as present or absent: if two values differ just inside them,
// the failure message shows the same text twice.
void PrintTo(const Content& c, std::ostream* out)
{
    *out << (c.shown ? "shown [" : "hidden [") << c.buttons.join(", ").toStdString() << "] "
         << c.text.value_or("-").toStdString() << " | " << (c.results ? "results" : "-") << " | "
         << c.connecting.value_or("-").toStdString() << " | " << c.error.value_or("-").toStdString();
}
} // namespace molvik::loginwindow

namespace {

// The expected texts are spelled out here rather than taken from the section, so a change of
// wording there has to be repeated here.
const QString kNotInstalledText = "Lets you reach this computer’s sign-in screen from your other devices when nobody "
                                  "is signed in. The system asks for an administrator password.";
const QString kWaitingText = "Installed. Sign out of your desktop, wait a minute at the sign-in screen, then sign back "
                             "in to see the result.";
const QString kOutdatedText = "The helper is from a different version of Molvik. Update it to match.";
const QString kConnects = "When nobody is signed in, this computer appears in My computers on your other devices. "
                          "You still type its password to sign in.";
const QString kChecking = "Checking only for now. Connecting needs you signed in to Quenvarlin and an up-to-date "
                          "Remote service.";
const QString kScreenHint = "Use an X11 greeter whose screen Molvik’s agent can read, then sign out once more.";
const QString kInputHint = "Turn on the XTEST extension in the greeter’s X server, then sign out once more.";

// Takes the OneShot by value, so the coroutine's frame keeps its own copy while suspended. Copies
// share one outcome: settling the test's `answer` resumes the task that waits on this one.
QCoro::Task<bool> pending(OneShot<bool> shot)
{
    const bool value = co_await shot.wait();
    co_return value;
}

// Searches all descendants and returns null when the name or the type doesn't match. A renamed
// widget therefore crashes a test that uses the result unchecked.
template <typename T> T* find(QWidget& w, const char* name)
{
    return w.findChild<T*>(QString::fromLatin1(name));
}

// The sheet with fixed lists and the section over helper.
std::unique_ptr<ThisMacSetup> sheetWith(LoginWindowHelper& helper, Clock& clock)
{
    ThisMacSetup::Inputs inputs;
    // Engaged but empty lists, which is not the same as leaving them unset.
    inputs.screens = std::vector<RemoteDisplaySelection::Screen>{};
    inputs.virtualDevices = std::vector<hostsetup::MicDevice>{};
    ThisMacSetup::Services services;
    // The factory keeps references, so the helper and the clock must outlive the sheet. The new
    // section belongs to the parent it is given.
    services.signInScreen = [&helper, &clock](QWidget* parent) -> QWidget* {
        return new LoginWindowSetup(helper, clock, parent);
    };
    return std::make_unique<ThisMacSetup>(std::move(inputs), std::move(services));
}

} // namespace

TEST(LoginWindowSetup, ShowsWhatEachStateAllows)
{
    // The first argument says whether the report was made while signed out. That alone separates
    // `out` from `in`, and only the former yields results in the table below.
    const LoginWindowHost::Report out = report(true, Capture::ok, true);
    const LoginWindowHost::Report in = report(false, Capture::ok, true);
    const Results good = loginwindow::results(out);
    const QString failed = QString::fromUtf8(LoginWindowHelper::kNotInstalled);
    struct Case {
        const char* what;
        State state;
        bool connects;
        std::optional<QString> error;
        Content expected;
    };
    // The expected values read: shown, buttons, text, results, connecting line, error. The
    // unavailable case passes an error and `connects` and still expects an empty, hidden Content,
    // so that state outweighs both. "Set up connecting…" is offered while waiting without
    // connecting, but not while outdated, where updating comes first.
    const std::vector<Case> cases = {
        {"unavailable", State::unavailable(), true, failed, {}},
        {"not installed", State::notInstalled(), false, std::nullopt,
         {true, {"Install helper…"}, kNotInstalledText, std::nullopt, std::nullopt, std::nullopt}},
        {"waiting, checking only", State::waiting(), false, std::nullopt,
         {true, {"Set up connecting…", "Remove…"}, kWaitingText, std::nullopt, kChecking, std::nullopt}},
        {"waiting, connecting", State::waiting(), true, std::nullopt,
         {true, {"Remove…"}, kWaitingText, std::nullopt, kConnects, std::nullopt}},
        {"checked, connecting", State::checked(out), true, std::nullopt,
         {true, {"Remove…"}, std::nullopt, good, kConnects, std::nullopt}},
        {"outdated, report while signed in", State::outdated(in), false, std::nullopt,
         {true, {"Update helper…", "Remove…"}, kOutdatedText, std::nullopt, kChecking, std::nullopt}},
        {"outdated, report while signed out", State::outdated(out), true, std::nullopt,
         {true, {"Update helper…", "Remove…"}, kOutdatedText, good, kConnects, std::nullopt}},
        {"outdated, no report", State::outdated(std::nullopt), true, std::nullopt,
         {true, {"Update helper…", "Remove…"}, kOutdatedText, std::nullopt, kConnects, std::nullopt}},
        {"failed install", State::notInstalled(), false, failed,
         {true, {"Install helper…"}, kNotInstalledText, std::nullopt, std::nullopt, failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loginwindow::content(c.state, c.connects, c.error), c.expected);
    }
}

TEST(LoginWindowSetup, ResultsMarkEachFindingAndGiveOneHint)
{
    struct Case {
        Capture capture;
        bool postEvents;
        bool screen;
        std::optional<QString> hint;
    };
    // There is one hint at most, and the screen's goes first: with a failed capture and no input
    // events both marks are bad, yet only kScreenHint is expected. The input hint appears only
    // once the screen is readable.
    const std::vector<Case> cases = {
        {Capture::ok, true, true, std::nullopt},
        {Capture::ok, false, true, kInputHint},
        {Capture::blank, true, false, kScreenHint},
        {Capture::failed, false, false, kScreenHint},
        {Capture::noDisplay, false, false, kScreenHint},
    };
    for (const Case& c : cases) {
        // Doubling the capture leaves room for the flag, so each case gets a number of its own.
        SCOPED_TRACE(int(c.capture) * 2 + c.postEvents);
        const LoginWindowHost::Report checked = report(true, c.capture, c.postEvents);
        const Results r = loginwindow::results(checked);
        EXPECT_EQ(r.screen, (loginwindow::Mark{"Sees the screen", c.screen}));
        EXPECT_EQ(r.input, (loginwindow::Mark{"Keyboard and mouse", c.postEvents}));
        EXPECT_EQ(r.hint, c.hint);
        // The date is taken after conversion to local time, so a check made near midnight shows
        // the user's day and not that of UTC.
        EXPECT_EQ(r.date, QLocale().toString(checked.checked.toLocalTime().date(), QLocale::ShortFormat));
    }
}

TEST(LoginWindowSetup, FollowsTheHelperThroughAnInstall)
{
    HelperFixture f;
    ManualClock clock;
    OneShot<bool> answer;
    LoginWindowHelper::Setup setup = f.setup();
    // Keeps the authorization open until the test settles it, which makes the state in between
    // observable. An immediate answer would skip past the progress display.
    setup.authorize = [answer](QStringList) { return pending(answer); };
    LoginWindowHelper helper(std::move(setup));
    QWidget window;
    auto* view = new LoginWindowSetup(helper, clock, &window);
    window.show();
    ASSERT_TRUE(view->isVisible());
    QWidget* header = find<QWidget>(*view, "signInHeader");
    EXPECT_TRUE(find<QPushButton>(*view, "installHelper")->isVisible());
    EXPECT_FALSE(find<QPushButton>(*view, "removeHelper")->isVisible());
    EXPECT_FALSE(find<QWidget>(*view, "signInProgress")->isVisible());
    EXPECT_TRUE(find<QLabel>(*view, "testBadge")->isVisible());

    // No event loop runs between the click and the checks: the section must disable its header and
    // show progress before the click returns.
    find<QPushButton>(*view, "installHelper")->click();
    EXPECT_FALSE(header->isEnabled());
    EXPECT_TRUE(find<QWidget>(*view, "signInProgress")->isVisible());

    // False stands for an authorization that was not given. The waiting coroutine resumes inside
    // this call, so the result can be checked at once.
    answer.settle(false);
    EXPECT_TRUE(header->isEnabled());
    EXPECT_FALSE(find<QWidget>(*view, "signInProgress")->isVisible());
    QLabel* error = find<QLabel>(*view, "signInError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "The helper wasn’t installed.");
    EXPECT_EQ(error->palette().color(QPalette::WindowText), look::coral());
    // The error is added to the explanation and does not replace it.
    EXPECT_EQ(find<QLabel>(*view, "signInText")->text(), kNotInstalledText);
}

TEST(LoginWindowSetup, ComingBackShowsTheReportOnceItIsThere)
{
    HelperFixture f;
    // The tree must be there before the helper is constructed, as the section is expected to start
    // out as installed and waiting.
    f.installTree();
    ManualClock clock;
    LoginWindowHelper helper(f.setup());
    QWidget window;
    auto* view = new LoginWindowSetup(helper, clock, &window);
    window.show();
    EXPECT_EQ(find<QLabel>(*view, "signInText")->text(), kWaitingText);
    EXPECT_FALSE(find<QWidget>(*view, "signInResults")->isVisible());
    EXPECT_TRUE(find<QPushButton>(*view, "setUpConnecting")->isVisible());

    // A blank capture without input events makes both marks bad, so both labels turn coral while
    // the hint speaks of the screen alone.
    f.dir.write("lib/login-window.json", report(true, Capture::blank, false).toJson());
    // An empty object is enough here: with the file present, the connecting line changes and the
    // button to set it up goes away.
    f.dir.write("lib/sign-in.json", "{}");
    // Emitted by hand in place of a real switch back to the application. The section looks at the
    // files again on this signal, with no need to advance the clock.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(find<QLabel>(*view, "signInText")->isVisible());
    EXPECT_TRUE(find<QWidget>(*view, "signInResults")->isVisible());
    EXPECT_EQ(find<QLabel>(*view, "seesScreen")->palette().color(QPalette::WindowText), look::coral());
    EXPECT_EQ(find<QLabel>(*view, "keyboardAndMouse")->palette().color(QPalette::WindowText), look::coral());
    EXPECT_EQ(find<QLabel>(*view, "signInHint")->text(), kScreenHint);
    EXPECT_EQ(find<QLabel>(*view, "signInConnecting")->text(), kConnects);
    EXPECT_FALSE(find<QPushButton>(*view, "setUpConnecting")->isVisible());
    EXPECT_TRUE(find<QPushButton>(*view, "removeHelper")->isVisible());
}

TEST(LoginWindowSetup, SheetShowsTheSectionOnlyWhereSupported)
{
    ManualClock clock;
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported);
        // A fresh fixture for each pass, so nothing carries over from the supported one.
        HelperFixture f;
        LoginWindowHelper helper(f.setup(supported));
        const std::unique_ptr<ThisMacSetup> shown = sheetWith(helper, clock);
        ThisMacSetup& sheet = *shown;
        sheet.show();
        auto* section = find<LoginWindowSetup>(sheet, "loginWindowSetup");
        // The section exists in both passes and only its visibility differs, so finding it proves
        // nothing about support.
        ASSERT_TRUE(section);
        EXPECT_EQ(section->isVisible(), supported) << "not even its divider shows where unsupported";
        EXPECT_EQ(find<QPushButton>(sheet, "installHelper")->isVisible(), supported);
    }
}

TEST(LoginWindowSetup, SheetGrowsWithTheSectionsTexts)
{
    ManualClock clock;
    HelperFixture f;
    // Makes the click below end in a refused authorization, which brings up the error line.
    f.authorizes = false;
    LoginWindowHelper helper(f.setup());
    const std::unique_ptr<ThisMacSetup> shown = sheetWith(helper, clock);
    ThisMacSetup& sheet = *shown;
    sheet.show();
    // Lets the pending layout work finish, so that `before` is the settled height and not a
    // provisional one.
    QCoreApplication::processEvents();
    const int before = sheet.height();
    find<QPushButton>(sheet, "installHelper")->click();
    QCoreApplication::processEvents();
    QLabel* error = find<QLabel>(sheet, "signInError");
    ASSERT_TRUE(error->isVisible());
    // At least the label's own height, since layout spacing may add more. A sheet that kept its
    // size would squeeze the other texts instead.
    EXPECT_GE(sheet.height(), before + error->height()) << "the failure line gets room of its own";
}
