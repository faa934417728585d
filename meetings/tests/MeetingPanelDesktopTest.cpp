#include "capture/tests/XTestInput.h"
#include "meetings/tests/ActiveWindow.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <poll.h>

#include <gtest/gtest.h>

#include <memory>

using namespace molvik;
using namespace molvik::test;

namespace {

template <typename Done> bool waitFor(Done done, int limitMs = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        ::poll(nullptr, 0, 20);
    }
    return true;
}

} // namespace

// A call window of another program has the keyboard; clicking the panel's
// "Skip" hides the invite and leaves that window active.
TEST(MeetingPanelDesktop, ClickingSkipLeavesTheOtherWindowActive)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        MOLVIK_NEEDS_SERVICE("Xvfb and openbox are not installed");
    XvfbServer x(QSize(1280, 800));
    TempFolder config;
    Child windowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                        {QStringLiteral("DISPLAY=") + x.display(), QStringLiteral("XDG_CONFIG_HOME=") + config.path()},
                        false);
    ASSERT_TRUE(x.waitForWindowManager(10000));

    TestPatternWindow call(x.display(), QRect(200, 300, 500, 300));
    unsigned long active = 0;
    ASSERT_TRUE(waitFor([&] { return (active = x11::activeWindow(x.display())) != 0; }));

    Child probe(QStringLiteral(MOLVIK_MEETING_PANEL_PROBE), {},
                {QStringLiteral("DISPLAY=") + x.display(), QStringLiteral("QT_QPA_PLATFORM=xcb")});
    const QStringList ready = probe.readLine(20000).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(ready.size(), 4) << ready.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(ready[0], QStringLiteral("ready"));
    const unsigned long panel = ready[1].toULong();
    const QPoint skip(ready[2].toInt(), ready[3].toInt());
    // Showing the panel took nothing from the call window.
    EXPECT_EQ(x11::activeWindow(x.display()), active);

    XTestInput input(x.display());
    ASSERT_TRUE(input.open());
    input.moveTo(skip);
    input.button(1, true);
    input.button(1, false);
    EXPECT_EQ(probe.readLine(10000).trimmed(), QStringLiteral("skipped 0"));
    EXPECT_EQ(x11::activeWindow(x.display()), active);
    EXPECT_NE(x11::activeWindow(x.display()), panel);
}
