// Resident memory of the application after a day's work, against its fresh
// start, on a private X server with its own session bus and the test sound
// server: memory-tour (the application driven through a 5 s recording, its
// playback in the Library, every page and the window closed) reports both.
#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <optional>

using namespace molvik::test;

namespace {

struct Figures {
    double resident = 0, anonymous = 0, files = 0;
    double tree = 0; // with the processes it started
};

bool parse(const QString& line, const QString& tag, Figures& into)
{
    const QStringList parts = line.trimmed().split(QLatin1Char(' '));
    if (parts.size() != 5 || parts[0] != tag)
        return false;
    into = {parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble(), parts[4].toDouble()};
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString sound = qEnvironmentVariable("MOLVIK_SOUND_SERVER");
    if (sound.isEmpty()) {
        std::fprintf(stderr, "no test sound server: run it as ./scripts/sound-server.sh %s\n", argv[0]);
        return 1;
    }
    // A microphone that is not a monitor, as a user's is (the microphone
    // check refuses monitors).
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                                QStringLiteral("master=speech.monitor"), QStringLiteral("source_name=mic")});
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("mic")});
    XvfbServer server(QSize(1440, 900));
    PrivateBus bus;
    if (!bus.running()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.error()));
        return 1;
    }
    // A returning user with every tool on; with --dictation-ready, the hold
    // key on as well, so dictation becomes ready with the microphone.
    const bool dictationReady = argc > 1 && qstrcmp(argv[1], "--dictation-ready") == 0;
    if (dictationReady) {
        --argc;
        ++argv;
        std::printf("as a user with dictation ready\n");
    }
    TempFolder home;
    home.write(QStringLiteral(".config/molvik/defaults.json"),
               dictationReady ? R"({"molvik.setupComplete.v1": {"bool": true}, "fnEnabled": {"bool": true}})"
                              : R"({"molvik.setupComplete.v1": {"bool": true}})");
    QDir().mkpath(home.file(QStringLiteral("run")));
    QFile::setPermissions(home.file(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList environment = {
        QStringLiteral("HOME=") + home.path(),
        QStringLiteral("XDG_RUNTIME_DIR=") + home.file(QStringLiteral("run")),
        QStringLiteral("XDG_CONFIG_HOME=") + home.file(QStringLiteral(".config")),
        QStringLiteral("XDG_DATA_HOME=") + home.file(QStringLiteral(".local/share")),
        QStringLiteral("XDG_CACHE_HOME=") + home.file(QStringLiteral(".cache")),
        QStringLiteral("DISPLAY=") + server.display(),
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus.address(),
        QStringLiteral("QT_QPA_PLATFORM=xcb"),
    };
    // Dictation reads other programs' fields over the accessibility bus: the
    // permission it needs to become ready.
    std::optional<Child> accessibility;
    if (dictationReady)
        accessibility.emplace(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                              QStringList{QStringLiteral("--launch-immediately")},
                              QStringList{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus.address(),
                                          QStringLiteral("DISPLAY=") + server.display()},
                              false);
    // A file named here receives the process's mappings after the work.
    QStringList arguments;
    if (argc > 1)
        arguments << QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    Child tour(QStringLiteral(MOLVIK_MEMORY_TOUR), arguments, environment);
    Figures fresh, after;
    if (!parse(tour.readLine(60000), QStringLiteral("fresh"), fresh)) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    if (!parse(tour.readLine(120000), QStringLiteral("after"), after)) {
        std::fprintf(stderr, "the tour did not finish\n");
        return 1;
    }
    tour.kill(SIGTERM);
    ::rusage usage{};
    tour.wait(&usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("fresh start:             %6.1f MB resident (%5.1f MB anonymous, %5.1f MB files); with its children %6.1f MB\n",
                fresh.resident, fresh.anonymous, fresh.files, fresh.tree);
    std::printf("after work, window shut: %6.1f MB resident (%5.1f MB anonymous, %5.1f MB files); with its children %6.1f MB\n",
                after.resident, after.anonymous, after.files, after.tree);
    std::printf("CPU time of the whole run: %.1f s\n", cpu);
    std::printf("ratio %.2f   (goal: at most 1.5 x the fresh start, %.1f MB)\n", after.resident / fresh.resident,
                1.5 * fresh.resident);
    return after.resident <= 1.5 * fresh.resident ? 0 : 3;
}
