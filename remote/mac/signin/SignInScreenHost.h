#pragma once

#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/SessionEvents.h"
#include "remote/mac/host/RemoteDisplay.h"
#include "remote/protocol/RemoteDiscoveryRetry.h"
#include "remote/protocol/RemoteEnrollment.h"
#include "remote/protocol/RemoteSession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace molvik {

// Hosts remote sessions at the display manager's greeter while nobody is
// signed in, as the enrolled computer itself (its device credential is the
// permission), and hands over once a user has signed in: it disconnects and
// ends the process. Main thread only.
class SignInScreenHost : public QObject {
    Q_OBJECT
public:
    struct Services {
        Clock* clock = nullptr;
        // The greeter's screen and input.
        RemoteDisplay::Services display;
        RemoteDiscoveryRetry::PathWatcher watchPath;
        // The class of seat0's active session ("greeter", "user", …); none
        // when the seat has no active session or logind cannot be asked.
        std::function<std::optional<QString>()> seatSessionClass;
        // The process is the root agent at the greeter; only then is there
        // a hand-over.
        bool signInScreen = false;
        // Ends the process with a status (tests record it); none: the
        // event loop is left with it.
        std::function<void(int status)> exit;
        // The bus the computer's pretty name is asked on when no name is
        // given; empty: the system bus.
        QString systemBus;
        // Sleep and lock at the greeter, and the delay that lets a session
        // end before sleep; none: neither is watched.
        SessionEvents* events = nullptr;
    };

    // The enrolment file beside the agent's report.
    static QString credential();
    // The enrolment in a file, when the file is a regular file (a link is
    // not followed) owned by owner, with no group or other permission bits,
    // of at most 1023 bytes, holding a valid enrolment. Every check is made
    // on the one descriptor the file was opened as.
    static std::optional<RemoteEnrollment::Mac> enrolment(const QString& path, quint32 owner);
    // The same checks and the read on a descriptor already open; it stays
    // open.
    static std::optional<RemoteEnrollment::Mac> readEnrolment(int descriptor, quint32 owner);

    // session: the signalling session, kept by the caller for as long as the
    // host lives. name: none, the computer's name.
    SignInScreenHost(RemoteEnrollment::Mac mac, Services services, RemoteSession& session,
                     std::optional<QString> name = std::nullopt, QObject* parent = nullptr);
    ~SignInScreenHost() override;

    // Connects and starts the one-second status loop; without a name given,
    // once the computer's name is known.
    void start();

    // Tests: the session's phase changes and the hand-over check.
    void changed(RemoteSession::Phase phase);
    bool handOver(const std::optional<QString>& seatSessionClass);
    // One sleep or lock of the greeter, or its end: a session in progress
    // ends, and the greeter reads asleep or locked until it resumes.
    void consoleChanged(const ConsoleEvent& event);
    // What the greeter can offer now: the display's answer, unless asleep
    // or locked.
    RemoteAvailability availability() const;
    bool leaving() const { return m_leaving; }
    const QString& name() const { return m_name; }
    RemoteDisplay& display() { return *m_display; }

    static constexpr const char* kUnavailable = "This computer’s sign-in screen is unavailable.";

private:
    void connect();
    void begin();
    void holdSleep();
    std::optional<QString> seatClass() const;
    static QCoro::Task<> statusLoop(QPointer<SignInScreenHost> self, CancelToken token);
    static QCoro::Task<> retryAfter(QPointer<SignInScreenHost> self, Duration delay, CancelToken token);

    RemoteEnrollment::Mac m_mac;
    Services m_services;
    RemoteSession& m_session;
    QString m_name;
    std::unique_ptr<RemoteDisplay> m_display;
    RemoteDiscoveryRetry m_backoff;
    bool m_leaving = false;
    // The computer's pretty name is being asked; start() came meanwhile.
    bool m_naming = false;
    bool m_startWhenNamed = false;
    std::set<ConsoleInterruption> m_interruptions;
    std::shared_ptr<void> m_sleepDelay;
    struct Tasks;
    std::unique_ptr<Tasks> m_tasks;
};

} // namespace molvik
