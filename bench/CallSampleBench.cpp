// One sample of the call signals, in a call and idle, against listing the
// recording streams with pactl and the windows with wmctrl once, in CPU
// time of the clients and of both servers. A private sound server and a
// private X server with openbox and eleven windows; a client named like a
// call app records and plays under a parent named alike, one of its windows
// titled as a meeting. Then resident memory over many samples.

#include "meetings/MeetingSignals.h"
#include "platform/linux/DesktopWindowTitles.h"
#include "platform/linux/ProcFileSystem.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;

namespace {

// Starts private sound and X servers, stages a call with copied programs and plain windows, and
// waits until the sampler reports it. Each CPU figure then comes from measure, which repeats a
// piece of work, adds up the CPU time of its clients and reads both servers' counters before and
// after. The order of the stages matters: the two command-line tools and the samples in a call run
// while the call lives, the idle samples after it has ended, and the memory loop after a second
// call has been started.
constexpr int kSamples = 200;
constexpr int kAnchors = 50;
constexpr int kWindows = 11;

// The process clock covers all threads, so work done on a library's own thread counts too.
double ownCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds a process has used, from its stat line.
double cpuOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    const auto stat = ProcFileSystem::parseStat(text.constData(), text.size());
    // The kernel counts in ticks, commonly 100 a second, so one reading is good to about 10 ms;
    // spread over 200 rounds that is 0.05 ms each.
    return stat ? double(stat->cpuTicks) / double(::sysconf(_SC_CLK_TCK)) : 0;
}

double residentMiB()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    // The second field is the resident set in pages: 2560 pages of 4096 bytes make 10 MiB.
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// Runs a program to its end with its output discarded; its CPU seconds.
double runOnce(const char* program, std::initializer_list<const char*> arguments, const QByteArray& display,
               const QByteArray& server)
{
    std::vector<const char*> argv{program};
    argv.insert(argv.end(), arguments);
    // execvp finds the end of the arguments by this null pointer. The array is built before the
    // fork, which leaves the child little to do before it becomes the program.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::setenv("DISPLAY", display.constData(), 1);
        ::setenv("PULSE_SERVER", server.constData(), 1);
        ::execvp(program, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", program);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Cost {
    double clients = 0;
    double sound = 0;
    double x = 0;
    double total() const { return clients + sound + x; }
};

void print(const char* what, const Cost& cost)
{
    std::printf("%-44s %7.3f ms CPU (clients %.3f, sound server %.3f, X server %.3f)\n", what, cost.total() * 1e3,
                cost.clients * 1e3, cost.sound * 1e3, cost.x * 1e3);
}

// work does one round and returns the CPU seconds of its clients. The servers are read once before
// and once after all rounds, because a single round can be shorter than a clock tick. Whatever
// else the servers do meanwhile is counted as well, so nothing unrelated should use them during a
// measurement.
template <typename Work> Cost measure(int rounds, pid_t sound, pid_t x, Work work)
{
    const double sound0 = cpuOf(sound);
    const double x0 = cpuOf(x);
    double clients = 0;
    for (int i = 0; i < rounds; ++i)
        clients += work();
    return Cost{clients / rounds, (cpuOf(sound) - sound0) / rounds, (cpuOf(x) - x0) / rounds};
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 has the server create the atom if it does not exist yet. xcb leaves the reply for the
    // caller to free, and free accepts the null of a failed request.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// The properties are set before the map request, so they are in place when the window manager
// first handles the window. The pid is only a value written on the window: the window belongs to
// connection c, whichever process it names.
void window(xcb_connection_t* c, pid_t pid, const QByteArray& title)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const uint32_t value = uint32_t(pid);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        uint32_t(title.size()), title.constData());
    xcb_map_window(c, w);
}

