#pragma once

#include "platform/LoginItems.h"
#include "remote/mac/hub/RemoteHostSetup.h"

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;

namespace molvik {

class Clipboard;
class RemoteSession;
class ScreenSource;
class UserDefaults;

namespace thismac {

// The note under "Open Molvik at login"; coral when it reports an error.
struct LoginNote {
    QString text;
    bool coral = false;
    bool operator==(const LoginNote&) const = default;
};
LoginNote loginNote(LoginItems::Status status, bool canChange, const std::optional<QString>& error);
// "Startup Applications…" shows where the desktop has that page and the
// item cannot be switched here or its last change failed.
bool showsStartupButton(bool canChange, const std::optional<QString>& error, bool desktopHasPage);

// This computer's address on the local network: the host name the
// multicast DNS service announces, with ".local", when it is a valid host.
std::optional<QString> localAddress(const std::optional<QString>& hostName);
// Asks the multicast DNS service for its host name over the system bus (a
// named Qt connection in tests) and calls done on the main thread with it,
// or with none without that service, unless context has gone.
void askHostName(const QString& systemBus, QObject* context, std::function<void(std::optional<QString>)> done);

} // namespace thismac

// The sheet where the user prepares this computer to be reached from the
// user's other devices.
class ThisMacSetup : public QDialog {
    Q_OBJECT
public:
    // What the sheet works with; the application fills it from its ports.
    struct Services {
        UserDefaults* defaults = nullptr;
        Clipboard* clipboard = nullptr;
        ScreenSource* screen = nullptr;
        LoginItems* loginItems = nullptr;
        RemoteSession* session = nullptr;
        RemoteMicSetup::Live microphone;
        // The desktop's settings pages; empty where it has none.
        QStringList sharingSettings;
        QStringList startupSettings;
        // Starts a program; false when it could not be started.
        std::function<bool(const QString& program, const QStringList& arguments)> launch;
        // The sign-in-screen section, where this computer can host it.
        std::function<QWidget*(QWidget* parent)> signInScreen;
        // The system bus connection by name; empty: the system bus.
        QString systemBus;
    };

    // Fixed inputs for showing the sheet with set data; the application
    // leaves them empty.
    struct Inputs {
        std::optional<QString> address;
        LoginItem* loginItem = nullptr; // none: one over the services' login items
        std::optional<std::vector<RemoteDisplaySelection::Screen>> screens;
        std::optional<std::vector<hostsetup::MicDevice>> virtualDevices;
    };

    ThisMacSetup(Inputs inputs, Services services, QWidget* parent = nullptr);
    ~ThisMacSetup() override;

    LoginItem& loginItem() const { return *m_loginItem; }
    bool copied() const { return m_copied; }
    bool settingsError() const { return m_settingsError; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    QWidget* loginOptions();
    void syncLogin();
    void copyAddress();
    void openSharing();
    void fit();

    Services m_services;
    std::optional<QString> m_address;
    std::unique_ptr<LoginItem> m_ownLoginItem;
    LoginItem* m_loginItem = nullptr;
    std::unique_ptr<UserDefaults> m_ownDefaults;
    UserDefaults* m_defaults = nullptr;
    bool m_copied = false;
    bool m_settingsError = false;
    bool m_syncing = false;

    QCheckBox* m_openAtLogin = nullptr;
    QPushButton* m_startup = nullptr;
    QLabel* m_loginNote = nullptr;
    QPushButton* m_copy = nullptr;
    QLabel* m_settingsLine = nullptr;
};

// The button that opens the sheet, as the dashboard and the saved-computer
// list place it.
class ThisMacButton : public QPushButton {
    Q_OBJECT
public:
    // The services are read at each press, so the placing view may fill
    // them in after the button exists.
    using ServicesSource = std::function<ThisMacSetup::Services()>;
    ThisMacButton(const QString& title, ServicesSource services, QWidget* parent = nullptr);
    ThisMacButton(const QString& title, ThisMacSetup::Services services, QWidget* parent = nullptr);
    bool presenting() const { return m_presenting; }
    ThisMacSetup* sheet() const { return m_sheet; }

private:
    void ask();
    void present(std::optional<QString> address);

    ServicesSource m_services;
    bool m_asking = false;
    bool m_presenting = false;
    ThisMacSetup* m_sheet = nullptr;
};

} // namespace molvik
