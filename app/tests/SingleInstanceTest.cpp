#include "app/SingleInstance.h"

#include "app/Links.h"

#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace molvik;
using molvik::test::ManualClock;
using molvik::test::TempFolder;
using HandOff = SingleInstance::HandOff;

namespace {

// Hands over from another thread, as a second process would, while this
// thread serves the first instance's event loop.
HandOff handOffWhileServing(const SingleInstance& later, const QList<QUrl>& urls)
{
    std::atomic<bool> done = false;
    HandOff result = HandOff::noAnswer;
    std::thread sender([&] {
        result = later.handOff(urls, 5000);
        done = true;
    });
    molvik::test::pumpUntil([&] { return done.load(); });
    sender.join();
    QCoreApplication::processEvents();
    return result;
}

// A first instance that listens, and what later starts handed it.
struct Running {
    TempFolder temp;
    QString path = temp.file("molvik-test");
    ManualClock clock;
    SingleInstance first;
    SingleInstance later{path};
    QList<QList<QUrl>> received;

    explicit Running(uid_t user = ::geteuid()) : first(path, nullptr, user)
    {
        EXPECT_EQ(first.claim(), SingleInstance::Role::primary);
        EXPECT_TRUE(first.listen(clock));
        EXPECT_EQ(later.claim(), SingleInstance::Role::secondary);
        QObject::connect(&first, &SingleInstance::received, [this](const QList<QUrl>& urls) { received << urls; });
    }
};

// A start that connects and then says nothing: a raw socket, as another
// program would hold one.
int connectRaw(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Whether the other end has closed the connection.
bool closedByPeer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1)
        return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

TEST(SingleInstance, ALaterStartHandsItsLinkToTheFirstAndTheFirstShowsItselfWithoutOne)
{
    Running r;
    const QUrl link("molvik://remote/5F2A9C1E-7B3D-4E8F-9A6B-1C2D3E4F5A6B");
    EXPECT_EQ(handOffWhileServing(r.later, {link}), HandOff::delivered);
    EXPECT_EQ(handOffWhileServing(r.later, {}), HandOff::delivered);
    const QUrl callback("trelvack://signin?code=a%20b&state=%0A");
    EXPECT_EQ(handOffWhileServing(r.later, {callback, link}), HandOff::delivered);

    ASSERT_EQ(r.received.size(), 3);
    EXPECT_EQ(r.received[0], QList<QUrl>{link});
    EXPECT_TRUE(r.received[1].isEmpty());
    EXPECT_EQ(r.received[2], (QList<QUrl>{callback, link}));
}

TEST(SingleInstance, AHandOffOverTheMessageLimitIsTooLongNotUnanswered)
{
    Running r;
    // A link that fills the message exactly, and one a byte longer.
    const qsizetype room = SingleInstance::kMaxMessage - SingleInstance::encode({QUrl("molvik://r/")}).size();
    const QUrl fits("molvik://r/" + QString(room, 'a'));
    const QUrl over("molvik://r/" + QString(room + 1, 'a'));
    ASSERT_EQ(SingleInstance::encode({fits}).size(), SingleInstance::kMaxMessage);

    EXPECT_EQ(handOffWhileServing(r.later, {fits}), HandOff::delivered);
    EXPECT_EQ(handOffWhileServing(r.later, {over}), HandOff::tooLong);
    EXPECT_EQ(r.received, QList<QList<QUrl>>{{fits}});
}

TEST(SingleInstance, HeldConnectionsAreBoundedInNumberAndTime)
{
    Running r;
    const int extra = 3;
    std::vector<int> held;
    for (int i = 0; i < SingleInstance::kMaxConnections + extra; ++i) {
        held.push_back(connectRaw(r.path));
        // Half a message, never finished.
        ASSERT_EQ(::send(held.back(), "molvik-open\n", 12, 0), 12);
    }
    const auto closed = [&](int from, int to) { return std::all_of(held.begin() + from, held.begin() + to, closedByPeer); };
    const auto open = [&](int from, int to) { return std::none_of(held.begin() + from, held.begin() + to, closedByPeer); };
    const int bound = SingleInstance::kMaxConnections;
    QCoreApplication::processEvents();
    EXPECT_TRUE(open(0, bound + extra));

    // Each has five seconds to finish its message; beyond the bound, the
    // others wait their turn and then have theirs.
    r.clock.advance(std::chrono::seconds(5) - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(open(0, bound + extra));
    r.clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(molvik::test::pumpUntil([&] { return closed(0, bound); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(open(bound, bound + extra));
    r.clock.advance(std::chrono::seconds(5) - std::chrono::milliseconds(1));
    QCoreApplication::processEvents();
    EXPECT_TRUE(open(bound, bound + extra));
    r.clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(molvik::test::pumpUntil([&] { return closed(0, bound + extra); }));

    EXPECT_EQ(handOffWhileServing(r.later, {}), HandOff::delivered);
    for (int fd : held)
        ::close(fd);
}

// Starts that arrive together, more than are served at once, each sending
// its links before the first instance has turned to any of them: every one
// is answered.
TEST(SingleInstance, ABurstOfStartsBeyondTheBoundIsServedInFull)
{
    Running r;
    const int count = SingleInstance::kMaxConnections + 4;
    std::vector<int> starts;
    QList<QList<QUrl>> sent;
    for (int i = 0; i < count; ++i) {
        sent << QList<QUrl>{QUrl(QStringLiteral("molvik://remote?mac=%1").arg(i))};
        starts.push_back(connectRaw(r.path));
        const QByteArray message = SingleInstance::encode(sent.back());
        ASSERT_EQ(::send(starts.back(), message.constData(), size_t(message.size()), 0), message.size());
    }
    ASSERT_TRUE(molvik::test::pumpUntil([&] { return r.received.size() == count; }));
    EXPECT_EQ(r.received, sent);
    for (int fd : starts) {
        char answer[16] = {};
        EXPECT_GT(::recv(fd, answer, sizeof answer, 0), 0);
        ::close(fd);
    }
}

TEST(SingleInstance, LaterStartsAreServedAgainAfterTheProcessRanOutOfDescriptors)
{
    Running r;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    // Twice: the first time must leave the listener ready for the next.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A start waits to be accepted while every descriptor is taken.
        const int waiting = connectRaw(r.path);
        int highest = 0;
        for (const QString& entry : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System))
            highest = std::max(highest, entry.toInt());
        limit.rlim_cur = rlim_t(highest + 16);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        std::vector<int> filler;
        for (int fd; (fd = ::dup(0)) >= 0;)
            filler.push_back(fd);
        ASSERT_EQ(errno, EMFILE);

        EXPECT_TRUE(molvik::test::pumpUntil([&] { return closedByPeer(waiting); }));

        for (int fd : filler)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        ::close(waiting);
        EXPECT_EQ(handOffWhileServing(r.later, {QUrl("trelvack://signin?code=1")}), HandOff::delivered);
    }
    EXPECT_EQ(r.received, (QList<QList<QUrl>>(2, {QUrl("trelvack://signin?code=1")})));
}

TEST(SingleInstance, TheNextStartAfterTheFirstEndedTakesOverItsSocket)
{
    TempFolder temp;
    const QString path = temp.file("molvik-test");
    // A socket file left behind by an instance that crashed.
    temp.write("molvik-test", "stale");
    ManualClock clock;
    {
        SingleInstance first(path);
        EXPECT_EQ(first.claim(), SingleInstance::Role::primary);
        EXPECT_TRUE(first.listen(clock));
    }
    SingleInstance next(path);
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);
    EXPECT_TRUE(next.listen(clock));
    EXPECT_EQ(TempFolder::mode(path), 0600u);

    // Nobody listens at a path without an instance: the hand-off fails in time.
    SingleInstance orphan(temp.file("nobody"));
    EXPECT_EQ(orphan.handOff({}, 200), HandOff::noAnswer);
}

TEST(SingleInstance, OnlyTheSameUserIsServed)
{
    const uid_t self = ::geteuid();
    EXPECT_TRUE(SingleInstance::acceptsPeer(self, self));
    EXPECT_FALSE(SingleInstance::acceptsPeer(self + 1, self));
    EXPECT_FALSE(SingleInstance::acceptsPeer(0, self == 0 ? 1000 : self));
    EXPECT_FALSE(SingleInstance::acceptsPeer(std::nullopt, self));

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(SingleInstance::peerUser(fds[0]), std::optional<uid_t>(self));
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(SingleInstance::peerUser(-1), std::nullopt);
    // Not a socket: no credentials.
    QFile file(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(SingleInstance::peerUser(file.handle()), std::nullopt);
}

TEST(SingleInstance, TheFirstInstanceServesNoOtherUser)
{
    // An instance that serves another account sees this one as a stranger.
    Running r(::geteuid() + 1);
    EXPECT_EQ(handOffWhileServing(r.later, {QUrl("molvik://remote")}), HandOff::noAnswer);
    EXPECT_TRUE(r.received.isEmpty());
}

TEST(SingleInstance, OnlyCompleteWellFormedMessagesAreRead)
{
    const QList<QUrl> urls{QUrl("molvik://remote"), QUrl("trelvack://signin?code=1")};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(urls)), urls);
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({})), QList<QUrl>{});

    const QByteArray bad[] = {
        "",
        "molvik-open\n",                        // not finished
        "molvik-open\nmolvik://remote\n",       // not finished
        "hello\nmolvik://remote\n\n",           // another header
        "molvik-open\nmolvik://remote\n\n\n",   // an empty line
        "molvik-open\nmolvik://re mote\n\n",    // not an encoded URL
        "molvik-open\nmolvik://r#a#b\n\n",      // not as a start writes it
        "molvik-open\n" + QByteArray(SingleInstance::kMaxMessage, 'a') + "\n\n",
    };
    for (const QByteArray& message : bad)
        EXPECT_EQ(SingleInstance::decode(message), std::nullopt) << message.left(40).toStdString();
}

