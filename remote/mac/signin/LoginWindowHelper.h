#pragma once

#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "remote/mac/signin/LoginWindowHost.h"
#include "remote/protocol/RemoteEnrollment.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace molvik {

class RemoteAccess;
class UserDefaults;

// Installs, updates and removes the sign-in-screen helper (LightDM's drop-in,
// the installed copy of the program and, with an account, this computer's
// enrolment) as root through the installer script, and reads back what the
// agent found at the greeter. Main thread only.
class LoginWindowHelper : public Observable {
    Q_OBJECT
public:
    struct State {
        enum class Kind { outdated, checked, unavailable, notInstalled, waiting };
        Kind kind = Kind::unavailable;
        // outdated: the last report, when one was read; checked: always one.
        std::optional<LoginWindowHost::Report> report;
        bool operator==(const State&) const = default;

        static State outdated(std::optional<LoginWindowHost::Report> report) { return {Kind::outdated, std::move(report)}; }
        static State checked(LoginWindowHost::Report report) { return {Kind::checked, std::move(report)}; }
        static State unavailable() { return {Kind::unavailable, std::nullopt}; }
        static State notInstalled() { return {Kind::notInstalled, std::nullopt}; }
        static State waiting() { return {Kind::waiting, std::nullopt}; }
    };

    // Runs the installer script with these arguments as root; true only when
    // it ran and exited with status 0.
    using Authorize = std::function<QCoro::Task<bool>(QStringList arguments)>;
    // A fresh enrolment of this computer, or none.
    using Enroll = std::function<QCoro::Task<std::optional<RemoteEnrollment::Mac>>()>;
    // Withdraws an enrolment; failures are the operation's own business.
    using Unenroll = std::function<QCoro::Task<>(QString id)>;

    // What the helper works on; an empty or absent field takes the default
    // the application uses.
    struct Setup {
        QString agent = LoginWindowHost::agent();
        QString installed = LoginWindowHost::installed();
        QString report = LoginWindowHost::report();
        // none: supported(resources)
        std::optional<bool> supported;
        // none: this program's build
        std::optional<QString> build;
        // empty: runAsAdministrator with the script among resources
        Authorize authorize;
        QString enrolment; // empty: SignInScreenHost::credential()
        UserDefaults* defaults = nullptr; // none: nothing is stored
        // empty: no enrolment is made, none withdrawn
        Enroll enroll;
        Unenroll unenroll;
        // This program's data folder (<prefix>/share/molvik); empty: beside
        // the binary.
        QString resources;
        // The program tree the installed copy is made from; empty: the
        // folder above the binary's.
        QString program;
        // Where the enrolment is staged for the script; none:
        // $XDG_RUNTIME_DIR, and no staging without it.
        std::optional<QString> staging;
    };

    explicit LoginWindowHelper(Setup setup, QObject* parent = nullptr);
    ~LoginWindowHelper() override;

    // The application's helper: its data folder and defaults, and
    // enrolments through its account.
    static Setup application(const QString& resources, UserDefaults* defaults, RemoteAccess* access);

    const State& state() const { return m_state; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    bool connects() const { return m_connects; }
    bool supported() const { return m_supported; }
    const QString& build() const { return m_build; }

    // Re-reads the file system.
    void refresh();
    // Install or update, with a fresh enrolment when one can be made.
    void install();
    // Removes the helper and withdraws the stored enrolment.
    void remove();

    // This installation can install the helper: its data folder holds the
    // script and the drop-in template, and the default display manager is
    // LightDM.
    static bool supported(const QString& resources,
                          const QString& displayManager = QStringLiteral("/etc/X11/default-display-manager"));
    // The build of an installed program tree; none when it has no build file.
    static std::optional<QString> installedBuild(const QString& installed);
    // The enrolment file's text: {"id":…,"credential":…}, id first, 227 bytes.
    static QByteArray enrolmentText(const RemoteEnrollment::Mac& mac);
    // Writes the enrolment as a new file of the user's own (0600, a name
    // nobody can guess) in folder; none when it cannot be made.
    static std::optional<QString> stage(const RemoteEnrollment::Mac& mac, const QString& folder);
    // The argument list pkexec runs: /bin/sh, the script, the arguments as
    // they are, one element each.
    static QStringList command(const QString& script, const QStringList& arguments);
    // Runs the script as root through pkexec (runner in tests), its standard
    // streams on the null device, waiting as long as it takes; a script not
    // ownedBy(owner), or a runner that cannot start, is false.
    static QCoro::Task<bool> runAsAdministrator(QStringList arguments, QString script,
                                                QString runner = QStringLiteral("/usr/bin/pkexec"), uid_t owner = 0);
    // A regular file that only owner or root can change: it, and every
    // folder above it, owned by one of them and writable by nobody else.
    static bool ownedBy(const QString& script, uid_t owner);

    static constexpr const char* kScript = "login-window-helper.sh";
    static constexpr const char* kTemplate = "login-window.conf";
    static constexpr const char* kNotInstalled = "The helper wasn’t installed.";
    static constexpr const char* kNotRemoved = "The helper wasn’t removed.";

private:
    // The guard of both operations: false while one runs or where none can.
    bool begin();
    QCoro::Task<> installing(CancelToken token);
    QCoro::Task<> removing(CancelToken token);
    void finish(bool outcome, const char* failure);

    Setup m_setup;
    bool m_supported = false;
    QString m_build;
    State m_state;
    bool m_busy = false;
    std::optional<QString> m_error;
    bool m_connects = false;
    CancelSource m_cancel;
};

} // namespace molvik
