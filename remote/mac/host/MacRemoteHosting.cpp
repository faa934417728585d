/*
 * Decides when this computer accepts remote sessions for its signed-in account, and proves the
 * saved choice with a keyed hash in the defaults. Account, network, console, pause and tool
 * changes lead to consoleChanged(), which updates the desktop state and then either checks the
 * desktop, starting hosting if it can, or waits to refresh the account once. Admission and renewal
 * compare freshly verified trust with the scope recorded when hosting started. If the proof no
 * longer holds, hosting is withdrawn until the user enables it again. Everything runs on the main
 * thread, and coroutines hold the object through a QPointer.
 */
#include "remote/mac/host/MacRemoteHosting.h"

#include "platform/SessionEvents.h"
#include "platform/UserDefaults.h"
#include "remote/mac/RemoteAccess.h"

#include <QMessageAuthenticationCode>
#include <QPointer>

#include <openssl/crypto.h>

namespace molvik {

using namespace std::chrono_literals;
using Phase = RemoteSession::Phase;

namespace {

// The same for every record; 36 printable characters and a zero byte.
constexpr char kTrustDomain[] = "ai.quenvarlin.molvik.remote-host.v01";
// The zero byte is hashed too and separates the domain from what follows. Changing this string
// makes every stored record fail verification.
static_assert(sizeof(kTrustDomain) == 37);

bool viewable(RemoteAvailability a)
{
    return a == RemoteAvailability::viewOnly || a == RemoteAvailability::ready;
}

// States in which waiting makes sense. checkDesktop() and restoreTest() answer true for them,
// which keeps a retry going.
bool waitsForConsole(RemoteAvailability a)
{
    return a == RemoteAvailability::locked || a == RemoteAvailability::loginRequired ||
           a == RemoteAvailability::asleep;
}

QCoro::Task<> nothingToDo()
{
    co_return;
}

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

std::optional<RemoteAvailability> RemoteSessionHosting::displayAvailability() const
{
    // The session's hook may be unset. Callers treat the missing value as no usable display.
    if (!m_session.displayAvailability)
        return std::nullopt;
    return m_session.displayAvailability();
}

namespace {
// With configured left false, enabling, desktop checks and network retries all refuse to do
// anything.
MacRemoteHosting::Setup unconfigured()
{
    MacRemoteHosting::Setup setup;
    setup.configured = false;
    return setup;
}
} // namespace

MacRemoteHosting::MacRemoteHosting(MacHostingSession& session, QObject* parent)
    : MacRemoteHosting(session, unconfigured(), parent)
{
}

MacRemoteHosting::MacRemoteHosting(MacHostingSession& session, Setup setup, QObject* parent)
    : Observable(parent), m_session(session), m_setup(std::move(setup))
{
    m_observedSubject = accountSubject();
    m_choice = storedSettings().choice;
    // With a saved choice but no account at startup, one account refresh is kept ready for when
    // the desktop is back. restoreTest() uses it up; an arriving account or switching off discards
    // it.
    if (m_choice == Choice::saved && !m_observedSubject && m_setup.account.refresh) {
        Account account = m_setup.account;
        // Whether the account is idle is asked when the refresh runs, not now. The lambda owns a
        // copy of the account hooks and does not need this object.
        m_refreshOnReturn = [account]() { return account.idle() ? account.refresh() : nothingToDo(); };
    }
    // The callback can be called after this object is gone, so it checks a QPointer first.
    if (m_setup.account.watch)
        m_setup.account.watch([self = QPointer<MacRemoteHosting>(this)] {
            if (self)
                self->followAccount();
        });
    // The current values count as the first ones seen.
    followAccount();
    // One notice covers many kinds of change. Both calls tolerate repeats: the first ignores an
    // unchanged network state and the second keeps a delay it already holds.
    QObject::connect(&m_session.changes(), &Observable::changed, this, [this] {
        followNetwork();
        holdSleepWhileHosting();
    });
    followNetwork();
    holdSleepWhileHosting();
}

MacRemoteHosting::~MacRemoteHosting()
{
    cancelDirectoryRetry();
}

MacRemoteHosting& MacRemoteHosting::shared()
{
    return RemoteAccess::shared().hosting();
}

QString MacRemoteHosting::rawValue(TrustScope scope)
{
    return scope == TrustScope::viewOnly ? QStringLiteral("viewOnly") : QStringLiteral("control");
}

// Computes HMAC-SHA256, keyed with the login token, over the domain, the scope name, a zero byte
// and the UTF-8 subject. For the subject "u1" with viewOnly that is 37 + 8 + 1 + 2 = 48 bytes, and
// the result is 32 bytes. The zero byte keeps scope and subject from running together. Another
// account, scope or token gives another record.
QByteArray MacRemoteHosting::trustRecord(const QString& subject, TrustScope scope, const QByteArray& key)
{
    QByteArray payload(kTrustDomain, sizeof(kTrustDomain));
    payload += rawValue(scope).toLatin1();
    payload += '\0';
    payload += subject.toUtf8();
    return QMessageAuthenticationCode::hash(payload, key, QCryptographicHash::Sha256);
}

// Reads the choice back from the defaults. A record of the right type and size is enough for saved
// here; whether it matches the account is for verifiedTrust() to tell.
MacRemoteHosting::Stored MacRemoteHosting::storedSettings() const
{
    if (!m_setup.defaults)
        return {};
    const std::optional<QVariant> allow = m_setup.defaults->object(key(kAllowKey));
    // Anything but a real boolean true counts as off, even the string "true", and the record is
    // then not looked at.
    if (allow && (allow->metaType() != QMetaType::fromType<bool>() || !allow->toBool()))
        return {Choice::off, std::nullopt};
    const std::optional<QVariant> record = m_setup.defaults->object(key(kTrustKey));
    // Permission without a record needs a review, while having neither means that nothing was ever
    // set up.
    if (!record)
        return {allow ? Choice::review : Choice::setup, std::nullopt};
    if (record->metaType() == QMetaType::fromType<QByteArray>() && record->toByteArray().size() == 32)
        return {Choice::saved, record->toByteArray()};
    return {Choice::review, std::nullopt};
}

// Requires m_setup.defaults, which setEnabled() checks before calling.
void MacRemoteHosting::storeChoice(bool on)
{
    const std::optional<QVariant> allow = m_setup.defaults->object(key(kAllowKey));
    if (allow && allow->metaType() != QMetaType::fromType<bool>())
        m_setup.defaults->remove(key(kAllowKey));
    m_setup.defaults->setBool(key(kAllowKey), on);
}

// Gives the subject and key only while the account and the session agree on the subject and there
// is a token. A mismatch or an empty value counts as not signed in.
std::optional<MacRemoteHosting::Login> MacRemoteHosting::login() const
{
    const std::optional<QString> subject = accountSubject();
    if (!subject || subject->isEmpty() || m_session.subject() != subject)
        return std::nullopt;
    const std::optional<QString> token = m_setup.account.token();
    if (!token || token->isEmpty())
        return std::nullopt;
    return Login{*subject, token->toUtf8()};
}

// The stored record does not name its scope. Both possible records are computed again for the
// current login, and the one that matches tells the scope. After a change of token neither matches
// and there is no trust.
std::optional<MacRemoteHosting::TrustScope> MacRemoteHosting::verifiedTrust() const
{
    const Stored stored = storedSettings();
    if (!stored.proof)
        return std::nullopt;
    const std::optional<Login> signedIn = login();
    if (!signedIn)
        return std::nullopt;
    for (const TrustScope scope : {TrustScope::viewOnly, TrustScope::control}) {
        const QByteArray expected = trustRecord(signedIn->subject, scope, signedIn->key);
        // The sizes are compared first because CRYPTO_memcmp reads the given number of bytes from
        // both sides. It takes the same time wherever the bytes differ.
        if (expected.size() == stored.proof->size() &&
            CRYPTO_memcmp(expected.constData(), stored.proof->constData(), std::size_t(expected.size())) == 0)
            return scope;
    }
    return std::nullopt;
}

// Switching off works in any state and returns true. Switching on needs an online session that is
// not yet hosting, an unblocked desktop, a viewable display and a matching login; otherwise it
// returns false and stores nothing.
bool MacRemoteHosting::setEnabled(bool on)
{
    if (!on) {
        m_refreshOnReturn = nullptr;
        // Read before the choice changes below, since afterwards a saved choice could no longer be
        // recognised.
        const bool stop = m_choice == Choice::saved || m_session.hosting();
        set(m_choice, Choice::off);
        if (m_setup.defaults) {
            m_setup.defaults->remove(key(kTrustKey));
            storeChoice(false);
        }
        set(m_trustedScope, std::optional<TrustScope>());
        resetRetry();
        // By now the choice is off and the record is gone, so a change notice raised by the
        // session finds nothing to start again.
        if (stop)
            m_session.allowHosting(false);
        return true;
    }
    if (m_choice == Choice::saved || !m_setup.configured || !m_setup.defaults || !m_toolEnabled || m_paused ||
        m_desktop.block() || m_session.phase() != Phase::online || m_session.hosting())
        return false;
    const std::optional<RemoteAvailability> display = m_session.displayAvailability();
    if (!display || !viewable(*display))
        return false;
    const std::optional<Login> signedIn = login();
    if (!signedIn)
        return false;
    // The scope is fixed at the moment of enabling. If the display only allows viewing now, a
    // later ready display does not widen the trust to control.
    const TrustScope scope = *display == RemoteAvailability::ready ? TrustScope::control : TrustScope::viewOnly;
    // Written before the check below, because checkDesktop() reads the record back through
    // verifiedTrust().
    m_setup.defaults->setData(key(kTrustKey), trustRecord(signedIn->subject, scope, signedIn->key));
    storeChoice(true);
    set(m_choice, Choice::saved);
    if (!m_session.hosting())
        consoleChanged(ConsoleEvent::check());
    // The check may have withdrawn the choice again, so the result is read afresh.
    return m_choice == Choice::saved;
}

// Drops the trust in memory and stops hosting, but leaves the defaults as they are. The choice
// becomes review, or off if that is what is stored, and setEnabled(true) is then needed to write a
// new record.
void MacRemoteHosting::withdrawUnverifiedHost()
{
    set(m_choice, storedSettings().choice == Choice::off ? Choice::off : Choice::review);
    set(m_trustedScope, std::optional<TrustScope>());
    resetRetry();
    if (m_session.hosting())
        m_session.allowHosting(false);
}

std::optional<MacRemoteHosting::TrustScope> MacRemoteHosting::availableScope() const
{
    if (!m_setup.configured || m_choice != Choice::saved || !m_toolEnabled || m_paused || !m_session.hosting())
        return std::nullopt;
    const std::optional<QString> subject = accountSubject();
    if (!subject || subject->isEmpty() || m_session.subject() != subject)
        return std::nullopt;
    const std::optional<RemoteAvailability> d = m_session.displayAvailability();
    if (!d)
        return std::nullopt;
    // The narrower of the advertised state and the real display wins. Ready with ready gives
    // control, either one at viewOnly with the other viewable gives viewOnly, and an advertised
    // ready with a locked display gives nothing.
    const RemoteAvailability h = m_session.hostAvailability();
    if (h == RemoteAvailability::viewOnly && viewable(*d))
        return TrustScope::viewOnly;
    if (h == RemoteAvailability::ready && *d == RemoteAvailability::ready)
        return TrustScope::control;
    if (h == RemoteAvailability::ready && *d == RemoteAvailability::viewOnly)
        return TrustScope::viewOnly;
    return std::nullopt;
}

// Turns the display's state into what viewers are told. A block of the desktop takes precedence,
// and display() is then not called at all.
RemoteAvailability MacRemoteHosting::advertisedAvailability(const std::function<RemoteAvailability()>& display)
{
    std::optional<RemoteAvailability> result;
    if (const std::optional<RemoteDesktopReturn::Block> block = m_desktop.block()) {
        switch (*block) {
        case RemoteDesktopReturn::Block::inactive: result = RemoteAvailability::loginRequired; break;
        case RemoteDesktopReturn::Block::locked: result = RemoteAvailability::locked; break;
        case RemoteDesktopReturn::Block::asleep: result = RemoteAvailability::asleep; break;
        }
    } else {
        const RemoteAvailability value = display();
        if (viewable(value)) {
            // After an interruption the grant is no longer current. The trust must be verified
            // again before a viewable display is advertised.
            if (m_session.hosting() && m_consoleGrant != ConsoleGrant::current) {
                // The empty scope is tested on its own because two empty optionals compare equal
                // and would pass as a match.
                if (m_choice != Choice::saved || !m_toolEnabled || m_paused || !m_trustedScope ||
                    m_trustedScope != verifiedTrust()) {
                    set(m_consoleGrant, ConsoleGrant::unverified);
                    return RemoteAvailability::loginRequired;
                }
                set(m_consoleGrant, ConsoleGrant::current);
            }
            // Trust for viewing only caps a display that is ready for control.
            if (value == RemoteAvailability::viewOnly || m_trustedScope == TrustScope::viewOnly)
                return RemoteAvailability::viewOnly;
            return RemoteAvailability::ready;
        }
        result = value;
    }
    // Reached only when the display cannot be viewed. Marking the grant here forces the
    // verification above once the display returns.
    if (m_session.hosting())
        set(m_consoleGrant, ConsoleGrant::needsCheck);
    return *result;
}

// A live session may continue only while the trust still verifies as the scope hosting began with.
// A session with control also needs control from both the display and the record. Browser guests
// are not renewed.
bool MacRemoteHosting::canRenewHosting()
{
    if (m_session.phase() != Phase::live || !m_session.presenting() || m_session.browserGuest())
        return false;
    const std::optional<TrustScope> available = availableScope();
    const std::optional<TrustScope> verified = verifiedTrust();
    if (!available || !verified || verified != m_trustedScope)
        return false;
    return !m_session.control() || (available == TrustScope::control && verified == TrustScope::control);
}

// Decides about an incoming session. Settled means that nothing is left to do here, whether the
// session was ended, hosting was withdrawn or no session was waiting.
MacRemoteHosting::Admission MacRemoteHosting::handleIncoming()
{
    if (m_session.phase() != Phase::incoming || !m_session.presenting())
        return Admission::settled;
    const std::optional<TrustScope> available = availableScope();
    if (!available) {
        // An unverified grant means the proof itself failed, so hosting is withdrawn. In the other
        // cases only this session ends and the saved choice stays.
        if (m_consoleGrant != ConsoleGrant::unverified)
            m_session.end(QStringLiteral("Remote access is unavailable for this account or display."));
        else
            withdrawUnverifiedHost();
        return Admission::settled;
    }
    const std::optional<TrustScope> verified = verifiedTrust();
    if (!verified || verified != m_trustedScope) {
        withdrawUnverifiedHost();
        return Admission::settled;
    }
    // Tested after the trust checks, so a guest can ask for consent only on a host that is itself
    // verified.
    if (m_session.browserGuest())
        return Admission::needsConsent;
    // A request just to view is approved under either scope.
    if (!m_session.control()) {
        m_session.approve(false);
        return Admission::approved;
    }
    // The owner's own devices get control without asking at this computer.
    if (available == TrustScope::control && verified == TrustScope::control) {
        m_session.approve(true);
        return Admission::approved;
    }
    m_session.end(QStringLiteral("This computer allows viewing only."));
    return Admission::settled;
}

ConsoleSleep MacRemoteHosting::defaultSleep() const
{
    if (m_setup.clock)
        return continuousSleep(*m_setup.clock);
    // Without a clock nothing can wait: every wait fails.
    return [](Duration, CancelToken) -> QCoro::Task<bool> { co_return false; };
}

// Takes in a console event and starts whatever is now possible. Returns the handle of a waiting
// retry, or null when there is nothing to wait for.
TaskHandle MacRemoteHosting::consoleChanged(ConsoleEvent event, ConsoleSleep sleep)
{
    if (!sleep)
        sleep = defaultSleep();
    const std::optional<QString> subject = accountSubject();
    const bool known = subject && !subject->isEmpty();
    // The account may be missing while it is being refreshed, so checks are put off until it
    // arrives, when followAccount() schedules a new one. A suspend still goes through, because
    // sleep must be recorded.
    if (m_refreshingAccountOnReturn && !m_desktop.block() && !subject && event.kind != ConsoleEvent::Kind::suspend)
        return nullptr;
    m_desktop.receive(event);
    if (event.kind == ConsoleEvent::Kind::suspend)
        cancelDirectoryRetry();
    if (m_desktop.block()) {
        if (m_session.hosting())
            m_session.refreshAvailability();
        // Whatever had to end before sleep has ended now: let sleep go on.
        holdSleepWhileHosting();
        return nullptr;
    }
    holdSleepWhileHosting();
    if (known) {
        // The first check runs at once. Only if it answers that the console is still in the way
        // does a retry repeat the same test.
        if (!checkDesktop(*subject))
            return nullptr;
        QPointer<MacRemoteHosting> self(this);
        const QString s = *subject;
        RemoteDesktopReturn::WhileWaiting test = [self, s] { return desktopTest(self, s); };
        return m_desktop.retry(std::move(sleep), std::move(test));
    }
    if (!canRestoreAccount())
        return nullptr;
    QPointer<MacRemoteHosting> self(this);
    RemoteDesktopReturn::WhileWaiting test = [self] { return restoreTest(self); };
    return m_desktop.retry(std::move(sleep), std::move(test));
}

// The arguments are taken by value, so they stay valid while the coroutine is suspended. A change
// of account ends the wait.
QCoro::Task<bool> MacRemoteHosting::desktopTest(QPointer<MacRemoteHosting> self, QString subject)
{
    if (!self || self->accountSubject() != subject)
        co_return false;
    co_return self->checkDesktop(subject);
}

// Returns true only while the console is the obstacle and another look is worthwhile. False means
// settled: hosting was started, the connection was opened, or this check can do nothing.
bool MacRemoteHosting::checkDesktop(const QString& subject)
{
    if (!m_setup.configured || !m_toolEnabled || m_choice != Choice::saved || m_paused)
        return false;
    if (m_session.hosting()) {
        m_session.refreshAvailability();
        // The grant is read after the refresh, so a failed verification noted during it is acted
        // on at once.
        if (m_consoleGrant == ConsoleGrant::unverified) {
            withdrawUnverifiedHost();
            return false;
        }
        return waitsForConsole(m_session.hostAvailability());
    }
    const Phase phase = m_session.phase();
    // An online session must belong to this account, and an offline one must have no account yet.
    // Other phases are left alone.
    if (phase == Phase::online) {
        if (m_session.subject() != subject)
            return false;
    } else if (phase == Phase::offline) {
        if (m_session.subject())
            return false;
    } else {
        return false;
    }
    const std::optional<RemoteAvailability> display = m_session.displayAvailability();
    if (!display)
        return false;
    if (!viewable(*display))
        return waitsForConsole(*display);
    if (phase == Phase::online) {
        const std::optional<TrustScope> verified = verifiedTrust();
        if (!verified) {
            withdrawUnverifiedHost();
            return false;
        }
        set(m_trustedScope, verified);
        set(m_consoleGrant, ConsoleGrant::current);
        // The scope and the grant are set before hosting starts, because admission and
        // availability compare against them.
        m_session.allowHosting(true);
        if (m_session.hosting() && m_setup.clock)
            m_onlineSince = m_setup.clock->now();
        return false;
    }
    // Offline, the session has no subject and login() cannot succeed, so only the presence of a
    // record is checked. The proof itself is verified once the session is online.
    if (storedSettings().proof) {
        if (m_setup.open)
            m_setup.open();
    } else {
        withdrawUnverifiedHost();
    }
    return false;
}

// An account that was seen earlier and then went away is not restored, since its departure already
// switched hosting off.
bool MacRemoteHosting::canRestoreAccount() const
{
    return m_setup.configured && m_choice == Choice::saved && m_toolEnabled && !m_paused && m_refreshOnReturn &&
           !accountSubject() && !m_observedSubject && m_session.phase() == Phase::offline && !m_session.subject() &&
           !m_session.hosting() && storedSettings().proof;
}

// Waits while the console is locked, asleep or at the login, or while the account is busy, and
// then runs the prepared refresh once.
QCoro::Task<bool> MacRemoteHosting::restoreTest(QPointer<MacRemoteHosting> self)
{
    if (!self || !self->canRestoreAccount())
        co_return false;
    const std::optional<RemoteAvailability> d = self->m_session.displayAvailability();
    if (!d)
        co_return false;
    if (waitsForConsole(*d))
        co_return true;
    if (!viewable(*d))
        co_return false;
    if (self->m_setup.account.busy())
        co_return true;
    // Taking the function out of the member makes this a single attempt, because
    // canRestoreAccount() refuses without it. The local copy keeps it alive across the wait.
    std::function<QCoro::Task<>()> refresh = std::exchange(self->m_refreshOnReturn, nullptr);
    if (!refresh)
        co_return false;
    self->m_refreshingAccountOnReturn = true;
    co_await refresh();
    // The object may have been destroyed during the refresh.
    if (self)
        self->m_refreshingAccountOnReturn = false;
    co_return false;
}

// As a property observer: the effects follow every assignment.
void MacRemoteHosting::setToolEnabled(bool value)
{
    set(m_toolEnabled, value);
    // The saved choice is untouched either way, so switching the tool back on can resume hosting
    // without asking the user again.
    if (value) {
        if (!m_session.hosting())
            consoleChanged(ConsoleEvent::check());
    } else {
        resetRetry();
        m_session.disconnect(std::nullopt);
    }
}

void MacRemoteHosting::setPaused(bool value)
{
    set(m_paused, value);
    // Pausing stops hosting but, unlike switching the tool off, does not disconnect the session.
    if (value) {
        resetRetry();
        m_session.allowHosting(false);
    } else if (!m_session.hosting()) {
        consoleChanged(ConsoleEvent::check());
    }
}

void MacRemoteHosting::cancelDirectoryRetry()
{
    // The member is emptied before the cancel, so code that runs as a result finds no retry in
    // progress.
    if (TaskHandle retry = std::exchange(m_retry, nullptr))
        retry->cancel();
    set(m_waitingForNetwork, false);
}

// Forgets every pending wait and the backoff built up so far. Used when the account, the choice,
// the tool or a pause changes the situation.
void MacRemoteHosting::resetRetry()
{
    cancelDirectoryRetry();
    m_desktop.cancelPending();
    m_backoff = RemoteDiscoveryRetry{};
    m_onlineSince.reset();
}

void MacRemoteHosting::followAccount()
{
    const std::optional<QString> subject = accountSubject();
    // The separate flag tells "not looked yet" from "no account", as the last subject is empty in
    // both cases.
    if (m_accountSeen && subject == m_lastSubject)
        return;
    m_accountSeen = true;
    m_lastSubject = subject;
    accountChanged(subject);
    if (subject)
        checkAfterAccount(QPointer<MacRemoteHosting>(this), *subject);
}

// Going from no account to A keeps the saved choice. Going from A to B, or from A to none,
// switches hosting off and deletes the record, because it was made for A.
void MacRemoteHosting::accountChanged(const std::optional<QString>& subject)
{
    resetRetry();
    if (subject) {
        m_refreshOnReturn = nullptr;
        if (m_observedSubject && m_observedSubject != subject)
            setEnabled(false);
    } else if (m_observedSubject) {
        setEnabled(false);
    }
    m_observedSubject = subject;
}

QCoro::Task<> MacRemoteHosting::checkAfterAccount(QPointer<MacRemoteHosting> self, QString subject)
{
    // On a later turn of the main thread, as a task of its own.
    if (!self || !self->m_setup.clock)
        co_return;
    const CancelToken token = self->m_alive.token();
    const bool due = co_await self->m_setup.clock->sleep(Duration::zero(), token);
    // The account may have changed, hosting may have started or the object may be gone by the time
    // the wait is over.
    if (!due || !self || self->accountSubject() != subject || self->m_session.hosting())
        co_return;
    self->consoleChanged(ConsoleEvent::check());
}

void MacRemoteHosting::followNetwork()
{
    const bool lost = m_session.mayRetryDiscovery();
    // Only a change of state counts. Repeated notices would otherwise cancel and restart the retry
    // each time.
    if (m_networkSeen == lost)
        return;
    m_networkSeen = lost;
    // The sleep function keeps a plain pointer, so the session has to outlive the retry.
    MacHostingSession* session = &m_session;
    ConsoleSleep sleep = [session](Duration delay, CancelToken token) {
        return session->waitForDiscoveryRetry(delay, std::move(token));
    };
    // Without a clock the time is zero, which does no harm because m_onlineSince is set only when
    // there is a clock.
    networkChanged(lost, m_setup.clock ? m_setup.clock->now() : Duration::zero(), std::move(sleep));
}

TaskHandle MacRemoteHosting::networkChanged(bool lost, Duration now, ConsoleSleep sleep)
{
    cancelDirectoryRetry();
    const std::optional<QString> subject = accountSubject();
    if (!lost || !m_setup.configured || m_choice != Choice::saved || !m_toolEnabled || m_paused ||
        m_session.phase() != Phase::offline || m_desktop.block() || !subject || subject->isEmpty())
        return nullptr;
    // The backoff starts afresh only after hosting has lasted ten seconds. Started at 100 s and
    // lost at 104 s, it carries on where it was; lost at 112 s, it begins again.
    if (m_onlineSince && now - *m_onlineSince >= 10s)
        m_backoff = RemoteDiscoveryRetry{};
    m_onlineSince.reset();
    const Duration delay = m_backoff.nextDelay();
    set(m_waitingForNetwork, true);
    auto task = std::make_shared<RunningTask>();
    // Stored before the coroutine starts, because it runs at once up to its first real wait and
    // clears this member when it completes.
    m_retry = task;
    networkRetry(QPointer<MacRemoteHosting>(this), task, delay, std::move(sleep), subject);
    return task;
}

QCoro::Task<> MacRemoteHosting::networkRetry(QPointer<MacRemoteHosting> self, TaskHandle task, Duration delay,
                                             ConsoleSleep sleep, std::optional<QString> subject)
{
    const CancelToken token = task->token();
    const bool waited = co_await sleep(delay, token);
    // Marked finished before any of the exits below, so the handle is done however the wait ended.
    task->finish();
    // After a cancel the waiting flag is left alone: it was already cleared, and a newer retry may
    // have set it again.
    if (!self || token.cancelled())
        co_return;
    // The wait ended without its delay being served, so no check follows.
    if (!waited) {
        self->set(self->m_waitingForNetwork, false);
        co_return;
    }
    self->set(self->m_waitingForNetwork, false);
    self->m_retry = nullptr;
    // The situation is tested again, since the session or the account may have moved on during the
    // delay.
    if (self->m_session.phase() == Phase::offline && self->accountSubject() == subject && !self->m_session.hosting())
        self->consoleChanged(ConsoleEvent::check());
}

// Holds one sleep delay for as long as hosting lasts, so that there is time to end things before
// the computer sleeps. Once sleep has been recorded the delay is released, or it would hold up the
// sleep it was waiting for.
void MacRemoteHosting::holdSleepWhileHosting()
{
    if (!m_setup.sessionEvents)
        return;
    const bool asleep = m_desktop.interruptions().count(ConsoleInterruption::sleep) > 0;
    if (m_session.hosting() && !asleep) {
        // A delay already held is kept, which makes repeated calls harmless.
        if (!m_sleepDelay)
            m_sleepDelay = m_setup.sessionEvents->delaySleep();
    } else {
        m_sleepDelay.reset();
    }
}

} // namespace molvik
