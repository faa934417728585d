/*
 * Drives a real file-sharing window through its buttons, keys and menus and checks what reaches
 * the screen, the clipboard and the file manager. The fixture builds a small folder tree on disk
 * and hands the view fakes for the clipboard, file manager and clock, plus a chooser that answers
 * without a dialog. Listing and pasting finish later, so a test acts, lets the event loop run
 * until the browser is idle, and only then reads the table. The last test needs no window and
 * checks how a name maps to a symbol and colour.
 */
#include "remote/mac/files/RemoteFilesView.h"
#include "remote/mac/files/tests/FilesFixture.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeFileManager.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScreenWords.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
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

// The view is declared last and so is destroyed first, while the tree and the fakes it was given
// still exist.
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
        // The byte \xff is not valid UTF-8, so this name checks that file names survive as raw
        // bytes. The escape ends at the dot, which is no hex digit.
        tree.file("share/report \xff.pdf", QByteArray(250000, 'r'));
        tree.folder("src");
    }
    void open(RemoteMacRoute route = RemoteMacRoute::network)
    {
        view = std::make_unique<RemoteFilesView>(computer(route), clipboard, files, clock);
        // Calls back before it returns, so no dialog has to be closed by the test.
        view->setChooser([this](QWidget*, std::function<void(QUrl)> chosen) { chosen(tree.url("share")); });
        view->show();
        // Qt gives a widget keyboard focus only in the active window, and the key tests depend on
        // focus.
        QApplication::setActiveWindow(view.get());
    }
    // Finds hidden buttons too, so a null result means that no button carries this exact text.
    // Labels change with the state, as from "Choose Folder…" to "Change Folder…", so look the
    // button up again after each step.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : view->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    void settle()
    {
        // A failed assertion here leaves only this helper; the calling test carries on and reports
        // its own failures after it.
        ASSERT_TRUE(pumpUntil([this] { return !view->browser().busy(); }));
    }
    void snapshot(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("MOLVIK_SNAPSHOTS");
        QCoreApplication::processEvents();
        // The window is drawn even when no folder is set, so each run checks that it can be
        // rendered.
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
    // Row 2 is the PDF, after the folder and notes.txt; its 250000 bytes read as 250 KB, so a KB
    // is 1000 bytes here.
    EXPECT_EQ(view->table()->model()->index(2, 2).data().toString(), QStringLiteral("250 KB"));
    view->table()->selectionModel()->select(view->table()->model()->index(1, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(view->browser().selected().size(), 1);
    EXPECT_TRUE(button(QStringLiteral("Copy Files"))->isEnabled());
    snapshot(QStringLiteral("files-listing"));

    QStringList texts;
    collectScreenTexts(texts);
    EXPECT_EQ(foreignTexts(texts), "");

    // The web route has no button for connecting in the file manager. The new view is never shown,
    // which is enough because the lookup ignores visibility.
    view = std::make_unique<RemoteFilesView>(computer(RemoteMacRoute::web), clipboard, files, clock);
    EXPECT_FALSE(button(QStringLiteral("Connect in file manager")));
}

TEST_F(Sheet, CopyKeysEditTheSearchWhileItHasTheFocus)
{
    open();
    button(QStringLiteral("Choose Folder…"))->click();
    settle();
    // A file is selected first, so that an empty clipboard below proves the key went to the text
    // and not that there was nothing to copy.
    view->browser().setSelected({FileUrl::fromPath(tree.path("share/notes.txt"))});
    view->searchField()->setFocus();
    ASSERT_TRUE(pumpUntil([this] { return view->browser().finding(); }));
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
    // 64 << 20 is 67108864 bytes, large enough for the copy to be still running during the
    // snapshot and the button checks.
    tree.file("src/big", QByteArray(64 << 20, 'b'));
    clipboard.files = QList<QUrl>{tree.url("src/big")};
    button(QStringLiteral("Paste Files…"))->click();
    // The browser goes idle here with a review waiting; copying starts only once that is answered.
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
    // The sheet stops being busy at once, but a worker may still be finishing. Waiting up to 30
    // seconds for the pool keeps the listing below from catching a file that is about to be
    // removed.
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
    const auto selectRows = [&](std::initializer_list<int> rows) {
        table->selectionModel()->clearSelection();
        // NoUpdate moves the current row without touching the selection, which the loop then
        // builds. The list must not be empty, as its first row is read here.
        table->selectionModel()->setCurrentIndex(table->model()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
        for (const int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    selectRows({1, 2});
    QTest::keyClick(table, Qt::Key_Return);
    // Two selected files make one request holding both, not one request each.
    ASSERT_EQ(files.shown.size(), 1u);
    EXPECT_EQ(files.shown[0], (QList<QUrl>{tree.url("share/notes.txt"), tree.url("share/report \xff.pdf")}));
    EXPECT_TRUE(view->isVisible()) << "Enter is the rows', not a button's";

    selectRows({0});
    QTest::keyClick(table, Qt::Key_Return);
    settle();
    EXPECT_EQ(view->browser().folder()->url().path(), tree.path("share/docs"));
    EXPECT_EQ(files.shown.size(), 1u);
}

TEST_F(Sheet, CtrlOChoosesAndChangesTheFolder)
{
    open();
    int asked = 0;
    view->setChooser([&](QWidget*, std::function<void(QUrl)> chosen) {
        ++asked;
        // The count is raised first, so the first request gets share and the next gets src.
        chosen(tree.url(asked == 1 ? "share" : "src"));
    });
    QTest::keyClick(view.get(), Qt::Key_O, Qt::ControlModifier);
    settle();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(button(QStringLiteral("Change Folder…"))) << "the button's words changed, the key stays";
    view->table()->setFocus();
    // Sent to the table this time, so the shortcut must also work while the rows have the focus.
    QTest::keyClick(view->table(), Qt::Key_O, Qt::ControlModifier);
    settle();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(view->table()->model()->rowCount(), 0) << "src is empty";
}

TEST_F(Sheet, ContextMenuOffersWhatTheRowsAllow)
{
    open();
    button(QStringLiteral("Choose Folder…"))->click();
    settle();
    // Turns a menu into words and deletes it, since the caller owns what contextMenu returns. A
    // separator becomes a dash and a disabled action gains " (off)".
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("—") : action->text() + (action->isEnabled() ? "" : " (off)"));
        delete menu;
        return out;
    };
    const FileUrl docs = FileUrl::fromPath(tree.path("share/docs"));
    const FileUrl notes = FileUrl::fromPath(tree.path("share/notes.txt"));
    EXPECT_EQ(texts(view->contextMenu({})), (QStringList{"Paste Files…", "Refresh"}));
    EXPECT_EQ(texts(view->contextMenu({notes})),
              (QStringList{"Show in Folder", "Copy Files", "—", "Paste Files…", "Refresh"}));
    EXPECT_EQ(texts(view->contextMenu({docs})),
              (QStringList{"Open Folder", "Show in Folder", "Copy Files (off)", "—", "Paste Files…", "Refresh"}));
    EXPECT_EQ(texts(view->contextMenu({docs, notes})).first(), "Show in Folder") << "two rows open no folder";

    QMenu* menu = view->contextMenu({docs});
    menu->actions().first()->trigger();
    // The menu goes before the folder has loaded, so the action's work must not depend on it.
    delete menu;
    settle();
    EXPECT_EQ(view->table()->model()->rowCount(), 0) << "docs is open, and empty";
    menu = view->contextMenu({});
    menu->actions().first()->trigger(); // paste with nothing copied
    delete menu;
    settle();
}

TEST(RemoteFilesIcons, FolderOrExtensionChoosesTheSymbolAndColour)
{
    struct Case {
        const char* name;
        bool folder;
        const char* symbol;
        QColor colour;
    };
    // The folder flag beats the extension, so Photos.jpg is a folder. Case is ignored (IMG.HEIC),
    // backup.tar.gz counts as an archive, a name without an extension looks like a text file, and
    // .png is a picture although nothing precedes its dot.
    for (const Case& c : {Case{"Photos.jpg", true, "folder.fill", Color::cyan()},
                          Case{"IMG.HEIC", false, "photo", look::mint()},
                          Case{"clip.m4v", false, "film", look::purple()},
                          Case{"take.flac", false, "waveform", look::orange()},
                          Case{"paper.pdf", false, "doc.richtext", look::pink()},
                          Case{"backup.tar.gz", false, "doc.zipper", QColor(255, 214, 10)},
                          Case{"notes.txt", false, "doc.text", look::quiet()},
                          Case{"Makefile", false, "doc.text", look::quiet()},
                          Case{".png", false, "photo", look::mint()}}) {
        SCOPED_TRACE(c.name);
        const RemoteFilesView::Icon icon = RemoteFilesView::icon(QString::fromUtf8(c.name), c.folder);
        EXPECT_EQ(icon.symbol, QLatin1String(c.symbol));
        EXPECT_EQ(icon.colour, c.colour);
        // A symbol name can match the table and still have no drawing, so the icon itself is made
        // as well.
        EXPECT_FALSE(Symbols::icon(icon.symbol, icon.colour).isNull());
    }
}
