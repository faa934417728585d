/*
 * Checks the remote viewer's window and the views around it, along with the host's consent dialog
 * and sharing bar. Plain functions that work out layout, texts and colours are compared with
 * tables of expected values. The widgets run on a rig whose session, peer and clock the test
 * drives itself; they are found by object name, and what they send or store is read back from the
 * peer's events and the in-memory defaults. Views that share one defaults object must follow each
 * other's changes. Many of them rebuild their children on a change, so deferred deletions are
 * flushed before a child is expected to be gone.
 */
#include "platform/Look.h"
#include "platform/UserDefaults.h"
#include "remote/mac/viewer/RemoteAppBar.h"
#include "remote/mac/viewer/RemoteDesktop.h"
#include "remote/mac/viewer/RemoteLinkBadge.h"
#include "remote/mac/host/RemoteSharing.h"
#include "remote/protocol/tests/SessionRig.h"
#include "remote/protocol/tests/VoiceRig.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include <gtest/gtest.h>

using namespace molvik;
using Phase = RemoteSession::Phase;
using remote::RemoteQuality;

// The rows sit on both sides of each limit: 650 for the full app bar, 670 for the voice shortcut
// and the view-only label, 700 for the wider spacing, 800 for the full badge, and 840 for the
// title beside an app bar.
TEST(ViewerToolbar, WidthThresholds)
{
    const viewer::State withApps{.live = true, .control = true, .recovering = false, .hasApps = true};
    const viewer::State noApps{.live = true, .control = true, .recovering = false, .hasApps = false};
    // The host has apps here, yet the rows expect no app bar: without control there is nothing to
    // open them with, and the title keeps its place.
    const viewer::State viewOnly{.live = true, .control = false, .recovering = false, .hasApps = true};
    struct Case {
        double width;
        viewer::State state;
        int spacing;
        bool badgeCompact, title, appBar, appBarCompact, voiceShortcut, viewOnlyLabel;
    };
    const Case cases[] = {
        {649, withApps, 5, true, false, true, true, false, false},
        {650, withApps, 5, true, false, true, false, false, false},
        {669, noApps, 5, true, true, false, false, false, false},
        {670, noApps, 5, true, true, false, false, true, false},
        {669, viewOnly, 5, true, true, false, false, false, false},
        {670, viewOnly, 5, true, true, false, false, true, true},
        {699, withApps, 5, true, false, true, false, false, false},
        {700, withApps, 10, true, false, true, false, false, false},
        {799, withApps, 10, true, false, true, false, false, false},
        {800, withApps, 10, false, false, true, false, false, false},
        {839, withApps, 10, false, false, true, false, false, false},
        {840, withApps, 10, false, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " control " << c.state.control << " apps " << c.state.hasApps);
        const viewer::Toolbar bar = viewer::toolbar(c.width, c.state);
        EXPECT_EQ(bar.spacing, c.spacing);
        EXPECT_EQ(bar.badgeCompact, c.badgeCompact);
        EXPECT_EQ(bar.title, c.title);
        EXPECT_EQ(bar.appBar, c.appBar);
        // Without an app bar its compact flag has no effect, so its value is left open.
        if (bar.appBar) {
            EXPECT_EQ(bar.appBarCompact, c.appBarCompact);
        }
        EXPECT_EQ(bar.voiceShortcut, c.voiceShortcut);
        EXPECT_EQ(bar.viewOnly, c.viewOnlyLabel);
        EXPECT_TRUE(bar.fullScreen);
    }
    // The title's limit applies beside an app bar; at the same width without apps it is 0.
    EXPECT_EQ(viewer::toolbar(900, withApps).titleMaxWidth, 155);
    EXPECT_EQ(viewer::toolbar(900, noApps).titleMaxWidth, 0);

    // Recovering: no keyboard menu, microphone or app bar until the link is back.
    const viewer::Toolbar recovering = viewer::toolbar(900, {.live = true, .control = true, .recovering = true, .hasApps = true});
    EXPECT_FALSE(recovering.keyboardMenu);
    EXPECT_FALSE(recovering.voiceButton);
    EXPECT_FALSE(recovering.appBar);
    EXPECT_TRUE(recovering.title);
    EXPECT_FALSE(recovering.viewOnly); // a control session is not view-only
    // Before live: name, spacer, "Disconnect" only.
    const viewer::Toolbar waiting = viewer::toolbar(1000, {.live = false, .control = true});
    // 1000 is wider than the limits tested above, so it is the session not being live that hides
    // these parts, not a lack of room.
    EXPECT_FALSE(waiting.badge || waiting.fullScreen || waiting.keyboardMenu || waiting.viewOnly || waiting.appBar);
}

TEST(ViewerPicture, LetterboxedAndPillarboxedCentred)
{
    // Fractions are cut off: 648 × 1280 / 800 = 1036.8 becomes 1036, and the 4 pixels left over
    // are split 2 and 2. In the next row 1000 × 1080 / 1920 = 562.5 becomes 562, which leaves 219
    // above.
    EXPECT_EQ(viewer::picture(QSize(1040, 648), QSize(1280, 800)), QRect(2, 0, 1036, 648)); // bars left and right
    EXPECT_EQ(viewer::picture(QSize(1000, 1000), QSize(1920, 1080)), QRect(0, 219, 1000, 562));
    EXPECT_EQ(viewer::picture(QSize(800, 500), QSize(1600, 1000)), QRect(0, 0, 800, 500));
    // A picture with one side at zero has no shape to keep, so the result is empty rather than a
    // division by zero.
    EXPECT_TRUE(viewer::picture(QSize(800, 500), QSize(0, 1000)).isEmpty());
}

