/*
 * Checks how links, notice taps, reopening and the end of a remote session are routed in a
 * launched application. The fixture stores the settings, launches on fakes and then feeds events
 * to the delegate as the system would. What counts is which page is open, whether the window is up
 * and whether a request reached the studio. Many cases expect that nothing happens, so they
 * compare with the state just before the event. A fresh application for each case keeps one from
 * affecting the next.
 */
#include "app/tests/LaunchFixture.h"

#include "health/activity/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "platform/Notifications.h"

#include <QDialog>
#include <QMainWindow>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::LaunchFixture;

namespace {

const QString kId = QStringLiteral("5F2A9C1E-7B3D-4E8F-9A6B-1C2D3E4F5A6B");

// Launched past the first run on a machine that does not host, so that the
// launch itself brings nothing forward.
struct Routing : LaunchFixture {
    // The tools and the remote role are read from the stored defaults, so both are set before
    // launch(). Tests pass a shorter list to start with a tool switched off.
    explicit Routing(const QStringList& tools = {"Capture", "Activity", "Library", "Remote", "Dictate"})
    {
        setupDone();
        fake.defaults.setStringArray(toolSet::kEnabledKey, tools);
        fake.defaults.setStringArray(remoteRoles::kEnabledKey, {"Control"});
        launch();
    }

    void openURL(const QString& url) { delegate->openURLs({QUrl(url)}); }
    bool windowUp() const { return delegate->window()->isVisible(); }
};

// A sheet of the main window, as the settings or account sheets are.
std::unique_ptr<QDialog> attachSheet(QMainWindow& window)
{
    // The dialog has both a parent and a unique_ptr. That works as long as the pointer goes first,
    // because a deleted dialog takes itself off its parent's list. The caller must therefore
    // declare it after the fixture that owns the window.
    auto sheet = std::make_unique<QDialog>(&window);
    // Set before show(), because a change of modality has no effect on a window that is already
    // visible.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    return sheet;
}

} // namespace

TEST(Routing, OnlyLinksOfTheApplicationsSchemesAreTakenFromTheCommandLine)
{
    const QStringList arguments{
        "molvik://remote", "--verbose", "https://example.com/x", "trelvack://signin?code=1", "MOLVIK://remote",
        "/home/user/file", "molvik:", "", "trelvack://SIGNIN?code=2", "molvik://Remote", "trelvack://u@signin?code=3",
    };
    const QList<QUrl> links = linkArguments(arguments);
    EXPECT_EQ(links, (QList<QUrl>{QUrl("molvik://remote"), QUrl("trelvack://signin?code=1"), QUrl("molvik:")}));
}

TEST(Routing, ExactlyOneRemoteLinkOpensTheListOrAReview)
{
    struct Case {
        QList<QUrl> urls;
        // No value means that the links must be ignored: no request, and the window stays down.
        std::optional<RemoteRequest> request;
    };
    const RemoteRequest list{RemoteRequest::Kind::list, {}};
    // Two links together are refused even though each would do alone. The UUID in braces is
    // refused too, although QUuid itself would accept that form.
    const Case cases[] = {
        {{QUrl("molvik://remote")}, list},
        {{QUrl("molvik://remote/")}, list},
        {{QUrl("molvik://remote/" + kId)}, RemoteRequest{RemoteRequest::Kind::review, QUuid::fromString(kId)}},
        {{QUrl("molvik://remote"), QUrl("molvik://remote/" + kId)}, std::nullopt},
        {{}, std::nullopt},
        {{QUrl("molvik://settings")}, std::nullopt},
        {{QUrl("molvik://remote/not-a-uuid")}, std::nullopt},
        {{QUrl("molvik://remote/{" + kId + "}")}, std::nullopt},
        {{QUrl("https://remote/" + kId)}, std::nullopt},
    };
    for (const Case& c : cases) {
        Routing f;
        // The Remote page takes the link as it arrives and clears it.
        std::vector<RemoteRequest> seen;
        // By the time openURLs() returns, the request is empty again whether the link was taken or
        // ignored. Only an observer can catch it in between, and the comparison keeps repeated
        // signals from listing it twice.
        QObject::connect(&f.studio(), &Observable::changed, [&] {
            if (const RemoteRequest* r = f.studio().remoteRequest(); r && (seen.empty() || seen.back() != *r))
                seen.push_back(*r);
        });
        f.delegate->openURLs(c.urls);
        const QString what = QUrl::toStringList(c.urls).join(' ');
        EXPECT_EQ(f.studio().remoteRequest(), nullptr) << what.toStdString();
        if (!c.request) {
            EXPECT_TRUE(seen.empty()) << what.toStdString();
            EXPECT_FALSE(f.windowUp()) << what.toStdString();
            continue;
        }
        EXPECT_EQ(seen, std::vector<RemoteRequest>{*c.request}) << what.toStdString();
        EXPECT_EQ(f.studio().page(), Page::remote);
        EXPECT_TRUE(f.windowUp());
    }
}

