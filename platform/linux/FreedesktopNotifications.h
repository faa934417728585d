#pragma once

#include "platform/Notifications.h"

#include <QHash>

namespace molvik {

// Notices through the desktop's notification server on the session bus.
// The server numbers each notice; this object remembers which identifier a
// number stands for, so that a response names the identifier, and so that a
// notice posted again replaces the one still on screen. Responses to notices
// of other programs are ignored.
class FreedesktopNotifications final : public Notifications {
    Q_OBJECT
public:
    // The connection is the named D-Bus connection, or the session bus.
    explicit FreedesktopNotifications(const QString& connection = {}, QObject* parent = nullptr);
    ~FreedesktopNotifications() override;

    void post(const QString& identifier, const QString& title, const QString& body, Accepted accepted = {}) override;
    bool authorized() const override;
    void withdraw(const QString& identifier) override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    void forget(uint id);

    QString m_connection;
    bool m_bodyMarkup = true; // until the server says otherwise
    QHash<uint, QString> m_identifiers;
    QHash<QString, uint> m_ids;
};

} // namespace molvik
