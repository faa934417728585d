#pragma once

#include "platform/ConsoleState.h"
#include "platform/SessionEvents.h"

#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace molvik {

// The login manager (logind on the system bus) and the desktop's screen
// saver (session bus) as one source of session events and of the console's
// state: our session by our process, else the user's display session; its
// Active, Seat, Class, User and LockedHint cached from PropertiesChanged;
// PrepareForSleep; the X screen saver's notify as display sleep; screen
// and activation changes of the application as rechecks.
class LogindSession final : public SessionEvents, public ConsoleState {
    Q_OBJECT
public:
    struct Options {
        // Qt D-Bus connection names; empty: the real system and session bus.
        QString systemBus;
        QString sessionBus;
        // The process whose session it is, and the user whose display
        // session stands in when the process has none; none: ours.
        std::optional<pid_t> pid;
        std::optional<uid_t> user;
        // Watches the X screen saver and the application's screens.
        bool watchDesktop = true;
    };

    LogindSession();
    explicit LogindSession(Options options);
    ~LogindSession() override;

    std::optional<ConsoleSession> current() const override;
    std::shared_ptr<void> delaySleep() override;

    // The session's object path once found; empty before or without one.
    QString sessionPath() const { return m_path; }

private:
    void findSession();
    void foundSession(const QString& path);
    void readProperties();
    void applyProperties(const QVariantMap& properties);
    void setLocked(bool locked);
    void setActive(bool active);
    void watchDesktop();

private slots:
    void prepareForSleep(bool start);
    void sessionLock();
    void sessionUnlock();
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void screenSaverActive(bool active);

private:
    Options m_options;
    QString m_path;
    std::optional<ConsoleSession> m_session;
    bool m_active = false;
    bool m_seated = false;
    // Edges already announced, so several sources of one change give one event.
    bool m_lockAnnounced = false;
    // What the locker's hint last said, apart from a Lock signal's early word.
    std::optional<bool> m_lockedHint;
    bool m_inactiveAnnounced = false;
    struct Display;
    std::unique_ptr<Display> m_display;
};

} // namespace molvik
