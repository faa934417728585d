#pragma once

#include "platform/ReducedMotion.h"

#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace molvik {

// The desktop's animation setting through the settings portal: GNOME's
// "enable-animations" off, or KDE's animation speed at zero. Read once at
// start and followed as it changes; without a portal, motion stays on.
class PortalReducedMotion final : public QObject, public ReducedMotion {
    Q_OBJECT
public:
    // connection names a Qt D-Bus connection; empty is the session bus.
    explicit PortalReducedMotion(const QString& connection = {}, QObject* parent = nullptr);
    bool reduced() const override { return m_gnomeStill || m_kdeStill; }

private Q_SLOTS:
    void settingChanged(const QString& space, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& space, const QString& key);
    void take(const QString& space, const QString& key, const QVariant& value);

    QString m_connection;
    bool m_gnomeStill = false;
    bool m_kdeStill = false;
};

} // namespace molvik
