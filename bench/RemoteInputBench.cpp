// A controlling viewer's input from packet to X event: packets handed from a
// feeder thread to the main thread, as the peer does, into
// RemoteDisplay::receive; a window in another process stamps each event it
// gets (CLOCK_MONOTONIC). Beside it in the same run: xdotool key/mousemove
// and raw XTEST requests. Prints p50/p99 of each and the ratios.
#include "platform/UserDefaults.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/X11ScreenSource.h"
#include "platform/linux/XTestInjector.h"
#include "remote/mac/host/RemoteDisplay.h"
#include "remote/mac/host/RemoteDisplayFrames.h"
#include "testsupport/EventLoop.h"
#include "testsupport/media/Services.h"

#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>


// After Qt: Xlib's macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace molvik;
using namespace molvik::test;

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kPackets = 1000;
constexpr int kToolRuns = 200;

qint64 monotonicNs()
{
    return RemoteDisplayFrames::monotonicNs();
}

// The other process: a window over the screen with the keyboard, one line
// per event: "press|release|motion <ns>".
int stamper(const char* display)
{
    // The display name comes as an argument, so this process does not depend on DISPLAY.
    // XOpenDisplay gives null when the server cannot be reached; the early exit then leaves main
    // without its "ready" line.
    Display* d = XOpenDisplay(display);
    if (!d)
        return 1;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | PointerMotionMask;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(d, w);
    // The map request must reach the server before the focus request, since XSetInputFocus on a
    // window that is not viewable is a BadMatch error. The second XSync makes the focus take
    // effect before "ready" is printed.
    XSync(d, False);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    std::printf("ready 0\n");
    // Stdout is a pipe here and so fully buffered. Without a flush after each line the parent
    // would wait for stamps that sit in this process.
    std::fflush(stdout);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        // Stamped before any formatting or output, so the cost of the pipe and of the parent's
        // reading is not part of the latency.
        const qint64 at = monotonicNs();
        const char* kind = e.type == KeyPress ? "press" : e.type == KeyRelease ? "release" : "motion";
        // Some events, such as MappingNotify, arrive whatever the mask says. They fall through to
        // the name "motion" above, and this test keeps them from being printed as one.
        if (e.type == KeyPress || e.type == KeyRelease || e.type == MotionNotify) {
            std::printf("%s %lld\n", kind, static_cast<long long>(at));
            std::fflush(stdout);
        }
    }
}

// The stamp of the next event of a kind; none when it does not come.
std::optional<qint64> stampOf(Child& window, const char* kind)
{
    // Lines of other kinds are consumed and lost, so callers must wait in the order the events are
    // made. An empty line from readLine ends the wait; otherwise the loop goes on, however many
    // other lines come first.
    for (;;) {
        const QString line = window.readLine(2000);
        if (line.isEmpty())
            return std::nullopt;
        const QStringList parts = line.trimmed().split(QLatin1Char(' '));
        if (parts.size() == 2 && parts[0] == QLatin1String(kind))
            return parts[1].toLongLong();
    }
}

// Latencies in milliseconds, in order of arrival. An event whose stamp never came adds no entry,
// so the size may be below the number of events sent.
struct Figures {
    std::vector<double> ms;
    double at(double q) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // Nearest rank without interpolation: with 1000 samples, q 0.5 reads index 500 and q 0.99
        // index 990. The min keeps q = 1 inside the vector, and the size - 1 relies on the empty
        // case having returned above.
        return sorted[std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())))];
    }
};

void print(const char* name, const Figures& f, const Figures* anchor)
{
    std::printf("%-22s p50 %6.3f ms  p99 %6.3f ms  (%zu)", name, f.at(0.5), f.at(0.99), f.ms.size());
    // Only the anchor's p50 is tested, which is enough: p99 comes from the same sorted values and
    // cannot be smaller.
    if (anchor && anchor->at(0.5) > 0)
        std::printf("  ratio p50 %.3f  p99 %.3f", f.at(0.5) / anchor->at(0.5), f.at(0.99) / anchor->at(0.99));
    std::printf("\n");
}

QCoro::Task<> startControl(RemoteDisplay& display, std::optional<std::optional<RemoteHostIssue>>& out)
{
    // The outer optional says that start has finished, the inner one carries the issue if it was
    // refused. Pictures and the end message go to empty handlers, since only input is measured.
    out = co_await display.start(true, [](const webrtc::VideoFrame&) {}, [](const QString&) {});
}

} // namespace

