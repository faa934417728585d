#pragma once

#include "platform/Page.h"
#include "remote/mac/hub/RemoteHub.h"
#include "remote/mac/hub/ThisMacSetup.h"
#include "remote/protocol/RemoteMac.h"
#include "remote/protocol/RemoteRequest.h"
#include "remote/protocol/RemoteSession.h"
#include "setup/MacPermission.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace molvik {

class ActionButton;
class Clipboard;
class Clock;
class FileManager;
class MacRemoteHosting;
class Observable;
class PermissionGuide;

// A rounded panel filled with a colour, outlined when given a border.
QWidget* roundedPanel(QWidget* parent, const QString& name, const QColor& fill, int radius, const QColor& border = {});
// A vertical scroll area, its indicator always shown, around a column of rows.
QScrollArea* scrollColumn(QWidget* parent, int spacing, QVBoxLayout*& rows, bool indicator = true);
// One message as plain text, or nothing hidden.
void showMessage(QLabel* line, const std::optional<QString>& message);
// A checkable button drawn as one segment of a picker.
QPushButton* segmentButton(const QString& text, QWidget* parent);

// What the sheets for one computer by address need.
struct RemoteSheets {
    Clock* clock = nullptr;
    Clipboard* clipboard = nullptr;
    FileManager* fileManager = nullptr;
    std::function<bool()> copying;
    std::function<void(bool)> setCopying;
    // Opens an https address in the browser; false when it could not.
    std::function<bool(const QUrl&)> openUrl;
    // What the "This computer" buttons open their sheet with.
    ThisMacButton::ServicesSource thisMac;
    // Where the export is written; empty when the user cancelled.
    std::function<QString(QWidget* over)> exportPath;

    // The folder browser or the SSH console for a network computer; none
    // when the ports for it are missing.
    QDialog* open(RemoteWorkspaceTool tool, const RemoteMac& mac, QWidget* over) const;
};

// The form that adds or changes one saved computer.
class RemoteMacEditor : public QWidget {
    Q_OBJECT
public:
    RemoteMacEditor(RemoteMacStore& store, std::optional<RemoteMac> mac, std::function<void()> close,
                    ThisMacButton::ServicesSource thisMac, QWidget* parent = nullptr);

    bool hasAddress() const;
    const std::optional<QString>& issue() const { return m_issue; }
    void save();
    void focusAddress();

private:
    void reread();
    void edited();

    RemoteMacStore& m_store;
    std::optional<RemoteMac> m_mac;
    std::function<void()> m_close;
    RemoteMacRoute m_route = RemoteMacRoute::network;
    std::optional<QString> m_issue;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_routeLabel = nullptr;
    QLabel* m_explanation = nullptr;
    QList<QPushButton*> m_routes;
    QPushButton* m_cancel = nullptr;
    ActionButton* m_save = nullptr;
};

// The saved computers ("Shortcuts"): the list, or the editor while none is
// saved or one is being added or changed.
class RemoteMacView : public QWidget {
    Q_OBJECT
public:
    RemoteMacView(RemoteMacStore& store, RemoteSheets sheets, QWidget* parent = nullptr);

    // An external request; consumed whatever follows.
    void review(const RemoteRequest& request);
    bool editing() const { return m_editor != nullptr; }
    void add();
    void edit(const RemoteMac& mac);
    void exportShortcuts();
    void openWebsite(const RemoteMac& mac);
    // Answers the alerts without showing them (tests).
    std::function<bool(const QString& title, const QString& message, const QStringList& buttons)> confirm;

private:
    void reread();
    void alert(const QString& message);
    // Asks in a window-modal box; onYes runs for the button at index yes.
    // A destructive question defaults to the other answer.
    void ask(const QString& title, const QString& message, const QStringList& buttons, int yes,
             std::function<void()> onYes, bool destructive = false);
    void remove(const RemoteMac& mac);
    void showSheet(RemoteWorkspaceTool tool, const RemoteMac& mac);

    RemoteMacStore& m_store;
    RemoteSheets m_sheets;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    RemoteMacEditor* m_editor = nullptr;
    bool m_adding = false;
    std::optional<RemoteMac> m_editing;
    QPointer<QDialog> m_sheet;
};

// The Files and SSH chooser of a computer by address.
class RemoteNetworkHosts : public QWidget {
    Q_OBJECT
public:
    RemoteNetworkHosts(RemoteWorkspaceTool tool, RemoteMacStore& store, RemoteSheets sheets,
                       QWidget* parent = nullptr);

