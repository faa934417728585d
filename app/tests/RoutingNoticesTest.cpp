/*
 * Runs the desktop notification backend against a fake server on a private D-Bus, so that real
 * messages travel both ways without touching the user's session. A test posts notices through the
 * backend and reads what the server received, or emits the server's signals and reads which
 * responses come back. Both sides share one event loop, so each exchange has to be pumped. Where
 * nothing is expected, the tests wait a short while before they check.
 */
#include "platform/linux/FreedesktopNotifications.h"
#include "testsupport/EventLoop.h"
#include "testsupport/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDeadlineTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::pumpUntil;

namespace {

// A notification server on its own bus connection, numbering notices from 7.
class FakeServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify call as it arrived. A replaces of 0 asks for a new notice, and another value
    // names the notice to take over.
    struct Notice {
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Notice> notices;
    uint next = 7;
    // When set, Notify answers with an error, as a server does that will not take more notices.
    bool refuses = false;

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities() { return {"actions", "body", "body-markup"}; }
    // The types and order of the parameters make up the method's D-Bus signature, so the ones this
    // server ignores must stay, though they have no names.
    Q_SCRIPTABLE uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap& hints, int)
    {
        // The call is noted before the refusal is decided, so refused notices are in the list as
        // well.
        notices << Notice{replaces, summary, body, actions, hints};
        if (refuses) {
            sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Too many notices"));
            // Only satisfies the return type: once an error reply has been sent, Qt sends no
            // return value.
            return 0;
        }
        // A replacement keeps its number and uses up no new one: the first notice gets 7, and a
        // call that replaces 7 gets 7 again.
        return replaces ? replaces : next++;
    }

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString& action);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);
};

// A private bus with the fake server on it and a connection named "client".
struct ServerOnBus : ::testing::Test {
    test::PrivateBus bus;
    FakeServer server;

    void SetUp() override
    {
        ASSERT_TRUE(bus.running()) << bus.error().toStdString();
        QDBusConnection serverBus = bus.connect("fake-notifications");
        // The backend is given only this name and looks the connection up by it, so the connection
        // must exist before a test builds the backend.
        bus.connect("client");
        ASSERT_TRUE(serverBus.registerObject("/org/freedesktop/Notifications", &server,
                                             QDBusConnection::ExportScriptableSlots |
                                                 QDBusConnection::ExportScriptableSignals));
        // The name is claimed after the object is registered, so a client that finds the service
        // also finds the object.
        ASSERT_TRUE(serverBus.registerService("org.freedesktop.Notifications"));
    }
};

// Lets signals in flight arrive before checking that nothing came.
void settle()
{
    const QDeadlineTimer deadline(200);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

using RoutingNotices = ServerOnBus;

TEST_F(RoutingNotices, TheBusBackendNamesTheNoticeOfEachResponseAndIgnoresOthers)
{
    FreedesktopNotifications notices("client");
    EXPECT_TRUE(notices.authorized());
    QList<QPair<QString, QString>> responses;
    QObject::connect(&notices, &Notifications::responded,
                     [&](const QString& identifier, const QString& action) { responses << qMakePair(identifier, action); });

    // Let the capabilities arrive, so the body is escaped for this server.
    settle();
    notices.post("molvik.mac.heat", "Molvik is running hot", "<b>CPU</b> & fans");
    ASSERT_TRUE(pumpUntil([&] { return server.notices.size() == 1; }));
    const FakeServer::Notice& first = server.notices.first();
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, "Molvik is running hot");
    EXPECT_EQ(first.body, "&lt;b&gt;CPU&lt;/b&gt; &amp; fans") << "shown as plain text";
    EXPECT_EQ(first.actions.value(0), Notifications::kDefaultAction);
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), "molvik");

    // Posting the same identifier replaces the notice on screen.
    settle();
    // The server notes a notice before its reply goes out, so seeing the notice does not mean that
    // the backend knows its number. The pause above gives the reply time to arrive; without the
    // number this call could not replace 7.
    notices.post("molvik.mac.heat", "Still hot", "");
    ASSERT_TRUE(pumpUntil([&] { return server.notices.size() == 2; }));
    EXPECT_EQ(server.notices[1].replaces, 7u);

    // The foreign number goes first. Signals from one sender keep their order, so it has been
    // handled by the time the response to 7 arrives, and the list must still hold only one entry.
    Q_EMIT server.ActionInvoked(99, "default"); // another program's notice
    Q_EMIT server.ActionInvoked(7, "default");
    ASSERT_TRUE(pumpUntil([&] { return !responses.isEmpty(); }));
    settle();
    EXPECT_EQ(responses, (QList<QPair<QString, QString>>{{"molvik.mac.heat", "default"}}));

    // Once closed, the number means nothing to this program any more.
    Q_EMIT server.NotificationClosed(7, 2);
    Q_EMIT server.ActionInvoked(7, "default");
    settle();
    EXPECT_EQ(responses.size(), 1);
}

TEST_F(RoutingNotices, TheBusBackendSaysWhetherTheServerTookTheNotice)
{
    FreedesktopNotifications notices("client");
    QList<bool> answers;
    const Notifications::Accepted record = [&](bool accepted) { answers << accepted; };
    notices.post("molvik.mac.heat", "Hot", "", record);
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    server.refuses = true;
    // The same post as before, now refused: the callback is still called, this time with false.
    notices.post("molvik.mac.heat", "Hot", "", record);
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (QList<bool>{true, false}));

    FreedesktopNotifications nobody("no-such-connection");
    nobody.post("molvik.mac.heat", "Hot", "", record);
    // Nothing is pumped between the post and this check, so without a connection the callback has
    // to run before post() returns.
    EXPECT_EQ(answers.size(), 3);
    EXPECT_FALSE(answers.last());
}

#include "RoutingNoticesTest.moc"
