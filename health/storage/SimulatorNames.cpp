/*
 * Builds a table from simulator UUID to display name by running two command-line tools and parsing
 * the JSON printed by the second. `load` fixes the deadline and supplies the process runner.
 * `lookup` then asks for the selected developer directory, checks it, and requests the device list
 * for that directory only if it passes. `decode` turns the list into names, using the helpers to
 * clean them and add a runtime label. Each child process is polled from a coroutine, so
 * cancellation and the deadline are noticed between reads.
 */
#include "health/storage/SimulatorNames.h"

#include "platform/DisplayText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace molvik {

namespace {

const QString kRuntimePrefix = QStringLiteral("com.apple.CoreSimulator.SimRuntime.");

bool validUuid(const QString& text)
{
    // The pattern ends in \z because $ would also accept a trailing newline.
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return re.match(text).hasMatch();
}

std::optional<QString> platformName(const QString& word)
{
    if (word == QLatin1String("iOS") || word == QLatin1String("iPadOS") || word == QLatin1String("watchOS")
        || word == QLatin1String("tvOS") || word == QLatin1String("visionOS"))
        return word;
    if (word == QLatin1String("xrOS"))
        return QStringLiteral("visionOS");
    return std::nullopt;
}

// Collapses each run of whitespace to one space and trims the ends, so "  iPhone \t 15 " becomes
// "iPhone 15". Text over 1024 UTF-8 bytes, blank text and a name that is itself a UUID are
// rejected.
std::optional<QString> cleanName(const QString& raw)
{
    if (raw.toUtf8().size() >= 1025)
        return std::nullopt;
    QStringList pieces;
    QString piece;
    for (const QChar c : raw) {
        if (c.isSpace()) {
            if (!piece.isEmpty())
                pieces << std::exchange(piece, {});
        } else {
            piece += c;
        }
    }
    if (!piece.isEmpty())
        pieces << piece;
    const QString name = pieces.join(QLatin1Char(' '));
    if (name.isEmpty() || validUuid(name))
        return std::nullopt;
    // Tested after the collapse, so a tab or newline between words has already become a space and
    // does not reject the name.
    if (hasControlOrBidi(name))
        return std::nullopt;
    return name;
}

bool executable(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

// Turns the prefix followed by "iOS-17-2" into "iOS 17.2": the first piece must be a known
// platform, and the one to four pieces after it become the dotted version. A piece such as "beta"
// fails the digit test and the whole identifier gets no label.
std::optional<QString> SimulatorNames::runtimeLabel(const QString& identifier)
{
    if (!identifier.startsWith(kRuntimePrefix) || identifier.toUtf8().size() > 99)
        return std::nullopt;
    const QStringList pieces = identifier.mid(kRuntimePrefix.size()).split(QLatin1Char('-'));
    if (pieces.size() < 2 || pieces.size() > 5)
        return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}\\z"));
    for (qsizetype i = 1; i < pieces.size(); ++i)
        if (!digits.match(pieces[i]).hasMatch())
            return std::nullopt;
    const auto platform = platformName(pieces[0]);
    if (!platform)
        return std::nullopt;
    return *platform + QLatin1Char(' ') + pieces.mid(1).join(QLatin1Char('.'));
}

// Tells whether the name already carries the label, ignoring case. A digit or dot right after the
// match means a longer version, so "iOS 17" is not found in "Test iOS 17.2", while a label that
// ends the name counts.
bool SimulatorNames::includes(const QString& label, const QString& name)
{
    const qsizetype at = name.indexOf(label, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    const qsizetype after = at + label.size();
    if (after >= name.size())
        return true;
    const QChar next = name.at(after);
    return !(next.isNumber() || next == QLatin1Char('.'));
}

SimulatorNames::Table SimulatorNames::decode(const QByteArray& bytes, const CancelToken& token)
{
    Table table;
    if (bytes.size() > kMaxOutput)
        return table;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("devices")).isObject())
        return table;
    const QJsonObject devices = doc.object().value(QStringLiteral("devices")).toObject();
    QStringList keys = devices.keys();
    // When a UUID appears under several runtimes the first usable entry wins, so sorting the keys
    // makes that choice independent of the order in the JSON.
    keys.sort();
    for (const QString& key : keys) {
        const QJsonValue value = devices.value(key);
        if (!value.isArray())
            continue;
        const auto label = runtimeLabel(key);
        for (const QJsonValue& element : value.toArray()) {
            // Cancellation discards the rows gathered so far, so a caller does not get a partial
            // table.
            if (token.cancelled())
                return {};
            const QJsonObject device = element.toObject();
            const QJsonValue udid = device.value(QStringLiteral("udid"));
            const QJsonValue rawName = device.value(QStringLiteral("name"));
            if (!udid.isString() || !rawName.isString() || !validUuid(udid.toString()))
                continue;
            // Upper-casing comes before the duplicate test, so two spellings of one UUID share an
            // entry. An entry with an unusable name is not inserted and leaves the UUID free for a
            // later one.
            const QString id = udid.toString().toUpper();
            if (table.contains(id))
                continue;
            const auto name = cleanName(rawName.toString());
            if (!name)
                continue;
            // An unrecognised runtime still yields the bare name. With a label, "iPhone 15"
            // becomes "iPhone 15 · iOS 17.2", unless the name already includes it.
            table.insert(id, label && !includes(*label, *name) ? *name + QStringLiteral(" · ") + *label : *name);
        }
    }
    return table;
}

