/*
 * Checks that DesktopWindowTitles finds the same window by two routes. The window list yields the
 * title "Notes" together with a pid, and that pid is then used to ask the accessibility bus for
 * frame titles, so the second half depends on the first.
 */
#include "platform/linux/DesktopWindowTitles.h"
#include "testsupport/NeedsService.h"
#include "voice/tests/InsertionDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace molvik;

// A Qt window of another process on a desktop of its own, whose frame the
// accessibility bus names as the window manager's list does.
TEST(DesktopWindowTitles, ReadsTitlesFromTheWindowListAndTheAccessibilityBus)
{
    test::InsertionDesktop desktop;
    if (!desktop.problem().isEmpty())
        MOLVIK_NEEDS_SERVICE(desktop.problem().toStdString());
    ASSERT_TRUE(desktop.openField(QStringLiteral("hello"), 0));
    QByteArray display;
    for (const QString& pair : desktop.environment())
        if (pair.startsWith(QLatin1String("DISPLAY=")))
            display = pair.mid(8).toUtf8();

    DesktopWindowTitles titles(display, QStringLiteral("insertion-desktop"));
    const auto listed = titles.windows();
    ASSERT_TRUE(listed);
    const auto notes = std::find_if(listed->begin(), listed->end(),
                                    [](const WindowTitles::Window& w) { return w.title == QLatin1String("Notes"); });
    // ASSERT, because notes is dereferenced from here on.
    ASSERT_NE(notes, listed->end());

    ASSERT_TRUE(titles.accessible());
    const std::vector<QString> frames = titles.accessibleTitles(notes->pid, 12);
    EXPECT_NE(std::find(frames.begin(), frames.end(), QStringLiteral("Notes")), frames.end());
    EXPECT_EQ(titles.accessibleTitles(notes->pid, 0), std::vector<QString>{});
    // Linux hands out no pid this large, so no application on the bus can match it.
    EXPECT_EQ(titles.accessibleTitles(0x7ffffff0, 12), std::vector<QString>{});
}
