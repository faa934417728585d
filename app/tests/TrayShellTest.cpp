/*
 * Checks that TrayShell emits quitRequested from two sources, its single menu entry and the
 * platform's termination request, each adding one signal to the same count.
 */
#include "app/TrayShell.h"
#include "testsupport/FakePlatform.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace molvik;

TEST(TrayShell, QuitsFromItsMenuAndOnATerminationRequest)
{
    test::FakePlatform fake;
    TrayShell shell(fake.platform());
    shell.start();
    QSignalSpy quit(&shell, &TrayShell::quitRequested);

    const auto actions = shell.menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QString("Quit Molvik"));
    actions[0]->trigger();
    EXPECT_EQ(quit.count(), 1);

    fake.termination.request();
    EXPECT_EQ(quit.count(), 2);
}