bool SimulatorNames::installedXcode(const FileUrl& developer)
{
    // The developer directory is the bundle's Contents/Developer, so two steps up is the app
    // itself.
    const QString app = developer.parent().parent().displayPath();
    QFile plist(app + QStringLiteral("/Contents/Info.plist"));
    if (plist.size() > 1024 * 1024 || !plist.open(QIODevice::ReadOnly))
        return false;
    // The property list is matched as text, so only its XML form can pass.
    static const QRegularExpression id(
        QStringLiteral("<key>CFBundleIdentifier</key>\\s*<string>com\\.apple\\.dt\\.Xcode</string>"));
    return id.match(QString::fromUtf8(plist.readAll())).hasMatch()
        && executable(app + QStringLiteral("/Contents/MacOS/Xcode"))
        && executable(developer.displayPath() + QStringLiteral("/usr/bin/simctl"));
}

QCoro::Task<SimulatorNames::Table> SimulatorNames::lookup(Installed installed, Runner runner, CancelToken token)
{
    if (token.cancelled())
        co_return Table{};
    // Requests are named locals: GCC 12 frees braced temporaries inside a
    // co_await expression twice.
    const Request selectionRequest{Request::Kind::selection, {}};
    const std::optional<QByteArray> selection = co_await runner(selectionRequest);
    if (token.cancelled() || !selection || selection->size() > 4096)
        co_return Table{};
    const QString text = QString::fromUtf8(*selection);
    // Decoding replaces malformed bytes, so encoding the text again and comparing exposes output
    // that was not valid UTF-8.
    if (text.toUtf8() != *selection)
        co_return Table{};
    // The tool ends its output with a line break. Only line breaks at the two ends are removed; a
    // control character left inside the path rejects it below.
    QString path = text;
    while (!path.isEmpty() && (path.front() == QLatin1Char('\n') || path.front() == QLatin1Char('\r')
                               || path.front() == QChar(0x2028) || path.front() == QChar(0x85)))
        path.remove(0, 1);
    while (!path.isEmpty() && (path.back() == QLatin1Char('\n') || path.back() == QLatin1Char('\r')
                               || path.back() == QChar(0x2028) || path.back() == QChar(0x85)))
        path.chop(1);
    if (!path.startsWith(QLatin1Char('/')) || !path.endsWith(QLatin1String("/Contents/Developer")))
        co_return Table{};
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control)
            co_return Table{};
    const FileUrl developer = FileUrl::fromLocalFile(path, true);
    // The cheap extension test runs before the installation check, which reads files. Cancellation
    // is tested last, so the second process is not started for a request already dropped.
    if (developer.parent().parent().pathExtension().toLower() != "app" || !installed(developer) || token.cancelled())
        co_return Table{};
    const Request devicesRequest{Request::Kind::devices, developer};
    const std::optional<QByteArray> list = co_await runner(devicesRequest);
    if (token.cancelled() || !list)
        co_return Table{};
    co_return decode(*list, token);
}

