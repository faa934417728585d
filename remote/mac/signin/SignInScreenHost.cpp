/*
 * Offers the greeter's screen through a RemoteSession until a user signs in, then disconnects and
 * ends the process. The constructor hooks the session up to a display; start() connects and begins
 * a loop that looks at the seat once a second. From there the session's phases lead: changed()
 * reconnects when offline, allows hosting when online and answers incoming requests without asking
 * anyone. handOver() sets m_leaving, after which no connect, retry or sleep delay is started
 * again. The session's callbacks and the coroutines may outlive the host, so they hold it through
 * a QPointer.
 */
#include "remote/mac/signin/SignInScreenHost.h"

#include "platform/Files.h"
#include "remote/mac/signin/LoginWindowHost.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/host/RemoteHost.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik {

namespace {

constexpr qint64 kMaxEnrolment = 1023;
constexpr Duration kStatusInterval = std::chrono::seconds(1);
constexpr Duration kRetryFloor = std::chrono::seconds(5);
constexpr Duration kExitDelay = std::chrono::milliseconds(300);
// The host name service answers at once when it runs; a greeter must not
// wait long for a name it can do without.
constexpr int kNameTimeoutMs = 2000;

QCoro::Task<std::optional<RemoteHostIssue>> hostGone()
{
    co_return RemoteHostIssue{};
}

} // namespace

struct SignInScreenHost::Tasks {
    // Dropping one cancels its task.
    std::unique_ptr<CancelSource> retry;
    std::unique_ptr<CancelSource> status;
    std::unique_ptr<ClockTimer> exit;
};

QString SignInScreenHost::credential()
{
    return LoginWindowHost::folder() + QStringLiteral("/sign-in.json");
}

std::optional<RemoteEnrollment::Mac> SignInScreenHost::enrolment(const QString& path, quint32 owner)
{
    // One open, every check on that descriptor: nothing can be swapped in
    // between. O_NONBLOCK keeps a FIFO from holding the open.
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    // A signal can interrupt the open, which is then tried again; any other error counts as no
    // enrolment.
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    std::optional<RemoteEnrollment::Mac> mac = readEnrolment(fd, owner);
    ::close(fd);
    return mac;
}

