/*
 * Runs X11DesktopApps against a live X display, with a small xcb client standing in for a running
 * application. The client's window and a desktop entry in a temporary data folder meet in the
 * class name: the window carries it in WM_CLASS, the entry in StartupWMClass. The entry and
 * XDG_DATA_HOME are in place before the object is built, and the watch is registered before the
 * window is mapped, so that the map is counted.
 */
#include "platform/linux/X11DesktopApps.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/OwnProcess.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace molvik;

namespace {

// A client of the test's own that maps and unmaps a top-level window naming
// this process, as an application would.
struct Client {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;

    // Leaves the window unmapped. The server handles one connection's requests in order, so both
    // properties are set before a later map shows the window.
    Client()
    {
        connection = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        // WM_CLASS is two null-terminated strings, instance then class. sizeof counts both nulls,
        // 8 + 15 = 23 bytes, where strlen would stop at 7 and lose the class.
        const char wmClass[] = "example\0ExampleMonitor";
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof(wmClass), wmClass);
        xcb_flush(connection);
    }
    ~Client() { xcb_disconnect(connection); }
    // Waits for the server's answer. The 0 asks it to create a name it does not know yet, and the
    // reply is the caller's to free.
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }
    void map(bool on)
    {
        // xcb buffers requests: without the flush the map could stay in this process while the
        // test waits for it.
        on ? xcb_map_window(connection, window) : xcb_unmap_window(connection, window);
        xcb_flush(connection);
    }
};

} // namespace

TEST(X11DesktopApps, ListsAWindowsEntryWithItsIconHearsMapsAndUnmapsAndLaunchesEntries)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        MOLVIK_NEEDS_SERVICE("needs an X11 display");
    // The entries are read from a private data folder, and GIO reads the
    // data folders once per process: the case runs in a process of its own.
    if (test::ranInOwnProcess())
        return;
    test::TempFolder data;
    // Nothing exists at this path until the entry's Exec line touches it, so the file appearing
    // proves that the command ran.
    const QString mark = data.file(QStringLiteral("launched"));
    data.write(QStringLiteral("applications/org.example.Monitor.desktop"),
               "[Desktop Entry]\nType=Application\nName=Example Monitor\nIcon=utilities-system-monitor\n"
               "StartupWMClass=ExampleMonitor\nExec=/usr/bin/touch \"" +
                   mark.toUtf8() + "\"\n");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());

    X11DesktopApps apps;
    int changes = 0;
    const auto watch = apps.watch([&] { ++changes; });
    ASSERT_TRUE(watch);

    // Another process on this display may map and unmap windows of the same
    // class (a copy of this case): only a change that shows ours counts.
    const DesktopApps::App expected{::getpid(), QStringLiteral("org.example.Monitor"), QStringLiteral("Example Monitor")};
    const auto listed = [&] {
        const auto running = apps.running();
        return std::find(running.begin(), running.end(), expected) != running.end();
    };
    Client client;
    client.map(true);
    ASSERT_TRUE(test::pumpUntil([&] { return changes > 0 && listed(); }));
    EXPECT_EQ(apps.icon(expected.id), QStringLiteral("utilities-system-monitor"));
    EXPECT_EQ(apps.icon(QStringLiteral("org.example.Absent")), QString());

    // The count so far is kept so that the unmap has to bring a call of its own; those from the
    // map do not satisfy the wait.
    const int mapped = changes;
    client.map(false);
    EXPECT_TRUE(test::pumpUntil([&] { return changes > mapped && !listed(); }));

    EXPECT_EQ(apps.installed({QStringLiteral("org.example.Absent"), QStringLiteral("org.example.Monitor")}),
              QStringLiteral("org.example.Monitor"));
    // Joined to the applications folder as a path, the second name would lead back to the real
    // entry. It has to be refused as an id all the same.
    EXPECT_FALSE(apps.installed({QStringLiteral("org.example.Absent"), QStringLiteral("../applications/org.example.Monitor")}));
    EXPECT_FALSE(apps.launch(QStringLiteral("org.example.Absent")));
    ASSERT_TRUE(apps.launch(QStringLiteral("org.example.Monitor")));
    // The command runs in another process and may finish after launch has returned, hence the
    // wait.
    EXPECT_TRUE(test::pumpUntil([&] { return QFileInfo::exists(mark); }));
}
