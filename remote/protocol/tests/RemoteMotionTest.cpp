/*
 * Checks the pointer-move channel between a viewer and a host: how a point is written as a JSON
 * move event, how it is packed into a binary packet, and which packets the host takes. Both sides
 * use the same class. The viewer calls packet() for each move, the host passes the bytes to
 * accept(), and both call orderedInput() when an ordered event passes, which raises the boundary
 * and restarts the numbering. A packet counts only within its own boundary.
 */
#include "remote/protocol/RemoteMotion.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

using namespace molvik::remote;
using Point = RemoteMotion::Point;

namespace {

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// A packet as the wire carries it, for bytes a viewer of ours never builds.
QByteArray packet(std::uint64_t boundary, std::uint64_t sequence, double x, double y)
{
    // packet() raises the sequence before writing it, so the sender starts one below the number
    // wanted: asking for 1 starts it at 0.
    RemoteMotion sender;
    sender.boundary = boundary;
    sender.sequence = sequence - 1;
    return sender.packet({x, y});
}

} // namespace

TEST(RemoteMotion, MoveEventsWriteTheShortestExactNumbers)
{
    // Plain decimals keep at least one digit after the point, and exponents begin below 0.0001.
    // The 17-digit value is the double next to 0.3, which a shorter text would lose.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},   {0.25, "0.25"},      {1.0, "1.0"},       {0.0001, "0.0001"},
        {1e-05, "1e-05"}, {2.5e-07, "2.5e-07"}, {0.1, "0.1"}, {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(motionNumber(c.value), QByteArray(c.text)) << c.text;
    EXPECT_EQ(Point({0.5, 1e-05}).data(), QByteArray(R"({"type":"move","x":0.5,"y":1e-05})"));
}

TEST(RemoteMotion, OnlyAPlainMoveInRangeIsAPoint)
{
    EXPECT_EQ(Point::from(json(R"({"type":"move","x":1,"y":0})")), (Point{1.0, 0.0}));
    const char* refused[] = {
        R"({"type":"move","x":0.5,"y":0.5,"button":0})", // a fourth member
        R"({"type":"move","x":true,"y":0.5})",
        R"({"type":"move","x":0.5,"y":1.5})",
        R"({"type":"move","x":-0.1,"y":0.5})",
        R"({"type":"move","x":"0.5","y":0.5})",
        R"({"type":"down","x":0.5,"y":0.5})",
        R"({"type":"move","x":0.5})",
    };
    for (const char* text : refused)
        EXPECT_FALSE(Point::from(json(text))) << text;
}

TEST(RemoteMotion, PacketsAreBigEndianAndNumberedFromOne)
{
    RemoteMotion viewer;
    viewer.boundary = 0x0102030405060708ULL;
    // The layout is boundary, sequence, x and y, eight bytes each. As big-endian doubles, 0.25 is
    // 3fd0 and 1.0 is 3ff0, each followed by zeros.
    const QByteArray bytes = viewer.packet({0.25, 1.0});
    ASSERT_EQ(bytes.size(), 32);
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("0102030405060708"));
    EXPECT_EQ(bytes.mid(8, 8), QByteArray::fromHex("0000000000000001"));
    EXPECT_EQ(bytes.mid(16, 8), QByteArray::fromHex("3fd0000000000000"));
    EXPECT_EQ(bytes.mid(24, 8), QByteArray::fromHex("3ff0000000000000"));
    EXPECT_FALSE(viewer.latest);
    EXPECT_EQ(RemoteMotion::request, QByteArray::fromHex("4d564d0100"));
    EXPECT_EQ(RemoteMotion::capability, QByteArray::fromHex("4d564d0101"));
}

TEST(RemoteMotion, HostDropsLateRepeatedAndOutOfRangePackets)
{
    RemoteMotion viewer, host;
    const QByteArray one = viewer.packet({0.1, 0.1});
    const QByteArray two = viewer.packet({0.2, 0.2});
    const QByteArray three = viewer.packet({0.3, 0.3});
    EXPECT_EQ(host.accept(one), (Point{0.1, 0.1}));
    EXPECT_EQ(host.accept(three), (Point{0.3, 0.3}));
    EXPECT_FALSE(host.accept(two));
    EXPECT_FALSE(host.accept(three));
    EXPECT_EQ(host.sequence, 3u);

    // After packet 1 the next number is free, so the packets numbered 2 below can fail only by
    // value or by size (31 and 33 bytes).
    RemoteMotion fresh;
    EXPECT_TRUE(fresh.accept(packet(0, 1, 1.0, 0.0)));
    const QByteArray refused[] = {
        packet(0, 2, 1.0000001, 0.5), packet(0, 2, 0.5, -0.0001), packet(0, 2, std::nan(""), 0.5),
        packet(0, 2, 0.5, 0.5).left(31), packet(0, 2, 0.5, 0.5) + '\0',
    };
    for (const QByteArray& bytes : refused)
        EXPECT_FALSE(fresh.accept(bytes)) << bytes.toHex().constData();
    EXPECT_EQ(fresh.latest, (Point{1.0, 0.0}));
}

TEST(RemoteMotion, OrderedPacketsStartABoundaryOnBothSides)
{
    RemoteMotion viewer, host;
    const QByteArray before = viewer.packet({0.5, 0.5});
    viewer.orderedInput(std::nullopt); // a click goes out
    const QByteArray after = viewer.packet({0.6, 0.6});
    EXPECT_EQ(after.mid(0, 16), QByteArray::fromHex("00000000000000010000000000000001"));

    EXPECT_FALSE(host.accept(after)); // overtook the click still on its way
    EXPECT_TRUE(host.orderedInput(QByteArray(R"({"type":"down","button":0})")));
    EXPECT_FALSE(host.accept(before)); // sent before the click
    EXPECT_TRUE(host.accept(after));
}

TEST(RemoteMotion, TheLandingMoveOfADeliveredPointIsDroppedOnce)
{
    RemoteMotion host;
    ASSERT_TRUE(host.accept(packet(0, 1, 0.5, 0.25)));
    const QByteArray landing = Point({0.5, 0.25}).data();
    EXPECT_FALSE(host.orderedInput(landing));
    // Even a dropped landing move opens the new boundary and clears the latest point, so the same
    // bytes pass the second time.
    EXPECT_EQ(host.boundary, 1u);
    EXPECT_FALSE(host.latest);
    EXPECT_TRUE(host.orderedInput(landing));

    RemoteMotion wrapping;
    wrapping.boundary = ~std::uint64_t(0);
    wrapping.orderedInput(std::nullopt);
    EXPECT_EQ(wrapping.boundary, 0u);
}
