// The viewer's pointer surface: the packets its state builds from local
// events, and the focus that decides whether anything is sent at all.
#include "remote/mac/viewer/RemotePointer.h"

#include <QApplication>
#include <QDialog>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// QJsonObject keeps its names sorted, so the compact text of a packet is the same however it was
// built. Expected literals must list their names in that order: "button" before "type" before "x".
QString text(const QJsonObject& packet)
{
    return QString::fromUtf8(QJsonDocument(packet).toJson(QJsonDocument::Compact));
}

std::vector<QString> texts(const std::vector<QJsonObject>& packets)
{
    std::vector<QString> result;
    for (const QJsonObject& p : packets)
        result.push_back(text(p));
    return result;
}

// The expected text comes from the same packet() the state uses, so these tests pin which key
// packets are sent and in what order, not how one is spelled.
QString key(const char* code, bool down)
{
    return text(RemotePointerState::packet(QLatin1String(code), down));
}

} // namespace

TEST(RemotePointerState, MetaShortcutKeysGoUpWithMeta)
{
    RemotePointerState state;
    std::vector<QJsonObject> sent;
    // ASSERT_TRUE returns from this lambda only. An empty list of packets passes and adds nothing;
    // a code outside the key table fails here.
    const auto add = [&](const std::optional<RemotePointerState::Packets>& packets) {
        ASSERT_TRUE(packets);
        sent.insert(sent.end(), packets->begin(), packets->end());
    };
    add(state.key(QStringLiteral("MetaLeft"), true, false));
    add(state.key(QStringLiteral("KeyC"), true, false));
    // KeyC was pressed under Meta, so it is released with it: its up packet has to come before
    // Meta's own. The real KeyC release that follows finds nothing held and adds no fifth packet.
    add(state.key(QStringLiteral("MetaLeft"), false, false));
    add(state.key(QStringLiteral("KeyC"), false, false));
    EXPECT_EQ(texts(sent), (std::vector<QString>{key("MetaLeft", true), key("KeyC", true), key("KeyC", false),
                                                 key("MetaLeft", false)}));
}

TEST(RemotePointerState, PressesAndRepeats)
{
    RemotePointerState state;
    // The result is dropped on purpose; the call only puts KeyA among the held keys.
    state.key(QStringLiteral("KeyA"), true, false);
    // A fresh press of a key thought down: up, then down.
    EXPECT_EQ(texts(*state.key(QStringLiteral("KeyA"), true, false)),
              (std::vector<QString>{key("KeyA", false), key("KeyA", true)}));
    // A repeat of a held key is passed on as one more down, with no up before it.
    EXPECT_EQ(texts(*state.key(QStringLiteral("KeyA"), true, true)), std::vector<QString>{key("KeyA", true)});
    // A repeat of a key not held sends nothing, but is still taken.
    const auto stray = state.key(QStringLiteral("KeyB"), true, true);
    ASSERT_TRUE(stray);
    EXPECT_TRUE(stray->empty());
    // No value at all, unlike the empty list above, means the key is not taken.
    EXPECT_FALSE(state.key(QStringLiteral("CapsLock"), true, false));
}

TEST(RemotePointerState, ModifierSides)
{
    RemotePointerState state;
    state.key(QStringLiteral("ShiftRight"), true, false);
    // The right Shift already accounts for the flag, so no left Shift is invented beside it.
    EXPECT_TRUE(state.modifiers(Qt::ShiftModifier).empty());
    EXPECT_EQ(state.heldModifiers, std::set<QString>{QStringLiteral("ShiftRight")});
    // A modifier shown without its key's event counts as the left one; one
    // no longer shown is released.
    EXPECT_EQ(texts(state.modifiers(Qt::ControlModifier)),
              (std::vector<QString>{key("ShiftRight", false), key("ControlLeft", true)}));
    // Meta let go without its key-up still releases the shortcut's keys.
    state.modifiers(Qt::MetaModifier);
    // modifiers() has just put MetaLeft among the held modifiers, so this press is recorded as a
    // shortcut key.
    state.key(QStringLiteral("KeyQ"), true, false);
    EXPECT_EQ(texts(state.modifiers(Qt::NoModifier)), (std::vector<QString>{key("KeyQ", false), key("MetaLeft", false)}));
    EXPECT_TRUE(state.heldKeys.empty());
}

