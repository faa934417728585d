#include "app/tests/LaunchFixture.h"
#include "meetings/MeetingCenter.h"
#include "platform/Page.h"
#include "setup/PermissionGuide.h"
#include "setup/SetupSession.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMainWindow>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

// Qt timers armed by any widget or object below one: a view's own animation
// would show here, since it does not run on the injected clock.
void expectNoQtTimerFasterThan(std::chrono::milliseconds limit, const QList<QObject*>& roots)
{
    std::set<QObject*> objects;
    for (QObject* root : roots) {
        objects.insert(root);
        for (QObject* child : root->findChildren<QObject*>())
            objects.insert(child);
    }
    auto* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_TRUE(dispatcher);
    for (QObject* object : objects)
        for (const auto& timer : dispatcher->registeredTimers(object))
            EXPECT_GE(timer.interval, limit.count())
                << object->metaObject()->className() << " under "
                << (object->parent() ? object->parent()->metaObject()->className() : "nothing");
}

QList<QObject*> everything(test::LaunchFixture& f)
{
    QList<QObject*> roots{f.delegate.get(), QCoreApplication::instance()};
    for (QWidget* widget : QApplication::topLevelWidgets())
        roots << widget;
    return roots;
}

// A minute in which nothing is shown and nothing runs: the periodic work on
// the clock waits 15 s or more between passes, and a shorter timer is only
// what one pass leaves behind (a notice that hides itself), never a loop of
// its own: there are no more of them than there are passes.
void expectAQuietMinute(test::LaunchFixture& f)
{
    f.fake.clock.advance(30s); // whatever the last step began settles
    QCoreApplication::processEvents();
    f.fake.clock.forgetScheduled();
    for (int i = 0; i < 12; ++i) {
        f.fake.clock.advance(5s);
        QCoreApplication::processEvents();
    }
    const auto& delays = f.fake.clock.scheduledDelays();
    const auto passes = std::count_if(delays.begin(), delays.end(), [](Duration d) { return d >= 15s; });
    const auto shorter = qsizetype(delays.size()) - passes;
    EXPECT_GE(passes, 1) << "the library refresh runs";
    EXPECT_LE(shorter, passes) << shorter << " short timers in a minute";
    expectNoQtTimerFasterThan(15s, everything(f));
}

} // namespace

TEST(Idle, HiddenAndIdleNothingWakesMoreOftenThanTheLibraryRefresh)
{
    test::LaunchFixture f;
    f.setupDone();
    // Every tool but Remote, whose hosting without screen access opens the window.
    f.fake.defaults.setStringArray(toolSet::kEnabledKey,
                                   {"Dictate", "Capture", "Notes", "Activity", "Storage", "Library"});
    // Call detection reads every 2 s while it is on; switched off it must not wake.
    f.fake.defaults.setBool(MeetingCenter::kPromptsKey, false);
    f.launch();
    ASSERT_FALSE(f.delegate->window()->isVisible());
    {
        SCOPED_TRACE("after launch");
        expectAQuietMinute(f);
    }

    // The permission panel, shown and closed again, leaves nothing behind.
    PermissionGuide& guide = f.studio().access();
    guide.show(SetupSession{});
    ASSERT_TRUE(guide.visible());
    f.fake.clock.advance(2s);
    guide.done();
    ASSERT_FALSE(guide.visible());
    SCOPED_TRACE("after the permission panel");
    expectAQuietMinute(f);
}
