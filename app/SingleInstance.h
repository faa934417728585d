#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

class QLocalSocket;
class QSocketNotifier;

namespace molvik {

// One running application per user. The first start holds a lock and
// listens on a local socket that only its own user may use; a later start
// hands its links over that socket (none: the running one shows itself) and
// ends. Both ends check the other's user by its socket credentials, so a
// link never goes to, or comes from, another account.
//
// The listener holds few connections, each only briefly, and outlives a
// process that has run out of file descriptors: later starts are turned
// away while it lasts, and served again once it is over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,   // this process runs the application and listens
        secondary, // another instance runs: hand over and end
        alone,     // no lock or socket could be made: run without hand-off
    };
    enum class HandOff {
        delivered,
        tooLong,  // the message would exceed kMaxMessage; nothing was sent
        noAnswer, // nobody listens, or the running instance did not confirm
    };

    static constexpr qint64 kMaxMessage = 64 * 1024;
    // Connections served at once; later ones wait to be accepted.
    static constexpr int kMaxConnections = 8;
    // How long a connection may take to deliver its message.
    static constexpr Duration kConnectionTime = std::chrono::seconds(5);
    // The pause before listening again after the listener failed.
    static constexpr Duration kRetryDelay = std::chrono::seconds(1);
    // How often the primary looks whether its socket and lock files are
    // still the ones it made: a cleaner may remove either.
    static constexpr Duration kWatchInterval = std::chrono::seconds(2);

    // "molvik-<uid>" in the runtime directory, else in a private folder of
    // the state home (which cache cleaners leave alone); empty when neither
    // can be used.
    static QString defaultPath(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    // user is the account served and trusted: the process's own.
    explicit SingleInstance(QString path, QObject* parent = nullptr, uid_t user = ::geteuid());
    ~SingleInstance() override;

    // Takes the instance lock. Once per object.
    Role claim();
    Role role() const { return m_role; }
    // The primary starts listening; connections are timed on the clock.
    // When it cannot, the role becomes alone and the result is false.
    bool listen(Clock& clock);

    // From a secondary: delivers the links (or the request to show itself)
    // and waits for the running instance to confirm, at most timeoutMs.
    // Blocks; meant for a start that ends right after.
    HandOff handOff(const QList<QUrl>& urls, int timeoutMs = 5000) const;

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
    struct Connection;
    bool openListener();
    void closeListener();
    void relisten();
    void watch();
    bool relock();
    void accept();
    void serve(int fd);
    void read(QLocalSocket* socket);
    void drop(QLocalSocket* socket);
    void acceptAgain();
    std::vector<std::unique_ptr<Connection>>::iterator find(QLocalSocket* socket);

    QString m_path;
    uid_t m_user;
    int m_lock = -1;
    Role m_role = Role::alone;
    Clock* m_clock = nullptr;
    int m_listener = -1;
    // The socket file as bound, to tell it from one put in its place.
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    std::unique_ptr<ClockTimer> m_watch;
    // Held in reserve: with it, a connection can still be accepted (and
    // closed) when every other descriptor is taken.
    int m_spare = -1;
    int m_turnedAway = 0;
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<ClockTimer> m_retry;
    std::vector<std::unique_ptr<Connection>> m_connections; // oldest first
};

} // namespace molvik
