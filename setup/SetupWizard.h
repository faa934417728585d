#pragma once

#include "setup/MacPermission.h"
#include "setup/SetupFeatures.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace molvik {

class Library;
class LoginItem;
class LoginItems;
class UserDefaults;

// The setup wizard: the user chooses features, and so the tools and remote
// roles that are on. In the first run it has two steps (features, then the
// options that go with them) and leads into the permissions afterwards;
// later it only changes the tools and roles.
class SetupWizard : public QWidget {
    Q_OBJECT
public:
    enum class Step { features, options };

    // What the wizard needs of the central model, installed by it. A
    // function left empty reads as false, an empty set or does nothing.
    struct Host {
        UserDefaults* preferences = nullptr;
        std::function<bool()> firstRun;
        std::function<void(bool)> setFirstRun;
        std::function<void(bool)> setChoosingTools;

        std::function<PageSet()> tools = {};
        std::function<RemoteRoleSet()> roles = {};
        // Applies tools and roles; false when tools cannot change now.
        std::function<bool(const PageSet&, const RemoteRoleSet&)> setTools = {};
        std::function<bool()> canChooseTools = {};
        // The Remote tool with the host role, read after setTools.
        std::function<bool()> hostsThisMac = {};
        // Hosting on this computer has been set up before.
        std::function<bool()> hostingSaved = {};
        // Opens the main window on the Remote page.
        std::function<void()> showRemotePage = {};
        std::function<void()> showPermissions = {};
        std::function<void()> syncViewfinder = {};
        std::function<void()> hideInviteIfBusy = {};
        std::function<bool(MacPermission)> permits = {};
        // The dictation controller's hold-key switch and its setup.
        std::function<bool()> fnEnabled = {};
        std::function<void(bool)> setFnEnabled = {};
        std::function<void()> setupFn = {};
        std::function<void()> installMonitors = {};
        // The account: someone is signed in; open the account sheet over
        // the wizard.
        std::function<bool()> signedIn = {};
        std::function<void(QWidget* over)> showAccount = {};
        // Open at login; without it the choice is not offered.
        LoginItems* loginItems = nullptr;
    };

    static inline const QString kSetupCompleteKey = QStringLiteral("molvik.setupComplete.v1");
    static inline const QString kFnEnabledKey = QStringLiteral("fnEnabled");

    static inline const QString kSignInFirst =
        QStringLiteral("Sign in to upload recordings, or choose Keep on this computer.");
    static inline const QString kBusy = QStringLiteral("Finish the current task in Molvik, then try again.");

    SetupWizard(Host studio, Library& library, Step step, QWidget* parent = nullptr);
    ~SetupWizard() override;

    Step step() const { return m_step; }
    bool firstRun() const;
    const FeatureSet& selection() const { return m_selection; }
    void setSelected(Feature feature, bool on);
    bool holdFn() const { return m_holdFn; }
    void setHoldFn(bool on);
    bool upload() const { return m_upload; }
    void setUpload(bool on);
    bool openAtLogin() const { return m_openAtLogin; }
    void setOpenAtLogin(bool on);
    const std::optional<QString>& problem() const { return m_problem; }
    LoginItem& loginItem() const { return *m_loginItem; }
    // The selection resolved against the current tools and roles.
    FeatureResolution result() const;

    // "Continue" and "Back".
    void showOptions();
    void showFeatures();
    // Ends the setup: stores it as complete when this was the first run,
    // ends the tool choice, re-syncs the viewfinder, lets the meeting invite
    // hide and ends the first run. "Skip for now" runs it, and so does a
    // successful done().
    void finish();
    // "Done": applies the choice; on a problem it sets problem() and the
    // wizard stays open.
    void done();
    // "Cancel" of the later mode: leaves everything as it was.
    void cancel();
    // Re-reads what the wizard shows of the central model and the account.
    void reload();

    // Texts shown, for the views and tests.
    QString permissionLine() const;
    // The caption under the upload choice; empty when none shows.
    QString uploadCaption() const;
    bool showsSignIn() const;

    QSize sizeHint() const override;

private:
    void buildFeatures(QWidget* page);
    void buildOptions(QWidget* page);
    void enterOptions();
    void setProblem(std::optional<QString> problem);
    bool libraryUploads() const;
    void applyFn(bool setup);

    Host m_studio;
    Library& m_library;
    std::unique_ptr<LoginItem> m_loginItem;
    Step m_step;
    FeatureSet m_selection;
    bool m_holdFn = true;
    bool m_upload = false;
    bool m_openAtLogin = false;
    std::optional<QString> m_problem;

    // Views.
    QStackedWidget* m_pages = nullptr;
    QLabel* m_featuresTitle = nullptr;
    std::vector<std::pair<Feature, QAbstractButton*>> m_switches;
    QWidget* m_dictationSection = nullptr;
    QCheckBox* m_holdFnBox = nullptr;
    QWidget* m_recordingsSection = nullptr;
    QRadioButton* m_keep = nullptr;
    QRadioButton* m_uploadChoice = nullptr;
    QWidget* m_signInRow = nullptr;
    QLabel* m_uploadNote = nullptr;
    QWidget* m_hostSection = nullptr;
    QWidget* m_loginSection = nullptr;
    QCheckBox* m_loginBox = nullptr;
    QWidget* m_permissionRow = nullptr;
    QLabel* m_permissionText = nullptr;
    QLabel* m_problemLabel = nullptr;
    QLabel* m_stepLabel = nullptr;
    QPushButton* m_left = nullptr;
    QPushButton* m_right = nullptr;
    bool m_syncing = false;
};

} // namespace molvik
