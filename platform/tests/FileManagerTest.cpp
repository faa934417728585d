/*
 * Runs FreedesktopFileManager on a private bus, first with no file manager there, then with a fake
 * one that can refuse calls. Two records tell which way a request went: the fake's calls for the
 * bus, and opened for the callback given to the constructor. Each test connects a named bus
 * connection first and hands the same name to the object it checks.
 */
#include "platform/linux/FreedesktopFileManager.h"
#include "testsupport/EventLoop.h"
#include "testsupport/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// A file manager on the test's own bus: records each call, and refuses
// folders while told to.
class FakeFileManager1 : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Method name and URIs in order of arrival. A refused call is listed too, since it is recorded
    // before the refusal.
    std::vector<std::pair<QString, QStringList>> calls;
    bool refuse = false;

public Q_SLOTS:
    // The unnamed string is part of the D-Bus signature: Qt matches an incoming call to a slot by
    // its argument types.
    void ShowItems(const QStringList& uris, const QString&)
    {
        calls.emplace_back(QStringLiteral("ShowItems"), uris);
        if (refuse)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
    }
    void ShowFolders(const QStringList& uris, const QString&)
    {
        calls.emplace_back(QStringLiteral("ShowFolders"), uris);
        if (refuse)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("The folder is not accessible"));
    }
};

} // namespace

TEST(FreedesktopFileManager, ShowsAndOpensThroughTheBusElseOpensTheFolder)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    ASSERT_TRUE(bus.connect(QStringLiteral("files-app")).isConnected());
    std::vector<QUrl> opened;
    FreedesktopFileManager files(QStringLiteral("files-app"), [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // A name that is not UTF-8 travels percent-encoded, byte for byte.
    const QUrl item(QStringLiteral("file:///home/u/Movies/caf%E9%20take.mov"));

    // No file manager on the bus: the folder opens instead.
    files.showItems({item});
    // Nothing is awaited from showItems, so the event loop is pumped until the callback has been
    // reached.
    ASSERT_TRUE(test::pumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.back().toEncoded(), QByteArray("file:///home/u/Movies"));
    const FileManager::Opened viaDesktop = QCoro::waitFor(files.openFolder(QUrl(QStringLiteral("file:///home/u/Music"))));
    // A default Opened is the answer for success, by the callback here and over the bus further
    // down.
    EXPECT_EQ(viaDesktop, FileManager::Opened{});
    EXPECT_EQ(opened.back().toEncoded(), QByteArray("file:///home/u/Music"));

    QDBusConnection service = bus.connect(QStringLiteral("files-service"));
    FakeFileManager1 manager;
    // The object is registered before the name: once the name is owned a call may arrive, and it
    // would find no object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // Emptied so that any later entry means the callback was used although the bus had a file
    // manager.
    opened.clear();
    files.showItems({item});
    ASSERT_TRUE(test::pumpUntil([&] { return !manager.calls.empty(); }));
    EXPECT_EQ(manager.calls.back().first, QStringLiteral("ShowItems"));
    // E9 alone is not valid UTF-8. Decoded to text and encoded again it would come out as
    // %EF%BF%BD, and this comparison would fail.
    EXPECT_EQ(manager.calls.back().second, QStringList{QStringLiteral("file:///home/u/Movies/caf%E9%20take.mov")});

    const QUrl folder(QStringLiteral("file:///home/u/Music"));
    EXPECT_EQ(QCoro::waitFor(files.openFolder(folder)), FileManager::Opened{});
    manager.refuse = true;
    // A refused openFolder reports the service's own error text and does not turn to the callback,
    // unlike a refused showItems below.
    const FileManager::Opened refused = QCoro::waitFor(files.openFolder(folder));
    EXPECT_EQ(refused.result, FileManager::Opened::Result::failed);
    EXPECT_EQ(refused.error, QStringLiteral("The folder is not accessible"));
    EXPECT_EQ(manager.calls.back().first, QStringLiteral("ShowFolders"));
    EXPECT_TRUE(opened.empty()) << "the bus answered every call";

    // A file manager that refuses to show an item: its folder opens instead.
    files.showItems({item});
    ASSERT_TRUE(test::pumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.back().toEncoded(), QByteArray("file:///home/u/Movies"));

    // Links go to the desktop's handler as they are.
    files.openLink(QUrl(QStringLiteral("http://127.0.0.1:47831/molvik/abc")));
    // Checked without pumping: the callback has to have run by the time openLink returns.
    EXPECT_EQ(opened.back(), QUrl(QStringLiteral("http://127.0.0.1:47831/molvik/abc")));
}

TEST(FreedesktopFileManager, NoFileManagerAtAll)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    ASSERT_TRUE(bus.connect(QStringLiteral("files-none")).isConnected());
    // The callback returning false means that the desktop could not open the folder either, which
    // gives noFileManager and not failed.
    FreedesktopFileManager files(QStringLiteral("files-none"), [](const QUrl&) { return false; });
    const FileManager::Opened answer = QCoro::waitFor(files.openFolder(QUrl(QStringLiteral("file:///tmp"))));
    EXPECT_EQ(answer.result, FileManager::Opened::Result::noFileManager);
}

#include "FileManagerTest.moc"