TEST(ViewerContent, WaitingSentencesAndOverlay)
{
    EXPECT_EQ(viewer::waitingText(Phase::requesting, false, {}), "Connecting to your computer…");
    EXPECT_EQ(viewer::waitingText(Phase::establishing, false, {}), "Connecting to the display…");
    EXPECT_EQ(viewer::waitingText(Phase::offline, true, {}), "Reconnecting to your computer…");
    // Being live is not enough: until the picture has a real size the viewer still waits. Only
    // then is there no sentence at all.
    EXPECT_EQ(viewer::waitingText(Phase::live, false, QSize(0, 800)), "Connecting to the display…");
    EXPECT_EQ(viewer::waitingText(Phase::live, false, QSize(1280, 800)), std::nullopt);

    using viewer::Overlay;
    EXPECT_EQ(viewer::overlay({.live = true, .control = true}, false), Overlay::pointer);
    // The second argument alone takes the pointer surface away, although the session is live and
    // in control.
    EXPECT_EQ(viewer::overlay({.live = true, .control = true}, true), Overlay::none);
    EXPECT_EQ(viewer::overlay({.live = true, .control = false}, false), Overlay::none);
    // Recovery wins over control, so no input surface lies over a picture whose link is down.
    EXPECT_EQ(viewer::overlay({.live = true, .control = true, .recovering = true}, false), Overlay::reconnecting);
}

TEST(ViewerWindow, PointerLiesOverThePictureOnlyWhileInControlAndTheLinkIsUp)
{
    test::Rig rig;
    MemoryDefaults defaults;
    rig.viewerLive();
    ASSERT_EQ(rig.session->phase(), Phase::live);
    // The rig and the defaults are declared before the window, so they are destroyed after it.
    RemoteDesktop desktop(*rig.session, defaults, &rig.clock, [] {});
    desktop.resize(1040, 690);
    desktop.show();
    ASSERT_TRUE(desktop.pointer());
    auto* content = desktop.findChild<QWidget*>(QStringLiteral("viewerContent"));
    // The surface covers exactly the drawn picture and not the black bars, so a point on it,
    // divided by its size, is a point on the host's screen.
    EXPECT_EQ(desktop.pointer()->geometry(), viewer::picture(content->size(), QSize(1280, 800)));
    EXPECT_FALSE(desktop.findChild<QLabel*>(QStringLiteral("waitingText"))->isVisible());
    EXPECT_TRUE(desktop.findChild<QToolButton*>(QStringLiteral("keyboardMenu"))->isVisible());
    EXPECT_TRUE(desktop.findChild<QPushButton*>(QStringLiteral("disconnect"))->isVisible());

    // The surface goes with the link and comes back with it.
    rig.peer->recoveryChanged(true);
    // The surface is gone as soon as the peer reports recovery, with no turn of the event loop
    // between. pointer() is asked afresh at each step because it answers null while there is none.
    EXPECT_FALSE(desktop.pointer());
    EXPECT_FALSE(desktop.focused());
    EXPECT_TRUE(desktop.findChild<QLabel*>(QStringLiteral("pictureReconnecting"))->isVisible());
    EXPECT_FALSE(desktop.findChild<QToolButton*>(QStringLiteral("keyboardMenu"))->isVisible());
    rig.peer->recoveryChanged(false);
    EXPECT_TRUE(desktop.pointer());

    // The editor takes it away too; Super+Space then sends nothing.
    desktop.openEditor();
    EXPECT_FALSE(desktop.pointer());
    // Cleared first, so that the check below sees only what sendSuperSpace() adds.
    rig.peer->events.clear();
    desktop.sendSuperSpace();
    EXPECT_TRUE(rig.peer->events.isEmpty());

    // "Disconnect" ends the session.
    desktop.findChild<QPushButton*>(QStringLiteral("disconnect"))->click();
    rig.settle();
    EXPECT_FALSE(rig.session->busy());
}

TEST(ViewerWindow, SuperSpaceGoesThroughTheSurfaceAndItsRemovalLetsGoOfTheHost)
{
    test::Rig rig;
    MemoryDefaults defaults;
    rig.viewerLive();
    RemoteDesktop desktop(*rig.session, defaults, &rig.clock, [] {});
    desktop.resize(1040, 690);
    desktop.show();
    desktop.activateWindow();
    // The surface can hold the keyboard only in an active window, and sendSuperSpace() has to
    // claim it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&desktop));
    ASSERT_TRUE(desktop.pointer());
    rig.peer->frame();
    rig.peer->events.clear();
    desktop.sendSuperSpace();
    EXPECT_TRUE(desktop.focused());
    QStringList sent;
    // A reset carries neither a code nor a down flag, so it reads "reset::up" here.
    for (const QJsonObject& event : rig.peer->events)
        sent << event.value("type").toString() + ":" + event.value("code").toString() + ":" +
                    (event.value("down").toBool() ? "down" : "up");
    // A reset comes first, so the host starts with nothing held. Space then goes down and up
    // inside Meta, which makes it a shortcut on the host and leaves no key down.
    EXPECT_EQ(sent, (QStringList{"reset::up", "key:MetaLeft:down", "key:Space:down", "key:Space:up", "key:MetaLeft:up"}));

    // The editor opens: the surface goes and releases what it held.
    rig.peer->events.clear();
    desktop.openEditor();
    EXPECT_FALSE(desktop.pointer());
    EXPECT_FALSE(desktop.focused());
    // One reset and no separate key releases. The size is asserted because front() on an empty
    // list is undefined.
    ASSERT_EQ(rig.peer->events.size(), 1);
    EXPECT_EQ(rig.peer->events.front().value("type").toString(), "reset");
}

