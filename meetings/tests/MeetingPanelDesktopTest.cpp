#include "capture/tests/XTestInput.h"
#include "meetings/tests/ActiveWindow.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

using namespace molvik;
using namespace molvik::test;

namespace {

// The next line of the probe that is not a refresh.
QString answer(Child& probe)
{
    for (QString line = probe.readLine(10000).trimmed(); !line.isEmpty(); line = probe.readLine(10000).trimmed())
        if (line != QStringLiteral("refreshed"))
            return line;
    return {};
}

// A private X server with openbox, a call window of another program that has
// the keyboard, and the panel showing an invite in a program of its own.
class PanelOnDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            MOLVIK_NEEDS_SERVICE("Xvfb and openbox are not installed");
        m_x = std::make_unique<XvfbServer>(QSize(1280, 800));
        m_windowManager = std::make_unique<Child>(
            QStringLiteral("openbox"), QStringList{QStringLiteral("--sm-disable")},
            QStringList{QStringLiteral("DISPLAY=") + display(), QStringLiteral("XDG_CONFIG_HOME=") + m_config.path()},
            false);
        ASSERT_TRUE(m_x->waitForWindowManager(10000));
        m_call = std::make_unique<TestPatternWindow>(display(), QRect(200, 300, 500, 300));
        ASSERT_TRUE(test::waitUntil([&] { return (m_active = x11::activeWindow(display())) != 0; }));

        m_probe = std::make_unique<Child>(QStringLiteral(MOLVIK_MEETING_PANEL_PROBE), QStringList{},
                                          QStringList{QStringLiteral("DISPLAY=") + display(),
                                                      QStringLiteral("QT_QPA_PLATFORM=xcb")});
        const QStringList ready = m_probe->readLine(20000).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(ready.size(), 4) << ready.join(QLatin1Char(' ')).toStdString();
        ASSERT_EQ(ready[0], QStringLiteral("ready"));
        m_panel = ready[1].toULong();
        m_skip = QPoint(ready[2].toInt(), ready[3].toInt());
    }

    const QString& display() const { return m_x->display(); }

    std::unique_ptr<XvfbServer> m_x;
    TempFolder m_config;
    std::unique_ptr<Child> m_windowManager;
    std::unique_ptr<TestPatternWindow> m_call;
    std::unique_ptr<Child> m_probe;
    unsigned long m_active = 0;
    unsigned long m_panel = 0;
    QPoint m_skip;
};

} // namespace

// Clicking the panel's "Skip" hides the invite and leaves the call window
// active: the panel never takes the keyboard.
TEST_F(PanelOnDesktop, ClickingSkipLeavesTheOtherWindowActive)
{
    // Showing the panel took nothing from the call window.
    EXPECT_EQ(x11::activeWindow(display()), m_active);

    XTestInput input(display());
    ASSERT_TRUE(input.open());
    input.moveTo(m_skip);
    input.button(1, true);
    input.button(1, false);
    EXPECT_EQ(answer(*m_probe), QStringLiteral("skipped 0"));
    EXPECT_EQ(x11::activeWindow(display()), m_active);
    EXPECT_NE(x11::activeWindow(display()), m_panel);
}

// Another workspace: the panel is refreshed and stays on screen there.
TEST_F(PanelOnDesktop, ItFollowsToAnotherWorkspace)
{
    ASSERT_TRUE(x11::viewable(display(), m_panel));
    const long before = x11::currentWorkspace(display());
    ASSERT_GE(before, 0);
    x11::showWorkspace(display(), before + 1);
    EXPECT_EQ(m_probe->readLine(10000).trimmed(), QStringLiteral("refreshed"));
    EXPECT_EQ(x11::currentWorkspace(display()), before + 1);
    EXPECT_TRUE(x11::viewable(display(), m_panel));
}
