/*
 * Drives the remote files view as a user does, through its buttons, table rows and keys, with the
 * clipboard, file manager and clock replaced by fakes. A test opens the view, clicks Choose
 * Folder, which the fixture answers with the share folder, and waits for the browser to go idle
 * before it looks at rows. Results are then read from the browser, the fakes or the folder tree.
 * In share, docs is row 0, notes.txt row 1 and the report row 2.
 */
#include "remote/mac/RemoteFilesView.h"
#include "remote/mac/tests/FilesFixture.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeFileManager.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScreenWords.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

RemoteMac computer(RemoteMacRoute route)
{
    return RemoteMac(QUuid::createUuid(), QStringLiteral("Studio"), QStringLiteral("studio.local"), route);
}

// Members are destroyed in reverse order, so the view, declared last, goes before the tree and the
// fakes handed to it.
struct Sheet : ::testing::Test {
    Tree tree;
    FakeClipboard clipboard;
    FakeFileManager files;
    ManualClock clock;
    std::unique_ptr<RemoteFilesView> view;

    void SetUp() override
    {
        tree.folder("share");
        tree.folder("share/docs");
        tree.file("share/notes.txt", QByteArray(1500, 'n'));
        // The byte 0xff is not valid UTF-8, so a name decoded to text and encoded again would no
        // longer match this file.
        tree.file("share/report \xff.pdf", QByteArray(250000, 'r'));
        tree.folder("src");
    }
    void open(RemoteMacRoute route = RemoteMacRoute::network)
    {
        view = std::make_unique<RemoteFilesView>(computer(route), clipboard, files, clock);
        view->setChooser([this](QWidget*, std::function<void(QUrl)> chosen) { chosen(tree.url("share")); });
        view->show();
        // Qt gives keyboard focus only inside the active window, and the key tests depend on
        // focus.
        QApplication::setActiveWindow(view.get());
    }
    // Matches the whole caption, and hidden buttons too, since findChildren ignores visibility.
    // Null means there is no such button, which the web route check relies on.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // A failed ASSERT leaves only this helper, so the calling test is marked failed but runs on.
    void settle()
    {
        ASSERT_TRUE(pumpUntil([this] { return !view->browser().busy(); }));
    }
    void snapshot(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("MOLVIK_SNAPSHOTS");
        // Pending layout and paint events run first so that the picture is current. It is grabbed
        // even when no folder is set, so drawing is exercised in ordinary runs too.
        QCoreApplication::processEvents();
        const QImage picture = view->grab().toImage();
        ASSERT_FALSE(picture.isNull());
        if (!folder.isEmpty())
            picture.save(folder + QStringLiteral("/") + name + QStringLiteral(".png"));
    }
};

} // namespace

