// The host at the sign-in screen: which enrolment files it trusts, and the
// host itself against the loopback directory in virtual time: its back-off,
// its answers to requests, the hand-over once a user signs in.
#include "remote/mac/signin/SignInScreenHost.h"
#include "platform/SessionEvents.h"

#include "platform/UserDefaults.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/protocol/tests/FakePeer.h"
#include "testsupport/DirectoryRelay.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeHostnamed.h"
#include "testsupport/FakeInputInjector.h"
#include "testsupport/FakeScreenSource.h"
#include "testsupport/LoopbackDirectory.h"
#include "testsupport/ManualClock.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace molvik;
using namespace molvik::test;
using namespace std::chrono_literals;
using Phase = RemoteSession::Phase;

namespace {

// The letters in this id matter: the invalid id case upper-cases it and expects a refusal, which
// an id of digits alone could not show.
const QString kId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kOtherId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The result of make is dereferenced unchecked, so pass only an id that make accepts. Two calls
// with the same id give equal enrolments, which is what the cases compare what they read with.
RemoteEnrollment::Mac enrolled(const QString& id = kId)
{
    const QString hex(64, u'a');
    return *RemoteEnrollment::Mac::make(id, hex + "." + id + "." + hex);
}

// Every message Qt would log while a case runs.
struct LogCatcher {
    // Static because a Qt message handler is a plain function pointer: the lambda can capture
    // nothing, so it needs a place that is reachable without an object. Catchers therefore share
    // the list, and each new one empties it.
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCatcher()
    {
        lines.clear();
        previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; });
    }
    // Puts back the handler found at construction. While the catcher lives, messages go to the
    // list alone and are not printed.
    ~LogCatcher() { qInstallMessageHandler(previous); }
};

// The mode is set by chmod after the file exists, so the process's umask cannot take bits away
// from what a case asks for.
QString writeFile(const TempFolder& dir, const QString& name, const QByteArray& bytes, mode_t mode)
{
    const QString path = dir.write(name, bytes);
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
}

} // namespace