TEST(SingleInstance, ALinkCrossesToTheRunningInstanceAsTheStartTookIt)
{
    const QList<QUrl> links = linkArguments({"molvik://r#a#b", "molvik://r/%7e?q=\u00e9", "trelvack://signin?x=[1]"});
    ASSERT_EQ(links.size(), 3);
    EXPECT_EQ(links[0].fragment(QUrl::FullyEncoded), "a%23b");
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(links)), links);
}

TEST(SingleInstance, TheRunningInstanceListensAgainWhenACleanerRemovesItsFiles)
{
    Running running;
    const QByteArray socket = QFile::encodeName(running.path);
    const QByteArray lock = QFile::encodeName(running.path + ".lock");
    struct Case {
        const char* name;
        bool lockToo;
    };
    for (const Case& c : {Case{"the socket", false}, Case{"the socket and the lock", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::unlink(socket.constData()), 0);
        if (c.lockToo) {
            ASSERT_EQ(::unlink(lock.constData()), 0);
        }
        running.clock.advance(SingleInstance::kWatchInterval - std::chrono::milliseconds(1));
        EXPECT_FALSE(QFile::exists(running.path));
        running.clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(TempFolder::mode(running.path), 0600u);
        // A start after the clean-up is still a later start, and is served.
        SingleInstance next(running.path);
        EXPECT_EQ(next.claim(), SingleInstance::Role::secondary);
        EXPECT_EQ(handOffWhileServing(next, {QUrl("molvik://library")}), HandOff::delivered);
    }
    EXPECT_EQ(running.received.size(), 2);
}

TEST(SingleInstance, TheSocketLivesInTheRuntimeFolderElseInAPrivateStateFolder)
{
    TempFolder temp;
    const QString name = QStringLiteral("molvik-%1").arg(::geteuid());
    QProcessEnvironment env;
    env.insert("HOME", temp.path());
    env.insert("XDG_RUNTIME_DIR", temp.path());
    EXPECT_EQ(SingleInstance::defaultPath(env), temp.path() + "/" + name);

    env.remove("XDG_RUNTIME_DIR");
    env.insert("XDG_CACHE_HOME", temp.file("cache"));
    EXPECT_EQ(SingleInstance::defaultPath(env), temp.file(".local/state/molvik/") + name);
    // The state home it had to make is as private as its own folder.
    for (const char* made : {".local", ".local/state", ".local/state/molvik"})
        EXPECT_EQ(TempFolder::mode(temp.file(made)) & 0777, 0700u) << made;
    // One the user made keeps its mode.
    QDir().mkpath(temp.file("state"));
    ::chmod(QFile::encodeName(temp.file("state")).constData(), 0755);
    env.insert("XDG_STATE_HOME", temp.file("state"));
    EXPECT_EQ(SingleInstance::defaultPath(env), temp.file("state/molvik/") + name);
    EXPECT_EQ(TempFolder::mode(temp.file("state")) & 0777, 0755u);
    EXPECT_EQ(TempFolder::mode(temp.file("state/molvik")) & 0777, 0700u);
}