TEST(RemotePointerState, PointerAndScrollPackets)
{
    // The rectangle does not start at zero, so the offset has to come off first: (110 − 10) / 200
    // = 0.5 and (35 − 10) / 100 = 0.25.
    const QRectF picture(10, 10, 200, 100);
    EXPECT_EQ(text(*RemotePointerState::pointer(QStringLiteral("move"), {110, 35}, picture)),
              QStringLiteral(R"({"type":"move","x":0.5,"y":0.25})"));
    // A drag out of the picture holds at its edges.
    EXPECT_EQ(text(*RemotePointerState::pointer(QStringLiteral("move"), {-50, 500}, picture)),
              QStringLiteral(R"({"type":"move","x":0,"y":1})"));
    // Right is 2 and middle is 1, which is not the order of Qt's button flags. A button without a
    // number gives no packet rather than a wrong one.
    EXPECT_EQ(RemotePointerState::pointer(QStringLiteral("down"), {20, 20}, picture, Qt::RightButton)->value("button"), 2);
    EXPECT_EQ(RemotePointerState::pointer(QStringLiteral("down"), {20, 20}, picture, Qt::MiddleButton)->value("button"), 1);
    EXPECT_FALSE(RemotePointerState::pointer(QStringLiteral("down"), {20, 20}, picture, Qt::BackButton));
    EXPECT_FALSE(RemotePointerState::pointer(QStringLiteral("move"), {20, 20}, QRectF(0, 0, 0, 10)));
    EXPECT_FALSE(RemotePointerState::pointer(QStringLiteral("move"), {qQNaN(), 20}, picture));

    // The sign turns over on the way: an angle of −120 is one line and becomes +16. 600 lines
    // would be 9600 and stop at 8192.
    const struct {
        QPoint pixel, angle;
        QPointF delta;
    } scrolls[] = {
        {{0, -3}, {0, -360}, {0, 3}},       // precise pixels win
        {{0, 0}, {0, -120}, {0, 16}},       // one line down
        {{0, 0}, {120, 0}, {-16, 0}},       // one line left
        {{0, 0}, {0, -72000}, {0, 8192}},   // 600 lines, limited
        {{0, 0}, {0, 0}, {0, 0}},           // zero is still sent
    };
    for (const auto& s : scrolls)
        EXPECT_EQ(*RemotePointerState::scrollDelta(s.pixel, s.angle), s.delta) << s.angle.y();
}

namespace {

// The surface in a window of its own, with the X keycodes of a PC keymap.
class SurfaceTest : public ::testing::Test {
public:
    // Before the window: the surface reports into them as it goes.
    std::vector<QString> sent;
    std::vector<bool> focus;
    QWidget window;
    // Owned by the window as its child. A test that deletes it earlier sets this to null.
    RemotePointer* surface = nullptr;

    void SetUp() override
    {
        window.resize(400, 200);
        surface = new RemotePointer(&window);
        surface->setGeometry(0, 0, 400, 200);
        // Replaces the lookup at the display server, so the tests do not depend on the keymap of
        // the machine they run on. A code not listed gives an empty name.
        surface->keyName = [](quint32 code) -> QByteArray {
            switch (code) {
            case 9: return "ESC";
            case 37: return "LCTL";
            case 38: return "AC01";
            case 50: return "LFSH";
            case 64: return "LALT";
            case 66: return "CAPS";
            default: return {};
            }
        };
        surface->send = [this](const QJsonObject& p) { sent.push_back(text(p)); };
        surface->focusChanged = [this](bool on) { focus.push_back(on); };
        window.show();
        window.activateWindow();
        // Capture ends when the window is deactivated, so a test may start only once the window is
        // active; a failure here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Sends the event straight to the surface, whether or not it has focus, and answers whether
    // the surface accepted it. Modifiers are those held before this key, so a Control press itself
    // comes with none.
    bool press(int qtKey, quint32 scan, Qt::KeyboardModifiers mods, bool down = true)
    {
        QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, scan, 0, 0);
        QApplication::sendEvent(surface, &event);
        return event.isAccepted();
    }
    void click(QPoint at = {200, 100}) { QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, at); }
    QString reset() const { return QStringLiteral(R"({"type":"reset"})"); }
};

} // namespace

TEST_F(SurfaceTest, NothingBeforeAClickThenTheClick)
{
    QTest::mouseMove(surface, QPoint(50, 50));
    press(Qt::Key_A, 38, Qt::NoModifier);
    EXPECT_TRUE(sent.empty());
    click();
    // The click that claims the focus is itself sent to the host. The centre of the 400 × 200
    // surface, (200, 100), gives 0.5 for both coordinates.
    EXPECT_EQ(sent, (std::vector<QString>{R"({"button":0,"type":"down","x":0.5,"y":0.5})",
                                          R"({"button":0,"type":"up","x":0.5,"y":0.5})"}));
    EXPECT_EQ(focus, std::vector<bool>{true});
    EXPECT_TRUE(surface->focused());
}

