// From the start of the process to its first window on a private X server,
// and its resident memory once started, for Molvik and for a minimal Qt
// Widgets program on the same server, five runs each, medians.
#include "testsupport/PrivateBus.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <vector>

using namespace molvik::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double windowMs = 0;
    double residentMb = 0;
};

// Waits for the first ordinary top-level window to be mapped.
bool waitForWindow(xcb_connection_t* x, int limitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            free(event);
            if (mapped)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        ::poll(&p, 1, int(std::max<long long>(1, left)));
    }
    return false;
}

// A returning user: the set-up was done before.
const char* const kReturningUser = R"({"molvik.setupComplete.v1": {"bool": true}})";
// The same user with the hold key on: dictation becomes ready once the
// microphone and the key are there.
const char* const kDictationReady = R"({"molvik.setupComplete.v1": {"bool": true}, "fnEnabled": {"bool": true}})";

// How a start is made besides the program: its defaults, the sound server
// it is given (none: it finds none) and how long it settles before the
// memory is read.
struct StartAs {
    const char* defaults = kReturningUser;
    QString soundServer;
    int settleSeconds = 2;
};

std::optional<Run> start(const QString& display, const QString& program, const QString& busAddress,
                         const StartAs& as = {})
{
    TempFolder home;
    home.write(QStringLiteral(".config/molvik/defaults.json"), as.defaults);
    QDir().mkpath(home.file(QStringLiteral("run")));
    QFile::setPermissions(home.file(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    xcb_connection_t* x = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(x))
        return std::nullopt;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    QProcess process;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.file(QStringLiteral("run")));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!as.soundServer.isEmpty())
        env.insert(QStringLiteral("PULSE_SERVER"), as.soundServer);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto began = Clock::now();
    process.start(program, {});
    std::optional<Run> run;
    if (process.waitForStarted(10000) && waitForWindow(x, 20000)) {
        Run r;
        r.windowMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        // Resident memory once the start has settled.
        QProcess settle;
        settle.start(QStringLiteral("sleep"), {QString::number(as.settleSeconds)});
        settle.waitForFinished();
        r.residentMb = statusMb(process.processId(), "VmRSS:");
        run = r;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    xcb_disconnect(x);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The start of a user with dictation ready beside the same start without
// it, both with the test sound server and a microphone that is no monitor,
// and given the time a preloaded recogniser takes to load.
int dictationReady(const QString& display, const QString& program, const QString& busAddress)
{
    const QString sound = qEnvironmentVariable("MOLVIK_SOUND_SERVER");
    if (sound.isEmpty()) {
        std::printf("dictation ready: skipped (run it beside the test sound server: scripts/sound-server.sh)\n");
        return 0;
    }
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                                QStringLiteral("master=speech.monitor"), QStringLiteral("source_name=mic")});
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("mic")});
    // Other programs' fields are read over the accessibility bus: with it,
    // the permission dictation needs is there.
    Child accessibility(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")},
                        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + busAddress, QStringLiteral("DISPLAY=") + display},
                        false);
    std::vector<double> without, ready;
    for (int i = 0; i < 5; ++i) {
        const auto plain = start(display, program, busAddress, {kReturningUser, sound, 6});
        const auto on = start(display, program, busAddress, {kDictationReady, sound, 6});
        if (!plain || !on) {
            std::fprintf(stderr, "%s showed no window\n", qPrintable(program));
            return 1;
        }
        without.push_back(plain->residentMb);
        ready.push_back(on->residentMb);
    }
    const double ratio = median(ready) / median(without);
    std::printf("resident 6 s after start: dictation ready %6.1f MB   without it %6.1f MB   ratio %.2f   (goal: at most "
                "1.3 x)\n",
                median(ready), median(without), ratio);
    return ratio <= 1.3 ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    XvfbServer server(QSize(1440, 900));
    PrivateBus bus;
    if (!bus.running()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.error()));
        return 1;
    }
    // Another build of Molvik may be given, to compare.
    const QString programs[] = {argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(MOLVIK_APP),
                                QStringLiteral(MOLVIK_MINIMAL_WINDOW)};
    std::vector<double> windows[2], resident[2];
    for (int i = 0; i < 5; ++i) {
        for (int p = 0; p < 2; ++p) {
            const auto run = start(server.display(), programs[p], bus.address());
            if (!run) {
                std::fprintf(stderr, "%s showed no window\n", qPrintable(programs[p]));
                return 1;
            }
            windows[p].push_back(run->windowMs);
            resident[p].push_back(run->residentMb);
        }
    }
    std::printf("first window:   Molvik %6.0f ms   minimal Qt Widgets program %6.0f ms   (goal: Molvik at most 120 ms)\n",
                median(windows[0]), median(windows[1]));
    std::printf("resident start: Molvik %6.1f MB   minimal Qt Widgets program %6.1f MB   (goal: Molvik at most 50 MB)\n",
                median(resident[0]), median(resident[1]));
    return dictationReady(server.display(), programs[0], bus.address());
}