// Each case makes its path in a folder of its own and hands it to enrolment() with the test's user
// as the expected owner. Accepted or refused, the call must log nothing.
TEST(SignInScreenEnrolment, OnlyAPrivateRegularSmallFileOfTheOwnerWithAValidEnrolment)
{
    const bool ci = qEnvironmentVariable("CI") == QLatin1String("true");
    const quint32 me = ::getuid();
    const QByteArray good = enrolled().toJson();
    // Blanks before the closing brace keep the JSON valid at any size.
    const auto padded = [&](int size) {
        // The closing brace comes off, size - good.size() blanks go in, and the brace returns.
        // With a good file of 300 bytes, padded(1023) is 299 + 723 + 1 = 1023. The size must not
        // be below that of the good file.
        QByteArray bytes = good;
        bytes.chop(1);
        return bytes + QByteArray(size - good.size(), ' ') + "}";
    };
    struct Case {
        const char* what;
        // Returns the path to try, or an empty string where the case cannot be set up here; the
        // loop then skips it.
        std::function<QString(const TempFolder&)> make;
        bool trusted;
    };
    // The refused cases differ from an accepted one in one respect where they can: 0640 lets the
    // group read, 0602 lets others write, and 1024 bytes is one more than the largest size
    // accepted here, though its JSON is still valid.
    const Case cases[] = {
        {"0600", [&](const TempFolder& d) { return writeFile(d, "f", good, 0600); }, true},
        {"0400", [&](const TempFolder& d) { return writeFile(d, "f", good, 0400); }, true},
        {"0640", [&](const TempFolder& d) { return writeFile(d, "f", good, 0640); }, false},
        {"0602", [&](const TempFolder& d) { return writeFile(d, "f", good, 0602); }, false},
        {"1023 bytes", [&](const TempFolder& d) { return writeFile(d, "f", padded(1023), 0600); }, true},
        {"1024 bytes", [&](const TempFolder& d) { return writeFile(d, "f", padded(1024), 0600); }, false},
        {"an invalid id",
         [&](const TempFolder& d) {
             // replace() changes each occurrence, so the id stays the same wherever the JSON
             // repeats it and only the case of its letters can be the reason for the refusal.
             QByteArray bytes = good;
             bytes.replace(kId.toUtf8(), kId.toUpper().toUtf8());
             return writeFile(d, "f", bytes, 0600);
         },
         false},
        {"not JSON", [&](const TempFolder& d) { return writeFile(d, "f", "{\"id\":", 0600); }, false},
        {"missing", [&](const TempFolder& d) { return d.file("absent"); }, false},
        {"a folder", [&](const TempFolder& d) { return d.path(); }, false},
        {"a symbolic link to a good file",
         [&](const TempFolder& d) {
             // The target would be accepted under its own path, so the refusal can only come from
             // the link.
             const QString target = writeFile(d, "target", good, 0600);
             EXPECT_TRUE(QFile::link(target, d.file("link")));
             return d.file("link");
         },
         false},
        {"a FIFO without a writer",
         [&](const TempFolder& d) {
             // Opening a FIFO for reading normally blocks until a writer comes. An enrolment()
             // that opened it that way would hang here instead of returning nothing.
             EXPECT_EQ(::mkfifo(QFile::encodeName(d.file("fifo")).constData(), 0600), 0);
             return d.file("fifo");
         },
         false},
        {"another owner",
         [&](const TempFolder& d) {
             const QString path = writeFile(d, "f", good, 0600);
             // A group of -1 leaves the group as it is. Only a privileged process may give a file
             // away, so elsewhere the case is skipped, except on CI, where the failed chown fails
             // the test. Root can read the file despite its 0600, so the owner check has to refuse
             // it.
             if (::chown(QFile::encodeName(path).constData(), me + 1, gid_t(-1)) != 0) {
                 EXPECT_FALSE(ci) << "chown needs root on CI";
                 return QString();
             }
             return path;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const QString path = c.make(dir);
        if (path.isEmpty()) {
            std::cout << "skipped (chown needs root): " << c.what << "\n";
            continue;
        }
        // Installed after the file has been made, so only messages from enrolment() itself are
        // caught.
        LogCatcher log;
        const std::optional<RemoteEnrollment::Mac> mac = SignInScreenHost::enrolment(path, me);
        EXPECT_EQ(mac.has_value(), c.trusted);
        if (mac) {
            EXPECT_EQ(*mac, enrolled());
        }
        EXPECT_TRUE(LogCatcher::lines.isEmpty()) << LogCatcher::lines.join('\n').toStdString();
    }
}

// Swaps the path between the open and the read, as could happen while the host starts. If
// readEnrolment() went back to the path for its checks or its bytes, one of the two cases would
// give another result.
TEST(SignInScreenEnrolment, ChecksAndReadUseTheDescriptorOpenedNotWhatIsSwappedIn)
{
    const quint32 me = ::getuid();
    struct Case {
        const char* what;
        mode_t opened;
        // The id that must come out, or nothing for a refusal. In the first case kOtherId would
        // show that the swapped-in file was read; in the second any id would show that the mode
        // was taken from the 0600 file behind the link, not from the opened 0644 one.
        std::optional<QString> read;
    };
    // Opened: kId's file with the given mode; then a link to a good file of
    // another id replaces it.
    for (const Case& c : {Case{"a good file opened", 0600, kId}, Case{"a readable file opened", 0644, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const QString path = writeFile(dir, "sign-in.json", enrolled().toJson(), c.opened);
        const QString other = writeFile(dir, "other.json", enrolled(kOtherId).toJson(), 0600);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A link cannot be created over an existing name, so it is made beside the file and
        // renamed onto it. rename() moves the link itself, not its target, and the open descriptor
        // keeps referring to the old file.
        ASSERT_TRUE(QFile::link(other, dir.file("swap")));
        ASSERT_EQ(::rename(QFile::encodeName(dir.file("swap")).constData(), QFile::encodeName(path).constData()), 0);

        const std::optional<RemoteEnrollment::Mac> mac = SignInScreenHost::readEnrolment(fd, me);
        EXPECT_EQ(mac ? std::optional<QString>(mac->id()) : std::nullopt, c.read);
        EXPECT_FALSE(SignInScreenHost::enrolment(path, me)) << "the link in its place is refused";
        ::close(fd);
    }
}

namespace {

ScreenDisplay greeterScreen()
{
    ScreenDisplay d;
    d.displayID = 1;
    d.name = QStringLiteral("default");
    d.pixels = QRect(0, 0, 1024, 768);
    d.primary = true;
    return d;
}

// A host over real TLS to the loopback directory with the service's side
// relayed, a viewer of the same account, fake peers and a fake greeter
// screen, all on one virtual clock.
// Sleep and lock as the greeter's login manager sends them; a sleep delay
// is a handle whose life the test watches.
class GreeterEvents final : public SessionEvents {
public:
    // Weak, so the test does not keep the handle alive itself: expired() turns true as soon as the
    // host lets go of it. It follows the newest handle only.
    std::weak_ptr<void> held;
    int delays = 0;
    std::shared_ptr<void> delaySleep() override
    {
        ++delays;
        auto handle = std::make_shared<int>(0);
        held = handle;
        return handle;
    }
    void send(ConsoleEvent event) { Q_EMIT changed(event); }
};

// Members are destroyed in reverse order, so the host, the viewer and the session go before the
// clock, sockets and directory they use. Declare a new member above whatever uses it.
class SignInHostTest : public ::testing::Test {
public:
    GreeterEvents events;
    LoopbackDirectory directory;
    DirectoryRelay relay{directory};
    ManualClock clock;
    BeastWebSocketClient client{clock, LoopbackDirectory::testAuthorityPem()};
    int closes = 0;
    // Not owned: the peer belongs to the session that asked for it. Both pointers are null until
    // the peers factory has run for that side.
    FakePeer* hostPeer = nullptr;
    FakePeer* viewerPeer = nullptr;
    FakeScreenSource screen;
    FakeInputInjector input;
    MemoryDefaults defaults;
    // The services read this, controlAllowed and seat anew at each call, so a test can change them
    // while a host is running.
    bool screenAllowed = true;
    bool controlAllowed = true;
    std::optional<QString> seat = QStringLiteral("greeter");
    std::vector<int> exits;
    std::unique_ptr<RemoteSession> session;
    std::unique_ptr<RemoteSession> viewer;
    std::unique_ptr<SignInScreenHost> host;

    void SetUp() override
    {
        ASSERT_TRUE(directory.listen());
        screen.screens = {greeterScreen()};
        renew();
    }
    void TearDown() override
    {
        // The host was built on a reference to the session, so it has to go while the session
        // still exists.
        host.reset();
        viewer.reset();
        session.reset();
        // A socket gone with a write pending settles it on the next turn.
        for (int turn = 0; turn < 3; ++turn) {
            // processEvents() alone does not deliver deferred deletions outside a running event
            // loop, so they are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    // Fresh sessions for the next case, once the directory has let the
    // last ones go.
    void renew()
    {
        TearDown();
        // Tests take connections().front() or the count to mean the new host's connection, which
        // one left over from the last case would upset.
        ASSERT_TRUE(pumpUntil([&] { return directory.connections().isEmpty(); }));
        hostPeer = viewerPeer = nullptr;
        // Only the peers, seat, exits and sessions start over. The clock runs on, and
        // controlAllowed, screenAllowed and a refusal set on the directory stay as the last case
        // left them.
        seat = QStringLiteral("greeter");
        exits.clear();
        session = std::make_unique<RemoteSession>(directory.url(), sessionServices(), true);
        viewer = std::make_unique<RemoteSession>(directory.url(), sessionServices(), true);
        viewer->reopenDirectory = [](const QString&) { return false; };
    }

    RemoteSession::Services sessionServices()
    {
        RemoteSession::Services services;
        services.clock = &clock;
        services.sockets = &client;
        services.peers = [this](const remote::PeerSetup& setup) -> remote::PeerResult {
            // setup.host tells the two sides apart, so one factory serves both sessions. The plain
            // pointer is noted before the return hands the peer over.
            auto peer = std::make_unique<FakePeer>(setup, clock, closes);
            (setup.host ? hostPeer : viewerPeer) = peer.get();
            return peer;
        };
        return services;
    }

    SignInScreenHost::Services hostServices(bool signInScreen = true)
    {
        SignInScreenHost::Services s;
        s.clock = &clock;
        s.display.clock = &clock;
        s.display.screen = &screen;
        s.display.input = &input;
        s.display.defaults = &defaults;
        s.display.sessionActive = [] { return true; };
        s.display.consoleElsewhere = [] { return false; };
        s.display.screenAllowed = [this] { return screenAllowed; };
        s.display.controlAllowed = [this] { return controlAllowed; };
        s.display.frameNow = [] { return std::int64_t(1'000'000'000); };
        s.seatSessionClass = [this] { return seat; };
        s.signInScreen = signInScreen;
        // Records the status instead of ending the process, so a test can check both that the host
        // would exit and how often.
        s.exit = [this](int status) { exits.push_back(status); };
        s.events = &events;
        return s;
    }

    void makeHost(bool signInScreen = true, std::optional<QString> name = QStringLiteral("Greeter"))
    {
        host = std::make_unique<SignInScreenHost>(enrolled(), hostServices(signInScreen), *session, std::move(name));
    }

    // The host started, signed in and offered.
    void hostOnline(bool signInScreen = true)
    {
        makeHost(signInScreen);
        host->start();
        // A failed ASSERT in a helper leaves only the helper; the test goes on and its later
        // checks fail as well.
        ASSERT_TRUE(pumpUntil([&] { return session->phase() == Phase::online && session->hosting(); }));
    }

    // The viewer asks for this computer; true once the host has answered.
    bool viewerAsks(bool control, const std::function<void()>& listed = {})
    {
        viewer->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Laptop"));
        if (!pumpUntil([&] { return !viewer->devices().empty(); }))
            return false;
        if (listed)
            listed();
        viewer->request(viewer->devices().front(), control);
        // The host answers within the incoming phase, so only the viewer
        // shows that it did.
        return pumpUntil([&] { return viewer->phase() != Phase::requesting; });
    }

    // Brings a host that is already online to a live session: the request is answered, both peers
    // exist and the viewer's has received something, the capture runs, and only then do the fake
    // peers report a connection and a picture. Call hostOnline() first.
    void live(bool control)
    {
        ASSERT_TRUE(viewerAsks(control));
        ASSERT_TRUE(pumpUntil([&] { return hostPeer && viewerPeer && viewerPeer->received >= 1; }));
        ASSERT_TRUE(pumpUntil([&] { return host->display().active(); })) << "the greeter's capture runs";
        hostPeer->connected();
        viewerPeer->video(QSize(1024, 768));
        ASSERT_EQ(session->phase(), Phase::live);
    }
};

} // namespace

TEST_F(SignInHostTest, SignsInAsTheEnrolledComputerAndOffersItself)
{
    hostOnline();
    // The viewer has not connected yet, so the one request is the host's.
    ASSERT_EQ(directory.requests().size(), 1);
    EXPECT_EQ(directory.requests().front().header("authorization"), enrolled().authorization().toUtf8());
    viewer->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Laptop"));
    ASSERT_TRUE(pumpUntil([&] { return !viewer->devices().empty(); }));
    EXPECT_EQ(viewer->devices().front().name, "Greeter");
}

// The waits match a delay doubled from one second, 1, 2, 4, 8, 16, 32, 64, raised to at least 5
// and cut to at most 60.
TEST_F(SignInHostTest, LossesWaitFiveSecondsAtLeastAndOnlineStartsTheBackOffAgain)
{
    directory.setRefusal(LoopbackDirectory::Refusal{});
    makeHost();
    host->start();
    // Waits for the refusal to arrive, then checks both sides of the moment: still offline one
    // millisecond early, signing in once the full wait has passed. It ends with a new attempt
    // under way, which the next call sees refused.
    const auto refusedAfter = [&](Duration wait) {
        EXPECT_TRUE(pumpUntil([&] { return session->phase() == Phase::offline; }));
        clock.advance(wait - 1ms);
        EXPECT_EQ(session->phase(), Phase::offline) << "not before " << wait.count();
        clock.advance(1ms);
        EXPECT_EQ(session->phase(), Phase::signingIn) << "at " << wait.count();
    };
    for (const Duration wait : {5s, 5s, 5s, 8s, 16s, 32s, 60s, 60s})
        refusedAfter(wait);

    // Accepted this time, then the connection is lost.
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == Phase::offline; }));
    // The last round left an attempt running that was still refused, so another 60 seconds have to
    // pass before the accepted one.
    directory.setRefusal(std::nullopt);
    clock.advance(60s);
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == Phase::online && session->hosting(); }));
    // Set before the connection is closed, so the reconnects are refused again. The waits then
    // begin at 5 seconds, not at the 60 reached before.
    directory.setRefusal(LoopbackDirectory::Refusal{});
    directory.connections().front()->close();
    for (const Duration wait : {5s, 5s, 5s, 8s})
        refusedAfter(wait);
}

TEST_F(SignInHostTest, RequestsAreApprovedAsTheGreeterAllowsOrEndedWithTheSentence)
{
    struct Case {
        const char* what;
        bool controlAllowed;
        bool asksControl;
        bool approvedControl;
    };
    // Control is given only if the viewer asks for it and the greeter allows it. Asked for but not
    // allowed, the request is still approved, for viewing only.
    const Case cases[] = {
        {"control where input can be posted", true, true, true},
        {"control where only viewing is possible", false, true, false},
        {"viewing", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renew();
        controlAllowed = c.controlAllowed;
        hostOnline();
        ASSERT_TRUE(viewerAsks(c.asksControl));
        EXPECT_EQ(viewer->phase(), Phase::establishing);
        EXPECT_EQ(viewer->control(), c.approvedControl);
        EXPECT_EQ(session->phase(), Phase::establishing);
        EXPECT_EQ(session->control(), c.approvedControl);
    }

    // A browser guest, which this relay never sends of its own.
    renew();
    hostOnline();
    // The viewer has not connected, so this connection is the host's and the message sent on it
    // reaches the host as if from the service.
    ASSERT_EQ(directory.connections().size(), 1);
    directory.connections().front()->sendTextMessage(QStringLiteral(
        R"({"type":"incoming","session":"guest-1","peer":"Guest","browser":true,"control":false})"));
    ASSERT_TRUE(pumpUntil([&] { return relay.received().contains(QStringLiteral("end")); }));
    EXPECT_EQ(session->phase(), Phase::online);
    EXPECT_EQ(session->issue(), QString::fromUtf8(SignInScreenHost::kUnavailable));
}

TEST_F(SignInHostTest, SleepAndLockAtTheGreeterEndTheSessionAndSleepWaitsForIt)
{
    hostOnline();
    EXPECT_FALSE(events.held.expired()) << "sleep waits while the greeter is offered";
    live(true);
    events.send(ConsoleEvent::suspend(ConsoleInterruption::sleep));
    // Sleep ends the session but not the connection: the host is back online and reports itself
    // asleep.
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == Phase::online; }));
    EXPECT_FALSE(host->display().active());
    EXPECT_EQ(session->hostAvailability(), RemoteAvailability::asleep);
    EXPECT_TRUE(events.held.expired()) << "the session ended: sleep goes on";

    events.send(ConsoleEvent::resume(ConsoleInterruption::sleep));
    EXPECT_EQ(session->hostAvailability(), RemoteAvailability::ready);
    // Waking takes a new delay, so the next sleep waits for the host again.
    EXPECT_FALSE(events.held.expired());

    // Locked: no session goes on until it is unlocked.
    renew();
    hostOnline();
    live(false);
    events.send(ConsoleEvent::suspend(ConsoleInterruption::lock));
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == Phase::online; }));
    EXPECT_EQ(session->hostAvailability(), RemoteAvailability::locked);
    EXPECT_EQ(host->availability(), RemoteAvailability::locked);
    // The display going to sleep must not replace the locked state, or the host would seem
    // available again before the unlock.
    events.send(ConsoleEvent::suspend(ConsoleInterruption::displaySleep));
    EXPECT_EQ(host->availability(), RemoteAvailability::locked) << "the display's own state is the display's";
    events.send(ConsoleEvent::resume(ConsoleInterruption::lock));
    EXPECT_EQ(host->availability(), RemoteAvailability::ready);
}

