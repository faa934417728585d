#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace molvik::test {

// The login manager on a test's own bus: one session ("_31") of the test's
// user on seat0, found by any process or as the user's display session, with its
// properties, Lock and Unlock, PrepareForSleep and sleep delays handed out as
// pipes whose far end the test watches.
class FakeLogind : public QDBusVirtualObject {
    Q_OBJECT
public:
    static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

    // Registers org.freedesktop.login1 on the connection of that name.
    explicit FakeLogind(const QString& connection);
    static quint32 user();
    ~FakeLogind() override;
    bool registered() const { return m_registered; }

    // GetSessionByPID fails, as for a process outside any session.
    void setOutsideSession(bool outside);
    // Sets session properties and announces them (PropertiesChanged).
    void setActive(bool active);
    void setLocked(bool locked);
    void prepareForSleep(bool start);
    void lock();
    void unlock();
    // seat0's active session: ours with this class ("user" at first), or
    // none. Read through Properties.Get only.
    void setSeatSession(std::optional<QString> sessionClass);

    // Sleep delays handed out, and how many of them the client still holds.
    int delaysGiven() const;
    int delaysHeld();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QVariantMap sessionProperties() const;
    void announce(const QVariantMap& changed);
    void signal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments);

    QString m_connection;
    bool m_registered = false;
    mutable QMutex m_lock;
    bool m_outside = false;
    bool m_active = true;
    bool m_locked = false;
    std::optional<QString> m_class = QStringLiteral("user");
    std::vector<int> m_delays; // read ends
};

} // namespace molvik::test