// Linux names a process after the file it was started from, so a copy called zoom runs under that
// name. All copies share the file name, so the ones in use together need different sub folders.
// QFile::copy does not overwrite, so the file written first has to be removed before the copy.
QString copyNamedZoom(const test::TempFolder& folder, const QString& program, const QString& sub)
{
    const QString copy = folder.file(sub + QStringLiteral("/zoom"));
    folder.write(sub + QStringLiteral("/zoom"), {});
    QFile::remove(copy);
    QFile::copy(QStandardPaths::findExecutable(program), copy);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return copy;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int memorySamples = argc > 1 ? std::atoi(argv[1]) : 10000;
    try {
        test::SoundServer soundServer;
        test::XvfbServer x(QSize(1280, 800));
        test::TempFolder folder;
        const test::Child windowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                                        {QStringLiteral("DISPLAY=") + x.display(),
                                         QStringLiteral("XDG_CONFIG_HOME=") + folder.path()},
                                        false);
        if (!x.waitForWindowManager(10000))
            throw std::runtime_error("openbox did not start");

        // The shell is the parent, and its two children record and play. On TERM bash leaves wait
        // at once and runs the trap, which ends both children, so one signal to the shell takes
        // down the whole call.
        const QString script = QStringLiteral("'%1' --record --raw >/dev/null & r=$!; '%2' --playback --raw </dev/zero & "
                                              "p=$!; trap 'kill $r $p; exit 0' TERM; wait")
                                   .arg(copyNamedZoom(folder, QStringLiteral("pacat"), QStringLiteral("r")),
                                        copyNamedZoom(folder, QStringLiteral("pacat"), QStringLiteral("p")));
        auto call = std::make_unique<test::Child>(copyNamedZoom(folder, QStringLiteral("bash"), QStringLiteral("a")),
                                                  QStringList{QStringLiteral("-c"), script},
                                                  QStringList{QStringLiteral("PULSE_SERVER=") + soundServer.address()},
                                                  false);

        // This connection stays open until the measurements are done, since closing it would
        // destroy the windows.
        xcb_connection_t* c = xcb_connect(x.display().toUtf8().constData(), nullptr);
        window(c, call->pid(), "Zoom Meeting");
        // Counting from 1 leaves a place for the meeting window, so 1 + 10 makes eleven.
        for (int i = 1; i < kWindows; ++i)
            window(c, ::getpid(), "Document " + QByteArray::number(i) + " - Editor");
        // A round trip: once the reply is here, the server has handled the requests sent before
        // it, the last map request included.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

        SystemClock clock;
        PulseAudio pulse(clock, soundServer.address());
        ProcFileSystem processes;
        DesktopWindowTitles titles(x.display().toUtf8());
        const MeetingSignals sampler(&pulse.streams(), &processes, &titles);
        const std::set<MeetingService> zoom{MeetingService::zoom};
        // Streams and windows appear in their own time, so this polls up to 1000 times with 10 ms
        // between, at least 10 s in all. The check after the loop tells a sighting from a timeout.
        for (int i = 0; i < 1000 && sampler.sample(std::nullopt, {}) != zoom; ++i)
            ::usleep(10000);
        if (sampler.sample(std::nullopt, {}) != zoom)
            throw std::runtime_error("the call was not seen");

        const pid_t soundPid = soundServer.pid();
        const pid_t xPid = x.pid();
        const QByteArray display = x.display().toUtf8();
        const QByteArray server = soundServer.address().toUtf8();
        const auto oneSample = [&](std::optional<MeetingService> tracking) {
            const double before = ownCpu();
            (void)sampler.sample(tracking, {});
            return ownCpu() - before;
        };
        // Each round starts both programs afresh, so their start-up is part of the cost the
        // samples are compared with.
        const Cost anchor = measure(kAnchors, soundPid, xPid, [&] {
            return runOnce("pactl", {"list", "source-outputs"}, display, server) +
                   runOnce("wmctrl", {"-lp"}, display, server);
        });
        const Cost inCall = measure(kSamples, soundPid, xPid, [&] { return oneSample(std::nullopt); });
        const Cost following = measure(kSamples, soundPid, xPid, [&] { return oneSample(MeetingService::zoom); });

        // The call has to be gone before the idle figure is taken. Only its processes end: the
        // window titled as a meeting belongs to connection c and stays, so the idle samples still
        // run with it on the screen.
        call->kill(SIGTERM);
        call->wait();
        call.reset();
        for (int i = 0; i < 1000 && sampler.sample(std::nullopt, {}) != std::set<MeetingService>{}; ++i)
            ::usleep(10000);
        const Cost idle = measure(kSamples, soundPid, xPid, [&] { return oneSample(std::nullopt); });

        print("pactl list source-outputs + wmctrl -lp:", anchor);
        print("one sample in a call:", inCall);
        print("one sample in a call, following it:", following);
        print("one sample idle:", idle);
        std::printf("ratio in a call: %.3f (goal at most 0.5)\n", inCall.total() / anchor.total());
        std::printf("ratio idle:      %.3f (goal at most 0.1)\n", idle.total() / anchor.total());

        // Memory over many samples, following a call that is not there, so
        // every read of a sample runs.
        auto again = std::make_unique<test::Child>(copyNamedZoom(folder, QStringLiteral("bash"), QStringLiteral("a")),
                                                   QStringList{QStringLiteral("-c"), script},
                                                   QStringList{QStringLiteral("PULSE_SERVER=") + soundServer.address()},
                                                   false);
        for (int i = 0; i < 1000 && sampler.sample(std::nullopt, {}) != zoom; ++i)
            ::usleep(10000);
        // A hundred samples go first, so memory set up by the early ones is not taken for growth.
        for (int i = 0; i < 100; ++i)
            (void)sampler.sample(MeetingService::zoom, {});
        const double early = residentMiB();
        for (int i = 0; i < memorySamples; ++i)
            (void)sampler.sample(MeetingService::zoom, {});
        const double late = residentMiB();
        std::printf("resident memory after 100 samples %.2f MiB, after %d more %.2f MiB (goal: flat)\n", early,
                    memorySamples, late);
        xcb_disconnect(c);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "call-sample-bench: %s\n", e.what());
        return 1;
    }
    // The goals are only printed; missing one does not change the exit status.
    return 0;
}