TEST_F(SignInHostTest, ASignInDuringALiveSessionDisconnectsAndExitsOnceAFewTenthsLater)
{
    hostOnline();
    live(true);
    EXPECT_TRUE(session->canRenewHosting());
    seat = QStringLiteral("user");
    // Nobody calls the host here: its own periodic look at the seat finds the user within this
    // second.
    clock.advance(1s);
    EXPECT_TRUE(host->leaving()) << "the status loop saw the user";
    EXPECT_EQ(session->phase(), Phase::offline);
    EXPECT_FALSE(host->display().active());
    EXPECT_FALSE(session->canRenewHosting());
    // The exit is due 300 ms after the hand-over: nothing at 299, one exit at 300. The second
    // handOver() in between returns true but adds no exit and does not move the first.
    clock.advance(299ms);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(host->handOver(seat)) << "a second trigger";
    clock.advance(1ms);
    EXPECT_EQ(exits, std::vector<int>{0});
    const qsizetype requests = directory.requests().size();
    // Longer than the longest back-off of 60 seconds, so a reconnect still scheduled would have
    // run by now.
    clock.advance(2min);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(session->phase(), Phase::offline) << "no reconnect once leaving";
    // The condition is never met, so this only keeps the event loop turning up to its limit,
    // giving a stray connection the chance to reach the directory and be counted.
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(directory.requests().size(), requests);
}