// With MOLVIK_SNAPSHOTS set to a folder the pictures are kept there.
TEST_F(Sheet, OpensOnThePlaceholderThenListsTheChosenFolderInLinuxWords)
{
    open();
    ASSERT_TRUE(button(QStringLiteral("Connect in file manager")));
    EXPECT_EQ(button(QStringLiteral("Connect in file manager"))->toolTip(),
              QStringLiteral("Open smb://studio.local in file manager"));
    snapshot(QStringLiteral("files-placeholder"));
    button(QStringLiteral("Choose Folder…"))->click();
    settle();
    ASSERT_TRUE(button(QStringLiteral("Change Folder…")));
    EXPECT_EQ(view->table()->model()->rowCount(), 3);
    EXPECT_EQ(view->table()->model()->index(0, 0).data(Qt::AccessibleTextRole), QStringLiteral("Folder, docs"));
    // The report's 250000 bytes read as 250 KB in units of 1000; units of 1024 would give 244.
    EXPECT_EQ(view->table()->model()->index(2, 2).data().toString(), QStringLiteral("250 KB"));
    view->table()->selectionModel()->select(view->table()->model()->index(1, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(view->browser().selected().size(), 1);
    EXPECT_TRUE(button(QStringLiteral("Copy Files"))->isEnabled());
    snapshot(QStringLiteral("files-listing"));

    QStringList texts;
    collectScreenTexts(texts);
    EXPECT_EQ(foreignTexts(texts), "");

    view = std::make_unique<RemoteFilesView>(computer(RemoteMacRoute::web), clipboard, files, clock);
    EXPECT_FALSE(button(QStringLiteral("Connect in file manager")));
}

TEST_F(Sheet, CopyKeysEditTheSearchWhileItHasTheFocus)
{
    open();
    button(QStringLiteral("Choose Folder…"))->click();
    settle();
    // A file is selected first, so a copy key that wrongly went to the rows would have something
    // to copy and would fail the check below.
    view->browser().setSelected({FileUrl::fromPath(tree.path("share/notes.txt"))});
    view->searchField()->setFocus();
    ASSERT_TRUE(pumpUntil([this] { return view->browser().finding(); }, 2000));
    QTest::keyClicks(view->searchField(), QStringLiteral("not"));
    view->searchField()->selectAll();
    QTest::keyClick(view->searchField(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(clipboard.files) << "the keys went to the text";
    EXPECT_EQ(view->browser().query(), QStringLiteral("not"));

    // Escape leaves the search, cleared, and keeps the sheet open.
    QTest::keyClick(view->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(view->browser().query().isEmpty());
    EXPECT_FALSE(view->browser().finding());
    EXPECT_TRUE(view->isVisible());

    view->browser().setSelected({FileUrl::fromPath(tree.path("share/notes.txt"))});
    view->table()->setFocus();
    QTest::keyClick(view->table(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(clipboard.files);
    EXPECT_EQ(*clipboard.files, QList<QUrl>{tree.url("share/notes.txt")});
}

TEST_F(Sheet, WhileBusyOnlyStopIsOfferedAndItClosesTheSheet)
{
    open();
    button(QStringLiteral("Choose Folder…"))->click();
    settle();
    // 64 << 20 is 67108864 bytes, meant to keep the copy running while the busy state is checked.
    tree.file("src/big", QByteArray(64 << 20, 'b'));
    clipboard.files = QList<QUrl>{tree.url("src/big")};
    button(QStringLiteral("Paste Files…"))->click();
    // This wait ends with a review pending, not with the file copied; answering the review with
    // true is what starts the transfer.
    settle();
    ASSERT_TRUE(view->browser().review());
    view->browser().answerReview(true);
    ASSERT_TRUE(view->browser().busy());
    snapshot(QStringLiteral("files-busy"));
    ASSERT_TRUE(button(QStringLiteral("Stop")));
    EXPECT_TRUE(button(QStringLiteral("Stop"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("Paste Files…"))->isEnabled());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(view->browser().busy());
    // A worker may still be finishing in the pool after the sheet closes. Waiting up to 30 seconds
    // keeps it from changing the folder while the names are read.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    EXPECT_EQ(tree.names("share"), (QList<QByteArray>{"docs", "notes.txt", "report \xff.pdf"}));
}

TEST_F(Sheet, EnterOpensOneFolderAndRevealsFiles)
{
    open();
    button(QStringLiteral("Choose Folder…"))->click();
    settle();
    QTreeView* table = view->table();
    table->setFocus();
    // Moves the current index without touching the selection, then adds the rows one by one. The
    // list must not be empty, since its first entry is dereferenced.
    const auto selectRows = [&](std::initializer_list<int> rows) {
        table->selectionModel()->clearSelection();
        table->selectionModel()->setCurrentIndex(table->model()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
        for (const int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    selectRows({1, 2});
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(files.shown.size(), 1u);
    EXPECT_EQ(files.shown[0], (QList<QUrl>{tree.url("share/notes.txt"), tree.url("share/report \xff.pdf")}));
    EXPECT_TRUE(view->isVisible()) << "Enter is the rows', not a button's";

    selectRows({0});
    QTest::keyClick(table, Qt::Key_Return);
    settle();
    EXPECT_EQ(view->browser().folder()->url().path(), tree.path("share/docs"));
    EXPECT_EQ(files.shown.size(), 1u);
}