std::optional<RemoteEnrollment::Mac> SignInScreenHost::readEnrolment(int descriptor, quint32 owner)
{
    // The reader refuses what is not a regular file or is too large.
    struct stat info {};
    // The last test wants all six group and other bits clear: 0600 passes, 0640 leaves 040 and is
    // refused.
    if (::fstat(descriptor, &info) != 0 || info.st_uid != owner || (info.st_mode & 077) != 0)
        return std::nullopt;
    const FileRead read = readRegularFile(descriptor, kMaxEnrolment);
    if (read.outcome != FileRead::Outcome::read)
        return std::nullopt;
    try {
        return RemoteEnrollment::Mac::fromJson(read.bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SignInScreenHost::SignInScreenHost(RemoteEnrollment::Mac mac, Services services, RemoteSession& session,
                                   std::optional<QString> name, QObject* parent)
    : QObject(parent), m_mac(std::move(mac)), m_services(std::move(services)), m_session(session),
      m_display(std::make_unique<RemoteDisplay>(m_services.display)), m_tasks(std::make_unique<Tasks>())
{
    if (name) {
        m_name = *name;
    } else {
        m_name = RemoteAccess::computerName(QString());
        m_naming = true;
        // The first connection waits for the answer (see start()).
        RemoteAccess::askPrettyName(
            m_services.systemBus, this,
            [this](const QString& pretty) {
                // start() may come before or after this answer, and the later of the two leads to
                // begin(). Until the answer m_name holds the fallback made from an empty pretty
                // name.
                m_naming = false;
                m_name = RemoteAccess::computerName(pretty);
                if (m_startWhenNamed)
                    begin();
            },
            kNameTimeoutMs);
    }

    // The destructor does not take the callbacks off the session, so each one checks self first.
    // display is made from m_display, which goes with the host, and is used only behind that
    // check.
    const QPointer<SignInScreenHost> self(this);
    const QPointer<RemoteSession> weakSession(&session);
    const RemoteWindows::Services::Display display = RemoteHost::displayServices(*m_display);

    m_session.displayAvailability = [self] { return self ? self->availability() : RemoteAvailability::unknown; };
    m_session.canRenewHosting = [self, weakSession, display] {
        if (!self || !weakSession)
            return false;
        const RemoteSession& s = *weakSession;
        if (s.phase() != RemoteSession::Phase::live || !s.presenting() || s.browserGuest())
            return false;
        const RemoteAvailability a = self->availability();
        // A session with control needs ready; one that only watches may also go on at viewOnly.
        if (s.control())
            return a == RemoteAvailability::ready;
        return a == RemoteAvailability::ready || a == RemoteAvailability::viewOnly;
    };
    m_session.startDisplay = [self, display](bool control, RemoteSession::FrameSink sink,
                                             RemoteSession::CaptureFailed fail) {
        if (!self)
            return hostGone();
        // A stop because a user has just signed in ends everything through
        // the hand-over, quietly.
        RemoteDisplay::OnStop stopped = [self, fail](const QString& message) {
            // True means the host is leaving, and the message is dropped; otherwise the stop is
            // passed on as a failed capture.
            if (self && self->handOver(self->seatClass()))
                return;
            if (fail)
                fail(message);
        };
        return display.start(control, std::move(sink), std::move(stopped));
    };
    m_session.stopDisplay = [self, display] {
        if (self)
            display.stop();
    };
    m_session.receiveInput = [self, display](const QByteArray& bytes) {
        if (self)
            display.receive(bytes);
    };
    m_session.onPhase = [self](RemoteSession::Phase phase) {
        if (self) {
            self->changed(phase);
            self->holdSleep();
        }
    };
    if (m_services.events)
        QObject::connect(m_services.events, &SessionEvents::changed, this,
                         [this](const ConsoleEvent& event) { consoleChanged(event); });
}

RemoteAvailability SignInScreenHost::availability() const
{
    // Sleep outranks lock: with both in the set the answer is asleep, and locked once only the
    // lock is left.
    if (m_interruptions.count(ConsoleInterruption::sleep))
        return RemoteAvailability::asleep;
    if (m_interruptions.count(ConsoleInterruption::lock))
        return RemoteAvailability::locked;
    return m_display->availability();
}

void SignInScreenHost::consoleChanged(const ConsoleEvent& event)
{
    // Only sleep and lock stop the greeter; its display's own state is the
    // display's to read.
    const bool watched =
        event.interruption == ConsoleInterruption::sleep || event.interruption == ConsoleInterruption::lock;
    if (event.kind == ConsoleEvent::Kind::suspend && watched) {
        // Recorded before the display and the session are told, so that availability() already
        // reads asleep or locked if it is asked during the calls below.
        m_interruptions.insert(event.interruption);
        m_display->consoleInterrupted();
        if (m_session.busy() && m_session.presenting())
            m_session.end(QString::fromUtf8(kUnavailable));
    } else if (event.kind == ConsoleEvent::Kind::resume && watched) {
        m_interruptions.erase(event.interruption);
    }
    if (m_session.hosting())
        m_session.refreshAvailability();
    holdSleep();
}

// Sleep waits while the greeter is offered, so a session can end first;
// once asleep there is nothing left to wait for.
void SignInScreenHost::holdSleep()
{
    if (!m_services.events)
        return;
    // The delay is taken once and kept while all three conditions hold. On a suspend for sleep,
    // consoleChanged() has already told a presented session to end before this lets the delay go.
    if (m_session.hosting() && !m_interruptions.count(ConsoleInterruption::sleep) && !m_leaving) {
        if (!m_sleepDelay)
            m_sleepDelay = m_services.events->delaySleep();
    } else {
        m_sleepDelay.reset();
    }
}

SignInScreenHost::~SignInScreenHost() = default;

std::optional<QString> SignInScreenHost::seatClass() const
{
    return m_services.seatSessionClass ? m_services.seatSessionClass() : std::nullopt;
}

void SignInScreenHost::start()
{
    if (m_tasks->status || m_startWhenNamed)
        return;
    if (m_naming) {
        m_startWhenNamed = true;
        return;
    }
    begin();
}

void SignInScreenHost::begin()
{
    m_startWhenNamed = false;
    if (m_leaving || !m_services.clock)
        return;
    connect();
    m_tasks->status = std::make_unique<CancelSource>();
    statusLoop(QPointer<SignInScreenHost>(this), m_tasks->status->token());
}

QCoro::Task<> SignInScreenHost::statusLoop(QPointer<SignInScreenHost> self, CancelToken token)
{
    Clock* clock = self->m_services.clock;
    while (!token.cancelled()) {
        // A sleep that ends early does not end the loop; a cancellation does.
        const bool slept = co_await clock->sleepContinuous(kStatusInterval, token);
        (void)slept;
        if (token.cancelled() || !self)
            co_return;
        if (self->handOver(self->seatClass()))
            co_return;
        self->m_session.refreshAvailability();
    }
}

// This name hides QObject::connect inside the class, hence the full name in the constructor.
void SignInScreenHost::connect()
{
    if (m_leaving)
        return;
    // Frees the slot, so that the next offline phase can plan a new retry. When retryAfter() calls
    // this it cancels its own token, which no longer matters after the wait.
    m_tasks->retry.reset();
    m_session.connect(m_mac, m_name);
}

QCoro::Task<> SignInScreenHost::retryAfter(QPointer<SignInScreenHost> self, Duration delay, CancelToken token)
{
    Clock& clock = *self->m_services.clock;
    const RemoteDiscoveryRetry::PathWatcher watch = self->m_services.watchPath;
    const bool waited = co_await RemoteDiscoveryRetry::wait(clock, delay, token, watch);
    if (!waited || token.cancelled() || !self)
        co_return;
    self->connect();
}

void SignInScreenHost::changed(RemoteSession::Phase phase)
{
    using Phase = RemoteSession::Phase;
    switch (phase) {
    case Phase::offline: {
        // One reconnect at a time, and none once leaving.
        if (m_tasks->retry || m_leaving || !m_services.clock)
            return;
        // The longer of the two counts: a backoff of 2 s still waits 5 s, one of 20 s waits 20 s.
        const Duration delay = std::max(kRetryFloor, m_backoff.nextDelay());
        m_tasks->retry = std::make_unique<CancelSource>();
        retryAfter(QPointer<SignInScreenHost>(this), delay, m_tasks->retry->token());
        return;
    }
    case Phase::online:
        // A fresh backoff, so the next loss does not go on from the delays of an earlier one.
        m_backoff = RemoteDiscoveryRetry{};
        if (!m_session.hosting())
            m_session.allowHosting(true);
        return;
    case Phase::incoming: {
        // No one is asked to accept, so the answer comes from the state: ready grants control if
        // the session has it, viewOnly grants viewing alone, and a browser guest or any other
        // state is ended with kUnavailable.
        const RemoteAvailability a = availability();
        const bool viewable = a == RemoteAvailability::ready || a == RemoteAvailability::viewOnly;
        if (!m_session.browserGuest() && viewable)
            m_session.approve(a == RemoteAvailability::ready && m_session.control());
        else
            m_session.end(QString::fromUtf8(kUnavailable));
        return;
    }
    case Phase::live:
        if (m_session.presenting())
            m_display->viewerConnected();
        return;
    case Phase::signingIn:
    case Phase::requesting:
    case Phase::establishing:
        return;
    }
}

bool SignInScreenHost::handOver(const std::optional<QString>& seatSessionClass)
{
    // An absent class differs from "user" and so keeps the host running; a seat that cannot be
    // read does not end it.
    if (!m_services.signInScreen || seatSessionClass != QStringLiteral("user"))
        return false;
    if (m_leaving)
        return true;
    // Set before disconnect(): an offline phase reported from there would otherwise plan a retry
    // in changed().
    m_leaving = true;
    m_tasks->retry.reset();
    m_tasks->status.reset();
    m_session.disconnect();
    if (m_services.clock) {
        // A copy for the timer, so that its callback needs nothing of the host. The 300 ms leave
        // the event loop time to run between the disconnect and the exit.
        const std::function<void(int)> exit = m_services.exit;
        m_tasks->exit = m_services.clock->scheduleContinuous(kExitDelay, [exit] {
            if (exit)
                exit(0);
            else
                QCoreApplication::exit(0);
        });
    }
    return true;
}

} // namespace molvik
