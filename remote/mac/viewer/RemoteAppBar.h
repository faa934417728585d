#pragma once

#include "remote/protocol/RemoteApps.h"

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QMessageBox;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace molvik {

class UserDefaults;
namespace remote {
class RemoteVoice;
}

// The viewer's microphone control: a stop button while the relay runs,
// otherwise a menu that starts it as a plain microphone or as the voice
// shortcut, which the host then presses.
class RemoteVoiceButton : public QWidget {
    Q_OBJECT
public:
    // The key combination the host presses for the voice app.
    enum class Shortcut { off, control, option, controlOption, controlShift, commandShift, commandOption };
    static constexpr const char* kShortcutKey = "remote.pellucor.keys";

    static std::vector<Shortcut> allShortcuts();
    // The stored form, with the modifier glyphs ("⌃ Space").
    static QString rawValue(Shortcut shortcut);
    // A text that is none of the raw values reads as the default.
    static Shortcut fromRaw(const std::optional<QString>& raw);
    static Shortcut stored(const UserDefaults& defaults);
    // Physical key codes the host presses, modifiers first; none for off.
    static std::optional<QStringList> keys(Shortcut shortcut);
    // As the screen names it: this desktop's key words ("Ctrl+Space";
    // the left meta key is "Super").
    static QString label(Shortcut shortcut);
    // "Send audio and press … on the computer".
    static QString pressHint(Shortcut shortcut);

    RemoteVoiceButton(remote::RemoteVoice& voice, UserDefaults& defaults, bool showShortcut, QWidget* parent = nullptr);

private:
    void reread();
    void rebuildMenu();
    void showIssue();

    remote::RemoteVoice& m_voice;
    UserDefaults& m_defaults;
    bool m_showShortcut;
    Shortcut m_shortcut = Shortcut::control;
    QToolButton* m_stop = nullptr;
    QToolButton* m_pellucor = nullptr;
    QToolButton* m_mic = nullptr;
    QMenu* m_menu = nullptr;
    QMessageBox* m_issueAlert = nullptr;
};

// One app's icon as the connected computer sent it, or its first letter.
class RemoteAppIcon : public QWidget {
    Q_OBJECT
public:
    RemoteAppIcon(remote::RemoteApps& apps, remote::RemoteApp app, int size, QWidget* parent = nullptr);

    // 64 x 64 premultiplied RGBA, exactly 16384 bytes; null otherwise.
    static QImage image(const QByteArray& data);
    bool showsIcon() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    remote::RemoteApps& m_apps;
    remote::RemoteApp m_app;
    int m_size;
};

// The strip of pinned apps in the viewer's toolbar, with the voice-app
// button and the editor's button.
class RemoteAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPinPellucorKey = "remote.pinPellucor";
    static constexpr int kHitSize = 34;
    static constexpr int kIconSize = 30;

    RemoteAppBar(remote::RemoteApps& apps, remote::RemoteVoice& voice, UserDefaults& defaults, bool compact,
                 std::function<void()> edit, QWidget* parent = nullptr);
    void setCompact(bool compact);

    static bool pinPellucor(const UserDefaults& defaults);

private:
    void rebuild();
    void showNotice();

    remote::RemoteApps& m_apps;
    remote::RemoteVoice& m_voice;
    UserDefaults& m_defaults;
    bool m_compact;
    std::function<void()> m_edit;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QMessageBox* m_noticeAlert = nullptr;
};

// The "App bar" sheet: the voice-app toggle, pinned apps with their order,
// the connected computer's other apps, and the default bar. Every change
// is stored at once.
class RemoteAppEditor : public QDialog {
    Q_OBJECT
public:
    RemoteAppEditor(remote::RemoteApps& apps, UserDefaults& defaults, QWidget* parent = nullptr);

private:
    void rebuild();
    void store(const remote::RemotePins& pins);

    remote::RemoteApps& m_apps;
    UserDefaults& m_defaults;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_content = nullptr;
    bool m_hadApps = false;
};

} // namespace molvik
