/*
 * Captures keyboard and mouse input over a widget and turns it into JSON packets for another
 * computer. RemotePointerState records which keys and modifiers count as held and works out the
 * packets that lead to a new state; RemotePointer decides when input is captured and passes the
 * packets to its send callback. Capture begins in claimFocus(), on a press or from the toolbar,
 * and ends in releaseInput(), which forgets the held keys and sends a reset. In between, pointer
 * events and ordinary keys first bring the modifiers in line, so that each packet arrives under
 * the right ones.
 */
#include "remote/mac/viewer/RemotePointer.h"

#include "platform/InputInjector.h"
#include "remote/protocol/RemoteDisplayInput.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace molvik {

namespace {

constexpr double kScrollLimit = 8192;
// Scroll distance for 120 units of angle, one notch of a common wheel.
constexpr double kLine = 16;

// Qt's flag tells which modifier is held but not on which side; the name is completed by side(),
// so "Shift" becomes "ShiftLeft" or "ShiftRight".
struct ModifierRow {
    Qt::KeyboardModifier flag;
    const char* name;
};
constexpr ModifierRow kModifiers[] = {
    {Qt::ShiftModifier, "Shift"},
    {Qt::ControlModifier, "Control"},
    {Qt::AltModifier, "Alt"},
    {Qt::MetaModifier, "Meta"},
};

QString side(const char* name, bool right)
{
    return QLatin1String(name) + (right ? QLatin1String("Right") : QLatin1String("Left"));
}

bool isMeta(const QString& code)
{
    return code == u"MetaLeft" || code == u"MetaRight";
}

// Other buttons have no number, and pointer() then makes no packet for them.
std::optional<int> packetButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 0;
    case Qt::MiddleButton:
        return 1;
    case Qt::RightButton:
        return 2;
    default:
        return std::nullopt;
    }
}

} // namespace

// ---- State

bool RemotePointerState::isModifier(const QString& code)
{
    for (const ModifierRow& row : kModifiers)
        if (code == side(row.name, false) || code == side(row.name, true))
            return true;
    return false;
}

QJsonObject RemotePointerState::packet(const QString& code, bool down)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("key")},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("down"), down}};
}

// Releases the keys pressed under Meta. They leave heldKeys too, so a key-up that arrives later
// finds nothing held and sends nothing.
RemotePointerState::Packets RemotePointerState::releaseShortcutKeys()
{
    Packets packets;
    for (const QString& code : shortcutKeys) {
        packets.push_back(packet(code, false));
        heldKeys.erase(code);
    }
    shortcutKeys.clear();
    return packets;
}

std::optional<RemotePointerState::Packets> RemotePointerState::key(const QString& code, bool down, bool repeating)
{
    // No value means the code is not a known key; an empty list means a known key that needs no
    // packet now.
    if (!remote::keyIndexOfCode(code))
        return std::nullopt;
    Packets packets;
    if (isModifier(code)) {
        if (down) {
            // A repeated press of a modifier already held sends nothing.
            if (heldModifiers.insert(code).second)
                packets.push_back(packet(code, true));
            return packets;
        }
        // Drops the release of a modifier whose press was never recorded, such as one held since
        // before the capture.
        if (!heldModifiers.contains(code))
            return packets;
        // Erased first, so the test below sees only the other Meta: with both down, letting go of
        // one keeps the shortcut keys held.
        heldModifiers.erase(code);
        // Keys of a Meta shortcut go up with Meta, even without their own key-up.
        if (isMeta(code) && !heldModifiers.contains(QStringLiteral("MetaLeft")) &&
            !heldModifiers.contains(QStringLiteral("MetaRight")))
            packets = releaseShortcutKeys();
        // Comes after the shortcut keys: Meta down, C down, Meta up sends C up and then Meta up,
        // and C's own release later sends nothing.
        packets.push_back(packet(code, false));
        return packets;
    }
    if (down) {
        // A repeat of a key not recorded as down is ignored; otherwise a key already released
        // along with Meta would go down again.
        if (repeating && !heldKeys.contains(code))
            return packets;
        const bool wasHeld = !heldKeys.insert(code).second;
        // A fresh press of a key still recorded as held means its release was missed, so an up
        // goes out before the new down.
        if (wasHeld && !repeating)
            packets.push_back(packet(code, false));
        // Repeats come through here as well, so a key pressed before Meta joins the shortcut keys
        // once it repeats under it.
        if (heldModifiers.contains(QStringLiteral("MetaLeft")) || heldModifiers.contains(QStringLiteral("MetaRight")))
            shortcutKeys.insert(code);
        packets.push_back(packet(code, true));
        return packets;
    }
    if (heldKeys.erase(code) == 0)
        return packets;
    shortcutKeys.erase(code);
    packets.push_back(packet(code, false));
    return packets;
}