TEST(ViewerWindow, AppBarTakesTheNamesPlaceOnceTheHostListsApps)
{
    test::Rig rig;
    MemoryDefaults defaults;
    rig.viewerLive();
    rig.peer->frame();
    RemoteDesktop desktop(*rig.session, defaults, &rig.clock, [] {});
    // 800 lies below the 840 at which the title fits beside the app bar, so only one of them can
    // show.
    desktop.resize(800, 690);
    desktop.show();
    auto* bar = desktop.findChild<RemoteAppBar*>();
    auto* title = desktop.findChild<QWidget*>(QStringLiteral("viewerTitle"));
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(title->isVisible());

    // The reply repeats the catalogue's own request ID after sixteen filler bytes, then names the
    // host's apps with one byte each: here 1 and 3.
    QByteArray reply(1, char(2));
    reply.append(QByteArray(16, 't')).append(rig.session->apps().requestID()).append(char(1)).append(char(3));
    rig.peer->appMessage(reply);
    // Makes sure that the reply was accepted; otherwise the checks of the bar below would fail for
    // another reason.
    ASSERT_FALSE(rig.session->apps().available().empty());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(title->isVisible());
    desktop.resize(900, 690);
    EXPECT_TRUE(title->isVisible()); // room for both from 840

    // The catalogue goes with the session: the editor closes with it.
    desktop.openEditor();
    ASSERT_TRUE(desktop.editingApps());
    // Disconnecting empties the catalogue while the window stays open, so both views that depend
    // on it have to go by themselves.
    rig.session->apps().disconnect();
    EXPECT_FALSE(desktop.editingApps());
    EXPECT_FALSE(bar->isVisible());
}

TEST(ViewerWindow, ViewOnlySessionHasNoSurfaceAndSaysSo)
{
    test::Rig rig;
    MemoryDefaults defaults;
    rig.viewerLive(false);
    RemoteDesktop desktop(*rig.session, defaults, &rig.clock, [] {});
    desktop.resize(1040, 690);
    desktop.show();
    EXPECT_FALSE(desktop.pointer());
    EXPECT_TRUE(desktop.findChild<QLabel*>(QStringLiteral("viewOnly"))->isVisible());
    EXPECT_FALSE(desktop.findChild<QToolButton*>(QStringLiteral("keyboardMenu"))->isVisible());
    // 660 is under the 670 the label needs. The session is still view-only; just the label gives
    // way.
    desktop.resize(660, 690);
    EXPECT_FALSE(desktop.findChild<QLabel*>(QStringLiteral("viewOnly"))->isVisible());
}

namespace {

// While recovering, the quality passed in is dropped and the sample stays unset. The picture size
// is set either way, so a dash for the resolution comes from the recovery and not from an unknown
// size.
linkbadge::Inputs sample(RemoteQuality q, bool recovering = false)
{
    linkbadge::Inputs in;
    in.recovering = recovering;
    if (!recovering)
        in.sample = q;
    in.videoSize = QSize(1280, 800);
    return in;
}

} // namespace

TEST(LinkBadge, QualityLabelAndColour)
{
    RemoteQuality good;
    good.roundTripMilliseconds = 20;
    RemoteQuality buffered = good;
    // The round trip of 20 ms is good by itself, so the buffer alone decides here: 249.9 ms lowers
    // the label to fair, and from 250 ms the video counts as delayed.
    buffered.videoBufferMilliseconds = 249.9;
    EXPECT_EQ(linkbadge::qualityLabel(sample(buffered)), "Fair connection");
    buffered.videoBufferMilliseconds = 250;
    EXPECT_EQ(linkbadge::qualityLabel(sample(buffered)), "Video delayed");
    EXPECT_EQ(linkbadge::qualityLabel(sample(good)), "Good connection");
    EXPECT_EQ(linkbadge::healthColor(sample(good)), look::mint());

    // A sample with no measurements is not a bad connection: it gets a label and a colour of its
    // own.
    const linkbadge::Inputs unknown = sample(RemoteQuality{});
    EXPECT_EQ(linkbadge::qualityLabel(unknown), "Measuring…");
    EXPECT_EQ(linkbadge::healthColor(unknown), look::quiet());

    const linkbadge::Inputs recovering = sample(good, true);
    EXPECT_EQ(linkbadge::qualityLabel(recovering), "Reconnecting…");
    EXPECT_EQ(linkbadge::pathLabel(recovering), "Reconnecting…");
    EXPECT_EQ(linkbadge::resolution(recovering), "—");
    EXPECT_EQ(linkbadge::symbol(recovering), "arrow.triangle.2.circlepath");
    EXPECT_EQ(linkbadge::healthColor(recovering), look::orange());
    // Three delays would make a range, but old round trips are not shown while the link is down.
    EXPECT_EQ(linkbadge::recentRange({10, 20, 30}, recovering), std::nullopt);
}

