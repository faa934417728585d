// The display record, the shared-display choice and its labels over lists
// of displays as the screen source reports them; a monitor's EDID.
#include "platform/ScreenSource.h"
#include "remote/mac/host/RemoteDisplayTarget.h"

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// Vendor, model, serial, monitor name and the asleep and mirrored flags keep the struct's
// defaults; a test that needs them sets them afterwards.
ScreenDisplay display(quint32 id, QRect pixels, bool primary, QString name = QStringLiteral("HDMI-1"))
{
    ScreenDisplay d;
    d.displayID = id;
    d.name = name;
    d.pixels = pixels;
    d.primary = primary;
    return d;
}

} // namespace

TEST(RemoteDisplayTarget, IdentityAndCurrency)
{
    ScreenDisplay main = display(7, QRect(0, 0, 1920, 1080), true);
    // The identity joins number, vendor, model and serial in decimal, so 0x4c2d shows up in it as
    // 19501.
    main.vendor = 0x4c2d;
    main.model = 3;
    main.serial = 99;
    const RemoteDisplayTarget target = RemoteDisplayTarget::of(main);
    EXPECT_EQ(target.identity, QStringLiteral("7-19501-3-99"));
    EXPECT_EQ(target.bounds, QRectF(0, 0, 1920, 1080));
    EXPECT_TRUE(target.isCurrent({main}));

    // Each call changes a fresh copy of main, so the changes don't add up and each line below
    // tests one difference alone.
    const auto changed = [&](auto change) {
        ScreenDisplay d = main;
        change(d);
        return target.isCurrent({d});
    };
    EXPECT_FALSE(changed([](ScreenDisplay& d) { d.pixels.moveLeft(10); }));
    EXPECT_FALSE(changed([](ScreenDisplay& d) { d.pixels.setWidth(1280); }));
    EXPECT_FALSE(changed([](ScreenDisplay& d) { d.asleep = true; }));
    EXPECT_FALSE(changed([](ScreenDisplay& d) { d.primary = false; }));
    EXPECT_FALSE(changed([](ScreenDisplay& d) { d.serial = 100; }));
    EXPECT_FALSE(changed([](ScreenDisplay& d) { d.displayID = 8; }));
    // The main display stays current while mirrored; another one does not.
    EXPECT_TRUE(changed([](ScreenDisplay& d) { d.mirrored = true; }));
    ScreenDisplay side = display(9, QRect(1920, 0, 1280, 1024), false);
    const RemoteDisplayTarget sideTarget = RemoteDisplayTarget::of(side);
    side.mirrored = true;
    // Only the mirrored flag has changed since the target was taken, and the main display in the
    // same list doesn't stand in for it.
    EXPECT_FALSE(sideTarget.isCurrent({main, side}));
    EXPECT_FALSE(RemoteDisplayTarget{}.isCurrent({main}));
}

