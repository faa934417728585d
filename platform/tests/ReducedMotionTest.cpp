/*
 * Runs PortalReducedMotion against a fake settings portal on a private bus. The starting value
 * comes from the portal's Read, later ones from SettingChanged signals sent by announce(). Motion
 * counts as reduced when the GNOME switch is off or the KDE duration factor is zero, and without a
 * portal it isn't reduced.
 */
#include "platform/linux/PortalReducedMotion.h"
#include "testsupport/EventLoop.h"
#include "testsupport/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <map>

using namespace molvik;

namespace {

// The settings portal on the test's own bus, answering Read as the portal
// does: the value in a variant inside a variant.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::map<std::pair<QString, QString>, QVariant> values;

public Q_SLOTS:
    QDBusVariant Read(const QString& space, const QString& key)
    {
        const auto it = values.find({space, key});
        const QVariant value = it == values.end() ? QVariant() : it->second;
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

// The value travels inside one variant here, not two as in the answer to Read.
void announce(QDBusConnection& bus, const QString& space, const QString& key, const QVariant& value)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << space << key << QVariant::fromValue(QDBusVariant(value));
    bus.send(signal);
}

} // namespace

TEST(PortalReducedMotion, FollowsTheDesktopsAnimationSettingAndStaysOnWithoutAPortal)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    ASSERT_TRUE(bus.connect(QStringLiteral("motion-app")).isConnected());
    {
        PortalReducedMotion none(QStringLiteral("motion-app"));
        // The condition is never true, so this runs events for the full 200 ms and gives a wrong
        // answer time to arrive.
        test::pumpUntil([] { return false; }, 200);
        EXPECT_FALSE(none.reduced());
    }

    QDBusConnection service = bus.connect(QStringLiteral("motion-portal"));
    FakeSettingsPortal portal;
    portal.values[{"org.gnome.desktop.interface", "enable-animations"}] = false;
    // The object is registered before the service name, so whoever sees the name can already call
    // it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    PortalReducedMotion motion(QStringLiteral("motion-app"));
    ASSERT_TRUE(test::pumpUntil([&] { return motion.reduced(); }));

    announce(service, "org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(test::pumpUntil([&] { return !motion.reduced(); }));
    // GNOME's animations are on at this point, so the KDE factor alone must be enough to reduce
    // motion.
    announce(service, "org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.0);
    ASSERT_TRUE(test::pumpUntil([&] { return motion.reduced(); }));
    // A value of the wrong type is no setting at all.
    announce(service, "org.kde.kdeglobals.KDE", "AnimationDurationFactor", QStringLiteral("slow"));
    ASSERT_TRUE(test::pumpUntil([&] { return !motion.reduced(); }));
    // Neither value may change anything: 0.5 still animates, and the text "false" is not a
    // boolean. With no change to wait for, the events run for a fixed time.
    announce(service, "org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.5);
    announce(service, "org.gnome.desktop.interface", "enable-animations", QStringLiteral("false"));
    test::pumpUntil([] { return false; }, 200);
    EXPECT_FALSE(motion.reduced());
}

#include "ReducedMotionTest.moc"