TEST(LinkBadge, NumbersFollowTheLocaleAndTextsGiveWay)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    // German groups thousands with a point and puts a comma before the decimals, so the locale has
    // to reach the number and not only the words.
    EXPECT_EQ(linkbadge::rate(1234.5, QStringLiteral(" ms"), 1, german), "1.234,5 ms");
    EXPECT_EQ(linkbadge::rate(2.345, QStringLiteral(" Mbps"), 2, QLocale::c()), "2.35 Mbps");
    // No value, not-a-number and infinity all become a dash, so a broken measurement is never
    // printed as a number.
    EXPECT_EQ(linkbadge::rate(std::nullopt, QStringLiteral(" ms"), 0), "—");
    EXPECT_EQ(linkbadge::rate(std::nan(""), QStringLiteral(" ms"), 0), "—");
    EXPECT_EQ(linkbadge::rate(INFINITY, QStringLiteral(" ms"), 0), "—");

    RemoteQuality q;
    q.roundTripMilliseconds = 41.6;
    q.framesPerSecond = 59.7;
    q.route = RemoteQuality::Route::direct;
    linkbadge::Inputs in = sample(q);
    // The texts run from the fullest to the shortest, so a narrow badge can fall back to the next.
    // 41.6 rounds to 42 and 59.7 to 60.
    EXPECT_EQ(linkbadge::badgeTexts(in, QLocale::c()), (QStringList{"42 ms · 60 fps", "42 ms"}));
    EXPECT_EQ(linkbadge::accessibilitySummary(in, QLocale::c()), "Good connection, Direct, 42 milliseconds");
    in.tryingLocalNetwork = true;
    EXPECT_EQ(linkbadge::pathLabel(in), "Direct · Local network");
    in.sample->route = RemoteQuality::Route::relay;
    // tryingLocalNetwork is still set, but the addition belongs to a direct route only.
    EXPECT_EQ(linkbadge::pathLabel(in), "Cloudflare relay");
    in.sample->roundTripMilliseconds.reset();
    // Without a round trip the path is shown instead, even though the frame rate is still known.
    EXPECT_EQ(linkbadge::badgeTexts(in, QLocale::c()), QStringList{"Cloudflare relay"});
    EXPECT_EQ(linkbadge::resolution(in), "1280 × 800");
}

TEST(LinkBadge, RecentRoundTripsAndSparkline)
{
    RemoteQuality q;
    std::vector<double> delays;
    // Thirteen samples against a limit of twelve: the oldest, 1, drops out and 2 to 13 remain.
    for (int i = 1; i <= 13; ++i) {
        q.roundTripMilliseconds = i;
        delays = linkbadge::nextDelays(delays, sample(q));
    }
    ASSERT_EQ(delays.size(), 12u);
    EXPECT_EQ(delays.front(), 2);
    EXPECT_EQ(linkbadge::recentRange(delays, sample(q), QLocale::c()), "2–13 ms");
    // One delay has no lowest and highest to tell apart, so there is no range.
    EXPECT_EQ(linkbadge::recentRange({5}, sample(q)), std::nullopt);
    q.roundTripMilliseconds = INFINITY;
    // A round trip that is not finite clears the whole history instead of being skipped, so no
    // line joins delays from before and after a gap.
    EXPECT_TRUE(linkbadge::nextDelays(delays, sample(q)).empty());

    // The largest delay sets the scale and y grows downwards, so three equal delays lie along the
    // top at 0. They are spread evenly over the width: 0, 29 and 58.
    const std::vector<QPointF> flat = linkbadge::sparkline({7, 7, 7}, QSizeF(58, 14));
    EXPECT_EQ(flat, (std::vector<QPointF>{{0, 0}, {29, 0}, {58, 0}}));
    // With zeros only, the scale stays at its least value of 1 ms. Nothing is divided by zero, and
    // the line lies along the bottom at 14.
    const std::vector<QPointF> zero = linkbadge::sparkline({0, 0}, QSizeF(58, 14));
    EXPECT_EQ(zero, (std::vector<QPointF>{{0, 14}, {58, 14}}));
    // Below 1 ms the scale is 1 ms.
    EXPECT_EQ(linkbadge::sparkline({0.5, 0}, QSizeF(10, 10)).front(), QPointF(0, 5));
}

TEST(LinkBadge, StatisticsPopupShowsDashesWhileRecovering)
{
    test::Rig rig;
    rig.viewerLive();
    RemoteLinkBadge badge(*rig.session, true);
    badge.show();
    badge.showStatistics();
    ASSERT_TRUE(badge.statistics());
    EXPECT_TRUE(badge.statistics()->windowFlags().testFlag(Qt::Popup));
    rig.peer->recoveryChanged(true);
    // Carries out pending deletions, so that a popup or a row about to be deleted cannot pass the
    // checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(badge.statistics());
    EXPECT_TRUE(badge.statistics()->isVisible()); // the open popup follows the sample
    for (const char* row : {"Round trip", "Jitter", "Packet loss", "Resolution", "Bitrate", "Path"})
        EXPECT_EQ(badge.statistics()->findChild<QLabel*>(QStringLiteral("stat:") + row)->text(), "—") << row;
    // The recent range has no dash of its own: its row is left out altogether.
    EXPECT_FALSE(badge.statistics()->findChild<QWidget*>(QStringLiteral("stat:Recent RTT")));
    EXPECT_EQ(badge.accessibleDescription(), "Reconnecting…");
}

