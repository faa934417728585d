/*
 * Runs a RemoteSession against a clock, sockets, peers and network reading supplied by the test,
 * and plays the directory's side as JSON frames. The scenario helpers build on each other:
 * hostLive runs incoming, viewerLive runs requesting, and both of those start with signIn. Frames
 * go in through serve, which also lets the session react, and what the session wrote is read back
 * with sent. Time is moved with advance or keepAlive.
 */
#pragma once

#include "remote/protocol/RemoteSession.h"
#include "remote/protocol/tests/FakePeer.h"
#include "testsupport/FakeWebSocket.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace molvik::test {

inline QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject device(const QString& id, const QString& name, const QString& availability = QStringLiteral("ready"))
{
    return {{"id", id}, {"name", name}, {"availability", availability}};
}

inline QJsonArray relays()
{
    return {QJsonObject{{"urls", QJsonArray{"turns:relay.test:443"}}, {"username", "u"}, {"credential", "c"}}};
}

// A session over fake sockets and peers on virtual time.
struct Rig {
    // The session holds pointers to clock and sockets, so both are declared above it: members are
    // destroyed in reverse order and the session goes first. Its callbacks capture this Rig, which
    // must therefore not move.
    ManualClock clock;
    FakeWebSocketClient sockets;
    // The latest peer made. Ownership goes out with the PeerResult and this pointer is not cleared
    // afterwards, so use it only while that peer lives.
    FakePeer* peer = nullptr;
    int peersMade = 0;
    int peerCloses = 0;
    bool makePeers = true;
    bool holdFirst = false;
    // This computer's private networks as the session reads them.
    std::optional<remote::RemoteLAN> lan;
    std::unique_ptr<RemoteSession> session;

    Rig()
    {
        sockets.onOpen = [this](FakeWebSocket& socket) {
            // Read at every open, so set the flag before connecting; it also applies to later
            // sockets until cleared.
            socket.holdWrites(holdFirst);
            socket.accept();
        };
        RemoteSession::Services services;
        services.clock = &clock;
        services.sockets = &sockets;
        services.peers = [this](const remote::PeerSetup& setup) -> remote::PeerResult {
            if (!makePeers)
                return remote::PeerFailure::unavailable;
            auto made = std::make_unique<FakePeer>(setup, clock, peerCloses);
            peer = made.get();
            ++peersMade;
            return made;
        };
        services.localNetwork = [this] { return lan; };
        session = std::make_unique<RemoteSession>(QUrl(QStringLiteral("wss://directory.test/v1/connect")),
                                                  std::move(services), true);
    }

    FakeWebSocket& socket() { return *sockets.last(); }
    bool open() const { return sockets.last() && !sockets.last()->ended(); }

    void serve(const QJsonObject& message)
    {
        socket().sendText(json(message));
        settle();
    }
    void settle()
    {
        // Queued Qt events are delivered before due timers run. There is a single pass, so an
        // event queued by a timer waits for the next settle.
        QCoreApplication::processEvents();
        clock.runDue();
    }
    void advance(Duration by)
    {
        clock.advance(by);
        settle();
    }

    // Time passes with the service answering every heartbeat.
    void keepAlive(Duration span)
    {
        while (span > Duration::zero()) {
            // A span of 40 seconds passes as 15, 15 and 10. Each pong is sent before settle runs
            // the timers that fell due in that step.
            const Duration step = std::min<Duration>(span, 15s);
            clock.advance(step);
            span -= step;
            if (open())
                socket().sendText(json({{"type", "pong"}}));
            settle();
        }
    }

    QList<QJsonObject> sent()
    {
        QList<QJsonObject> out;
        for (const QByteArray& text : socket().sentTexts())
            out << QJsonDocument::fromJson(text).object();
        return out;
    }
    QStringList sentTypes()
    {
        QStringList types;
        for (const QJsonObject& m : sent())
            types << m.value("type").toString();
        return types;
    }
    // Needs at least one frame sent on the latest socket.
    QJsonObject lastSent() { return sent().back(); }

    void signIn(QJsonObject ready = {})
    {
        session->connect(QStringLiteral("sub-1"), QStringLiteral("token"), QStringLiteral("Desk"));
        ready.insert("type", "ready");
        ready.insert("sub", "sub-1");
        serve(ready);
    }

    // Hosting this machine, with a viewer's request taken up.
    void incoming(bool control = true, QJsonObject extra = {})
    {
        session->startDisplay = displayStarts;
        session->displayAvailability = [] { return RemoteAvailability::ready; };
        signIn({{"supportsAvailability", true}, {"supportsRenewal", true}});
        session->allowHosting(true);
        QJsonObject message{{"type", "incoming"}, {"session", "s1"}, {"peer", "Laptop"}, {"browser", false},
                            {"control", control}};
        // insert replaces an existing key, so extra can override the defaults above as well as add
        // to them.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            message.insert(it.key(), it.value());
        serve(message);
    }
    void hostLive(QJsonObject extra = {})
    {
        incoming(true, extra);
        session->approve(true);
        // When extra has no renewable, value gives Undefined and QJsonObject leaves that key out
        // of the frame.
        serve({{"type", "approved"}, {"session", "s1"}, {"control", true}, {"iceServers", relays()},
               {"renewable", extra.value("renewable")}});
        peer->connected();
    }

    // Viewing another machine of the account.
    void requesting(bool control = true)
    {
        signIn({{"supportsRenewal", true}});
        serve({{"type", "devices"}, {"devices", QJsonArray{device("d1", "Studio")}}});
        session->request(session->devices().front(), control);
    }
    void viewerLive(bool control = true)
    {
        // A handler the test set beforehand is kept.
        if (!session->reopenDirectory)
            session->reopenDirectory = [](const QString&) { return false; };
        requesting(control);
        serve({{"type", "pending"}, {"session", "s1"}, {"peer", "Studio"}});
        serve({{"type", "approved"}, {"session", "s1"}, {"control", control}, {"iceServers", relays()},
               {"renewable", true}, {"hostTag", QString(64, 'a')}});
        peer->video(QSize(1280, 800));
    }
};

} // namespace molvik::test
