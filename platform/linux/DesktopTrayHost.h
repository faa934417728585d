#pragma once

#include "platform/TrayHost.h"

#include <QAbstractNativeEventFilter>
#include <QString>

namespace molvik {

// The trays of a Linux desktop: a status-notifier host on the session bus,
// or, under X11, an embedding tray that owns the screen's tray selection.
// Asking here leaves the toolkit's own tray choice unmade, so an icon made
// once a tray is known goes to that tray.
class DesktopTrayHost final : public TrayHost, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The connection is the named D-Bus connection, or the session bus.
    explicit DesktopTrayHost(const QString& connection = {}, QObject* parent = nullptr);
    ~DesktopTrayHost() override;

    bool available() const override { return m_busHost || m_embedding; }

private Q_SLOTS:
    void readBusHost();

private:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    void update(bool busHost, bool embedding);

    QString m_connection;
    bool m_busHost = false;
    bool m_embedding = false;
    // The X11 atoms of the tray selection and of its announcement; 0 off X11.
    quint32 m_traySelection = 0;
    quint32 m_manager = 0;
};

} // namespace molvik