TEST(RemoteDisplayTarget, CaptureSizes)
{
    // Points times scale give pixels: 1440 × 900 at 2 is 2880 × 1800, reduced by 0.8 to 2304 ×
    // 1440, and 2560 × 1440 shrinks by 0.9. Odd sides drop to even ones and 1 is raised to 2,
    // which suits I420 with its colour planes at half the width and height.
    const struct {
        QSizeF points;
        double scale;
        QSize size;
    } cases[] = {
        {{1440, 900}, 2, {2304, 1440}},
        {{1920, 1080}, 1, {1920, 1080}},
        {{2560, 1440}, 1, {2304, 1296}},
        {{1, 1}, 1, {2, 2}},
        {{1367, 769}, 1, {1366, 768}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoteDisplayTarget::captureSize(c.points, c.scale), c.size) << c.points.width();
}

TEST(RemoteDisplaySelection, ScreensChoiceAndLabels)
{
    ScreenDisplay main = display(1, QRect(0, 0, 1512, 982), true, QStringLiteral("eDP-1"));
    ScreenDisplay mirror = display(2, QRect(0, 0, 1512, 982), false, QStringLiteral("HDMI-1"));
    // Both displays of the pair carry the flag, so it can't tell alone which one to drop; the
    // primary one stays.
    main.mirrored = mirror.mirrored = true;
    ScreenDisplay left = display(3, QRect(1512, 0, 1920, 1080), false, QStringLiteral("DP-1"));
    ScreenDisplay right = display(4, QRect(3432, 0, 1920, 1080), false, QStringLiteral("DP-2"));
    // Equal names force the labels to tell the two apart. U+202E is an invisible character that
    // reverses text direction: the list keeps it, the label must not.
    left.monitorName = right.monitorName = QStringLiteral("Studio\u202e 27");
    left.serial = 1;
    right.serial = 2;

    // The mirror of the main display is left out; the EDID name wins.
    const auto screens = RemoteDisplaySelection::screens({mirror, main, left, right});
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[0].target.id, 1u);
    EXPECT_EQ(screens[0].name, QStringLiteral("eDP-1"));
    EXPECT_EQ(screens[1].name, QStringLiteral("Studio\u202e 27"));

    // With no stored choice the main display is taken; a stored identity picks its own screen, and
    // an empty list gives nothing to fall back on.
    EXPECT_EQ(RemoteDisplaySelection::resolve(QString(), screens)->id, 1u);
    EXPECT_EQ(RemoteDisplaySelection::resolve(screens[2].target.identity, screens)->id, 4u);
    EXPECT_FALSE(RemoteDisplaySelection::resolve(QStringLiteral("4-0-0-2"), {}));

    EXPECT_EQ(RemoteDisplaySelection::label(QString(), screens), QStringLiteral("Main display"));
    // No other screen is called eDP-1, so its label gets no number.
    EXPECT_EQ(RemoteDisplaySelection::label(screens[0].target.identity, screens), QStringLiteral("eDP-1 · 1512 × 982 px"));
    // Same names are numbered by their place in the whole list; the
    // monitor's name loses its formatting characters.
    EXPECT_EQ(RemoteDisplaySelection::label(screens[2].target.identity, screens),
              QStringLiteral("Studio 27 (3) · 1920 × 1080 px"));
    EXPECT_EQ(RemoteDisplaySelection::label(QStringLiteral("5-0-0-0"), screens), QStringLiteral("Unavailable display"));

    // Reconnected under another number, the old choice matches nothing.
    ScreenDisplay back = right;
    // Name and serial stay the same, but the display number is part of the identity, so 5 in place
    // of 4 is enough to break the match.
    back.displayID = 5;
    EXPECT_FALSE(RemoteDisplaySelection::available(screens[2].target.identity, {main, left, back}));
    EXPECT_TRUE(RemoteDisplaySelection::available(screens[2].target.identity, {main, left, right}));
    // main is still flagged as mirrored here, which doesn't count against the main display; being
    // asleep, below, does.
    EXPECT_TRUE(RemoteDisplaySelection::available(QString(), {main}));
    main.asleep = true;
    EXPECT_FALSE(RemoteDisplaySelection::available(QString(), {main}));
}

TEST(RemoteDisplaySelection, FractionalBoundsAreCutForTheLabel)
{
    // Built by hand, because a ScreenDisplay holds its pixels in a whole-number QRect and couldn't
    // lead to a width of 1512.5.
    RemoteDisplaySelection::Screen screen{RemoteDisplayTarget{1, QRectF(0, 0, 1512.5, 982), "1-0-0-0", true},
                                          QStringLiteral("Built-in")};
    EXPECT_EQ(RemoteDisplaySelection::label(QStringLiteral("1-0-0-0"), {screen}),
              QStringLiteral("Built-in · 1512 × 982 px"));
}

TEST(MonitorEdid, VendorModelSerialAndName)
{
    QByteArray edid(128, '\0');
    const char header[] = {0, char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), char(0xff), 0};
    edid.replace(0, 8, QByteArray(header, 8));
    // "DEL" packed in five bits a letter, product 0xA0B1, serial 0x01020304.
    edid[8] = char(0x10);
    // D, E and L are letters 4, 5 and 12: 00100 00101 01100 behind a leading zero bit is 0x10ac,
    // stored high byte first.
    edid[9] = char(0xac);
    // Product and serial are stored low byte first, the other way round from the vendor.
    edid[10] = char(0xb1);
    edid[11] = char(0xa0);
    edid[12] = 4;
    edid[13] = 3;
    edid[14] = 2;
    edid[15] = 1;
    // Second descriptor: the monitor's name.
    const QByteArray name("\0\0\0\xfc\0U2720Q\n     ", 18);
    // The 18-byte descriptors start at byte 54, so the second is at 72. The line feed ends the
    // name, and the spaces after it are padding that must not show up in the result.
    edid.replace(72, 18, name);
    const MonitorIdentity id = readEdid(edid);
    EXPECT_EQ(id, (MonitorIdentity{0x10ac, 0xa0b1, 0x01020304, QStringLiteral("U2720Q")}));

    EXPECT_EQ(readEdid(QByteArray(128, '\0')), MonitorIdentity{});
    // The first 100 bytes still hold the header, the numbers and the whole name, but less than a
    // full block of 128 bytes yields nothing.
    EXPECT_EQ(readEdid(edid.left(100)), MonitorIdentity{});
}