int main(int argc, char** argv)
{
    // The benchmark starts its own executable again as the stamping process. This branch comes
    // before the X server is created, or the child would start one too.
    if (argc == 3 && QByteArray(argv[1]) == "--stamper")
        return stamper(argv[2]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    XvfbServer server(QSize(kWidth, kHeight));
    const QByteArray name = server.display().toLocal8Bit();
    qputenv("DISPLAY", name);
    qunsetenv("WAYLAND_DISPLAY");
    Child window(QCoreApplication::applicationFilePath(), {QStringLiteral("--stamper"), server.display()});
    if (!window.readLine(10000).startsWith(QLatin1String("ready")))
        return std::fprintf(stderr, "the stamping window did not start\n"), 1;

    SystemClock clock;
    X11ScreenSource screen;
    XTestInjector input(name);
    MemoryDefaults defaults;
    RemoteDisplay::Services services;
    services.clock = &clock;
    services.screen = &screen;
    services.input = &input;
    services.defaults = &defaults;
    services.sessionActive = [] { return true; };
    services.consoleElsewhere = [] { return false; };
    RemoteDisplay display(RemoteDisplay::systemChecks(services));
    std::optional<std::optional<RemoteHostIssue>> started;
    auto task = startControl(display, started);
    // Reaching the second operand means that started is filled, so *started tests the inner
    // optional: a value there is an issue and ends the run.
    if (!pumpUntil([&] { return started.has_value(); }) || *started)
        return std::fprintf(stderr, "the remote display did not start\n"), 1;
    if (!pumpUntil([&] { return display.canOpenApps(); }))
        return std::fprintf(stderr, "no picture went out\n"), 1;

    // Feeder thread: each packet handed to the main thread, then its event awaited.
    Figures keys, moves;
    QEventLoop loop;
    QThread* feeder = QThread::create([&] {
        for (int i = 0; i < 2 * kPackets; ++i) {
            // The first 1000 rounds are keys, the next 1000 moves. Even rounds press and odd ones
            // release, so round 999 leaves the key up before the moves begin; the moves alternate
            // between two x positions so that each differs from the one before.
            const bool key = i < kPackets;
            const bool down = i % 2 == 0;
            const QByteArray packet =
                key ? QByteArray("{\"type\":\"key\",\"code\":\"KeyA\",\"down\":") + (down ? "true" : "false") + "}"
                    : QByteArray("{\"type\":\"move\",\"x\":") + (down ? "0.25" : "0.75") + ",\"y\":0.5}";
            // Taken before the packet is queued, so the hop to the main thread counts as part of
            // the latency.
            const qint64 sent = monotonicNs();
            QMetaObject::invokeMethod(&display, [&display, packet] { display.receive(packet); }, Qt::QueuedConnection);
            // One packet is under way at a time: the next is built only after this event's stamp
            // or a timeout. While the feeder runs, it alone reads from the window process.
            const auto at = stampOf(window, key ? (down ? "press" : "release") : "motion");
            if (at)
                (key ? keys : moves).ms.push_back(double(*at - sent) / 1e6);
        }
        // Queued to the main thread, so the quit is handled inside loop.exec and cannot be lost by
        // coming before it.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    feeder->start();
    // The main thread waits in the event loop as the application's does.
    loop.exec();
    // The thread must have ended before it is deleted. The wait also makes the samples it wrote to
    // keys and moves readable here without a lock.
    feeder->wait();
    delete feeder;
    display.stop();

    // xdotool, a process per event.
    Figures toolKeys, toolMoves;
    const QStringList environment{QStringLiteral("DISPLAY=") + server.display()};
    for (int i = 0; i < kToolRuns; ++i) {
        // Taken before the process is created, so xdotool's start-up is part of each sample.
        const qint64 sent = monotonicNs();
        Child key(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("a")}, environment, false);
        if (const auto at = stampOf(window, "press"))
            toolKeys.ms.push_back(double(*at - sent) / 1e6);
        key.wait();
        // The release has no sample of its own, but waiting for it keeps it from falling into the
        // timing of the move that follows.
        stampOf(window, "release");
        const qint64 moved = monotonicNs();
        Child move(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(i % 2 ? 256 : 768), QStringLiteral("384")},
                   environment, false);
        if (const auto at = stampOf(window, "motion"))
            toolMoves.ms.push_back(double(*at - moved) / 1e6);
        move.wait();
    }

    // Raw XTEST on a connection of its own.
    Figures rawKeys, rawMoves;
    Display* d = XOpenDisplay(name.constData());
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    for (int i = 0; i < kPackets; ++i) {
        const bool down = i % 2 == 0;
        const qint64 sent = monotonicNs();
        XTestFakeKeyEvent(d, a, down, CurrentTime);
        // Xlib keeps requests in a buffer. Without the flush the event would not be sent while
        // stampOf waits, as nothing else here writes to this connection.
        XFlush(d);
        if (const auto at = stampOf(window, down ? "press" : "release"))
            rawKeys.ms.push_back(double(*at - sent) / 1e6);
    }
    for (int i = 0; i < kPackets; ++i) {
        const qint64 sent = monotonicNs();
        XTestFakeMotionEvent(d, DefaultScreen(d), i % 2 ? 256 : 768, 384, CurrentTime);
        XFlush(d);
        if (const auto at = stampOf(window, "motion"))
            rawMoves.ms.push_back(double(*at - sent) / 1e6);
    }
    XCloseDisplay(d);

    std::printf("remote input, packet to X event in another process (goal: p50 <= 0.5 ms, p99 <= 1.5 ms)\n");
    print("raw XTEST key", rawKeys, nullptr);
    print("raw XTEST move", rawMoves, nullptr);
    print("xdotool key", toolKeys, nullptr);
    print("xdotool mousemove", toolMoves, nullptr);
    print("Molvik key", keys, &rawKeys);
    print("Molvik move", moves, &rawMoves);
    // at gives 0 when xdotool delivered no sample. The floor of 1e-9 avoids a division by zero,
    // and the ratio then prints as a huge number.
    std::printf("Molvik/xdotool p50: key %.3f, move %.3f\n", keys.at(0.5) / std::max(1e-9, toolKeys.at(0.5)),
                moves.at(0.5) / std::max(1e-9, toolMoves.at(0.5)));
    return 0;
}
