/*
 * Exercises the storing of a session token at two levels. The first cases drive SessionKey over an
 * in-memory store whose reads and writes can be failed or held back; the later ones drive
 * SecretServiceStore, either with no secret service on the bus or with a real keyring daemon on a
 * private bus. Store calls are coroutines, so each helper starts one, lets it write its result
 * into a local, and pumps the event loop until that local is set. The keyring fixture must start
 * the daemon and change this process's environment before a store first touches the session bus,
 * and Qt's lasting connection to that bus limits it to one case per process.
 */
#include "account/IdentityIssue.h"
#include "account/SessionKey.h"
#include "platform/linux/SecretServiceStore.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/NeedsService.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"

#include "account/tests/FakeAccountService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <utility>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// The outer optional tells whether the read has ended, the inner one whether it found a token.
// Callers wait on the outer one, so a read that finds nothing still ends the wait.
QCoro::Task<> readInto(const SessionKey& key, std::optional<std::optional<QString>>& out)
{
    out = co_await key.read();
}

QCoro::Task<> saveInto(const SessionKey& key, QString token, std::optional<QString>& failure, bool& done)
{
    // Only an IdentityIssue becomes a failure text. Any other exception skips the line that sets
    // done, so the caller's wait fails instead of reporting a successful save.
    try {
        co_await key.save(std::move(token));
    } catch (const IdentityIssue& issue) {
        failure = issue.errorDescription();
    }
    done = true;
}

struct SessionKeyTest : ::testing::Test {
    test::FakeSecretStore store;
    // Declared after the store because members are built in order and the key takes the store as
    // an argument.
    SessionKey key{QuenvarlinApp::vennaro(), store};

    std::optional<QString> read(const SessionKey& k)
    {
        std::optional<std::optional<QString>> out;
        auto task = readInto(k, out);
        EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
        // Both a read that found nothing and one that never ended come back as none; the
        // expectation above is what tells them apart.
        return out.value_or(std::nullopt);
    }
    std::optional<QString> save(const SessionKey& k, const QString& token)
    {
        // None means the save succeeded, so the tests write EXPECT_FALSE(save(...)) for a token
        // that was stored.
        std::optional<QString> failure;
        bool done = false;
        auto task = saveInto(k, token, failure, done);
        EXPECT_TRUE(test::pumpUntil([&] { return done; }));
        return failure;
    }
};

} // namespace

TEST_F(SessionKeyTest, ItemNamesPerIdentity)
{
    EXPECT_EQ(key.query(), (SecretItem{QStringLiteral("ai.quenvarlin.trelvack.session"), QStringLiteral("https://quenvarlin.ai")}));
    // Another application gets another service name but the same account text, so the service
    // alone keeps the two items apart in one store.
    const SessionKey other(*QuenvarlinApp::make(QStringLiteral("notes-2")), store);
    EXPECT_EQ(other.query().service, QStringLiteral("ai.quenvarlin.notes-2.session"));
    EXPECT_EQ(other.query().account, QStringLiteral("https://quenvarlin.ai"));

    EXPECT_FALSE(save(key, QStringLiteral("mine")));
    EXPECT_FALSE(save(other, QStringLiteral("theirs")));
    // Both tokens are in the store before either is read, so a clash of names would show as
    // "theirs" under the first key.
    EXPECT_EQ(read(key), QStringLiteral("mine"));
    EXPECT_EQ(read(other), QStringLiteral("theirs"));
}

TEST_F(SessionKeyTest, SaveAddsThenReplacesAndReadsBackExactly)
{
    EXPECT_EQ(read(key), std::nullopt);
    EXPECT_FALSE(save(key, QStringLiteral("first")));
    // Holds characters of two, three and four UTF-8 bytes, the last also a surrogate pair in
    // QString, so a lossy conversion on the way in or out would show.
    EXPECT_FALSE(save(key, QStringLiteral("tökén ✓ 𝄞")));
    // Two saves leave one item: the second replaced the first instead of adding beside it.
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(read(key), QStringLiteral("tökén ✓ 𝄞"));
    EXPECT_EQ(store.get(key.query()), QStringLiteral("tökén ✓ 𝄞").toUtf8());
}