TEST(Consent, OffersControlOnlyWhenAskedAndPossible)
{
    struct Case {
        bool asks, canControl;
        bool allow, sentence;
        QString request;
    };
    // Permission to control is offered only when it was asked for and is possible. Asked for but
    // impossible, a sentence takes the button's place; not asked for, neither appears. The
    // request's wording depends on the asking alone.
    const Case cases[] = {
        {false, true, false, false, "Requests a view of “Main display”."},
        {false, false, false, false, "Requests a view of “Main display”."},
        {true, true, true, false, "Requests control of this computer while viewing “Main display”."},
        {true, false, false, true, "Requests control of this computer while viewing “Main display”."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asks << c.canControl);
        test::Rig rig;
        rig.incoming(c.asks, {{"browser", true}, {"peer", "Guest"}});
        ASSERT_EQ(rig.session->phase(), Phase::incoming);
        BrowserGuestConsent consent(*rig.session, c.canControl, QStringLiteral("Main display"));
        // The button has to be absent, not just disabled, when control cannot be granted.
        EXPECT_EQ(bool(consent.findChild<QPushButton*>(QStringLiteral("consentAllowControl"))), c.allow);
        EXPECT_EQ(bool(consent.findChild<QLabel*>(QStringLiteral("consentControlMissing"))), c.sentence);
        EXPECT_EQ(consent.findChild<QLabel*>(QStringLiteral("consentRequest"))->text(), c.request);
    }
}

TEST(Consent, EscapeDenies)
{
    test::Rig rig;
    rig.incoming(false, {{"browser", true}});
    BrowserGuestConsent consent(*rig.session, true, QStringLiteral("Main display"));
    consent.show();
    QTest::keyClick(&consent, Qt::Key_Escape);
    rig.settle();
    EXPECT_NE(rig.session->phase(), Phase::incoming);
    // Escape has to answer the guest and not merely close the dialog, so an "end" message must
    // have gone out.
    EXPECT_TRUE(rig.sentTypes().contains("end"));
}

TEST(SharingBar, StateFollowsTheSessionAndCollapsingKeepsTheControls)
{
    test::Rig rig;
    rig.incoming(true);
    rig.session->approve(false);
    ASSERT_EQ(rig.session->phase(), Phase::establishing);
    EXPECT_EQ(RemoteSharingStatus::stateText(*rig.session), "Connecting…");
    RemoteSharingStatus status(*rig.session);
    status.show();
    auto* name = status.findChild<QLabel*>(QStringLiteral("sharingName"));
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), "Laptop");
    // Collapsing hides the name and the state. Ending the session and the microphone display stay
    // within reach.
    QTest::mouseClick(status.findChild<QToolButton*>(QStringLiteral("sharingToggle")), Qt::LeftButton);
    EXPECT_TRUE(status.compact());
    EXPECT_FALSE(name->isVisible());
    EXPECT_FALSE(status.findChild<QLabel*>(QStringLiteral("sharingState"))->isVisible());
    EXPECT_TRUE(status.findChild<QPushButton*>(QStringLiteral("sharingEnd"))->isVisible());
    // The tip names what the next click does, so it changes with the collapsed state.
    EXPECT_EQ(status.findChild<QToolButton*>(QStringLiteral("sharingToggle"))->toolTip(), "Show connected device");
    EXPECT_TRUE(status.findChild<QLabel*>(QStringLiteral("hostMicDisplay"))->isVisible());

    status.findChild<QPushButton*>(QStringLiteral("sharingEnd"))->click();
    rig.settle();
    EXPECT_FALSE(rig.session->busy());
}

