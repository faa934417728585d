#include "app/SingleInstance.h"

#include "testsupport/EventLoop.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

// Hands over from another thread, as a second process would, while this
// thread serves the first instance's event loop.
bool handOffWhileServing(const SingleInstance& later, const QList<QUrl>& urls)
{
    std::atomic<bool> done = false;
    bool delivered = false;
    std::thread sender([&] {
        delivered = later.handOff(urls, 5000);
        done = true;
    });
    molvik::test::pumpUntil([&] { return done.load(); });
    sender.join();
    QCoreApplication::processEvents();
    return delivered;
}

} // namespace

TEST(SingleInstance, ALaterStartHandsItsLinkToTheFirstAndTheFirstShowsItselfWithoutOne)
{
    TempFolder temp;
    const QString path = temp.file("molvik-test");
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QList<QList<QUrl>> received;
    QObject::connect(&first, &SingleInstance::received, [&](const QList<QUrl>& urls) { received << urls; });

    SingleInstance later(path);
    ASSERT_EQ(later.claim(), SingleInstance::Role::secondary);
    const QUrl link("molvik://remote/5F2A9C1E-7B3D-4E8F-9A6B-1C2D3E4F5A6B");
    EXPECT_TRUE(handOffWhileServing(later, {link}));
    EXPECT_TRUE(handOffWhileServing(later, {}));
    const QUrl callback("trelvack://signin?code=a%20b&state=%0A");
    EXPECT_TRUE(handOffWhileServing(later, {callback, link}));

    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[0], QList<QUrl>{link});
    EXPECT_TRUE(received[1].isEmpty());
    EXPECT_EQ(received[2], (QList<QUrl>{callback, link}));
}

TEST(SingleInstance, TheNextStartAfterTheFirstEndedTakesOverItsSocket)
{
    TempFolder temp;
    const QString path = temp.file("molvik-test");
    // A socket file left behind by an instance that crashed.
    temp.write("molvik-test", "stale");
    {
        SingleInstance first(path);
        EXPECT_EQ(first.claim(), SingleInstance::Role::primary);
    }
    SingleInstance next(path);
    EXPECT_EQ(next.claim(), SingleInstance::Role::primary);

    // Nobody listens at a path without an instance: the hand-off fails in time.
    SingleInstance orphan(temp.file("nobody"));
    EXPECT_FALSE(orphan.handOff({}, 200));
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
        "molvik-open\n" + QByteArray(SingleInstance::kMaxMessage, 'a') + "\n\n",
    };
    for (const QByteArray& message : bad)
        EXPECT_EQ(SingleInstance::decode(message), std::nullopt) << message.left(40).toStdString();
}

TEST(SingleInstance, TheSocketLivesInTheRuntimeFolderElseInAPrivateCacheFolder)
{
    TempFolder temp;
    const QString name = QStringLiteral("molvik-%1").arg(::geteuid());
    QProcessEnvironment env;
    env.insert("HOME", temp.path());
    env.insert("XDG_RUNTIME_DIR", temp.path());
    EXPECT_EQ(SingleInstance::defaultPath(env), temp.path() + "/" + name);

    env.remove("XDG_RUNTIME_DIR");
    env.insert("XDG_CACHE_HOME", temp.file("cache"));
    EXPECT_EQ(SingleInstance::defaultPath(env), temp.file("cache/molvik/") + name);
    EXPECT_EQ(TempFolder::mode(temp.file("cache/molvik")) & 0777, 0700u);
}
