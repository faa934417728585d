// Runs in a network namespace of its own, so its routes are the test's to
// change; a binary of its own, since the namespace stays for the process.
#include "platform/linux/GioNetworkPaths.h"
#include "testsupport/EventLoop.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sched.h>

using namespace molvik;

namespace {

bool ip(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

} // namespace

TEST(GioNetworkPaths, ADefaultRouteGoingAndComingIsReported)
{
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of our own here";
    // The kernel's routes are what a namespace has; no NetworkManager.
    qputenv("GIO_USE_NETWORK_MONITOR", "netlink");
    const QString tap = QStringLiteral("molvik0");
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    if (!ip({"tuntap", "add", "dev", tap, "mode", "tap"}))
        GTEST_SKIP() << "no tap device here";
    ASSERT_TRUE(ip({"link", "set", tap, "up"}));
    ASSERT_TRUE(ip({"addr", "add", "10.77.0.2/24", "dev", tap}));
    const QStringList defaultRoute{"route", "add", "default", "via", "10.77.0.1", "dev", tap};
    ASSERT_TRUE(ip(defaultRoute));

    GioNetworkPaths paths;
    auto monitor = paths.monitor();
    QList<bool> seen;
    QObject::connect(monitor.get(), &NetworkPathMonitor::pathChanged, [&](bool usable) { seen << usable; });
    // The present state first, on a later turn.
    EXPECT_TRUE(seen.isEmpty());
    ASSERT_TRUE(test::pumpUntil([&] { return !seen.isEmpty(); }));
    EXPECT_TRUE(seen.front());

    ASSERT_TRUE(ip({"route", "del", "default"}));
    ASSERT_TRUE(test::pumpUntil([&] { return !seen.back(); }));
    ASSERT_TRUE(ip(defaultRoute));
    ASSERT_TRUE(test::pumpUntil([&] { return seen.back(); }));

    // A monitor that is gone hears nothing more.
    monitor.reset();
    const qsizetype before = seen.size();
    ASSERT_TRUE(ip({"route", "del", "default"}));
    test::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(seen.size(), before);
}