TEST_F(SignInHostTest, ADisplayStopFailsTheSessionUnlessAUserHasSignedIn)
{
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "a user signed in" : "the greeter showing");
        renew();
        hostOnline();
        live(false);
        if (signedIn)
            seat = QStringLiteral("user");
        // The clock has not moved since the seat changed, so the periodic look has not seen the
        // user; the display's stop itself has to make the host look at the seat.
        host->display().consoleInterrupted();
        if (signedIn) {
            EXPECT_TRUE(host->leaving());
            EXPECT_EQ(session->phase(), Phase::offline);
            EXPECT_FALSE(session->issue()) << "the hand-over ends quietly";
            clock.advance(300ms);
            EXPECT_EQ(exits, std::vector<int>{0});
        } else {
            // With the greeter still showing, only the session ends: the host stays connected and
            // keeps the reason as its issue.
            EXPECT_TRUE(pumpUntil([&] { return session->phase() == Phase::online; }));
            EXPECT_FALSE(host->leaving());
            EXPECT_EQ(session->issue(), RemoteDisplay::message(RemoteDisplay::Issue::inactive));
        }
    }
}

TEST_F(SignInHostTest, NoHandOverOffTheSignInScreenOrWhileNoUserIsThere)
{
    // With signInScreen false, neither three seconds of waiting nor a direct handOver() may make
    // the host leave, even with a user at the seat.
    hostOnline(false);
    seat = QStringLiteral("user");
    clock.advance(3s);
    EXPECT_FALSE(host->handOver(seat));
    EXPECT_FALSE(host->leaving());
    EXPECT_EQ(session->phase(), Phase::online);

    renew();
    hostOnline(true);
    // No session at all, the greeter and a lock screen each count as no user having signed in.
    for (const std::optional<QString>& other :
         {std::optional<QString>(), std::optional<QString>("greeter"), std::optional<QString>("lock-screen")}) {
        seat = other;
        clock.advance(1s);
        EXPECT_FALSE(host->leaving());
    }
    // Longer than the 300 ms between a hand-over and its exit, so one begun at the last value
    // would show.
    clock.advance(1s);
    EXPECT_TRUE(exits.empty());
}

