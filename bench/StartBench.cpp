// From the start of the process to its first window on a private X server,
// and its resident memory once started (alone, and with the processes it
// started), for Molvik and for a minimal Qt Widgets program on the same
// server, five runs each in turn, medians. With --full-session the private
// bus also has a keyring and an accessibility bus, as a desktop session does.
#include "testsupport/PrivateBus.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <thread>
#include <vector>

using namespace molvik::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double windowMs = 0;
    double residentMb = 0; // the process alone
    double treeMb = 0;     // with its children (the local player, …)
};

// A returning user's home: the set-up was done before, and the first start
// (untimed) has stored what a first start stores.
const char* const kReturningUser = R"({"molvik.setupComplete.v1": {"bool": true}})";
// The same user with the hold key on: dictation becomes ready once the
// microphone and the key are there.
const char* const kDictationReady = R"({"molvik.setupComplete.v1": {"bool": true}, "fnEnabled": {"bool": true}})";

struct Home {
    TempFolder folder;
    explicit Home(const char* defaults = kReturningUser)
    {
        folder.write(QStringLiteral(".config/molvik/defaults.json"), defaults);
        QDir().mkpath(folder.file(QStringLiteral("run")));
        QFile::setPermissions(folder.file(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// One program started in turn with the others.
struct Case {
    QString name;
    QString program;
    std::vector<double> windows, resident, tree;
    std::shared_ptr<Home> home = std::make_shared<Home>();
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

// How a start is made besides the program and its home: the sound server
// it is given (none: it finds none) and how long it settles before the
// memory is read.
struct StartAs {
    QString soundServer;
    int settleSeconds = 2;
};

std::optional<Run> start(const QString& display, const QString& program, const QString& busAddress,
                         const TempFolder& home, const StartAs& as = {})
{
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
        r.treeMb = treeStatusMb(process.processId(), "VmRSS:");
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

// Whether a bus name has an owner yet.
bool owned(const QString& bus, const QString& name)
{
    QDBusConnection connection = QDBusConnection::connectToBus(bus, QStringLiteral("start-bench-probe"));
    const bool answer = connection.interface() && connection.interface()->isServiceRegistered(name).value();
    QDBusConnection::disconnectFromBus(QStringLiteral("start-bench-probe"));
    return answer;
}

// The keyring's Secret Service and the accessibility bus on the private bus,
// each in a process of its own that ends with the bench.
class FullSession {
public:
    explicit FullSession(const QString& bus)
    {
        QDir().mkpath(m_home.file(QStringLiteral("run")));
        QFile::setPermissions(m_home.file(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QStringList environment = {
            QStringLiteral("HOME=") + m_home.path(),
            QStringLiteral("XDG_RUNTIME_DIR=") + m_home.file(QStringLiteral("run")),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus,
            QStringLiteral("GSETTINGS_BACKEND=memory"),
        };
        m_keyring = std::make_unique<Child>(QStringLiteral("gnome-keyring-daemon"),
                                            QStringList{QStringLiteral("--foreground"),
                                                        QStringLiteral("--components=secrets")},
                                            environment, false);
        m_accessibility = std::make_unique<Child>(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                                  QStringList{QStringLiteral("--launch-immediately")}, environment,
                                                  false);
        for (int i = 0; i < 100 && !up(bus); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool up(const QString& bus) const
    {
        return owned(bus, QStringLiteral("org.freedesktop.secrets")) && owned(bus, QStringLiteral("org.a11y.Bus"));
    }

private:
    TempFolder m_home;
    std::unique_ptr<Child> m_keyring, m_accessibility;
};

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
        const Home plainHome, readyHome(kDictationReady);
        const auto plain = start(display, program, busAddress, plainHome.folder, {sound, 6});
        const auto on = start(display, program, busAddress, readyHome.folder, {sound, 6});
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
    QStringList arguments = app.arguments().mid(1);
    const bool full = arguments.removeAll(QStringLiteral("--full-session")) > 0;
    std::unique_ptr<FullSession> session;
    if (full) {
        session = std::make_unique<FullSession>(bus.address());
        if (!session->up(bus.address())) {
            std::fprintf(stderr, "the keyring or the accessibility bus did not start\n");
            return 1;
        }
    }
    // Another build of Molvik may be given, to take its turn beside this
    // one. The minimal program is the anchor and comes last.
    std::vector<Case> cases = {{QStringLiteral("Molvik"), QStringLiteral(MOLVIK_APP), {}, {}, {}}};
    if (!arguments.isEmpty())
        cases.push_back({QStringLiteral("the other build"), arguments.first(), {}, {}, {}});
    cases.push_back({QStringLiteral("minimal Qt Widgets program"), QStringLiteral(MOLVIK_MINIMAL_WINDOW), {}, {}, {}});
    for (Case& c : cases)
        start(server.display(), c.program, bus.address(), c.home->folder);
    for (int i = 0; i < 5; ++i) {
        for (Case& c : cases) {
            const auto run = start(server.display(), c.program, bus.address(), c.home->folder);
            if (!run) {
                std::fprintf(stderr, "%s showed no window\n", qPrintable(c.program));
                return 1;
            }
            c.windows.push_back(run->windowMs);
            c.resident.push_back(run->residentMb);
            c.tree.push_back(run->treeMb);
        }
    }
    const Case& anchor = cases.back();
    std::printf("%s bus; medians of 5 runs each, resident memory 2 s after start\n",
                full ? "a full session (keyring and accessibility bus) on the private" : "a bare private");
    for (const Case& c : cases)
        std::printf("%-28s first window %6.0f ms (%4.1f x the minimal)   resident %5.1f MB, with its children %5.1f MB\n",
                    qPrintable(c.name), median(c.windows), median(c.windows) / median(anchor.windows),
                    median(c.resident), median(c.tree));
    std::printf("goals: first window at most 2.5 x the minimal program's, resident at most 50 MB\n");
    return dictationReady(server.display(), cases.front().program, bus.address());
}