TEST(Routing, ALinkIsDroppedWhileTheUserIsBusyAndNotRememberedAfterwards)
{
    const std::vector<std::pair<const char*, std::function<void(Routing&)>>> busy{
        {"recording", [](Routing& f) { f.studio().setState(Studio::State::recording()); }},
        {"tool choice", [](Routing& f) { f.delegate->chooseTools(); }},
        {"settings", [](Routing& f) { f.studio().setSettings(true); }},
        {"editing", [](Routing& f) { f.studio().setEditing(true); }},
    };
    for (const auto& [name, makeBusy] : busy) {
        Routing f;
        makeBusy(f);
        // Read after the application was made busy, because that step may change the page itself.
        const Page page = f.studio().page();
        f.openURL("molvik://remote");
        EXPECT_EQ(f.studio().remoteRequest(), nullptr) << name;
        EXPECT_EQ(f.studio().page(), page) << name;
    }

    Routing off({"Capture", "Library"});
    off.openURL("molvik://remote");
    EXPECT_EQ(off.studio().remoteRequest(), nullptr) << "Remote tool off";
    EXPECT_FALSE(off.windowUp());

    Routing sheet;
    sheet.delegate->show();
    const auto dialog = attachSheet(*sheet.delegate->window());
    sheet.openURL("molvik://remote");
    EXPECT_EQ(sheet.studio().remoteRequest(), nullptr) << "sheet";
    // With the sheet hidden the user is free again, so a link that had been kept back would now be
    // delivered.
    dialog->hide();
    // Nothing was queued: the sheet going away brings no late review.
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.studio().remoteRequest(), nullptr);
}

TEST(Routing, ASignInCallbackGoesOnlyToTheSignInThatWaits)
{
    Routing f;
    const QUrl callback("trelvack://signin?code=abc&state=xyz");

    // Nobody waits: dropped, and never taken for a remote link.
    f.delegate->openURLs({callback});
    EXPECT_EQ(f.studio().remoteRequest(), nullptr);
    EXPECT_FALSE(f.windowUp());

    std::optional<WebAuthentication::Result> result;
    // The lambda captures nothing and receives what it needs as parameters, because captures live
    // in the lambda object and not in the coroutine. The references must stay valid until the
    // sign-in ends.
    const auto wait = [](WebAuthentication& web, std::optional<WebAuthentication::Result>& out) -> QCoro::Task<> {
        out = co_await web.start(QUrl("https://id.example/signin"), QStringLiteral("trelvack"));
    };
    // The coroutine runs up to its co_await within this call, so the sign-in is already waiting on
    // the next line. The task is held while it is suspended.
    auto task = wait(f.fake.webAuth, result);
    ASSERT_TRUE(f.fake.webAuth.waiting());

    // Two URLs at once are ignored as a whole, even for a waiting sign-in.
    f.delegate->openURLs({callback, callback});
    EXPECT_TRUE(f.fake.webAuth.waiting());

    // The callback resumes the coroutine inside this call, so the result is there without pumping
    // the event loop.
    f.delegate->openURLs({callback});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, WebAuthentication::Result::Outcome::Callback);
    EXPECT_EQ(result->callback, callback.toString());
    EXPECT_EQ(f.studio().remoteRequest(), nullptr);
}