// Works out the packets that bring the recorded modifiers in line with Qt's flags. With
// ControlLeft recorded and only Shift in the flags, it sends ControlLeft up and then ShiftLeft
// down.
RemotePointerState::Packets RemotePointerState::modifiers(Qt::KeyboardModifiers flags)
{
    std::set<QString> now;
    for (const ModifierRow& row : kModifiers) {
        if (!flags.testFlag(row.flag))
            continue;
        const QString left = side(row.name, false);
        const QString right = side(row.name, true);
        // The flags give no side, so sides already recorded are kept, both if both are down. The
        // left one is assumed only when neither is known.
        const bool held = heldModifiers.contains(left) || heldModifiers.contains(right);
        if (heldModifiers.contains(right))
            now.insert(right);
        if (heldModifiers.contains(left) || !held)
            now.insert(left);
    }
    if (now == heldModifiers)
        return {};
    Packets packets;
    // When Meta is gone from the flags, its shortcut keys go up before Meta does, in the same
    // order as in key().
    if (!flags.testFlag(Qt::MetaModifier))
        packets = releaseShortcutKeys();
    for (const QString& code : heldModifiers)
        if (!now.contains(code))
            packets.push_back(packet(code, false));
    for (const QString& code : now)
        if (!heldModifiers.contains(code))
            packets.push_back(packet(code, true));
    heldModifiers = std::move(now);
    return packets;
}

// Only forgets what was held and makes no release packets; releaseInput() pairs it with a reset
// packet.
void RemotePointerState::clear()
{
    heldModifiers.clear();
    heldKeys.clear();
    shortcutKeys.clear();
}

std::optional<QJsonObject> RemotePointerState::pointer(const QString& type, QPointF at, QRectF in,
                                                       Qt::MouseButton button)
{
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!(in.width() > 0) || !(in.height() > 0) || !std::isfinite(at.x()) || !std::isfinite(at.y()))
        return std::nullopt;
    // Positions become fractions of the area, so the receiver needs no knowledge of this widget's
    // size: 150 in a width of 200 gives 0.75. A drag past the edge stays at 0 or 1.
    const auto fraction = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    QJsonObject packet{{QStringLiteral("type"), type},
                       {QStringLiteral("x"), fraction((at.x() - in.left()) / in.width())},
                       {QStringLiteral("y"), fraction((at.y() - in.top()) / in.height())}};
    if (type == u"down" || type == u"up") {
        const auto number = packetButton(button);
        // Refuses the whole packet instead of sending a press or release without its button.
        if (!number)
            return std::nullopt;
        packet.insert(QStringLiteral("button"), *number);
    }
    return packet;
}

std::optional<QPointF> RemotePointerState::scrollDelta(QPoint pixelDelta, QPoint angleDelta)
{
    const auto limit = [](double v) { return std::clamp(v, -kScrollLimit, kScrollLimit); };
    // Pixel deltas are preferred when present, and the angle is used otherwise. Both change sign:
    // a vertical angle of 120 gives -16 and -240 gives 32.
    if (!pixelDelta.isNull())
        return QPointF(limit(-double(pixelDelta.x())), limit(-double(pixelDelta.y())));
    return QPointF(limit(angleDelta.x() / 120.0 * -kLine), limit(angleDelta.y() / 120.0 * -kLine));
}

// ---- Surface

RemotePointer::RemotePointer(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt would report moves only while a button is pressed.
    setMouseTracking(true);
    // The widget takes focus only through claimFocus(), which opens the policy for the time of the
    // capture; Tab or a plain click does not give it focus by itself.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    keyName = [](quint32 code) { return serverKeyName(code); };
}

RemotePointer::~RemotePointer()
{
    // The order matters: the owner is not called back about focus during destruction, but send
    // must still be set for the final reset to go out.
    focusChanged = nullptr;
    releaseInput();
    send = nullptr;
}

// Stricter than hasFocus(): the focus must have been asked for by claimFocus(), and the
// application and window must be active with no modal dialog open. Input is forwarded only while
// all of this holds.
bool RemotePointer::focused() const
{
    const QWidget* top = window();
    return m_requestedFocus && m_capturing && QGuiApplication::applicationState() == Qt::ApplicationActive && top &&
           top->isActiveWindow() && hasFocus() && !QApplication::activeModalWidget();
}

void RemotePointer::claimFocus()
{
    if (focused())
        return;
    QWidget* top = window();
    if (!top || !top->isActiveWindow() || QApplication::activeModalWidget() ||
        QGuiApplication::applicationState() != Qt::ApplicationActive || !isVisible())
        return;
    m_requestedFocus = true;
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
    // If the focus could not be taken, the request is undone, so a focus arriving later by another
    // way does not count as a capture.
    if (!hasFocus()) {
        m_requestedFocus = false;
        setFocusPolicy(Qt::NoFocus);
        return;
    }
    // A capture still running is not announced again, so focusChanged(true) comes once per
    // capture.
    if (m_capturing)
        return;
    m_capturing = true;
    if (focusChanged)
        focusChanged(true);
}

void RemotePointer::releaseFocus()
{
    // Clearing the focus normally reaches releaseInput() through focusOutEvent(). The call below
    // covers the case without focus and does nothing more when the capture has already ended.
    if (hasFocus())
        clearFocus();
    releaseInput();
}

