#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWebSocket;

namespace molvik::test {

class LoopbackDirectory;

// The remote-access service's side of the signalling protocol over a
// loopback directory, for one account: sign-in, the list of hosting
// computers (an enrolled computer signed in by its device credential),
// requests, approvals with test relays, signals relayed between
// the two sides of a session, ends and pongs. Written from the protocol,
// independently of the session that talks to it.
class DirectoryRelay : public QObject {
    Q_OBJECT
public:
    explicit DirectoryRelay(LoopbackDirectory& directory, QObject* parent = nullptr);

    // What "ready" carries besides "type" and "sub".
    QJsonObject capabilities;
    QString subject = QStringLiteral("sub-1");
    // The relays approvals and renewals hand out; by default ones that
    // answer nowhere.
    QJsonArray relays;

    // Frames taken, by type, in arrival order.
    const QList<QString>& received() const { return m_received; }
    // The approved sessions not yet ended.
    QStringList sessions() const;
    // Renews a renewable session's lease: the next generation with fresh
    // relays to both sides. False when there is no such session.
    bool renew(const QString& session);
    // Sends a frame to a session's host as if relayed from its viewer, so a
    // test can write what a hostile viewer would. False when there is no
    // such session.
    bool relayToHost(const QString& session, const QByteArray& frame);

private:
    struct Client {
        QPointer<QWebSocket> socket;
        QString name;
        bool hosting = false;
        QString availability = QStringLiteral("ready");
        QString id;
        // An enrolled computer's id, from its device credential.
        QString device;
    };
    struct Session {
        QPointer<QWebSocket> viewer;
        QPointer<QWebSocket> host;
        QString hostID;
        bool renewable = false;
        bool approved = false;
        int generation = 0;
    };

    void take(QWebSocket* from, const QJsonObject& message);
    void gone(QWebSocket* socket);
    void pushDevices();
    QJsonObject devices() const;
    QWebSocket* otherSide(const QString& session, QWebSocket* from) const;
    static void send(QWebSocket* to, const QJsonObject& message);

    QList<Client> m_clients;
    QMap<QString, Session> m_sessions;
    QList<QString> m_received;
    int m_nextSession = 1;
    int m_nextId = 1;
};

} // namespace molvik::test
