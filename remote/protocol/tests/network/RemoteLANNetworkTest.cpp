// Runs in a network namespace of its own, where the test makes the
// interfaces; a binary of its own, since the namespace stays for the process.
#include "remote/protocol/RemoteLAN.h"
#include "testsupport/EventLoop.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sched.h>

using namespace molvik;

namespace {

bool ip(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

constexpr std::uint32_t v4(int a, int b, int c, int d)
{
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

} // namespace

TEST(RemoteLANNetwork, SnapshotListsTheWiredPairAndNothingElse)
{
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of our own here";
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    // Only loopback so far: nothing qualifies.
    EXPECT_FALSE(RemoteLAN::current());

    if (!ip({"link", "add", "en0", "type", "veth", "peer", "name", "en1"}))
        GTEST_SKIP() << "no veth devices here";
    ASSERT_TRUE(ip({"addr", "add", "10.9.0.1/24", "dev", "en0"}));
    ASSERT_TRUE(ip({"addr", "add", "10.9.0.2/24", "dev", "en1"}));
    ASSERT_TRUE(ip({"-6", "addr", "add", "fe80::1/64", "dev", "en0"}));
    // Not yet up and running.
    EXPECT_FALSE(RemoteLAN::current());
    ASSERT_TRUE(ip({"link", "set", "en0", "up"}));
    ASSERT_TRUE(ip({"link", "set", "en1", "up"}));
    // A tunnel-like name on the same kind of network is left out.
    if (ip({"link", "add", "vpn0", "type", "dummy"})) {
        ASSERT_TRUE(ip({"addr", "add", "10.9.1.1/24", "dev", "vpn0"}));
        ASSERT_TRUE(ip({"link", "set", "vpn0", "up"}));
    }

    // The kernel turns a veth pair's carrier on in its own time after both
    // ends are up: ask until it has.
    std::optional<RemoteLAN> lan = RemoteLAN::current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kGiveUpMs);
    while (!lan && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(ip({"link", "set", "en1", "up"}));
        lan = RemoteLAN::current();
    }
    ASSERT_TRUE(lan);
    EXPECT_FALSE(lan->internet);
    const std::vector<RemoteLAN::Subnet> expected{{v4(10, 9, 0, 1), v4(255, 255, 255, 0)},
                                                  {v4(10, 9, 0, 2), v4(255, 255, 255, 0)}};
    // In the system's listing order, which is the kernel's affair.
    auto listed = lan->interfaces;
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(lan->candidate(u"candidate:1 1 udp 2130706431 10.9.0.2 40000 typ host", true));
    EXPECT_TRUE(lan->candidate(u"candidate:1 1 udp 2130706431 10.9.0.77 40000 typ host", false));
    EXPECT_FALSE(lan->candidate(u"candidate:1 1 udp 2130706431 10.9.1.1 40000 typ host", false));
}
