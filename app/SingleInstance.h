#pragma once

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>
#include <sys/types.h>

class QLocalServer;
class QLocalSocket;

namespace molvik {

// One running application per user. The first start holds a lock and
// listens on a local socket that only its own user may use; a later start
// hands its links over that socket (none: the running one shows itself) and
// ends. Both ends check the other's user by its socket credentials, so a
// link never goes to, or comes from, another account.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,   // this process runs the application and listens
        secondary, // another instance runs: hand over and end
        alone,     // no lock or socket could be made: run without hand-off
    };

    static constexpr qint64 kMaxMessage = 64 * 1024;

    // "molvik-<uid>" in the runtime directory, else in a private folder of
    // the cache home; empty when neither can be used.
    static QString defaultPath(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    explicit SingleInstance(QString path, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the instance lock; the primary then listens. Once per object.
    Role claim();
    Role role() const { return m_role; }

    // From a secondary: delivers the links (or the request to show itself)
    // and waits for the running instance to confirm, at most timeoutMs.
    // Blocks; meant for a start that ends right after.
    bool handOff(const QList<QUrl>& urls, int timeoutMs = 5000) const;

    // The user at the other end of a connected local socket.
    static std::optional<uid_t> peerUser(qintptr socket);
    // Only the same user is served; unknown credentials are refused.
    static bool acceptsPeer(std::optional<uid_t> peer, uid_t self);

    // The wire form of a hand-off, and its reading (nothing for a message
    // that is not complete or not well formed).
    static QByteArray encode(const QList<QUrl>& urls);
    static std::optional<QList<QUrl>> decode(const QByteArray& message);

Q_SIGNALS:
    // A later start handed these links over; empty: show the application.
    void received(const QList<QUrl>& urls);

private:
    void accept();
    void read(QLocalSocket* socket);

    QString m_path;
    int m_lock = -1;
    Role m_role = Role::alone;
    QLocalServer* m_server = nullptr;
};

} // namespace molvik