TEST_F(SignInHostTest, AHostGoneWithTasksPendingLeavesNothingBehind)
{
    // A reconnect and the status loop pending.
    directory.setRefusal(LoopbackDirectory::Refusal{});
    makeHost();
    host->start();
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == Phase::offline; }));
    // Destroyed with a reconnect due in five seconds; the two minutes that follow must bring
    // neither a new request nor a call into the host that is gone.
    host.reset();
    seat = QStringLiteral("user");
    clock.advance(2min);
    EXPECT_EQ(session->phase(), Phase::offline);
    EXPECT_EQ(directory.requests().size(), 1);

    // The exit pending after a hand-over, and the session's slots still set.
    directory.setRefusal(std::nullopt);
    seat = QStringLiteral("greeter");
    // A second host on the same session, without renew(): this works only if the first one let go
    // of the session when it was destroyed.
    hostOnline();
    seat = QStringLiteral("user");
    ASSERT_TRUE(host->handOver(seat));
    // Destroyed before the 300 ms have passed, so the pending exit must be dropped. The session
    // must no longer ask the host either, hence the unknown availability and no renewal.
    host.reset();
    clock.advance(1s);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(session->displayAvailability(), RemoteAvailability::unknown);
    EXPECT_FALSE(session->canRenewHosting());
}

