/*
 * Shows and hides a tool window several times, calling floatOnEveryWorkspace before each show,
 * then reads the window's properties back from the X server over a connection of its own. The
 * repetition matters: a state added anew at each showing would be listed more than once.
 */
#include "platform/FloatingWindow.h"
#include "testsupport/NeedsService.h"
#include "testsupport/OwnProcess.h"

#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Gives XCB_ATOM_NONE when no reply comes; free accepts the null pointer.
xcb_atom_t atom(xcb_connection_t* x, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// Reads up to 64 values of 32 bits. The length comes in bytes, so 8 bytes make 2 values. A
// property that is missing or of another type gives an empty list.
std::vector<uint32_t> property(xcb_connection_t* x, xcb_window_t w, const char* name, xcb_atom_t type)
{
    std::vector<uint32_t> values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(x, xcb_get_property(x, 0, w, atom(x, name), type, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

} // namespace

// A panel shown again and again floats on every workspace, above ordinary
// windows, each state said once, as the window manager reads it.
TEST(FloatingWindow, AWindowShownAgainStaysOnEveryWorkspaceAndAboveWithEachStateOnce)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        MOLVIK_NEEDS_SERVICE("needs an X11 display");
    QProcessEnvironment xcb;
    xcb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt picks its platform when the application object is built, so changing it takes a new
    // process. That process finds xcb in use and goes on to the checks, while this one returns.
    if (QGuiApplication::platformName() != QLatin1String("xcb") && molvik::test::ranInOwnProcess(xcb))
        return;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.resize(200, 60);
    for (int showing = 0; showing < 3; ++showing) {
        molvik::floatOnEveryWorkspace(&panel);
        panel.show();
        QCoreApplication::processEvents();
        panel.hide();
        QCoreApplication::processEvents();
    }
    molvik::floatOnEveryWorkspace(&panel);
    panel.show();
    QCoreApplication::processEvents();

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    // Window ids are valid across the whole X server, so Qt's id can be used on this second
    // connection.
    const auto window = xcb_window_t(panel.winId());
    // In _NET_WM_DESKTOP this value stands for all desktops.
    EXPECT_EQ(property(x, window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), std::vector<uint32_t>{0xFFFFFFFF});
    const std::vector<uint32_t> states = property(x, window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    // A count of 0 means that the state is missing, 2 or more that it was repeated.
    for (const char* name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"})
        EXPECT_EQ(std::count(states.begin(), states.end(), atom(x, name)), 1) << name;
    xcb_disconnect(x);
}
