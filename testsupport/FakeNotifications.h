#pragma once

#include "platform/Notifications.h"

#include <QList>

namespace molvik::test {

// Keeps every posted notice; tap() plays the user's response.
class FakeNotifications final : public Notifications {
    Q_OBJECT
public:
    struct Notice {
        QString identifier;
        QString title;
        QString body;
        bool operator==(const Notice&) const = default;
    };

    using Notifications::Notifications;

    void post(const QString& identifier, const QString& title, const QString& body, Accepted accepted = {}) override;
    bool authorized() const override { return serverRuns; }
    void withdraw(const QString& identifier) override { withdrawn.append(identifier); }

    void tap(const QString& identifier, const QString& action = kDefaultAction);

    QList<Notice> posted;
    QList<QString> withdrawn;
    bool serverRuns = true;
    bool serverAccepts = true; // a refused notice is still kept in posted
};

} // namespace molvik::test