TEST_F(SessionKeyTest, UnreadableItemsReadAsNone)
{
    // The byte 0xff cannot occur in UTF-8. The key must answer none here, not a token with
    // replacement characters in it.
    store.put(key.query(), QByteArray("\xff\xfe token", 8));
    EXPECT_EQ(read(key), std::nullopt);
    // Valid bytes go in first, so the none that follows can come only from the failing read and
    // not from the bad bytes above.
    store.put(key.query(), QByteArray("ok"));
    store.failReads = true;
    EXPECT_EQ(read(key), std::nullopt);
}

TEST_F(SessionKeyTest, FailedStoreKeepsTheEarlierItem)
{
    EXPECT_FALSE(save(key, QStringLiteral("earlier")));
    store.failWrites = true;
    // The failure text alone would not show what became of the old item; the next line checks that
    // the failed write left its bytes alone.
    EXPECT_EQ(save(key, QStringLiteral("later")), IdentityIssue::cannotStore());
    EXPECT_EQ(store.get(key.query()), QByteArray("earlier"));
}

TEST_F(SessionKeyTest, AHungReadHoldsUpNoLaterReloadAndNeverUndoesIt)
{
    store.put(key.query(), "first");
    store.holdReads = true;
    key.reload(); // answers "first", but not yet
    // The state stays Unknown while the only read is held: no answer yet is kept apart from an
    // answer of no item.
    EXPECT_EQ(key.seen().state, SessionKey::Seen::State::Unknown);
    // This affects only reads begun from now on. The first read stays held until
    // answerHeldReads(), so the answers arrive in the reverse order of the questions.
    store.holdReads = false;
    store.put(key.query(), "second");
    key.reload();
    // Checked without pumping the event loop, so the second reload has to deliver its answer
    // before it returns, even with the first still open.
    EXPECT_EQ(key.seen().data, QByteArray("second"));
    store.answerHeldReads();
    EXPECT_EQ(key.seen().data, QByteArray("second")) << "the earlier read came too late";
}

// Without a secret service the backend keeps the session for this run only.
TEST(SecretServiceStore, KeepsItemsInMemoryWhenNoSecretServiceRuns)
{
    // With a service on the bus the store would be persistent and the token below would go to that
    // service, so the case makes sense only without one.
    if (SecretServiceStore::secretServiceRuns())
        GTEST_SKIP() << "a secret service runs on this bus";
    SecretServiceStore store;
    EXPECT_FALSE(store.persistent());
    const SessionKey key(QuenvarlinApp::vennaro(), store);
    std::optional<QString> failure;
    bool done = false;
    auto saving = saveInto(key, QStringLiteral("t"), failure, done);
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    EXPECT_FALSE(failure);
    std::optional<std::optional<QString>> out;
    auto reading = readInto(key, out);
    // Has to be an assertion that ends the test: the next line dereferences the outer optional,
    // which is empty if the read never ended.
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(*out, QStringLiteral("t"));
}

// The keyring's secret service on a bus of the test's own, its login
// collection unlocked as at a desktop sign-in, and this process's session
// bus (which qtkeychain and the store use) pointed at it.
struct SecretServiceKeyring : ::testing::Test {
    // Members are destroyed from the bottom up, so the probe connection and the daemon's process
    // go before the folder and the bus they use.
    test::PrivateBus bus;
    test::TempFolder home;
    QProcess keyring;
    // QDBusConnection has no default constructor. The empty name gives an unconnected placeholder
    // until SetUp assigns the real connection.
    QDBusConnection probe{QString()};

