/*
 * Starts the programs that media tests run against and ends them again: an X server, a test
 * pattern window, a sound server and virtual call devices. Child forks a long-lived program and
 * can read its output by the line. The classes holding one wait in their constructors for a sign
 * of readiness, a printed line or a socket that accepts, and throw when it doesn't come. Short
 * commands go through pactl() instead. Destructors undo the work, and the order of their steps
 * matters.
 */
#include "testsupport/media/Services.h"
#include "testsupport/Reap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace molvik::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The extra pairs win: an inherited entry is kept only if none of them has its name. Names are
// compared with their equals sign, so HOME=/tmp/a replaces HOME but leaves HOMEDIR alone.
std::vector<QByteArray> environmentWith(const QStringList& extra)
{
    std::vector<QByteArray> result;
    for (const QString& pair : extra)
        result.push_back(pair.toLocal8Bit());
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray existing(*entry);
        const QByteArray name = existing.left(existing.indexOf('=') + 1);
        bool replaced = false;
        for (const QString& pair : extra)
            replaced = replaced || pair.toLocal8Bit().startsWith(name);
        if (!replaced)
            result.push_back(existing);
    }
    return result;
}

// Waits until a Unix socket accepts connections.
bool accepting(const QString& path, int limitMs)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    const QByteArray name = QFile::encodeName(path);
    while (SteadyClock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (ok)
            return true;
        // The server is starting: look again shortly.
        ::poll(nullptr, 0, 10);
    }
    return false;
}

} // namespace

// Strings and arrays are built before the fork, since a process forked from a threaded one may
// make only async-signal-safe calls until it execs. argv and envp point into args and env, which
// must stay unchanged until then.
Child::Child(const QString& program, const QStringList& arguments, const QStringList& environment, bool readOutput)
{
    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        args.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env = environmentWith(environment);
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipe[2] = {-1, -1};
    // Close-on-exec keeps both ends out of other programs started meanwhile, where a stray write
    // end would hold back the end of the output. The dup2 below clears the flag on the copy at 1.
    if (readOutput && ::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork");
    // The kernel kills the child when the thread that forked it ends, so that thread must outlive
    // the Child. Had the parent died before the prctl, no signal would come, hence the getppid
    // check. A program that can't be run exits with 127.
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // The program keeps the mask across exec: a signal blocked on the
        // forking thread would leave it deaf to the end asked of it.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(readOutput ? pipe[1] : devnull, 1);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // If the parent kept its write end open, readLine would never see the end of the output.
    if (readOutput) {
        ::close(pipe[1]);
        m_output = pipe[0];
    }
}

Child::~Child()
{
    // A reaped pid may already belong to another process, so it gets no signal. A stopped child
    // can't act on SIGTERM until SIGCONT wakes it.
    if (!m_reaped) {
        ::kill(m_pid, SIGTERM);
        ::kill(m_pid, SIGCONT);
        reapWithin(m_pid, 10000);
    }
    if (m_output >= 0)
        ::close(m_output);
}

// Returns one line without its newline; what was read past it waits in m_pending for the next
// call. Time running out and the output ending both give an empty string, and a last line without
// a newline isn't returned.
QString Child::readLine(int limitMs)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            return QString::fromLocal8Bit(line);
        }
        // Checked after m_pending, so whole lines already read are still handed out once the pipe
        // is closed.
        if (m_output < 0)
            return {};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            return {};
        pollfd fd{m_output, POLLIN, 0};
        if (::poll(&fd, 1, int(left.count())) <= 0)
            return {};
        char buffer[512];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(m_output);
            m_output = -1;
            continue;
        }
        m_pending.append(buffer, n);
    }
}

