#include "library/LocalPlayer.h"

#include "library/Errors.h"
#include "library/TrelvackError.h"
#include "platform/Json.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>

namespace molvik {

namespace {
// Set on a process once it was asked to stop: a script may not take a
// second request as kindly as the first.
constexpr char kStopAsked[] = "molvikStopAsked";

void terminate(QProcess* process)
{
    process->setProperty(kStopAsked, true);
    process->terminate();
}
} // namespace

LocalPlayer::LocalPlayer(Clock& clock, PlayerAPI::Transport transport, Setup setup, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_transport(std::move(transport)),
      m_setup(std::move(setup)),
      m_token(json::uuidUpper(QUuid::createUuid()) + json::uuidUpper(QUuid::createUuid()))
{
}

LocalPlayer::~LocalPlayer()
{
    // A start in progress wakes, sees the cancellation and gives up without
    // touching this object again; callers that joined it hear the failure.
    m_alive.cancel();
    if (m_process)
        QObject::disconnect(m_process, nullptr, nullptr, nullptr);
    if (m_wake)
        std::exchange(m_wake, std::nullopt)->settle(false);
    for (OneShot<Outcome>& waiter : std::exchange(m_waiting, {}))
        waiter.settle(Outcome{std::make_exception_ptr(TrelvackError(kCouldNotStart))});
    // Every script this player started, also one close() asked to stop, is
    // over and reaped before its process object goes: none outlives us, and
    // none is killed without its chance to stop.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly))
        endNow(process, m_setup.endLimit);
}

bool LocalPlayer::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString LocalPlayer::nodePath() const
{
    if (!m_setup.node.isEmpty()) {
        const QFileInfo configured(m_setup.node);
        if (configured.isFile() && configured.isExecutable())
            return configured.absoluteFilePath();
    }
    for (const char* name : {"node", "nodejs"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

PlayerAPI LocalPlayer::client() const
{
    return PlayerAPI(kSite, m_token, m_transport, QStringLiteral("http://127.0.0.1:%1").arg(m_setup.port));
}

QCoro::Task<PlayerAPI> LocalPlayer::connect(QString directory)
{
    const CancelToken alive = m_alive.token();
    if (m_starting) {
        OneShot<Outcome> joined;
        m_waiting.push_back(joined);
        const Outcome outcome = co_await joined.wait();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if (alive.cancelled())
            throw TrelvackError(kCouldNotStart);
        co_return client();
    }
    if (running())
        co_return client();

    m_starting = true;
    std::exception_ptr error;
    try {
        co_await launch(directory);
    } catch (...) {
        error = std::current_exception();
    }
    if (alive.cancelled()) {
        // Woken by the destructor, whose body still runs: it tells the
        // others itself.
        throw TrelvackError(kCouldNotStart);
    }
    m_starting = false;
    const PlayerAPI api = client();
    // Resuming a waiter may start another connect: hand over a copy.
    for (OneShot<Outcome>& waiter : std::exchange(m_waiting, {}))
        waiter.settle(Outcome{error});
    if (error)
        std::rethrow_exception(error);
    co_return api;
}

QCoro::Task<> LocalPlayer::launch(QString directory)
{
    const CancelToken alive = m_alive.token();
    const QString node = nodePath();
    const QString script = m_setup.scripts + QStringLiteral("/local.mjs");
    if (m_setup.scripts.isEmpty() || node.isEmpty() || !QFileInfo(script).isFile())
        throw TrelvackError(kNeedsNode);

    // close() from here on ends this start and the process it made.
    m_stopStart = std::make_unique<CancelSource>();
    const CancelToken stopped = m_stopStart->token();
    auto* process = new QProcess(this);
    process->setProgram(node);
    process->setArguments({script});
    // Nothing of our own environment reaches the script.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("MOLVIK_PORT"), QString::number(m_setup.port));
    environment.insert(QStringLiteral("TRELVACK_TOKEN"), m_token);
    environment.insert(QStringLiteral("TRELVACK_DIR"), directory);
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    // It dies with us; its standard input ending tells it too.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });

    OneShot<bool> started;
    m_wake = started;
    QObject::connect(process, &QProcess::started, process, [started]() mutable { started.settle(true); });
    QObject::connect(process, &QProcess::errorOccurred, process, [started](QProcess::ProcessError e) mutable {
        if (e == QProcess::FailedToStart)
            started.settle(false);
    });
    process->start(QIODevice::ReadWrite);
    const bool didStart = co_await started.wait();
    if (alive.cancelled())
        co_return;
    if (stopped.cancelled()) {
        m_wake.reset();
        end(process);
        throw TrelvackError(kCouldNotStart);
    }
    if (!didStart) {
        const QString reason = process->errorString();
        process->deleteLater();
        m_wake.reset();
        throw SystemError(reason);
    }

    if (m_process && m_process != process)
        m_process->deleteLater();
    m_process = process;
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);

    // The script says "ready" and a line feed once it listens, and nothing
    // else: the first output is read once and decides.
    OneShot<bool> ready;
    m_wake = ready;
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, ready]() mutable {
        const QByteArray first = process->readAllStandardOutput();
        process->closeReadChannel(QProcess::StandardOutput);
        ready.settle(first == "ready\n");
    });
    QObject::connect(process, &QProcess::finished, process, [ready]() mutable { ready.settle(false); });
    auto limit = m_clock.schedule(m_setup.startLimit, [ready]() mutable { ready.settle(false); });
    const bool listens = co_await ready.wait();
    limit.reset();
    if (alive.cancelled())
        co_return;
    m_wake.reset();
    if (!listens || !running()) {
        close();
        throw TrelvackError(kCouldNotStart);
    }
}

void LocalPlayer::close()
{
    if (QProcess* process = std::exchange(m_process, nullptr))
        end(process);
    // A start in progress gives up (woken here) and ends the process it made.
    if (m_stopStart)
        m_stopStart->cancel();
    if (m_wake)
        std::exchange(m_wake, std::nullopt)->settle(false);
}

void LocalPlayer::end(QProcess* process)
{
    process->closeWriteChannel();
    switch (process->state()) {
    case QProcess::Running: terminate(process); break;
    case QProcess::Starting:
        QObject::connect(process, &QProcess::started, process, [process] { terminate(process); });
        QObject::connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
        break;
    case QProcess::NotRunning: process->deleteLater(); return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater, Qt::UniqueConnection);
}

void LocalPlayer::endNow(QProcess* process, std::chrono::milliseconds limit)
{
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    if (process->state() == QProcess::NotRunning)
        return;
    process->closeWriteChannel();
    if (process->state() == QProcess::Starting && !process->waitForStarted(-1))
        return; // it never ran
    if (!process->property(kStopAsked).toBool())
        terminate(process);
    if (!process->waitForFinished(int(limit.count()))) {
        process->kill();
        process->waitForFinished(-1);
    }
}

} // namespace molvik
