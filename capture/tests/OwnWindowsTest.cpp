// This process's windows left out of the screen's pictures on a real X
// server: windows carrying our process number stand for Molvik's own, the
// test pattern program's window for another application's.
#include "platform/linux/X11ScreenSource.h"
#include "testsupport/media/Services.h"
#include "testsupport/media/TestPattern.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// After the test framework, whose names Xlib's macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// The virtual display, the expected pattern and most of the grabbed areas share this size, so a
// picture's coordinates are usually the display's own.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A plain window, painted by the server in one colour; ours when it carries
// this process's number and host, as the toolkit's windows do.
class PlainWindow {
public:
    PlainWindow(Display* d, const QRect& at, QRgb colour, bool ours) : m_d(d)
    {
        XSetWindowAttributes attributes{};
        // A window manager leaves an override-redirect window alone, so it stands exactly at the
        // given rectangle and the pixel checks can rely on it.
        attributes.override_redirect = True;
        // The mask drops the alpha byte of a QRgb: 0xff202020 becomes the pixel 0x202020.
        attributes.background_pixel = colour & 0xffffff;
        m_window = XCreateWindow(d, DefaultRootWindow(d), at.x(), at.y(), unsigned(at.width()),
                                 unsigned(at.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
        if (ours) {
            // Xlib reads format 32 property data as an array of long, 8 bytes each on 64-bit
            // Linux, so the number must be widened before its address is passed.
            const unsigned long pid = static_cast<unsigned long>(getpid());
            XChangeProperty(d, m_window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
            // A name cut short by gethostname may lack its ending zero; the zeroed buffer, with
            // its last byte held back, still gives strlen one.
            char host[256] = {};
            gethostname(host, sizeof host - 1);
            XChangeProperty(d, m_window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(host), int(strlen(host)));
        }
        // Each new window goes on top, so the order of construction in a test is the stacking
        // order.
        XMapRaised(d, m_window);
        // Waits until the server has carried out the requests, so that a picture read next cannot
        // come before the window.
        XSync(d, False);
    }
    ~PlainWindow()
    {
        // The connection must still be open here, so it has to outlive its windows.
        XDestroyWindow(m_d, m_window);
        XSync(m_d, False);
    }
    unsigned long id() const { return m_window; }
    void move(QPoint to)
    {
        XMoveWindow(m_d, m_window, to.x(), to.y());
        XSync(m_d, False);
    }
    void raise()
    {
        XRaiseWindow(m_d, m_window);
        XSync(m_d, False);
    }
    void paint(QRgb colour)
    {
        XSetWindowBackground(m_d, m_window, colour & 0xffffff);
        // A new background alone changes nothing on screen; clearing the window makes the server
        // paint it.
        XClearWindow(m_d, m_window);
        XSync(m_d, False);
    }

private:
    Display* m_d;
    ::Window m_window = 0;
};

// Owns one client connection. The pointer is null when the display cannot be opened, so tests
// assert on it before making windows.
struct Connection {
    explicit Connection(const QString& name) : d(XOpenDisplay(name.toLocal8Bit().constData())) {}
    ~Connection()
    {
        if (d)
            XCloseDisplay(d);
    }
    Display* d;
};

// The stride counts bytes and x counts 32-bit pixels: with a stride of 2560, pixel (3, 2) starts
// at byte 5120 + 12. The top byte is forced to opaque, as in solid(), so that only colours are
// compared. Coordinates must lie inside the picture.
QRgb at(const ScreenGrabber::Picture& picture, int x, int y)
{
    return reinterpret_cast<const quint32*>(picture.pixels + y * picture.stride)[x] | 0xff000000u;
}

// How many pixels of a rectangle are not what expected says.
template <typename Expected>
int wrong(const ScreenGrabber::Picture& picture, const QRect& rect, Expected expected)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=: QRect(100, 40,
    // 250, 80) covers columns 100 to 349 and rows 40 to 119.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            count += at(picture, x, y) != expected(x, y);
    return count;
}

auto pattern = [](int x, int y) { return knownPixel(x, y, kWidth, kHeight); };
auto solid(QRgb colour)
{
    return [colour](int, int) { return colour | 0xff000000u; };
}

// Members go in reverse order: the screen source, our connection and the pattern window are gone
// before the server stops.
struct OwnWindows : ::testing::Test {
    XvfbServer x{QSize(kWidth, kHeight)};
    std::unique_ptr<TestPatternWindow> known;
    std::unique_ptr<Connection> connection;
    X11ScreenSource screen;
    void SetUp() override
    {
        // The screen source is handed no display name, so the environment has to carry it before a
        // test uses the source.
        qputenv("DISPLAY", x.display().toLocal8Bit());
        known = std::make_unique<TestPatternWindow>(x.display(), QStringLiteral("known"));
        connection = std::make_unique<Connection>(x.display());
        ASSERT_TRUE(connection->d);
    }
    Display* d() const { return connection->d; }
};

} // namespace

TEST_F(OwnWindows, OursAreLeftOutAndWhatLiesOverOrIsKeptStays)
{
    ASSERT_TRUE(screen.hidesOwnWindows());
    const QRect controls(100, 40, 300, 80);
    const QRect bubble(420, 300, 144, 144);
    const QRect other(350, 60, 100, 100); // another application's, over the controls
    const std::unique_ptr<ScreenGrabber> grabber = screen.grabber(QRect(0, 0, kWidth, kHeight), false, 0);
    // The grabber above was made before these windows, so it must notice them when it reads. The
    // last one made lies on top, covering the controls from x 350 to 399 and y 60 to 119.
    PlainWindow ours(d(), controls, 0x202020, true);
    PlainWindow kept(d(), bubble, 0xe04080, true);
    PlainWindow over(d(), other, 0x30c0f0, false);

    // Without a kept window the bubble goes too.
    ScreenGrabber::Picture picture = grabber->read();
    // Only the left 250 columns, 100 to 349, are checked, because the other application's window
    // begins at 350.
    EXPECT_EQ(wrong(picture, QRect(100, 40, 250, 80), pattern), 0);
    EXPECT_EQ(wrong(picture, bubble, pattern), 0);
    // The whole rectangle, including the part over our controls: leaving ours out must not cut a
    // hole in what lies above.
    EXPECT_EQ(wrong(picture, other, solid(0x30c0f0)), 0);
    EXPECT_EQ(wrong(picture, QRect(0, 0, kWidth, 30), pattern), 0);

    // The third argument names the one window of ours that stays in the picture; 0 above named
    // none.
    const std::unique_ptr<ScreenGrabber> keeping =
        screen.grabber(QRect(0, 0, kWidth, kHeight), false, quint64(kept.id()));
    picture = keeping->read();
    EXPECT_EQ(wrong(picture, QRect(100, 40, 250, 80), pattern), 0);
    EXPECT_EQ(wrong(picture, bubble, solid(0xe04080)), 0);
    EXPECT_EQ(wrong(picture, other, solid(0x30c0f0)), 0);

    // A screenshot leaves out the bubble and the controls too.
    const QImage still = screen.still(QRect(0, 0, kWidth, kHeight));
    // Wraps the image's own pixels without copying, so the image has to live as long as this
    // picture is used.
    const ScreenGrabber::Picture shot{still.constBits(), int(still.bytesPerLine()), true};
    EXPECT_EQ(wrong(shot, QRect(100, 40, 250, 80), pattern), 0);
    EXPECT_EQ(wrong(shot, bubble, pattern), 0);
    EXPECT_EQ(wrong(shot, other, solid(0x30c0f0)), 0);

    // An area beside the display's origin: the same pixels, shifted.
    const QRect part(80, 20, 240, 160);
    const std::unique_ptr<ScreenGrabber> partial = screen.grabber(part, false, 0);
    picture = partial->read();
    // Picture pixel (0, 0) is display pixel (80, 20), so the offset is added back before asking
    // the pattern. The area ends at x 319, short of the other application's window.
    EXPECT_EQ(wrong(picture, QRect(QPoint(0, 0), part.size()),
                    [&](int px, int py) { return pattern(px + part.x(), py + part.y()); }),
              0);
}

TEST_F(OwnWindows, OnlyChangesOutsideOursMakeANewPicture)
{
    const QRect controls(100, 40, 300, 80);
    const std::unique_ptr<ScreenGrabber> grabber = screen.grabber(QRect(0, 0, kWidth, kHeight), false, 0);
    PlainWindow ours(d(), controls, 0x202020, true);
    // The first read counts as changed and the next, with nothing done in between, does not. Every
    // read sets the point the following one is compared with, so the reads cannot be reordered.
    EXPECT_TRUE(grabber->read().changed);
    EXPECT_FALSE(grabber->read().changed);

    // Our window repainted: nothing to see.
    ours.paint(0xf0f0f0);
    EXPECT_FALSE(grabber->read().changed);

    // Another application's window appearing under ours shows through it.
    PlainWindow beneath(d(), QRect(150, 60, 60, 40), 0x10a010, false);
    // The new window was mapped on top; raising ours puts it underneath, wholly covered, since 150
    // to 209 by 60 to 99 lies inside the controls.
    ours.raise();
    ScreenGrabber::Picture picture = grabber->read();
    EXPECT_TRUE(picture.changed);
    EXPECT_EQ(wrong(picture, QRect(150, 60, 60, 40), solid(0x10a010)), 0);
    // Uses up the change, so that the next one can only come from the repainting.
    EXPECT_FALSE(grabber->read().changed);
    beneath.paint(0xa01010);
    picture = grabber->read();
    EXPECT_TRUE(picture.changed);
    EXPECT_EQ(wrong(picture, QRect(150, 60, 60, 40), solid(0xa01010)), 0);

    // Ours moved away: what it covered is the pattern again, and so is
    // what it now covers.
    ours.move(QPoint(300, 300));
    picture = grabber->read();
    EXPECT_TRUE(picture.changed);
    // Stops at x 149, because the other application's window still stands from 150 on.
    EXPECT_EQ(wrong(picture, QRect(100, 40, 50, 80), pattern), 0);
    EXPECT_EQ(wrong(picture, QRect(300, 300, 300, 80), pattern), 0);
}

TEST(OwnWindowsWithoutComposite, TheScreenSaysSoAndOursShow)
{
    // Xvfb's -extension option turns the named extension off.
    XvfbServer x(QSize(kWidth, kHeight), {QStringLiteral("-extension"), QStringLiteral("Composite")});
    qputenv("DISPLAY", x.display().toLocal8Bit());
    TestPatternWindow known(x.display(), QStringLiteral("known"));
    Connection connection(x.display());
    ASSERT_TRUE(connection.d);
    X11ScreenSource screen;
    EXPECT_FALSE(screen.hidesOwnWindows());
    const QRect controls(100, 40, 300, 80);
    PlainWindow ours(connection.d, controls, 0x202020, true);
    const std::unique_ptr<ScreenGrabber> grabber = screen.grabber(QRect(0, 0, kWidth, kHeight), false, 0);
    const ScreenGrabber::Picture picture = grabber->read();
    // Without Composite our window is not left out: the full rectangle shows its colour, not the
    // pattern.
    EXPECT_EQ(wrong(picture, controls, solid(0x202020)), 0);
    EXPECT_EQ(wrong(picture, QRect(0, 0, kWidth, 30), pattern), 0);
}
