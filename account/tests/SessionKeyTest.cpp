#include "account/IdentityIssue.h"
#include "account/SessionKey.h"
#include "platform/linux/SecretServiceStore.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/NeedsService.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"

#include "account/tests/FakeAccountService.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

QCoro::Task<> readInto(const SessionKey& key, std::optional<std::optional<QString>>& out)
{
    out = co_await key.read();
}

QCoro::Task<> saveInto(const SessionKey& key, QString token, std::optional<QString>& failure, bool& done)
{
    try {
        co_await key.save(std::move(token));
    } catch (const IdentityIssue& issue) {
        failure = issue.errorDescription();
    }
    done = true;
}

struct SessionKeyTest : ::testing::Test {
    test::FakeSecretStore store;
    SessionKey key{QuenvarlinApp::vennaro(), store};

    std::optional<QString> read(const SessionKey& k)
    {
        std::optional<std::optional<QString>> out;
        auto task = readInto(k, out);
        EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
        return out.value_or(std::nullopt);
    }
    std::optional<QString> save(const SessionKey& k, const QString& token)
    {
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
    const SessionKey other(*QuenvarlinApp::make(QStringLiteral("notes-2")), store);
    EXPECT_EQ(other.query().service, QStringLiteral("ai.quenvarlin.notes-2.session"));
    EXPECT_EQ(other.query().account, QStringLiteral("https://quenvarlin.ai"));

    EXPECT_FALSE(save(key, QStringLiteral("mine")));
    EXPECT_FALSE(save(other, QStringLiteral("theirs")));
    EXPECT_EQ(read(key), QStringLiteral("mine"));
    EXPECT_EQ(read(other), QStringLiteral("theirs"));
}

TEST_F(SessionKeyTest, SaveAddsThenReplacesAndReadsBackExactly)
{
    EXPECT_EQ(read(key), std::nullopt);
    EXPECT_FALSE(save(key, QStringLiteral("first")));
    EXPECT_FALSE(save(key, QStringLiteral("tökén ✓ 𝄞")));
    EXPECT_EQ(store.count(), 1);
    EXPECT_EQ(read(key), QStringLiteral("tökén ✓ 𝄞"));
    EXPECT_EQ(store.get(key.query()), QStringLiteral("tökén ✓ 𝄞").toUtf8());
}

TEST_F(SessionKeyTest, UnreadableItemsReadAsNone)
{
    store.put(key.query(), QByteArray("\xff\xfe token", 8));
    EXPECT_EQ(read(key), std::nullopt);
    store.put(key.query(), QByteArray("ok"));
    store.failReads = true;
    EXPECT_EQ(read(key), std::nullopt);
}

TEST_F(SessionKeyTest, FailedStoreKeepsTheEarlierItem)
{
    EXPECT_FALSE(save(key, QStringLiteral("earlier")));
    store.failWrites = true;
    EXPECT_EQ(save(key, QStringLiteral("later")), IdentityIssue::cannotStore());
    EXPECT_EQ(store.get(key.query()), QByteArray("earlier"));
}

TEST_F(SessionKeyTest, AHungReadHoldsUpNoLaterReloadAndNeverUndoesIt)
{
    store.put(key.query(), "first");
    store.holdReads = true;
    key.reload(); // answers "first", but not yet
    EXPECT_EQ(key.seen().state, SessionKey::Seen::State::Unknown);
    store.holdReads = false;
    store.put(key.query(), "second");
    key.reload();
    EXPECT_EQ(key.seen().data, QByteArray("second"));
    store.answerHeldReads();
    EXPECT_EQ(key.seen().data, QByteArray("second")) << "the earlier read came too late";
}

// Without a secret service the backend keeps the session for this run only.
TEST(SecretServiceStore, KeepsItemsInMemoryWhenNoSecretServiceRuns)
{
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
    ASSERT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
    EXPECT_EQ(*out, QStringLiteral("t"));
}

// With the keyring's secret service up, an item it does not hold is
// answered from one search on the bus: the secret library, its cryptography
// and GLib's bus code stay out of the process.
TEST(SecretServiceStore, AMissingItemIsAnsweredWithoutLoadingTheSecretLibrary)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << qPrintable(bus.error());
    test::TempFolder home;
    QDir().mkpath(home.file(QStringLiteral("run")));
    QFile::setPermissions(home.file(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess keyring;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.file(QStringLiteral("run")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    keyring.setProcessEnvironment(environment);
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")});
    if (!keyring.waitForStarted())
        MOLVIK_NEEDS_SERVICE("the keyring (gnome-keyring-daemon) is not installed");
    QDBusConnection probe = bus.connect(QStringLiteral("keyring-probe"));
    ASSERT_TRUE(test::pumpUntil([&] {
        return probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    })) << "the keyring did not take its name on the bus";
    // The process's session bus is the private one, on a desktop where
    // qtkeychain uses the secret service.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    for (const char* name : {"KDE_SESSION_VERSION", "KDE_FULL_SESSION", "DESKTOP_SESSION"})
        qunsetenv(name);

    SecretServiceStore store;
    ASSERT_TRUE(store.persistent());
    std::optional<SecretStore::ReadResult> result;
    auto reading = [](SecretServiceStore& s, std::optional<SecretStore::ReadResult>& out) -> QCoro::Task<> {
        out = co_await s.read({QStringLiteral("molvik-test"), QStringLiteral("nobody")});
    }(store, result);
    ASSERT_TRUE(test::pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, SecretStore::Status::NotFound);
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libsecret")) << "the read loaded the secret library";
    keyring.terminate();
    keyring.waitForFinished();
}
