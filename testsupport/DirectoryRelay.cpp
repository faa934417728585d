/*
 * Plays the signalling service in memory: the sockets reported by the directory's connection hook
 * become client records, and their text frames are parsed, dispatched by type and answered in
 * compact JSON. A session starts pending from a request, becomes approved when its host says so,
 * and goes away on an end, an interruption or the loss of either socket. The client list and the
 * session map are the state the handlers share. Both hold sockets as QPointers, so a destroyed one
 * reads as null and sending to it does nothing. Tests act on sessions from outside through renew()
 * and relayToHost().
 */
#include "testsupport/DirectoryRelay.h"

#include "testsupport/LoopbackDirectory.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

namespace molvik::test {

namespace {

QJsonArray testRelays()
{
    return {QJsonObject{{"urls", QJsonArray{"turns:relay.test:443?transport=tcp"}},
                        {"username", "relay-user"},
                        {"credential", "relay-secret"}}};
}

} // namespace

DirectoryRelay::DirectoryRelay(LoopbackDirectory& directory, QObject* parent) : QObject(parent), relays(testRelays())
{
    // The hook captures this relay, so the relay has to outlive the accepting of connections.
    directory.setConnectionHook([this](QWebSocket* socket, const LoopbackDirectory::Request& request) {
        // "MolvikDevice <hex>.<id>.<hex>": the computer signs in as itself.
        QString device;
        const QByteArray authorization = request.header("authorization");
        if (authorization.startsWith("MolvikDevice ")) {
            // The prefix is 13 characters long, space included: "MolvikDevice ab.pc7.cd" leaves
            // "ab.pc7.cd" and gives the device "pc7". With any other number of parts the device
            // stays empty and "ready" will not mention one.
            const QList<QByteArray> parts = authorization.mid(13).split('.');
            if (parts.size() == 3)
                device = QString::fromLatin1(parts[1]);
        }
        m_clients.append(Client{socket, {}, false, QStringLiteral("ready"), {}, device});
        // Text that is not a JSON object arrives in take() as an empty object, whose type is the
        // empty string; it is recorded but matches no branch.
        QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
            take(socket, QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { gone(socket); });
    });
}

void DirectoryRelay::send(QWebSocket* to, const QJsonObject& message)
{
    // Null is an expected target: otherSide() returns it for an unknown session.
    if (to)
        to->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

QJsonObject DirectoryRelay::devices() const
{
    QJsonArray list;
    for (const Client& client : m_clients) {
        if (client.socket && client.hosting)
            list.append(QJsonObject{{"id", client.id}, {"name", client.name}, {"availability", client.availability}});
    }
    return {{"type", "devices"}, {"devices", list}};
}

void DirectoryRelay::pushDevices()
{
    const QJsonObject list = devices();
    for (const Client& client : m_clients)
        send(client.socket, list);
}

QWebSocket* DirectoryRelay::otherSide(const QString& session, QWebSocket* from) const
{
    const auto found = m_sessions.constFind(session);
    if (found == m_sessions.constEnd())
        return nullptr;
    return from == found->host ? found->viewer : found->host;
}

void DirectoryRelay::take(QWebSocket* from, const QJsonObject& m)
{
    const auto client = std::find_if(m_clients.begin(), m_clients.end(), [from](const Client& c) { return c.socket == from; });
    if (client == m_clients.end())
        return;
    const QString type = m.value("type").toString();
    // Recorded before the dispatch, so types without a branch show up in received() too.
    m_received.append(type);
    const QString session = m.value("session").toString();
    if (type == "hello") {
        client->name = m.value("name").toString();
        // Numbers follow the order of the hellos, not of the connections, and a repeated hello
        // gets a new id.
        client->id = QStringLiteral("computer-%1").arg(m_nextId++);
        // Starts from the configured capabilities so that the fixed keys inserted next win over
        // equal ones.
        QJsonObject ready = capabilities;
        ready.insert("type", "ready");
        ready.insert("sub", subject);
        if (!client->device.isEmpty())
            ready.insert("device", client->device);
        send(from, ready);
        send(from, devices());
    } else if (type == "host") {
        // A missing "hosting" reads as false and takes the computer off the list, whereas a
        // missing "availability" keeps the last value.
        client->hosting = m.value("hosting").toBool();
        if (m.contains("availability"))
            client->availability = m.value("availability").toString();
        pushDevices();
    } else if (type == "request") {
        const QString target = m.value("target").toString();
        // The search runs before a session number is taken, so a refused request uses none up.
        const auto host = std::find_if(m_clients.begin(), m_clients.end(),
                                       [&](const Client& c) { return c.hosting && c.id == target && c.socket; });
        if (host == m_clients.end()) {
            send(from, {{"type", "error"}, {"message", "That computer isn’t available."}});
            return;
        }
        const QString id = QStringLiteral("session-%1").arg(m_nextSession++);
        const bool renewable = m.value("renewable").toBool();
        m_sessions.insert(id, Session{from, host->socket, host->id, renewable});
        send(from, {{"type", "pending"}, {"session", id}, {"peer", host->name}});
        QJsonObject incoming{{"type", "incoming"}, {"session", id}, {"peer", client->name}, {"browser", false},
                             {"control", m.value("control").toBool()}};
        if (renewable)
            incoming.insert("renewable", true);
        send(host->socket, incoming);
    } else if (type == "approve") {
        const auto found = m_sessions.find(session);
        if (found == m_sessions.end() || found->host != from)
            return;
        // Renewal needs both sides: the viewer must have asked for it and the host must repeat it
        // here. An approval without the key turns it off, and none can turn it on.
        found->renewable = found->renewable && m.value("renewable").toBool();
        found->approved = true;
        QJsonObject approved{{"type", "approved"}, {"session", session}, {"control", m.value("control").toBool()},
                             {"iceServers", relays}};
        if (found->renewable)
            approved.insert("renewable", true);
        // The host's copy goes out before "hostTag" is added, so that only the viewer's carries
        // it.
        send(found->host, approved);
        // The viewer learns which host admitted it.
        if (found->renewable)
            approved.insert("hostTag", QString::fromLatin1(
                                           QCryptographicHash::hash(found->hostID.toUtf8(), QCryptographicHash::Sha256)
                                               .toHex()));
        send(found->viewer, approved);
    } else if (type == "signal") {
        send(otherSide(session, from), m);
    } else if (type == "end" || type == "interrupted") {
        // The other side is looked up through the session, so the entry can be removed only after
        // this send.
        send(otherSide(session, from), {{"type", "ended"}, {"session", session}});
        m_sessions.remove(session);
    } else if (type == "ping") {
        send(from, {{"type", "pong"}});
    }
}

QStringList DirectoryRelay::sessions() const
{
    QStringList approved;
    // The map is sorted by key as text, so "session-10" comes before "session-2".
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it) {
        if (it->approved)
            approved.append(it.key());
    }
    return approved;
}

bool DirectoryRelay::renew(const QString& session)
{
    const auto found = m_sessions.find(session);
    if (found == m_sessions.end() || !found->renewable || !found->approved)
        return false;
    // A session starts at generation 0, so its first renewal announces 1.
    found->generation += 1;
    const QJsonObject renewal{{"type", "renew"}, {"session", session}, {"generation", found->generation},
                              {"iceServers", relays}};
    send(found->host, renewal);
    send(found->viewer, renewal);
    return true;
}

bool DirectoryRelay::relayToHost(const QString& session, const QByteArray& frame)
{
    const auto found = m_sessions.constFind(session);
    if (found == m_sessions.constEnd() || !found->host)
        return false;
    // The bytes go out as they are, without a JSON check, and unlike renew() this also works on a
    // session still awaiting approval.
    found->host->sendTextMessage(QString::fromUtf8(frame));
    return true;
}

void DirectoryRelay::gone(QWebSocket* socket)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->host == socket || it->viewer == socket) {
            // Sent before the erase, because the key and the surviving socket are read from the
            // entry.
            send(it->host == socket ? it->viewer : it->host, {{"type", "ended"}, {"session", it.key()}});
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    // Has to come before pushDevices(), so that the new list no longer offers the lost computer.
    // Records whose socket has already been destroyed are swept out as well.
    m_clients.removeIf([socket](const Client& c) { return c.socket == socket || !c.socket; });
    pushDevices();
}

} // namespace molvik::test