// Blocks without a limit. It gives the exit code, or -1 when a signal ended the program, and
// m_reaped then keeps the destructor from signalling the pid.
int Child::wait(::rusage* usage)
{
    int status = 0;
    ::rusage ignored{};
    ::wait4(m_pid, &status, 0, usage ? usage : &ignored);
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::kill(int signal)
{
    ::kill(m_pid, signal);
}

XvfbServer::XvfbServer(QSize size, const QStringList& arguments)
{
    // Xvfb names the display it chose on the descriptor given, here its output.
    m_server = std::make_unique<Child>(
        QStringLiteral("Xvfb"),
        QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")} +
            arguments);
    // The number is also the sign of readiness: a line with 99 makes the display :99. If Xvfb
    // can't be run, its output closes and the line is empty too.
    const QString number = m_server->readLine(20000).trimmed();
    if (number.isEmpty())
        throw std::runtime_error("Xvfb did not start");
    m_display = QLatin1Char(':') + number;
}

XvfbServer::~XvfbServer() = default;

pid_t XvfbServer::pid() const
{
    return m_server->pid();
}

namespace {

// Whether the manager lists the window among the ones it manages.
bool listed(Display* d, Window window)
{
    const Atom clients = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), clients, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        // Xlib hands over items of format 32 as longs, 8 bytes each on 64-bit Linux, so they can't
        // be read as 32-bit numbers.
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        found = std::find(windows, windows + count, window) != windows + count;
    }
    if (data)
        XFree(data);
    return found;
}

} // namespace

