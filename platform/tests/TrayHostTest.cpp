#include "platform/linux/DesktopTrayHost.h"
#include "testsupport/EventLoop.h"
#include "testsupport/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::pumpUntil;

namespace {

// A status-notifier watcher as a desktop panel runs it, answering from a
// thread of its own while the application waits for it.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
public:
    // Exported on a connection before it moves to its thread.
    explicit FakeWatcher(QDBusConnection bus)
    {
        exported = bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                      QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
        moveToThread(&m_thread);
        m_thread.start();
    }
    ~FakeWatcher() override
    {
        // Home again before its thread ends, so the object dies where it lives.
        QThread* home = QCoreApplication::instance()->thread();
        QMetaObject::invokeMethod(this, [this, home] { moveToThread(home); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool exported = false;
    bool hostRegistered() const { return m_host; }
    void registerHost()
    {
        m_host = true;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT StatusNotifierHostRegistered(); });
    }

Q_SIGNALS:
    void StatusNotifierHostRegistered();

private:
    QThread m_thread;
    std::atomic<bool> m_host = false;
};

} // namespace

TEST(DesktopTrayHost, AStatusNotifierHostCountsOnceItRegisteredAndIsAnnounced)
{
    // A watcher started on this bus is seen by nobody else.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    ASSERT_TRUE(bus.connect(QStringLiteral("tray-host")).isConnected());
    DesktopTrayHost early(QStringLiteral("tray-host"));
    EXPECT_FALSE(early.available()) << "no watcher on the bus";

    // The panel's watcher starts before its host is ready: no tray yet.
    QDBusConnection panel = bus.connect(QStringLiteral("tray-panel"));
    FakeWatcher watcher(panel);
    ASSERT_TRUE(watcher.exported);
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    DesktopTrayHost waiting(QStringLiteral("tray-host"));
    EXPECT_FALSE(waiting.available()) << "a watcher without a host shows no icon";

    // The host registers: both hear of it.
    int appeared = 0;
    QObject::connect(&early, &TrayHost::appeared, [&] { ++appeared; });
    QObject::connect(&waiting, &TrayHost::appeared, [&] { ++appeared; });
    watcher.registerHost();
    ASSERT_TRUE(pumpUntil([&] { return appeared == 2; }));
    EXPECT_TRUE(early.available());
    EXPECT_TRUE(waiting.available());

    // Present at the start: available from the first question.
    EXPECT_TRUE(DesktopTrayHost(QStringLiteral("tray-host")).available());
}

#include "TrayHostTest.moc"