TEST_F(SignInHostTest, WithoutANameItConnectsAsTheComputerNamedAsTheApplicationDoes)
{
    {
        SCOPED_TRACE("no host name service");
        SignInScreenHost::Services services = hostServices();
        // No connection has this name, so there is no service to ask: the host takes the
        // computer's name at construction and start() signs in without waiting.
        services.systemBus = QStringLiteral("no-such-bus");
        host = std::make_unique<SignInScreenHost>(enrolled(), std::move(services), *session);
        EXPECT_EQ(host->name(), RemoteAccess::computerName(QString()));
        host->start();
        EXPECT_EQ(session->phase(), Phase::signingIn) << "at once";
    }

    renew();
    PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    QDBusConnection service = bus.connect(QStringLiteral("hostnamed"));
    // The private bus gets two connections: one offers the fake service, the other is the one the
    // host finds by the name in systemBus.
    ASSERT_TRUE(bus.connect(QStringLiteral("signin-host")).isConnected());
    FakeHostnamed hostnamed;
    // The blanks at both ends must be gone from the name the host uses and the viewer sees.
    hostnamed.pretty = QStringLiteral(" Front Desk ");
    // The object is registered before the service name, so whoever finds the name also finds an
    // object that answers.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/hostname1"), &hostnamed,
                                       QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.hostname1")));
    SignInScreenHost::Services services = hostServices();
    services.systemBus = QStringLiteral("signin-host");
    host = std::make_unique<SignInScreenHost>(enrolled(), std::move(services), *session);
    host->start();
    EXPECT_EQ(session->phase(), Phase::offline) << "the name is asked first";
    ASSERT_TRUE(pumpUntil([&] { return session->phase() == Phase::online && session->hosting(); }));
    EXPECT_EQ(host->name(), "Front Desk");
    viewer->connect(QStringLiteral("sub-1"), QStringLiteral("t0ken"), QStringLiteral("Laptop"));
    ASSERT_TRUE(pumpUntil([&] { return !viewer->devices().empty(); }));
    EXPECT_EQ(viewer->devices().front().name, "Front Desk");
}
