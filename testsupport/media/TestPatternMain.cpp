// Draws a test pattern over the whole screen of $DISPLAY until it is killed:
//   known   the picture of knownPixel(), drawn once
//   still   text and bars, drawn once
//   moving  bars that move every frame, 30 times a second
//   flash [tone]  a dark screen that turns white for a tenth of a second
//           at the moment a beep starts playing into the default output of
//           $PULSE_SERVER: 1 s after start, then every 1.5 s; with tone, a
//           quiet tone plays all the while, without, the output is idle
//           between the beeps
//   window X Y W H  an ordinary window there, text and bars drawn once,
//           printing "key NAME" for each key pressed in it, "focus in" and
//           "focus out" as the keyboard comes and goes
// Prints "ready" once the first picture is on the screen.
#include "testsupport/media/TestPattern.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <thread>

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

timespec monotonic()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

long long nanoseconds(const timespec& ts)
{
    return (long long)(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

timespec fromNanoseconds(long long ns)
{
    return timespec{time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
}

constexpr int kRate = 48000;
constexpr int kChunk = kRate / 100;

pa_simple* openOutput()
{
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(30000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(pa_usec_to_bytes(10000, &spec));
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* out =
        pa_simple_new(nullptr, "Molvik tests", PA_STREAM_PLAYBACK, nullptr, "Beeps", &spec, nullptr, &attr, &error);
    if (!out) {
        std::fprintf(stderr, "no sound: %s\n", pa_strerror(error));
        std::exit(1);
    }
    return out;
}

// Writes one chunk of 10 ms; a beep's first chunk hands the moment it will
// be heard (the last frame written plays after the latency, this chunk's
// first one a chunk earlier) to the drawing loop.
void writeChunk(pa_simple* out, std::vector<float>& chunk, bool beepStarts, std::atomic<long long>& beepAt)
{
    int error = 0;
    if (pa_simple_write(out, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
        std::exit(1);
    if (beepStarts) {
        const pa_usec_t latency = pa_simple_get_latency(out, &error);
        beepAt.store(nanoseconds(monotonic()) + (long long)(latency) * 1000 - 10000000LL);
    }
}

// Plays the beeps with a short buffer. With the tone, one stream plays all
// the while; without, each beep has a stream of its own and the output is
// idle between them, as a desktop's is when nothing plays.
void playBeeps(bool tone, std::atomic<long long>& beepAt, std::atomic<bool>& playing)
{
    constexpr long long kCycle = kRate * 3 / 2;
    constexpr long long kBeep = kRate * 15 / 100;
    std::vector<float> chunk(size_t(kChunk) * 2);
    auto sample = [&](long long n, long long first) {
        for (int i = 0; i < kChunk; ++i) {
            const long long inCycle = (n + i - kRate) % kCycle;
            const bool beep = n + i >= kRate && inCycle < kBeep;
            const double value = beep   ? 0.8 * std::sin(2 * M_PI * 1000 * double(inCycle) / kRate)
                                 : tone ? 0.1 * std::sin(2 * M_PI * 300 * double(n + i - first) / kRate)
                                        : 0.0;
            chunk[2 * size_t(i)] = chunk[2 * size_t(i) + 1] = float(value);
        }
        return n >= kRate && (n - kRate) % kCycle == 0;
    };
    if (tone) {
        pa_simple* out = openOutput();
        for (long long n = 0;; n += kChunk) {
            writeChunk(out, chunk, sample(n, 0), beepAt);
            // Ready once the first fifth of a second has gone out.
            if (n == kRate / 5)
                playing.store(true);
        }
    }
    playing.store(true);
    const long long start = nanoseconds(monotonic());
    for (long long beep = kRate;; beep += kCycle) {
        // The stream opens a little before its beep and closes after it.
        const long long from = beep - kRate / 10;
        const timespec when = fromNanoseconds(start + from * 1000000000LL / kRate);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
        pa_simple* out = openOutput();
        for (long long n = from; n < beep + kBeep + kRate / 10; n += kChunk)
            writeChunk(out, chunk, sample(n, from), beepAt);
        int error = 0;
        pa_simple_drain(out, &error);
        pa_simple_free(out);
    }
}

void fill(Display* d, Window w, GC gc, int width, int height, unsigned long colour)
{
    XSetForeground(d, gc, colour);
    XFillRectangle(d, w, gc, 0, 0, unsigned(width), unsigned(height));
    XSync(d, False);
}

void flashes(Display* d, Window w, GC gc, int width, int height, bool tone)
{
    const unsigned long dark = rgb(20, 20, 30);
    fill(d, w, gc, width, height, dark);
    std::atomic<long long> beepAt{-1};
    std::atomic<bool> playing{false};
    std::thread([tone, &beepAt, &playing] { playBeeps(tone, beepAt, playing); }).detach();
    const timespec pause{0, 2000000};
    while (!playing.load())
        nanosleep(&pause, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        long long at = beepAt.exchange(-1);
        if (at < 0) {
            nanosleep(&pause, nullptr);
            continue;
        }
        const timespec when = fromNanoseconds(at);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
        fill(d, w, gc, width, height, rgb(255, 255, 255));
        const timespec back = fromNanoseconds(at + 100000000LL);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &back, nullptr);
        fill(d, w, gc, width, height, dark);
    }
}

// The keyboard came to the window or left it (the pointer's passing
// through is no change of it).
bool focusChange(const XEvent& event)
{
    return (event.type == FocusIn || event.type == FocusOut) && event.xfocus.detail != NotifyPointer;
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
    XSelectInput(d, w, ExposureMask | (ordinary ? StructureNotifyMask | KeyPressMask | FocusChangeMask : 0));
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
    // The keyboard may come before the first picture: told after "ready".
    bool focused = false;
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
        if (focusChange(event))
            focused = event.type == FocusIn;
    }
    GC gc = XCreateGC(d, w, 0, nullptr);
    if (std::strcmp(mode, "flash") == 0) {
        flashes(d, w, gc, width, height, argc > 2 && std::strcmp(argv[2], "tone") == 0);
        return 0;
    }
    const bool moving = std::strcmp(mode, "moving") == 0;
    if (std::strcmp(mode, "known") == 0)
        drawKnown(d, w, gc, width, height);
    else
        drawBars(d, w, gc, width, height, 0);
    XSync(d, False);
    std::printf(focused ? "ready\nfocus in\n" : "ready\n");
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
            if (focusChange(event)) {
                std::printf(event.type == FocusIn ? "focus in\n" : "focus out\n");
                std::fflush(stdout);
            }
            if (event.type == KeyPress) {
                const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
                std::printf("key %s\n", name ? name : "?");
                std::fflush(stdout);
            }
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
