// Draws a test pattern over the whole screen of $DISPLAY until it is killed:
//   known   the picture of knownPixel(), drawn once
//   still   text and bars, drawn once
//   moving  bars that move every frame, 30 times a second
//   window X Y W H  an ordinary window there, text and bars drawn once
// Prints "ready" once the first picture is on the screen.
#include "testsupport/media/TestPattern.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <csignal>

namespace {

unsigned long rgb(unsigned r, unsigned g, unsigned b)
{
    return (r << 16) | (g << 8) | b;
}

void drawKnown(Display* d, Window w, GC gc, int width, int height)
{
    std::vector<unsigned int> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * size_t(width) + size_t(x)] = molvik::test::knownPixel(x, y, width, height) & 0xffffff;
    XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), unsigned(width), unsigned(height), 32, 0);
    XPutImage(d, w, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    image->data = nullptr;
    XDestroyImage(image);
}

void drawBars(Display* d, Window w, GC gc, int width, int height, int frame)
{
    XSetForeground(d, gc, rgb(24, 26, 32));
    XFillRectangle(d, w, gc, 0, 0, unsigned(width), unsigned(height));
    const unsigned long colours[4] = {rgb(230, 60, 50), rgb(60, 200, 90), rgb(50, 110, 230), rgb(240, 200, 40)};
    const int bar = width / 12;
    for (int i = 0; i < 4; ++i) {
        XSetForeground(d, gc, colours[i]);
        const int x = (i * width / 4 + frame * (8 + 4 * i)) % (width + bar) - bar;
        XFillRectangle(d, w, gc, x, 0, unsigned(bar), unsigned(height));
    }
    XSetForeground(d, gc, rgb(255, 255, 255));
    for (int line = 0; line < 20; ++line) {
        const char* text = "The quick brown fox jumps over the lazy dog 0123456789";
        XDrawString(d, w, gc, 40, 60 + line * 24, text, int(std::strlen(text)));
    }
}

} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const char* mode = argc > 1 ? argv[1] : "still";
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    int x = 0, y = 0;
    int width = DisplayWidth(d, screen);
    int height = DisplayHeight(d, screen);
    const bool ordinary = std::strcmp(mode, "window") == 0 && argc > 5;
    if (ordinary) {
        x = std::atoi(argv[2]);
        y = std::atoi(argv[3]);
        width = std::atoi(argv[4]);
        height = std::atoi(argv[5]);
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = ordinary ? False : True;
    attributes.background_pixel = 0;
    const Window w = XCreateWindow(d, RootWindow(d, screen), x, y, unsigned(width), unsigned(height), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                   &attributes);
    if (ordinary) {
        // Where it asked to be, under a window manager too.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(d, w, &hints);
    }
    XSelectInput(d, w, ExposureMask | (ordinary ? StructureNotifyMask : 0));
    // The whole-screen pattern stays beneath the windows opened over it.
    if (ordinary) {
        XMapRaised(d, w);
    } else {
        XMapWindow(d, w);
        XLowerWindow(d, w);
    }
    // Drawn only once the window is on screen (a managed one once the window
    // manager has mapped it; what is not exposed yet is painted on Expose).
    // A window manager still starting may let the first request go: asked
    // again every half second.
    for (bool shown = false; !shown;) {
        if (XPending(d) == 0) {
            pollfd connection{ConnectionNumber(d), POLLIN, 0};
            if (poll(&connection, 1, 500) == 0 && ordinary) {
                XMapRaised(d, w);
                XFlush(d);
            }
            continue;
        }
        XEvent event;
        XNextEvent(d, &event);
        shown = event.type == Expose || (ordinary && event.type == MapNotify);
    }
    GC gc = XCreateGC(d, w, 0, nullptr);
    const bool moving = std::strcmp(mode, "moving") == 0;
    if (std::strcmp(mode, "known") == 0)
        drawKnown(d, w, gc, width, height);
    else
        drawBars(d, w, gc, width, height, 0);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int frame = 1;; ++frame) {
        next.tv_nsec += 1000000000L / 30;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        // Parts it has to paint again (once its window has contents of its
        // own, what lay under other windows) are painted on the next turn.
        bool exposed = false;
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            exposed = exposed || event.type == Expose;
        }
        if (exposed && !moving) {
            if (std::strcmp(mode, "known") == 0)
                drawKnown(d, w, gc, width, height);
            else
                drawBars(d, w, gc, width, height, 0);
            XSync(d, False);
        }
        if (moving) {
            drawBars(d, w, gc, width, height, frame);
            XSync(d, False);
        }
    }
}