// Returns true only if input is captured afterwards. With reset, the record of held keys starts
// empty while the capture goes on.
bool RemotePointer::focusFromToolbar(bool reset)
{
    if (!send)
        return false;
    claimFocus();
    if (!focused())
        return false;
    if (reset)
        m_state.clear();
    return true;
}

void RemotePointer::releaseInput()
{
    m_requestedFocus = false;
    setFocusPolicy(Qt::NoFocus);
    if (!m_capturing)
        return;
    // Cleared before the callbacks run, so a nested call from one of them returns early and the
    // reset is sent once.
    m_capturing = false;
    m_state.clear();
    deliver(QJsonObject{{QStringLiteral("type"), QStringLiteral("reset")}});
    if (focusChanged)
        focusChanged(false);
}

void RemotePointer::deliver(const RemotePointerState::Packets& packets)
{
    for (const QJsonObject& packet : packets)
        deliver(packet);
}

void RemotePointer::deliver(const QJsonObject& packet)
{
    if (send)
        send(packet);
}

bool RemotePointer::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // While captured, every key goes to the other computer, shortcuts too.
        if (focused()) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // triggering a local shortcut.
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Before the focus chain takes Tab and Backtab.
        if (focused()) {
            handleKey(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
            return true;
        }
        break;
    case QEvent::WindowDeactivate:
    case QEvent::WindowBlocked:
        // A window that loses activation or is blocked by a modal dialog ends the capture, so no
        // key stays held on the other side.
        releaseFocus();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void RemotePointer::handleKey(QKeyEvent* event, bool down)
{
    // The server's own repeat comes as a release and a press: only the press counts.
    if (!down && event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers held = event->modifiers();
    // Control+Alt+Escape is the way out by keyboard. Escape itself is not sent, and modifiers
    // already sent are undone by the reset.
    if (down && event->key() == Qt::Key_Escape && held.testFlag(Qt::ControlModifier) &&
        held.testFlag(Qt::AltModifier)) {
        event->accept();
        releaseFocus();
        return;
    }
    // The key is found by its physical scan code, not by the character it types: the scan code
    // gives a name, the name an index and the index the code to send.
    const QByteArray name = keyName ? keyName(event->nativeScanCode()) : QByteArray();
    const auto index = remote::keyIndexOfXkbName(name);
    if (!index) {
        event->ignore();
        return;
    }
    const QString code = QLatin1String(remote::keyCodes()[std::size_t(*index)].code);
    // A modifier's own event tells its side; other keys bring the held
    // modifiers in line first.
    if (!RemotePointerState::isModifier(code))
        deliver(m_state.modifiers(held));
    if (const auto packets = m_state.key(code, down, down && event->isAutoRepeat()))
        deliver(*packets);
    event->accept();
}

void RemotePointer::keyPressEvent(QKeyEvent* event)
{
    if (focused())
        handleKey(event, true);
    else
        QWidget::keyPressEvent(event);
}

void RemotePointer::keyReleaseEvent(QKeyEvent* event)
{
    if (focused())
        handleKey(event, false);
    else
        QWidget::keyReleaseEvent(event);
}

void RemotePointer::pointerEvent(const QString& type, QMouseEvent* event)
{
    // Made before any focus is claimed, so a press with an unsupported button does not start a
    // capture.
    const auto packet = RemotePointerState::pointer(type, event->position(), QRectF(rect()), event->button());
    if (!packet)
        return;
    // The press that starts the capture is sent too, since focused() holds right after a
    // successful claim.
    if (type == u"down")
        claimFocus();
    if (!focused())
        return;
    // Goes first, so that a Shift-click arrives with Shift already down.
    deliver(m_state.modifiers(event->modifiers()));
    deliver(*packet);
}

void RemotePointer::mousePressEvent(QMouseEvent* event)
{
    pointerEvent(QStringLiteral("down"), event);
    event->accept();
}

void RemotePointer::mouseReleaseEvent(QMouseEvent* event)
{
    pointerEvent(QStringLiteral("up"), event);
    event->accept();
}

void RemotePointer::mouseMoveEvent(QMouseEvent* event)
{
    // A move carries no button of its own; pointer() looks at the button only for "down" and "up".
    pointerEvent(QStringLiteral("move"), event);
    event->accept();
}

void RemotePointer::wheelEvent(QWheelEvent* event)
{
    // Accepted even outside a capture, so the wheel does not pass on to a parent widget.
    event->accept();
    if (!focused())
        return;
    auto packet = RemotePointerState::pointer(QStringLiteral("scroll"), event->position(), QRectF(rect()));
    const auto delta = RemotePointerState::scrollDelta(event->pixelDelta(), event->angleDelta());
    if (!packet || !delta)
        return;
    packet->insert(QStringLiteral("dx"), delta->x());
    packet->insert(QStringLiteral("dy"), delta->y());
    deliver(m_state.modifiers(event->modifiers()));
    deliver(*packet);
}

void RemotePointer::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Every loss of focus ends the capture, whatever its reason.
    releaseInput();
}

void RemotePointer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Ends the capture on hiding even if no loss of focus was reported; a second call is harmless.
    releaseInput();
}

} // namespace molvik