TEST(Routing, NoticeTapsOpenTheirPageOnlyWhenTheUserIsFree)
{
    struct Case {
        const char* name;
        QString identifier;
        QString action;
        std::function<void(Routing&)> before;
        // No value means that the tap must leave both the page and the window as they were.
        std::optional<Page> opens;
    };
    const auto nothing = [](Routing&) {};
    // Only the first case opens a page. The others change one thing about it, such as the action,
    // what the user is doing, the enabled tools or the identifier, and each of these is enough to
    // stop the tap.
    const Case cases[] = {
        {"heat alert", "molvik.mac.heat", Notifications::kDefaultAction, nothing, Page::activity},
        {"a button of the alert", "molvik.mac.heat", "snooze", nothing, std::nullopt},
        {"dismissed", "molvik.mac.heat", "", nothing, std::nullopt},
        {"heat while recording", "molvik.mac.heat", Notifications::kDefaultAction,
         [](Routing& f) { f.studio().setState(Studio::State::recording()); }, std::nullopt},
        {"heat while editing", "molvik.mac.heat", Notifications::kDefaultAction,
         [](Routing& f) { f.studio().setEditing(true); }, std::nullopt},
        {"heat during the tool choice", "molvik.mac.heat", Notifications::kDefaultAction,
         [](Routing& f) { f.delegate->chooseTools(); }, std::nullopt},
        {"heat with Activity off", "molvik.mac.heat", Notifications::kDefaultAction,
         [](Routing& f) { f.studio().setTools({Page::capture, Page::library}); }, std::nullopt},
        // The library no longer has the clip: the window stays as it was.
        {"a deleted clip", kId, Notifications::kDefaultAction, nothing, std::nullopt},
        {"a clip in braces", "{" + kId + "}", Notifications::kDefaultAction, nothing, std::nullopt},
        {"another identifier", "molvik.other", Notifications::kDefaultAction, nothing, std::nullopt},
    };
    for (const Case& c : cases) {
        Routing f;
        c.before(f);
        const Page page = f.studio().page();
        // Taken after the preparation, since a step such as the tool choice may bring the window
        // up by itself.
        const bool up = f.windowUp();
        f.fake.notifications.tap(c.identifier, c.action);
        if (c.opens) {
            EXPECT_EQ(f.studio().page(), *c.opens) << c.name;
            EXPECT_TRUE(f.windowUp()) << c.name;
            // No alert has been recorded, so none is shown.
            EXPECT_FALSE(f.studio().macStatus().watch().showLastAlert()) << c.name;
        } else {
            EXPECT_EQ(f.studio().page(), page) << c.name;
            EXPECT_EQ(f.windowUp(), up) << c.name;
        }
    }
}

TEST(Routing, ReopeningPreparesTheDashboardOnlyWhenTheWindowWasGone)
{
    {
        Routing f;
        f.delegate->openPage(Page::dictate);
        // Closing and minimizing differ here: after a close, reopening starts from the Capture
        // page, while a minimized window comes back with the page it had.
        f.delegate->window()->close();
        f.delegate->reopen();
        EXPECT_TRUE(f.windowUp());
        EXPECT_EQ(f.studio().page(), Page::capture) << "left the Dictate page";
    }
    {
        Routing f;
        f.delegate->openPage(Page::dictate);
        f.delegate->window()->showMinimized();
        f.delegate->reopen();
        EXPECT_TRUE(f.windowUp());
        EXPECT_FALSE(f.delegate->window()->isMinimized());
        EXPECT_EQ(f.studio().page(), Page::dictate) << "brought back as it was";
    }
}

TEST(Routing, EndingARemoteSessionActsOnlyOnAHostedSessionThatIsLiveOrBeingEstablished)
{
    using Phase = RemoteSession::Phase;
    // Runs through each listed phase in both roles. As host, live and establishing give true while
    // incoming gives false; as viewer, even live gives false.
    for (const Phase phase : {Phase::offline, Phase::signingIn, Phase::online, Phase::requesting, Phase::incoming,
                              Phase::establishing, Phase::live}) {
        const bool ends = phase == Phase::live || phase == Phase::establishing;
        EXPECT_EQ(endsRemoteSession(true, phase), ends) << int(phase);
        EXPECT_FALSE(endsRemoteSession(false, phase)) << "as viewer, " << int(phase);
    }
}