TEST(VoiceShortcut, StoredGlyphsShownAsThisDesktopsKeys)
{
    using S = RemoteVoiceButton::Shortcut;
    struct Case {
        S shortcut;
        QString raw, label;
        std::optional<QStringList> keys;
    };
    // The raw text is what gets stored, the label is what this desktop shows, and the keys are
    // wire codes in the order they are pressed, with Space after its modifiers. "Off" has no list
    // at all rather than an empty one.
    const Case cases[] = {
        {S::off, "Off", "Off", std::nullopt},
        {S::control, "⌃ Space", "Ctrl+Space", QStringList{"ControlLeft", "Space"}},
        {S::option, "⌥ Space", "Alt+Space", QStringList{"AltLeft", "Space"}},
        {S::controlOption, "⌃⌥ Space", "Ctrl+Alt+Space", QStringList{"ControlLeft", "AltLeft", "Space"}},
        {S::controlShift, "⌃⇧ Space", "Ctrl+Shift+Space", QStringList{"ControlLeft", "ShiftLeft", "Space"}},
        {S::commandShift, "⇧⌘ Space", "Shift+Super+Space", QStringList{"ShiftLeft", "MetaLeft", "Space"}},
        {S::commandOption, "⌥⌘ Space", "Alt+Super+Space", QStringList{"AltLeft", "MetaLeft", "Space"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(RemoteVoiceButton::rawValue(c.shortcut), c.raw);
        // The raw text has to lead back to the same choice, or a stored setting would change when
        // it is read again.
        EXPECT_EQ(RemoteVoiceButton::fromRaw(c.raw), c.shortcut);
        EXPECT_EQ(RemoteVoiceButton::label(c.shortcut), c.label);
        EXPECT_EQ(RemoteVoiceButton::keys(c.shortcut), c.keys);
    }
    // Empty text, a shown label and no value at all each give Ctrl+Space, the choice the menu
    // marks as the default.
    EXPECT_EQ(RemoteVoiceButton::fromRaw(QString()), S::control);
    EXPECT_EQ(RemoteVoiceButton::fromRaw(QStringLiteral("Ctrl+Space")), S::control);
    EXPECT_EQ(RemoteVoiceButton::fromRaw(std::nullopt), S::control);
    EXPECT_EQ(RemoteVoiceButton::pressHint(S::commandOption), "Send audio and press Alt+Super+Space on the computer");
}

TEST(VoiceButton, ShortcutChoiceIsStoredRawAndRedrawsEveryBoundView)
{
    test::Rig rig;
    MemoryDefaults defaults;
    // The last argument decides where the voice app is offered: true gives it a button of its own,
    // false makes it the first row of the menu. Both views share one defaults object.
    RemoteVoiceButton withButton(rig.session->voice(), defaults, true);
    RemoteVoiceButton inMenu(rig.session->voice(), defaults, false);
    withButton.show();
    inMenu.show();
    auto* pellucor = withButton.findChild<QToolButton*>(QStringLiteral("voicePellucor"));
    EXPECT_TRUE(pellucor->isVisible());
    EXPECT_EQ(pellucor->toolTip(), "Send audio and press Ctrl+Space on the computer");
    // Looks the menu up on each call, so the texts are those of the menu as it is now.
    auto menuTexts = [](RemoteVoiceButton& button) {
        QStringList texts;
        for (QAction* action : button.findChild<QMenu*>(QStringLiteral("voiceMenuItems"))->actions())
            texts << action->text();
        return texts;
    };
    EXPECT_EQ(menuTexts(inMenu).front(), "Talk to Pellucor");
    EXPECT_NE(menuTexts(withButton).front(), "Talk to Pellucor");

    // Choosing "Off" in one menu: stored as its raw value, both views follow.
    QMenu* choices = nullptr;
    // The shortcut choices are in a submenu, and its row is the one that has a menu attached.
    for (QAction* action : withButton.findChild<QMenu*>(QStringLiteral("voiceMenuItems"))->actions())
        if (action->menu())
            choices = action->menu();
    ASSERT_TRUE(choices);
    QStringList rows;
    for (QAction* row : choices->actions())
        if (!row->isSeparator())
            rows << row->text();
    EXPECT_EQ(rows, (QStringList{"Off", "Ctrl+Space (default)", "Alt+Space", "Ctrl+Alt+Space", "Ctrl+Shift+Space",
                                 "Shift+Super+Space", "Alt+Super+Space"}));
    for (QAction* row : choices->actions())
        if (row->text() == "Off")
            row->trigger();
    EXPECT_EQ(defaults.string("remote.pellucor.keys"), "Off");
    EXPECT_FALSE(pellucor->isVisible());
    // With the shortcut off there is no key to press for the voice app. Its row leaves the menu,
    // and the plain microphone row moves up to the front.
    EXPECT_EQ(menuTexts(inMenu).front(), "Use as computer mic");
}

TEST(AppIcon, OnlyExactlySizedPixelsMakeAPicture)
{
    // 64 × 64 pixels of four bytes make 16384. One byte fewer or more is refused, so a cut-off
    // picture is not drawn from memory past its end.
    EXPECT_TRUE(RemoteAppIcon::image(QByteArray(16383, '\x7f')).isNull());
    EXPECT_TRUE(RemoteAppIcon::image(QByteArray(16385, '\x7f')).isNull());
    QByteArray pixels(16384, '\0');
    // Top-left pixel opaque red, premultiplied RGBA.
    pixels[0] = char(255);
    pixels[3] = char(255);
    const QImage picture = RemoteAppIcon::image(pixels);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(64, 64));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(255, 0, 0));
    // The neighbouring pixel keeps its zero bytes, which shows that the four bytes set above
    // filled one pixel only.
    EXPECT_EQ(picture.pixelColor(1, 0).alpha(), 0);
}