    void SetUp() override
    {
        // Qt keeps the session bus it first connected to for the process.
        static bool keyringSeen = false;
        // exchange returns the old value while setting the new one: the first case sees false and
        // goes on, later ones see true and skip. The flag stays set even if that first case then
        // skips or fails.
        if (std::exchange(keyringSeen, true))
            GTEST_SKIP() << "one keyring per process: run this test on its own";
        // Qt keeps the first session bus a process connects to: after a case
        // on another bus (a whole run), the store would not see this one.
        if (QDBusConnection(QStringLiteral("qt_default_session_bus")).isConnected())
            GTEST_SKIP() << "this process is on another session bus already: run this test on its own";
        ASSERT_TRUE(bus.running()) << qPrintable(bus.error());
        QDir().mkpath(home.file(QStringLiteral("run")));
        // The XDG base directory rules want the runtime directory open to its owner alone, mode
        // 0700.
        QFile::setPermissions(home.file(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // This copy is for the daemon only: its home, data, runtime directory and bus move to the
        // test's own, and the rest is inherited. This process's own variables change further down.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.file(QStringLiteral("run")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        keyring.setProcessEnvironment(environment);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                       QStringLiteral("--unlock")});
        if (!keyring.waitForStarted())
            MOLVIK_NEEDS_SERVICE("the keyring (gnome-keyring-daemon) is not installed");
        // The login password, read up to the end of input.
        keyring.write("sign-in password");
        // The channel closes only once the pending bytes are written, so the password arrives
        // whole before the end of input.
        keyring.closeWriteChannel();
        probe = bus.connect(QStringLiteral("keyring-probe"));
        // Owning the bus name does not yet mean the login collection exists or is unlocked, so the
        // two stages are waited for separately, each with its own message.
        ASSERT_TRUE(test::pumpUntil([&] {
            return probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
        })) << "the keyring did not take its name on the bus";
        ASSERT_TRUE(test::pumpUntil([&] {
            const QString login = defaultCollection();
            return !login.isEmpty() && !property(login, "Collection", "Locked").toBool();
        })) << "the login collection was not unlocked";
        // Has to come before the first use of the session bus in this process, because Qt keeps
        // whichever bus that first use connects to.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        // A desktop where qtkeychain uses the secret service.
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        for (const char* name : {"KDE_SESSION_VERSION", "KDE_FULL_SESSION", "DESKTOP_SESSION"})
            qunsetenv(name);
    }
    void TearDown() override
    {
        // gtest also calls TearDown when SetUp skipped or failed. On a process that was never
        // started, terminate() does nothing and the wait returns at once.
        keyring.terminate();
        keyring.waitForFinished();
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path,
                                                              interface, method);
        message.setArguments(args);
        // Blocks until the reply. A D-Bus error comes back as a reply message too, not as an
        // exception.
        return probe.call(message);
    }
    QVariant property(const QString& path, const char* interface, const char* name)
    {
        // The short interface name is completed here: "Collection" is asked for as
        // "org.freedesktop.Secret.Collection". Get wraps the value in a D-Bus variant, which is
        // unwrapped before returning; a reply without arguments gives an invalid QVariant.
        const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {QStringLiteral("org.freedesktop.Secret.") + QLatin1String(interface),
                                         QLatin1String(name)});
        return reply.arguments().isEmpty() ? QVariant() : qdbus_cast<QDBusVariant>(reply.arguments().first()).variant();
    }
    // The collection new items go to, empty while there is none.
    QString defaultCollection()
    {
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/secrets"),
                                        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"),
                                        {QStringLiteral("default")});
        const QString path =
            reply.arguments().isEmpty() ? QString() : qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
        // An object path cannot be empty on D-Bus, so the service answers "/" when the alias names
        // no collection. Turning that into an empty string lets callers test with isEmpty().
        return path == QLatin1String("/") ? QString() : path;
    }
    QList<QDBusObjectPath> items(const QString& collection)
    {
        return qdbus_cast<QList<QDBusObjectPath>>(property(collection, "Collection", "Items"));
    }
    QMap<QString, QString> attributes(const QDBusObjectPath& item)
    {
        return qdbus_cast<QMap<QString, QString>>(property(item.path(), "Item", "Attributes"));
    }
};

