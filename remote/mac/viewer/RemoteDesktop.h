#pragma once

#include "remote/mac/viewer/RemoteAppBar.h"
#include "remote/mac/viewer/RemotePointer.h"
#include "remote/protocol/RemoteSession.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace molvik {

class Clock;
class RemoteLinkBadge;
class RemoteVideo;
class UserDefaults;

// What the viewer window shows, as plain functions of the session's state
// and the window's width.
namespace viewer {

struct State {
    bool live = false;
    bool control = false;
    bool recovering = false;
    bool hasApps = false;
    bool interactive() const { return live && control && !recovering; }
    bool showApps() const { return interactive() && hasApps; }
};

struct Toolbar {
    int spacing = 10;
    bool badge = false;
    bool badgeCompact = false;
    bool title = true;
    int titleMaxWidth = 0; // 0: unlimited
    bool appBar = false;
    bool appBarCompact = false;
    bool voiceButton = false;
    bool voiceShortcut = false;
    bool keyboardMenu = false;
    bool viewOnly = false;
    bool fullScreen = false;
};
Toolbar toolbar(double width, const State& state);

// The sentence in place of the picture; none when the picture shows.
std::optional<QString> waitingText(RemoteSession::Phase phase, bool reconnecting, QSize video);

enum class Overlay { none, reconnecting, pointer };
Overlay overlay(const State& state, bool editing);

// The picture's frame in an area: scaled to fit, shape kept, centred.
QRect picture(QSize area, QSize video);

} // namespace viewer

// The viewer window's content: a 42 px toolbar over the other computer's
// screen, or a progress sentence while the session is set up.
class RemoteDesktop : public QWidget {
    Q_OBJECT
public:
    RemoteDesktop(RemoteSession& session, UserDefaults& defaults, Clock* clock, std::function<void()> toggleFullScreen,
                  QWidget* parent = nullptr);
    ~RemoteDesktop() override;

    bool focused() const { return m_focused; }
    bool editingApps() const { return m_editor != nullptr; }
    // The input surface while it lies over the picture.
    RemotePointer* pointer() const { return m_pointer; }
    // "Send Super+Space" of the keyboard menu.
    void sendSuperSpace();
    void openEditor();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void reread();
    void layOutToolbar();
    void layOutPicture();
    void setFocused(bool focused);
    viewer::State state() const;
    void rebuildKeyboardMenu();

    RemoteSession& m_session;
    UserDefaults& m_defaults;
    std::function<void()> m_toggleFullScreen;
    bool m_focused = false;
    bool m_hasApps = false;
    bool m_wasRecovering = false;

    QWidget* m_toolbar = nullptr;
    QHBoxLayout* m_row = nullptr;
    RemoteLinkBadge* m_badge = nullptr;
    QWidget* m_title = nullptr;
    QLabel* m_name = nullptr;
    RemoteAppBar* m_appBar = nullptr;
    QWidget* m_spacer = nullptr;
    RemoteVoiceButton* m_voiceButton = nullptr;
    std::optional<bool> m_voiceShortcut;
    QToolButton* m_keyboard = nullptr;
    QMenu* m_keyboardMenu = nullptr;
    QLabel* m_viewOnly = nullptr;
    QToolButton* m_fullScreen = nullptr;
    QPushButton* m_disconnect = nullptr;

    QWidget* m_content = nullptr;
    QWidget* m_waiting = nullptr;
    QLabel* m_waitingText = nullptr;
    RemoteVideo* m_video = nullptr;
    QLabel* m_reconnecting = nullptr;
    QPointer<RemotePointer> m_pointer;
    QPointer<RemoteAppEditor> m_editor;
};

} // namespace molvik