QCoro::Task<SimulatorNames::Table> SimulatorNames::load(Clock& clock, CancelToken token)
{
    // Taken once, so both commands share the four seconds: if the first uses three, the second has
    // one left.
    const Duration deadline = clock.continuousNow() + kDeadline;
    Clock* clk = &clock;
    // The lambda is not a coroutine itself; it copies what `run` needs into that call's
    // parameters. The clock is held by pointer and must outlive the task.
    Runner runner = [clk, deadline, token](Request request) -> QCoro::Task<std::optional<QByteArray>> {
        return SimulatorNames::run(request.kind == Request::Kind::devices ? QStringLiteral("/usr/bin/xcrun")
                                                                          : QStringLiteral("/usr/bin/xcode-select"),
                                   request.kind == Request::Kind::devices
                                       ? QStringList{QStringLiteral("simctl"), QStringLiteral("list"),
                                                     QStringLiteral("devices"), QStringLiteral("--json")}
                                       : QStringList{QStringLiteral("--print-path")},
                                   [&] {
                                       QMap<QString, QString> env{
                                           {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
                                           {QStringLiteral("HOME"), FileUrl::home().displayPath()},
                                           {QStringLiteral("TMPDIR"), QDir::tempPath()}};
                                       // Pins the device query to the directory that was just
                                       // checked.
                                       if (request.kind == Request::Kind::devices)
                                           env.insert(QStringLiteral("DEVELOPER_DIR"), request.developer.displayPath());
                                       return env;
                                   }(),
                                   *clk, deadline, token);
    };
    Installed installed = &SimulatorNames::installedXcode;
    Table table = co_await lookup(std::move(installed), std::move(runner), token);
    co_return table;
}

QCoro::Task<std::optional<QByteArray>> SimulatorNames::run(QString program, QStringList arguments,
                                                            QMap<QString, QString> environment, Clock& clock,
                                                            Duration deadline, CancelToken token)
{
    if (token.cancelled() || clock.continuousNow() >= deadline)
        co_return std::nullopt;
    if (access(QFile::encodeName(program).constData(), X_OK) != 0)
        co_return std::nullopt;

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        storage.push_back(argument.toUtf8());
    const std::size_t argc = storage.size();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        storage.push_back((it.key() + QLatin1Char('=') + it.value()).toUtf8());
    // The pointers refer into `storage`, which must stay alive and unchanged until the child has
    // called execve. The first `argc` entries are arguments, the rest environment.
    std::vector<char*> argv, envp;
    for (std::size_t i = 0; i < storage.size(); ++i)
        (i < argc ? argv : envp).push_back(storage[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        co_return std::nullopt;
    // Only the parent's read end is non-blocking, so an idle child cannot stall the thread; the
    // child's writes still block normally.
    if (fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        co_return std::nullopt;
    }
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = nullFd < 0 ? -1 : fork();
    if (pid == 0) {
        // Both sides call setpgid, so the group exists before the parent may need to kill it,
        // whichever runs first.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the death signal was armed, no signal would come, so the child
        // compares its parent with the pid saved before the fork.
        if (getppid() != parent)
            _exit(127);
        // Descriptors made by dup2 lose the close-on-exec flag, so these three survive execve
        // while the originals close.
        dup2(nullFd, 0);
        dup2(pipeFds[1], 1);
        dup2(nullFd, 2);
        if (chdir("/") != 0)
            _exit(127);
        setpriority(PRIO_PROCESS, 0, 10);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    if (nullFd >= 0)
        ::close(nullFd);
    if (pid < 0) {
        ::close(pipeFds[0]);
        co_return std::nullopt;
    }
    setpgid(pid, pid);

    std::optional<QByteArray> output = QByteArray();
    bool exited = false;
    int status = 0;
    char buffer[16384];
    for (;;) {
        if (token.cancelled() || clock.continuousNow() >= deadline) {
            output.reset();
            break;
        }
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            // Output of exactly `kMaxOutput` bytes is kept; one byte more gives no result rather
            // than a cut one.
            if (output->size() + n > kMaxOutput) {
                output.reset();
                break;
            }
            output->append(buffer, qsizetype(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            output.reset();
            break;
        }
        // Once the child is reaped its pid may be reused, so `exited` also stops further waits and
        // the kill below.
        if (!exited) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            exited = done == pid;
        }
        // Both conditions are needed: the pipe can close before the child exits, and an exited
        // child can leave unread bytes behind.
        if (n == 0 && exited) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                output.reset();
            break;
        }
        const Duration poll = std::chrono::milliseconds(20);
        const bool slept = co_await clock.sleep(poll, token);
        if (!slept) {
            output.reset();
            break;
        }
    }
    // Reached with a running child after a timeout, cancellation, read error or oversized output.
    // The blocking wait after the kill keeps it from remaining a zombie.
    if (!exited) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipeFds[0]);
    co_return output;
}

} // namespace molvik