// Runs a call of the store to its end; none when it never ended.
template <typename T> std::optional<T> finish(QCoro::Task<T> task)
{
    // The task and the result are passed to the lambda as parameters, not captured: the lambda
    // object is a temporary that is gone after this statement, while a coroutine keeps its
    // parameters in its own frame.
    std::optional<T> out;
    auto waiting = [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<> { o = co_await std::move(t); }(
                       std::move(task), out);
    // A job loads the secret library and agrees a session key with the
    // keyring: generous on a loaded machine.
    EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    return out;
}

// With the keyring's secret service up, an item it does not hold is
// answered from one search on the bus: the secret library, its cryptography
// and GLib's bus code stay out of the process.
TEST_F(SecretServiceKeyring, AMissingItemIsAnsweredWithoutLoadingTheSecretLibrary)
{
    SecretServiceStore store;
    ASSERT_TRUE(store.persistent());
    const auto result = finish(store.read({QStringLiteral("molvik-test"), QStringLiteral("nobody")}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, SecretStore::Status::NotFound);
    // This file lists the libraries mapped into the process. One loaded by an earlier case could
    // show here as well, which is another reason for running a keyring case on its own.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libsecret")) << "the read loaded the secret library";
}

// What qtkeychain stores, the bus search before a read must find: else a
// returning user would be answered "no session" at every start.
TEST_F(SecretServiceKeyring, AStoredItemIsReadBackByTheNextStartUntilItIsRemoved)
{
    // Never read or written. It is needed only to build a SessionKey, so that the item names are
    // the ones the application really uses.
    test::FakeSecretStore unused;
    const SecretItem stored = SessionKey(QuenvarlinApp::vennaro(), unused).query();
    const QByteArray token = QStringLiteral("tökén ✓").toUtf8();
    {
        // The writer is gone at the end of this block, so the later reads go through a new store
        // object, as after a restart.
        SecretServiceStore writer;
        ASSERT_TRUE(writer.persistent());
        ASSERT_EQ(finish(writer.write(stored, token)), SecretStore::Status::Ok);
    }
    // It lies in the login collection, which outlives the session, under
    // its service and account.
    const QList<QDBusObjectPath> kept = items(defaultCollection());
    ASSERT_EQ(kept.size(), 1);
    const QMap<QString, QString> attributes = this->attributes(kept.first());
    // The service is filed under "server" and the account under "user". On a mismatch the message
    // prints the attribute names that are there.
    EXPECT_EQ(attributes.value(QStringLiteral("server")), stored.service) << attributes.keys().join(u' ').toStdString();
    EXPECT_EQ(attributes.value(QStringLiteral("user")), stored.account) << attributes.keys().join(u' ').toStdString();

    SecretServiceStore store;
    // The first two rows each change one half of the name, so a search that matched by service
    // alone or by account alone would wrongly find the item. Only the full pair may return the
    // token.
    const struct {
        SecretItem item;
        SecretStore::Status status;
        QByteArray data;
    } rows[] = {
        {{stored.service, QStringLiteral("https://other.example")}, SecretStore::Status::NotFound, {}},
        {{QStringLiteral("ai.quenvarlin.other.session"), stored.account}, SecretStore::Status::NotFound, {}},
        {stored, SecretStore::Status::Ok, token},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.item.service + u' ' + row.item.account).toStdString());
        const auto result = finish(store.read(row.item));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, row.status);
        EXPECT_EQ(result->data, row.data);
    }

    // The removal goes through a store that did not write the item, so it has to reach the keyring
    // itself, as the empty collection on the next line confirms.
    EXPECT_EQ(finish(store.remove(stored)), SecretStore::Status::Ok);
    EXPECT_TRUE(items(defaultCollection()).isEmpty());
    // Another new store, so the answer cannot come from anything the removing object remembered.
    SecretServiceStore next;
    const auto gone = finish(next.read(stored));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, SecretStore::Status::NotFound);
}
