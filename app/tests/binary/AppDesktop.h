#pragma once

#include "testsupport/FakeLogind.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QDBusConnection>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace molvik::test {

// A desktop of its own for one user's run of the application binary: an X
// server with a window manager, a session bus with the accessibility bus on
// it switched on (as an assistive tool does), a system bus whose login
// manager has the user's session active and unlocked, a home folder, and a stand-in
// for the desktop's URL handler that notes each address the program opens
// instead of showing it in a browser.
class AppDesktop {
public:
    explicit AppDesktop(QSize screen = QSize(1280, 800));
    ~AppDesktop();
    AppDesktop(const AppDesktop&) = delete;
    AppDesktop& operator=(const AppDesktop&) = delete;

    // Empty when everything runs; otherwise what did not start.
    const QString& problem() const { return m_problem; }
    const QString& display() const { return m_x->display(); }
    QString home() const { return m_home.path(); }
    // NAME=value pairs for a program of this desktop and user.
    QStringList environment() const;

    // Starts the application with more NAME=value pairs.
    void start(const QStringList& environment);
    // Starts it again with the arguments, as the desktop's link handler does
    // for a link of its scheme; its exit status.
    int startAgain(const QStringList& arguments);
    pid_t pid() const { return m_app ? m_app->pid() : -1; }
    // Ends the application as the session would (SIGTERM); its exit status.
    int stop();

    // Addresses the program asked the desktop to open, oldest first.
    QStringList opened() const;

    // An element of the application on the accessibility bus that is
    // showing, by role name ("push button") and accessible name.
    bool showing(const QString& role, const QString& name);
    // Does that element's press (or toggle) action; false when none showed.
    bool press(const QString& role, const QString& name);
    // What the application shows on the bus, one element a line (for a
    // failure's message).
    QString tree();

private:
    struct Element {
        QString service;
        QString path;
    };
    QDBusConnection accessibility();
    std::optional<Element> find(const QString& role, const QString& name, QString* listing = nullptr);

    QString m_problem;
    TempFolder m_home;
    TempFolder m_runtime;
    TempFolder m_config; // the window manager's and the bus launcher's
    TempFolder m_handler;
    std::unique_ptr<XvfbServer> m_x;
    std::unique_ptr<Child> m_windowManager;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<PrivateBus> m_system;
    std::unique_ptr<FakeLogind> m_logind;
    std::unique_ptr<Child> m_launcher;
    std::unique_ptr<Child> m_app;
    QStringList m_appEnvironment;
    QString m_busName;
    QString m_accessibilityName;
};

} // namespace molvik::test
