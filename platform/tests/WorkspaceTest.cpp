/*
 * Checks how DesktopWorkspace reveals a file: it asks the file manager over D-Bus and falls back
 * to opening the containing folder. The fixture runs a private bus with a fake file manager that
 * joins when a test calls startManager(), and replaces the desktop's URL opener with a function
 * that records each URL. The tests then compare what the file manager was asked with what the
 * opener received.
 */
#include "platform/linux/DesktopWorkspace.h"
#include "testsupport/EventLoop.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// The file manager's side of org.freedesktop.FileManager1.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
    QStringList startups;
    bool refuse = false;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        // The error reply takes the place of the normal one, and nothing is recorded, so a refused
        // call leaves the lists unchanged.
        if (refuse) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
            return;
        }
        shown << uris;
        startups << startupId;
    }
};

// Members are destroyed in reverse order, so the bus outlives the manager exported on it.
struct WorkspaceTest : ::testing::Test {
    PrivateBus bus;
    TempFolder temp;
    QList<QUrl> opened;
    FakeFileManager manager;

    void SetUp() override
    {
        ASSERT_TRUE(bus.running()) << bus.error().toStdString();
        // Opens the connection under the name by which workspace() refers to it.
        ASSERT_TRUE(bus.connect(QStringLiteral("workspace-app")).isConnected());
    }
    // Tests call this for a temporary that is gone at the end of the statement, so a fallback that
    // comes later has to work without it.
    DesktopWorkspace workspace()
    {
        return DesktopWorkspace(QStringLiteral("workspace-app"), [this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    void startManager()
    {
        QDBusConnection fm = bus.connect(QStringLiteral("workspace-fm"));
        // The object is exported before the service name is taken, so whoever sees the name can
        // already call ShowItems.
        ASSERT_TRUE(fm.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                      QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(fm.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
};

} // namespace

TEST_F(WorkspaceTest, TheFileManagerShowsTheFileSelected)
{
    startManager();
    // A name that needs escaping in a URI.
    const QString file = temp.write(QStringLiteral("Captures/My clip #1.mp4"), "m");
    workspace().reveal(file);
    ASSERT_TRUE(pumpUntil([&] { return !manager.shown.isEmpty(); }));
    // "My clip #1.mp4" travels as "My%20clip%20%231.mp4"; a bare # would start a fragment and cut
    // the name short.
    EXPECT_EQ(manager.shown.front(), QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(QUrl(manager.shown.front().front()).toLocalFile(), file);
    EXPECT_EQ(manager.startups.front(), QString());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(WorkspaceTest, WithoutAFileManagerOrWhenItRefusesTheFolderOpens)
{
    const QString file = temp.write(QStringLiteral("Captures/a.png"), "p");
    const QUrl folder = QUrl::fromLocalFile(temp.file(QStringLiteral("Captures")));
    workspace().reveal(file);
    EXPECT_EQ(opened, QList<QUrl>{folder}); // no service on the bus

    startManager();
    manager.refuse = true;
    workspace().reveal(file);
    // The first entry came from the missing service; the refusal adds the second once its error
    // reply has been handled.
    ASSERT_TRUE(pumpUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened.last(), folder);

    // Web pages and folders go to the desktop's handlers as they are.
    workspace().open(QUrl(QStringLiteral("http://127.0.0.1:47831/molvik/abc")));
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("http://127.0.0.1:47831/molvik/abc")));
}

#include "WorkspaceTest.moc"