TEST_F(SurfaceTest, KeysThroughTheTableAndTheReleaseChord)
{
    click();
    sent.clear();
    EXPECT_TRUE(press(Qt::Key_A, 38, Qt::NoModifier));
    EXPECT_TRUE(press(Qt::Key_A, 38, Qt::NoModifier, false));
    // A key without a wire code stays with the local application.
    EXPECT_FALSE(press(Qt::Key_CapsLock, 66, Qt::NoModifier));
    press(Qt::Key_Control, 37, Qt::NoModifier);
    press(Qt::Key_Alt, 64, Qt::ControlModifier);
    // Escape completes the chord and is not sent. Control and Alt, already down on the host, get
    // no up packets: the single reset lets go of both.
    press(Qt::Key_Escape, 9, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(sent, (std::vector<QString>{key("KeyA", true), key("KeyA", false), key("ControlLeft", true),
                                          key("AltLeft", true), reset()}));
    EXPECT_EQ(focus, (std::vector<bool>{true, false}));
    EXPECT_FALSE(surface->focused());
}

TEST_F(SurfaceTest, FocusEndsWithTheWindowADialogOrHiding)
{
    const struct {
        const char* name;
        std::function<void(SurfaceTest&)> end;
    } cases[] = {
        {"another window",
         [](SurfaceTest& t) {
             auto* other = new QWidget;
             other->setAttribute(Qt::WA_DeleteOnClose);
             other->show();
             other->activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(other));
             other->close();
             t.window.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&t.window));
         }},
        {"window-modal dialog",
         [](SurfaceTest& t) {
             QDialog dialog(&t.window);
             dialog.setWindowModality(Qt::WindowModal);
             dialog.show();
             QCoreApplication::processEvents();
         }},
        {"hidden", [](SurfaceTest& t) { t.surface->hide(); QCoreApplication::processEvents(); t.surface->show(); }},
        {"menu", [](SurfaceTest& t) { t.surface->releaseFocus(); }},
    };
    // The cases share one window and one surface, so each round activates the window again and
    // clears both records before it clicks.
    for (const auto& c : cases) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << c.name;
        sent.clear();
        focus.clear();
        click();
        ASSERT_TRUE(surface->focused()) << c.name;
        // Leaves KeyA held, so the end of capture has something to release. Exactly one reset is
        // expected, without a separate up for the key.
        press(Qt::Key_A, 38, Qt::NoModifier);
        sent.clear();
        c.end(*this);
        EXPECT_EQ(sent, std::vector<QString>{reset()}) << c.name;
        EXPECT_EQ(focus, (std::vector<bool>{true, false})) << c.name;
        // Moving over the picture afterwards sends nothing.
        QTest::mouseMove(surface, QPoint(10, 10));
        EXPECT_EQ(sent.size(), 1u) << c.name;
    }
}

TEST_F(SurfaceTest, WheelOnlyWithFocus)
{
    // The point (100, 50) in the 400 × 200 surface gives 0.25 for both coordinates, and the angle
    // of −120 gives a dy of 16.
    const auto wheel = [&](QPoint angle) {
        QWheelEvent event(QPointF(100, 50), surface->mapToGlobal(QPointF(100, 50)), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface, &event);
    };
    wheel({0, -120});
    EXPECT_TRUE(sent.empty());
    click();
    sent.clear();
    wheel({0, -120});
    EXPECT_EQ(sent, std::vector<QString>{R"({"dx":0,"dy":16,"type":"scroll","x":0.25,"y":0.25})"});
}

TEST_F(SurfaceTest, ToolbarAndDismantling)
{
    surface->send = nullptr;
    // With no send function there is nowhere for input to go, so the focus is refused.
    EXPECT_FALSE(surface->focusFromToolbar(true));
    surface->send = [this](const QJsonObject& p) { sent.push_back(text(p)); };
    EXPECT_TRUE(surface->focusFromToolbar(true));
    // Asking with reset forgets the held keys locally and puts no packet on the wire.
    EXPECT_TRUE(sent.empty());
    // Dismantled while capturing: one reset, and the window hears nothing.
    focus.clear();
    // The surface still holds the focus here, so its destructor has to send the reset.
    // focusChanged stays silent, as its receiver may be going too.
    delete surface;
    surface = nullptr;
    EXPECT_EQ(sent, std::vector<QString>{reset()});
    EXPECT_TRUE(focus.empty());
}