// Waits in two steps under one deadline: for an owner of the WM_S0 selection, then for a window of
// its own to show up in the client list. It gives false when the display can't be opened or the
// time runs out.
bool XvfbServer::waitForWindowManager(int limitMs) const
{
    Display* d = XOpenDisplay(m_display.toLocal8Bit().constData());
    if (!d)
        return false;
    const Atom selection = XInternAtom(d, "WM_S0", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (XGetSelectionOwner(d, selection) == None && std::chrono::steady_clock::now() < deadline)
        ::usleep(20000);
    // Owning its selection is not being ready: a window mapped while the
    // manager still starts can go unmanaged for good. Ready is when a window
    // of ours, mapped now, is managed.
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    bool ready = false;
    // This zero time makes the first pass map the window at once; later passes do so again after
    // half a second.
    auto mapped = std::chrono::steady_clock::time_point{};
    // The list is looked at before the clock, so a manager that gets ready just at the deadline
    // still counts.
    while (!(ready = listed(d, probe)) && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() - mapped > std::chrono::milliseconds(500)) {
            // A map request the manager dropped while starting is asked again.
            XUnmapWindow(d, probe);
            XMapWindow(d, probe);
            XSync(d, False);
            mapped = std::chrono::steady_clock::now();
        }
        ::usleep(20000);
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    XCloseDisplay(d);
    return ready;
}

namespace {

std::unique_ptr<Child> startPattern(const QString& display, const QStringList& arguments,
                                    const QStringList& environment = {})
{
    auto program = std::make_unique<Child>(QStringLiteral(MOLVIK_TEST_PATTERN), arguments,
                                           QStringList{QStringLiteral("DISPLAY=") + display} + environment);
    // With another first line, or none within 20 seconds, the throw destroys program, which ends
    // the process.
    if (program->readLine(20000) != QLatin1String("ready"))
        throw std::runtime_error("the test pattern did not start");
    return program;
}

} // namespace

TestPatternWindow::TestPatternWindow(const QString& display, const QString& mode, const QStringList& arguments,
                                     const QStringList& environment)
    : m_program(startPattern(display, QStringList{mode} + arguments, environment))
{
}

TestPatternWindow::TestPatternWindow(const QString& display, const QRect& window)
    : m_program(startPattern(display, {QStringLiteral("window"), QString::number(window.x()),
                                       QString::number(window.y()), QString::number(window.width()),
                                       QString::number(window.height())}))
{
}

SoundServer::SoundServer(Shape shape)
{
    // mkdtemp replaces the X letters in place, so folder holds the real name afterwards. Socket,
    // home and runtime files all go there, apart from those of the user's own sound server.
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/molvik-sound-XXXXXX"));
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("mkdtemp");
    m_folder = QFile::decodeName(folder);
    const QString socket = m_folder + QStringLiteral("/native");
    // Off the session bus: a server there takes the bus's one sound server
    // name, and any other starting beside it gives up.
    QStringList environment{QStringLiteral("XDG_RUNTIME_DIR=") + m_folder, QStringLiteral("HOME=") + m_folder,
                            QStringLiteral("PULSE_RUNTIME_PATH=") + m_folder,
                            QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + m_folder + QStringLiteral("/no-bus")};
    QStringList modules;
    if (shape == Shape::speech) {
        // One rate for the server's life, whatever plays on it.
        const QString config = m_folder + QStringLiteral("/daemon.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write("default-sample-rate = 44100\nalternate-sample-rate = 44100\n") < 0)
            throw std::runtime_error("daemon.conf");
        file.close();
        environment << QStringLiteral("PULSE_CONFIG=") + config;
        modules << QStringLiteral("--load=module-null-sink sink_name=speech");
    } else {
        modules << QStringLiteral("--load=module-null-sink sink_name=capture rate=48000")
                // An output nothing plays to goes quiet, as a desktop's does.
                << QStringLiteral("--load=module-suspend-on-idle timeout=1");
    }
    // The socket comes last, so a server that accepts has its sink.
    modules << QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket;
    // -n skips the default start script, so just the modules listed here are loaded, in this
    // order. The server leaves neither when idle nor when a client asks; Child ends it.
    m_server = std::make_unique<Child>(QStringLiteral("pulseaudio"),
                                       QStringList{QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                                   QStringLiteral("-n"), QStringLiteral("--disallow-exit"),
                                                   QStringLiteral("--use-pid-file=no")} +
                                           modules,
                                       environment, false);
    if (!accepting(socket, 20000))
        throw std::runtime_error("the sound server did not start");
    m_address = QStringLiteral("unix:") + socket;
}

SoundServer::~SoundServer()
{
    // A frozen server takes no sound, so the tone's thread could hang in its write, and the join
    // in stopTone with it; thawing therefore comes first. The folder goes last, once the server
    // has been stopped.
    thaw();
    stopTone();
    m_server.reset();
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

void SoundServer::startTone(double frequency)
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier tone is
    // joined first.
    stopTone();
    m_stopTone = false;
    const QByteArray server = m_address.toLocal8Bit();
    m_tone = std::thread([this, server, frequency] {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int error = 0;
        pa_simple* out = pa_simple_new(server.constData(), "Molvik tests", PA_STREAM_PLAYBACK, nullptr, "Tone", &spec,
                                       nullptr, nullptr, &error);
        if (!out)
            return;
        // Holds 960 stereo frames, 20 ms at 48000 a second; m_stopTone is looked at once per
        // chunk. n runs on from chunk to chunk, so the wave doesn't jump between them: at 480 Hz
        // it repeats every 100 frames.
        std::vector<float> chunk(960 * 2);
        for (long long n = 0; !m_stopTone.load();) {
            for (size_t i = 0; i < chunk.size() / 2; ++i, ++n)
                chunk[2 * i] = chunk[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * frequency * double(n) / 48000));
            // A blocking write paces the tone at the sink's rate.
            if (pa_simple_write(out, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
                break;
        }
        pa_simple_free(out);
    });
}

void SoundServer::freeze()
{
    // SIGSTOP can't be caught: the server keeps its sockets open but answers nothing until thaw().
    m_server->kill(SIGSTOP);
    m_frozen = true;
}

void SoundServer::thaw()
{
    if (m_frozen)
        m_server->kill(SIGCONT);
    m_frozen = false;
}

void SoundServer::stopTone()
{
    m_stopTone = true;
    if (m_tone.joinable())
        m_tone.join();
}

std::optional<QString> pactl(const QStringList& arguments, const QString& server)
{
    QProcess process;
    if (!server.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), server);
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral("pactl"), arguments);
    // nullopt means failure, while a command that succeeds without printing gives an empty string.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

CallDevices::CallDevices()
{
    // The order matters: mic is made from the monitor of voice, which exists only once that sink
    // is loaded. Ids are prepended, so 23 and then 24 are kept as 24, 23, and the destructor
    // unloads mic before voice. If the second load fails, the first id is still there to unload.
    for (const QStringList& load :
         {QStringList{QStringLiteral("module-null-sink"), QStringLiteral("sink_name=voice")},
          QStringList{QStringLiteral("module-remap-source"), QStringLiteral("master=voice.monitor"),
                      QStringLiteral("source_name=mic")}}) {
        const std::optional<QString> id = pactl(QStringList{QStringLiteral("load-module")} + load);
        if (!id || id->isEmpty())
            return;
        m_modules.prepend(*id);
    }
    m_ready = pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}).has_value();
}

CallDevices::~CallDevices()
{
    // Moves the default source away from mic before its module goes. The name is fixed rather than
    // remembered, so it suits a server whose sink is called speech.
    pactl({QStringLiteral("set-default-source"), QStringLiteral("speech.monitor")});
    for (const QString& id : m_modules)
        pactl({QStringLiteral("unload-module"), id});
}

} // namespace molvik::test
