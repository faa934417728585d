// Streams 20 MB of base64 from a private loopback sshd into the SSH console
// (the sheet on screen, its session on the real clock) and into xterm, in
// the same run, five rounds taking turns. Prints the console's CPU seconds
// beside xterm's own (xterm with its ssh, less ssh alone in the same round)
// and the console's drain rate beside the 16 KiB per 25 ms its polling
// allows, each round and their medians.
// Run under an X server: xvfb-run -a build/bench/ssh-console-bench
#include "platform/linux/SystemClock.h"
#include "remote/mac/ssh/MolvikSSHView.h"
#include "remote/protocol/RemoteMac.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;

namespace {

// 15,000,000 random bytes as base64: 20,263,158 bytes in lines of 76.
const char* const kCommand = "head -c 15000000 /dev/urandom | base64";
constexpr double kStreamBytes = 15000000.0 * 4 / 3 * 77 / 76;

double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double selfCpu()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// A program with its descendants, waited for: its CPU seconds and wall time.
std::pair<double, double> runMeasured(const QByteArray& program, const QList<QByteArray>& arguments)
{
    std::vector<QByteArray> storage{program};
    for (const QByteArray& argument : arguments)
        storage.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return {cpuSeconds(usage), double(wall.elapsed()) / 1000};
}

// Runs the event loop (blocking, as the application's does) until done
// holds or the limit passes.
template <typename Done> void runUntil(Observable& model, Done done, int limitMs)
{
    QEventLoop loop;
    QObject::connect(&model, &Observable::changed, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(MOLVIK_LOOPBACK_SSHD), {dir.path(), QString::number(port)});
    QByteArray said;
    while (!said.contains("Server listening on") && server.waitForReadyRead(20000))
        said += server.readAll();
    if (!said.contains("Server listening on")) {
        std::fprintf(stderr, "no loopback sshd: %s\n", said.constData());
        return 1;
    }
    const QByteArray ssh = QFile::encodeName(dir.filePath(QStringLiteral("ssh")));

    // The console: connect, type the command once ready, wait for the end.
    SystemClock clock;
    const RemoteMac loopback(QUuid::createUuid(), QStringLiteral("Loopback"), QStringLiteral("127.0.0.1"),
                             RemoteMacRoute::network);
    MolvikSSHView view(loopback, clock, nullptr, [&](const RemoteMac& mac, const QString& user) {
        MolvikSSHProcess process = MolvikSSH::client(mac, user);
        process.program = ssh;
        return process;
    });
    view.show();
    MolvikSSHSession& session = view.session();
    const double allowed = 16384.0 / 0.025;
    constexpr int kRounds = 5;
    std::vector<double> consoleCpus, drains, xtermOwns;
    for (int round = 1; round <= kRounds; ++round) {
        session.connect(loopback, QStringLiteral("root"));
        runUntil(session, [&] { return session.ready() || !session.running(); }, 20000);
        if (!session.ready()) {
            std::fprintf(stderr, "the shell did not open: %s\n", qPrintable(session.output().text()));
            return 1;
        }
        // Let the greeting and prompt settle before measuring.
        runUntil(session, [] { return false; }, 1000);
        const double cpuBefore = selfCpu();
        QElapsedTimer wall;
        wall.start();
        session.send(QByteArray(kCommand) + "; exit\r");
        runUntil(session, [&] { return !session.running(); }, 300000);
        const double consoleWall = double(wall.elapsed()) / 1000;
        const double consoleCpu = selfCpu() - cpuBefore;
        const double drain = kStreamBytes / consoleWall;

        // The same stream through ssh alone, and in xterm.
        const auto [sshCpu, sshWall] = runMeasured(ssh, {"-tt", "root@127.0.0.1", kCommand});
        const auto [xtermCpu, xtermWall] = runMeasured(
            "/usr/bin/xterm", {"-geometry", "80x20", "-e", ssh, "-t", "root@127.0.0.1", kCommand});
        const double xtermOwn = xtermCpu - sshCpu;

        std::printf("round %d: console %.2f CPU-s over %.1f s, drain %.0f KB/s; ssh alone %.2f CPU-s over %.1f s; "
                    "xterm %.2f CPU-s with its ssh over %.1f s, %.2f its own; ratio %.2f\n",
                    round, consoleCpu, consoleWall, drain / 1000, sshCpu, sshWall, xtermCpu, xtermWall, xtermOwn,
                    consoleCpu / xtermOwn);
        std::fflush(stdout);
        consoleCpus.push_back(consoleCpu);
        drains.push_back(drain);
        xtermOwns.push_back(xtermOwn);
    }
    const double consoleCpu = median(consoleCpus);
    const double xtermOwn = median(xtermOwns);
    const double drain = median(drains);
    std::printf("medians of %d: console %.2f CPU-s, xterm's own %.2f CPU-s, drain %.0f KB/s\n", kRounds, consoleCpu,
                xtermOwn, drain / 1000);
    std::printf("console CPU / xterm's own: %.2f (goal at most 0.5)\n", consoleCpu / xtermOwn);
    std::printf("drain / 16 KiB per 25 ms (%.0f KB/s): %.2f (goal at least 0.9)\n", allowed / 1000, drain / allowed);
    server.kill();
    server.waitForFinished(5000);
    return 0;
}
