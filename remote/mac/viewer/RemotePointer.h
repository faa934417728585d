#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace molvik {

// What the viewer believes the host holds, and the packets that follow from
// each local event. The one place where local keys become wire codes.
class RemotePointerState {
public:
    using Packets = std::vector<QJsonObject>;

    std::set<QString> heldModifiers;
    std::set<QString> heldKeys;
    // Keys pressed while a Meta key was held: released with Meta.
    std::set<QString> shortcutKeys;

    // A key by its wire code; modifier codes update heldModifiers. None for
    // a code outside the key table.
    std::optional<Packets> key(const QString& code, bool down, bool repeating);
    // Brings the held modifiers in line with the event's modifier state:
    // a side not held while its modifier shows counts as the left one, and
    // modifiers no longer shown are released.
    Packets modifiers(Qt::KeyboardModifiers flags);
    void clear();

    static bool isModifier(const QString& code);
    static QJsonObject packet(const QString& code, bool down);
    // A pointer packet ("move", "down", "up", "scroll") for a local point in
    // the picture's rectangle; none for an empty rectangle, a position that
    // is not finite or a button without a packet number.
    static std::optional<QJsonObject> pointer(const QString& type, QPointF at, QRectF in,
                                              Qt::MouseButton button = Qt::NoButton);
    // The scroll deltas of a wheel event: precise pixels negated, or lines
    // (an eighth of a degree per unit, 120 a line) as −16 pixels each,
    // limited to ±8192; none when not finite.
    static std::optional<QPointF> scrollDelta(QPoint pixelDelta, QPoint angleDelta);

private:
    Packets releaseShortcutKeys();
};

// Laid over the remote picture while the session has control: turns the
// local keyboard, mouse and wheel into input packets, only while it holds
// the keyboard. Focus comes from a click or claimFocus() and ends with
// Ctrl+Alt+Esc, releaseFocus(), the window deactivating, a window-modal
// dialog over it or the surface hiding; each end sends one "reset".
class RemotePointer : public QWidget {
    Q_OBJECT
public:
    explicit RemotePointer(QWidget* parent = nullptr);
    ~RemotePointer() override;

    std::function<void(const QJsonObject&)> send;
    std::function<void(bool)> focusChanged;
    // The XKB key name of a key event's native scan code (an X keycode);
    // by default read from the display server.
    std::function<QByteArray(quint32)> keyName;

    void claimFocus();
    bool focused() const;
    void releaseFocus();
    // For the window's keyboard menu: claims focus and answers whether it
    // holds it; with reset, forgets what the host holds without a packet.
    bool focusFromToolbar(bool reset);
    // Ends capture: one "reset" when it was on.
    void releaseInput();

    const RemotePointerState& state() const { return m_state; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void handleKey(QKeyEvent* event, bool down);
    void pointerEvent(const QString& type, QMouseEvent* event);
    void deliver(const RemotePointerState::Packets& packets);
    void deliver(const QJsonObject& packet);

    RemotePointerState m_state;
    bool m_requestedFocus = false;
    bool m_capturing = false;
};

} // namespace molvik