    void setTool(RemoteWorkspaceTool tool);
    QLineEdit* addressField() const { return m_address; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<RemoteMac>& selected() const { return m_selected; }
    void openAddress();
    void connectTo(const RemoteMac& mac);

private:
    void reread();
    void rebuildSaved();

    RemoteWorkspaceTool m_tool;
    RemoteMacStore& m_store;
    RemoteSheets m_sheets;
    QLineEdit* m_address = nullptr;
    QPushButton* m_continue = nullptr;
    QLabel* m_errorLine = nullptr;
    QLabel* m_description = nullptr;
    QWidget* m_saved = nullptr;
    QVBoxLayout* m_layout = nullptr;
    std::optional<QString> m_error;
    std::optional<RemoteMac> m_selected;
    QPointer<QDialog> m_sheet;
};

// The Remote tool's page: this computer's hosting card, and the account's
// computers with the Files and SSH choosers, or a guide when this computer
// only hosts.
class RemoteDashboard : public QWidget {
    Q_OBJECT
public:
    // What the page reads and calls outside the session it is given.
    struct Hub {
        Observable* studio = nullptr; // announces role, tool and link changes
        std::function<RemoteRoleSet()> roles = [] { return RemoteRoleSet{}; };
        std::function<bool()> remoteTool = [] { return false; };
        // The pending in-app link, cleared as it is read.
        std::function<std::optional<RemoteRequest>()> takeRequest = [] { return std::nullopt; };
        RemoteMacStore* macs = nullptr;
        RemoteSheets sheets;

        RemoteSession* shared = nullptr; // the application's one session
        MacRemoteHosting* hosting = nullptr;
        std::function<void()> open;
        std::function<std::optional<QString>()> accessMessage = [] { return std::nullopt; };

        Observable* account = nullptr; // announces sign-in changes
        std::function<std::optional<QString>()> subject = [] { return std::nullopt; };
        std::function<QCoro::Task<>()> refreshAccount;
        std::function<void(QWidget* over)> showAccount;

        // Readiness: capture, and input (this process hosts the sign-in
        // screen, or it is trusted for input and may post events). None:
        // the screen answer is not in yet; the page waits for the guide's
        // sourceAnswered.
        std::function<std::optional<bool>()> screenAccess = [] { return false; };
        bool signInScreen = false;
        std::function<bool()> inputTrusted = [] { return false; };
        std::function<bool()> mayPostEvents = [] { return false; };
        PermissionGuide* guide = nullptr;
        // Opens a permission's settings page; false when none opened.
        std::function<bool(MacPermission)> openSettings = [](MacPermission) { return false; };
        // The one-time link goes to the clipboard as a secret.
        Clipboard* clipboard = nullptr;
    };

    explicit RemoteDashboard(RemoteSession& session, QWidget* parent = nullptr);
    RemoteDashboard(Hub hub, RemoteSession& session, QWidget* parent = nullptr);
    ~RemoteDashboard() override;

    RemoteWorkspaceTool tool() const { return m_tool; }
    void setTool(RemoteWorkspaceTool tool);
    const std::optional<RemoteHostReadiness>& readiness() const { return m_readiness; }
    const std::optional<QString>& permission() const { return m_permission; }
    RemoteMacView* shortcuts() const { return m_shortcutView; }
    RemoteHostFacts hostFacts() const;

    void refreshHost();
    void setHosting(bool on);
    void startSetup();
    void guideRemote(MacPermission permission);
    void showShortcuts(std::optional<RemoteRequest> pending = std::nullopt);

protected:
    void changeEvent(QEvent* event) override;

private:
    bool isShared() const { return m_hub.shared == &m_session; }
    bool signedIn() const { return m_hub.subject().has_value(); }
    void reread();
    void rebuildHost();
    void rebuildContent();
    void handleRequest();
    QCoro::Task<> shown();

    Hub m_hub;
    RemoteSession& m_session;
    RemoteWorkspaceTool m_tool = RemoteWorkspaceTool::desktop;
    std::optional<QString> m_permission;
    std::optional<RemoteHostReadiness> m_readiness;
    std::optional<QString> m_seenSubject;
    QVBoxLayout* m_hostColumn = nullptr;
    QWidget* m_hostPanel = nullptr;
    QWidget* m_workspace = nullptr;
    QWidget* m_hostOnly = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_content = nullptr;
    RemoteNetworkHosts* m_chooser = nullptr;
    QLabel* m_issue = nullptr;
    QLabel* m_guideIssue = nullptr;
    QList<QPushButton*> m_tools;
    QPointer<QDialog> m_shortcutSheet;
    QPointer<RemoteMacView> m_shortcutView;
    bool m_rereading = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace molvik
