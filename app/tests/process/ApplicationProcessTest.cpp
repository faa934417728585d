// The application binary itself, started as the desktop starts it: a second
// start that hands its link over, and a quit by SIGTERM.
#include "app/SingleInstance.h"

#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>

using namespace molvik;
using molvik::test::ManualClock;
using molvik::test::TempFolder;
using ::testing::UnorderedElementsAreArray;

namespace {

// A user of one's own: a home with a private runtime folder, on the X
// server and bus of the test command.
struct Home {
    TempFolder temp;

    Home()
    {
        QDir().mkpath(temp.file(QStringLiteral("run")));
        QFile::setPermissions(temp.file(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), temp.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), temp.file(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return env;
    }
};

// Lines on stderr that are not the application's own log lines.
QStringList foreignLines(const QByteArray& stderrBytes)
{
    QStringList foreign;
    for (const QString& line : QString::fromLocal8Bit(stderrBytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("ai.quenvarlin.molvik.")))
            foreign << line;
    }
    return foreign;
}

// A process's children and theirs, as the kernel lists them over all threads.
std::vector<pid_t> descendantsOf(pid_t pid)
{
    std::vector<pid_t> found;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(tasks.filePath(task) + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& word : list.readAll().split(' ')) {
            if (const pid_t child = word.trimmed().toInt(); child > 0) {
                found.push_back(child);
                for (const pid_t below : descendantsOf(child))
                    found.push_back(below);
            }
        }
    }
    return found;
}

// The start time that tells a process from a later one given its number;
// empty once it is gone.
QByteArray startTime(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces; the start time is the 22nd.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(19);
}

QString commandOf(pid_t pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

TEST(SecondStart, TwentyAtOnceHandTheirLinksToTheFirstAndEndQuietly)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        MOLVIK_NEEDS_SERVICE("no X server");
    Home home;
    const QProcessEnvironment env = home.environment();
    ManualClock clock;
    SingleInstance first(SingleInstance::defaultPath(env));
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.listen(clock));
    QList<QUrl> received;
    QObject::connect(&first, &SingleInstance::received, [&](const QList<QUrl>& urls) { received << urls; });

    QList<QUrl> sent;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 20; ++i) {
        sent << QUrl(QStringLiteral("molvik://remote?mac=%1").arg(i));
        auto& start = starts.emplace_back(std::make_unique<QProcess>());
        start->setProcessEnvironment(env);
        start->start(QStringLiteral(MOLVIK_BINARY), {sent.back().toString(QUrl::FullyEncoded)});
    }
    // Served here while they start; each is over when it has exited.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
            return std::all_of(starts.begin(), starts.end(),
                               [](const auto& start) { return start->state() == QProcess::NotRunning; });
        },
        120000));
    for (qsizetype i = 0; i < qsizetype(starts.size()); ++i) {
        QProcess& start = *starts[size_t(i)];
        EXPECT_EQ(start.exitStatus(), QProcess::NormalExit) << i;
        EXPECT_EQ(start.exitCode(), 0) << i;
        EXPECT_EQ(start.readAllStandardError(), QByteArray()) << i;
    }
    EXPECT_THAT(received, UnorderedElementsAreArray(sent));
}

TEST(Quit, SigtermEndsTheLocalPlayerAndLeavesNoChildAndNoComplaint)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        MOLVIK_NEEDS_SERVICE("no X server");
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        MOLVIK_NEEDS_SERVICE("Node.js is not installed");
    // What the application leaves behind comes to this process.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Home home;
    // A returning user with the Library tool, whose links play locally: the
    // start runs the local player. The library is empty but no longer new,
    // so no tour is set up (its movie helper would speak for the sound
    // server on stderr).
    home.temp.write(QStringLiteral(".config/molvik/defaults.json"),
                    R"({"molvik.setupComplete.v1": {"bool": true},
                        "molvik.enabledTools.v1": {"array": [{"string": "Library"}]}})");
    home.temp.write(QStringLiteral(".local/share/Molvik/library.json"), "[]");
    QProcess app;
    app.setProcessEnvironment(home.environment());
    app.start(QStringLiteral(MOLVIK_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());
    const pid_t pid = pid_t(app.processId());

    std::vector<std::pair<pid_t, QByteArray>> children;
    const bool playerRuns = test::waitUntil(
        [&] {
            children.clear();
            bool player = false;
            for (const pid_t child : descendantsOf(pid)) {
                children.emplace_back(child, startTime(child));
                player = player || QFileInfo(commandOf(child)).fileName().startsWith(QLatin1String("node"));
            }
            return player;
        },
        60000);
    ASSERT_TRUE(playerRuns) << app.readAllStandardError().toStdString();

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    for (const auto& [child, started] : children) {
        const bool left = !started.isEmpty() && startTime(child) == started;
        EXPECT_FALSE(left) << "process " << child << " outlived the application";
        if (left) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    EXPECT_EQ(foreignLines(app.readAllStandardError()), QStringList());
}

} // namespace