TEST(AppBar, PellucorButtonFollowsItsSettings)
{
    test::Rig rig;
    MemoryDefaults defaults;
    RemoteAppBar bar(rig.session->apps(), rig.session->voice(), defaults, false, [] {});
    bar.show();
    // Searches again on each call, because a change of settings replaces the button and an old
    // pointer could be left dangling.
    auto pellucor = [&] { return bar.findChild<QToolButton*>(QStringLiteral("appBarPellucor")); };
    // Before any catalog: the voice-app button and the customize button.
    ASSERT_TRUE(pellucor());
    EXPECT_EQ(pellucor()->text(), "Pellucor");
    EXPECT_EQ(pellucor()->toolTip(), "Send audio and press Ctrl+Space on the computer");
    EXPECT_TRUE(bar.findChild<QToolButton*>(QStringLiteral("appBarCustomize")));

    defaults.setString("remote.pellucor.keys", RemoteVoiceButton::rawValue(RemoteVoiceButton::Shortcut::off));
    // A removed button can still be found until its deferred deletion has run, so the check for
    // its absence needs this first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pellucor());
    defaults.setString("remote.pellucor.keys", RemoteVoiceButton::rawValue(RemoteVoiceButton::Shortcut::option));
    ASSERT_TRUE(pellucor());
    EXPECT_EQ(pellucor()->toolTip(), "Send audio and press Alt+Space on the computer");
    // The button needs both a shortcut and the pin. Here the shortcut is set and the missing pin
    // alone removes it.
    defaults.setBool("remote.pinPellucor", false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pellucor());

    bar.setCompact(true);
    defaults.setBool("remote.pinPellucor", true);
    ASSERT_TRUE(pellucor());
    EXPECT_EQ(pellucor()->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

namespace {

// A viewer's app catalogue as a host with these apps answers it.
struct Catalog {
    // Declared before the apps, which are built from it: members are initialised in the order they
    // are declared.
    test::ManualClock clock;
    remote::RemoteApps apps{clock};

    explicit Catalog(const std::vector<remote::RemoteApp>& offered = {}) { offer(offered); }
    void offer(const std::vector<remote::RemoteApp>& offered)
    {
        // Connects before the request ID is read for the reply. With no apps offered, no reply is
        // sent and the catalogue stays connected but empty.
        apps.connect(false);
        apps.authorized = [] { return true; };
        if (offered.empty())
            return;
        QByteArray reply(1, char(2));
        reply.append(QByteArray(16, 't')).append(apps.requestID());
        // Each app goes in as one byte, its raw number, in the order offered. That order matters
        // to the editor's list of unpinned apps.
        for (remote::RemoteApp app : offered)
            reply.append(char(remote::apps::raw(app)));
        apps.receive(reply);
    }
};

// Views rebuilt after a change drop their old widgets on a later turn.
void settle()
{
    // Naming this event type makes Qt carry out pending deleteLater() calls at once, without a
    // running event loop. Otherwise replaced widgets would still be found by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The editor's rows in order: "+"/"-", title, up and down enabled.
QStringList editorRows(QWidget& editor)
{
    // Relies on each row's remove or pin button being found before its arrows: that button starts
    // an entry and the arrows add to the last one. A disabled arrow adds nothing, so a middle row
    // reads "Remove Safari ^ v" and the first one "Remove File manager v".
    QStringList rows;
    for (QToolButton* button : editor.findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(&editor))
            continue;
        const QString name = button->objectName();
        if (name == "editorRemove" || name == "editorPin")
            rows << button->accessibleName();
        else if (name == "editorUp" || name == "editorDown")
            rows.back() += button->isEnabled() ? (name == "editorUp" ? " ^" : " v") : "";
    }
    return rows;
}

} // namespace

TEST(AppBar, ShowsThePinsTheHostHasInPinOrder)
{
    using remote::RemoteApp;
    test::Rig rig;
    MemoryDefaults defaults;
    // Mail is offered first but is not among the default pins, so the bar leaves it out. The
    // others appear in pin order, not in the host's.
    Catalog host({RemoteApp::mail, RemoteApp::messages, RemoteApp::notes, RemoteApp::safari, RemoteApp::finder});
    RemoteAppBar bar(host.apps, rig.session->voice(), defaults, false, [] {});
    bar.show();
    auto items = [&] {
        QStringList names;
        for (QToolButton* button : bar.findChildren<QToolButton*>())
            if (button->isVisibleTo(&bar))
                names << (button->objectName() == "appBarPellucor" ? QStringLiteral("Pellucor") : button->toolTip());
        // The voice-app button gets a fixed name here, since its tip changes with the chosen
        // shortcut.
        return names;
    };
    EXPECT_EQ(items(), (QStringList{"Pellucor", "Open File manager on computer", "Open Safari on computer",
                                    "Open Notes on computer", "Open Messages on computer", "Customize app bar"}));

    // A pin the host lacks stays stored and hidden.
    defaults.setString("remote.pinnedApps", QStringLiteral("26,3"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // 26 is Zoom, which this host does not offer, so only Notes (3) is shown. The stored list
    // keeps both, and the pin returns with a host that has the app.
    EXPECT_EQ(items(), (QStringList{"Pellucor", "Open Notes on computer", "Customize app bar"}));
    EXPECT_EQ(defaults.string("remote.pinnedApps"), "26,3");
}

TEST(AppEditor, SectionsFollowThePinsAndEveryChangeIsStored)
{
    using remote::RemoteApp;
    MemoryDefaults defaults;
    Catalog host({RemoteApp::finder, RemoteApp::zoom, RemoteApp::safari, RemoteApp::notes, RemoteApp::messages,
                  RemoteApp::mail});
    RemoteAppEditor editor(host.apps, defaults);
    editor.show();
    auto* toggle = editor.findChild<QCheckBox*>(QStringLiteral("editorPellucor"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("editorPellucorFooter"))->text(),
              "Tap Pellucor to send your microphone and press Ctrl+Space on the computer.");
    // The first pinned row cannot go up and the last cannot go down. Unpinned apps follow in the
    // host's order, Zoom (26) before Mail (5), and have no arrows.
    EXPECT_EQ(editorRows(editor), (QStringList{"Remove File manager v", "Remove Safari ^ v", "Remove Notes ^ v",
                                               "Remove Messages ^", "Pin Zoom", "Pin Mail"}));

    // Pinned apps go last; moving swaps with the visible neighbour only.
    editor.findChild<QToolButton*>(QStringLiteral("editorPin"))->click();
    settle();
    // The first pin button found is Zoom's, so 26 joins the end of the four default pins.
    EXPECT_EQ(defaults.string("remote.pinnedApps"), "1,2,3,4,26");
    EXPECT_EQ(editorRows(editor).mid(3), (QStringList{"Remove Messages ^ v", "Remove Zoom ^", "Pin Mail"}));
    // 7 is an app this host does not offer. It keeps its place in the stored list but has no row,
    // so File manager and Safari become neighbours on screen.
    defaults.setString("remote.pinnedApps", QStringLiteral("1,7,2"));
    settle();
    EXPECT_EQ(editorRows(editor).mid(0, 2), (QStringList{"Remove File manager v", "Remove Safari ^"}));
    // Only Safari's up arrow is enabled. The list of buttons is taken before the click, so buttons
    // made by the rebuild are not clicked as well.
    for (QToolButton* button : editor.findChildren<QToolButton*>(QStringLiteral("editorUp")))
        if (button->isEnabled() && button->isVisibleTo(&editor))
            button->click();
    settle();
    // 1 and 2 have changed places around the hidden 7, which stays in the middle.
    EXPECT_EQ(defaults.string("remote.pinnedApps"), "2,7,1");

    // Without a shortcut the switch is off limits and keeps its value.
    defaults.setString("remote.pellucor.keys", QStringLiteral("Off"));
    settle();
    // The change of settings may have rebuilt the switch, so the pointer found earlier is not used
    // again.
    toggle = editor.findChild<QCheckBox*>(QStringLiteral("editorPellucor"));
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    defaults.setBool("remote.pinPellucor", false);
    editor.findChild<QPushButton*>(QStringLiteral("editorRestore"))->click();
    // Restoring brings back the default pins and the voice-app pin, but leaves the chosen shortcut
    // alone: it stays "Off".
    EXPECT_EQ(defaults.string("remote.pinnedApps"), "1,2,3,4");
    EXPECT_EQ(defaults.boolean("remote.pinPellucor"), true);
    EXPECT_EQ(defaults.string("remote.pellucor.keys"), "Off");

    // Everything pinned: no section of others.
    defaults.setString("remote.pinnedApps", QStringLiteral("1,26,2,3,4,5"));
    settle();
    // The heading goes with its last row instead of standing over an empty section.
    EXPECT_FALSE(editor.findChild<QLabel*>(QStringLiteral("editorAvailable")));
    EXPECT_TRUE(editor.findChild<QLabel*>(QStringLiteral("editorOnBar")));
}

TEST(AppEditor, ClosesWhenTheCatalogEmptiesButNotWhenOpenedEmpty)
{
    MemoryDefaults defaults;
    Catalog empty;
    RemoteAppEditor waiting(empty.apps, defaults);
    waiting.show();
    // This catalogue never had apps, so disconnecting takes none away and the editor stays open.
    // It closes only when apps it has shown disappear, as below.
    empty.apps.disconnect();
    EXPECT_TRUE(waiting.isVisible());

    Catalog host({remote::RemoteApp::finder});
    RemoteAppEditor editor(host.apps, defaults);
    editor.show();
    host.apps.disconnect();
    EXPECT_FALSE(editor.isVisible());
}

TEST(VoiceViews, EveryControlFollowsTheRelayAndStopsIt)
{
    test::VoicePair pair;
    MemoryDefaults defaults;
    test::Rig rig;
    RemoteVoiceButton button(*pair.viewer, defaults, true);
    // The bar takes its apps from the rig but its voice from the pair, so it follows the same
    // relay as the button above.
    RemoteAppBar bar(rig.session->apps(), *pair.viewer, defaults, false, [] {});
    RemoteHostMicIndicator indicator(*pair.host);
    indicator.setName(QStringLiteral("Laptop"));
    button.show();
    bar.show();
    indicator.show();
    auto* stop = button.findChild<QToolButton*>(QStringLiteral("voiceStop"));
    auto* hostStop = indicator.findChild<QToolButton*>(QStringLiteral("hostMicStop"));
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(hostStop->isVisible());
    // The microphone display is there even at rest; only its stop button depends on an active
    // relay.
    EXPECT_TRUE(indicator.findChild<QLabel*>(QStringLiteral("hostMicDisplay"))->isVisible());

    // Started from the microphone menu: the bar's voice-app button turns into a stop too.
    pair.viewer->start(std::nullopt);
    pair.flush();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(pair.viewer->state(), remote::RemoteVoice::State::connecting);
    EXPECT_TRUE(stop->isVisible());
    // The relay is still connecting, so the stop button speaks of cancelling the connection.
    EXPECT_EQ(stop->accessibleName(), "Cancel microphone connection");
    EXPECT_FALSE(button.findChild<QToolButton*>(QStringLiteral("voiceMenu"))->isVisible());
    // Looked up only now, after the start and the flushed deletions, so that it is the bar's
    // present button.
    auto* pellucor = bar.findChild<QToolButton*>(QStringLiteral("appBarPellucor"));
    ASSERT_TRUE(pellucor);
    EXPECT_EQ(pellucor->text(), "Stop mic");
    EXPECT_EQ(pellucor->accessibleName(), "Stop sending microphone");
    ASSERT_TRUE(pair.host->active());
    EXPECT_TRUE(hostStop->isVisible());
    EXPECT_EQ(hostStop->toolTip(), "Stop incoming microphone from Laptop");

    // The host stops it from its side; the viewer's stop ends its own run.
    hostStop->click();
    EXPECT_FALSE(pair.host->active());
    EXPECT_FALSE(hostStop->isVisible());
    // The bar's button now acts as a stop, so this click ends the viewer's run instead of starting
    // another.
    pellucor->click();
    pair.flush();
    EXPECT_FALSE(pair.viewer->active());
    EXPECT_FALSE(stop->isVisible());
}

TEST(VoiceViews, TheProblemAlertClearsTheIssueHoweverItIsDismissed)
{
    test::VoicePair pair;
    // With the link down the start cannot succeed and has to end in an issue.
    pair.linkUp = false;
    MemoryDefaults defaults;
    RemoteVoiceButton button(*pair.viewer, defaults, false);
    button.show();
    pair.viewer->start(std::nullopt);
    // Moves the manual clock past the time allowed for connecting and then runs what has come due,
    // so the test does not wait for real seconds.
    pair.clock.advance(std::chrono::seconds(6));
    pair.clock.runDue();
    QCoreApplication::processEvents();
    ASSERT_TRUE(pair.viewer->issue());
    auto* alert = button.findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Remote microphone");
    // The alert shows the issue's own text, so it has to be compared before the dismissal clears
    // the issue.
    EXPECT_EQ(alert->text(), *pair.viewer->issue());
    alert->reject(); // Escape or closing the window
    // Dismissing the alert clears the issue in the voice object itself, not just the window that
    // showed it.
    EXPECT_FALSE(pair.viewer->issue());
}
