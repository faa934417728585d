/*
 * Drives the browser as its view would, over a real temporary tree but with a fake clipboard and
 * file manager. Reads and copies finish later, so a test starts one, pumps the event loop until
 * the browser is no longer busy, and then checks the folder, items, message or review. Pasting
 * takes two steps: paste leads to a review, and the copy starts once the review is answered. The
 * texts the user sees are compared word for word, so a change of wording has to be made here too.
 */
#include "remote/mac/files/RemoteFilesBrowser.h"
#include "remote/mac/files/tests/FilesFixture.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeFileManager.h"

#include <QThreadPool>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

struct Browsing : ::testing::Test {
    Tree tree;
    FakeClipboard clipboard;
    FakeFileManager files;
    // Declared before the browser, whose callbacks read and write it, so it is initialised before
    // the browser exists and outlives it.
    bool copyingFlag = false;
    RemoteFilesBrowser browser{RemoteMac(QUuid::createUuid(), QStringLiteral("Studio"), QStringLiteral("studio.local"),
                                         RemoteMacRoute::network),
                               clipboard, files,
                               RemoteFilesBrowser::Copying{[this] { return copyingFlag; },
                                                           [this](bool on) { copyingFlag = on; }}};

    void SetUp() override
    {
        tree.folder("share");
        tree.folder("share/docs");
        tree.folder("share/docs/old");
        // The two sizes add up to 4000 bytes, which the summary test expects to read as "4 KB".
        tree.file("share/a.txt", QByteArray(1500, 'a'));
        tree.file("share/b.txt", QByteArray(2500, 'b'));
        tree.folder("src");
    }
    // A fatal assertion leaves just this helper, so after a timeout the test is marked as failed
    // but its remaining lines still run.
    void settle()
    {
        ASSERT_TRUE(pumpUntil([this] { return !browser.busy(); }));
    }
    void choose(const QByteArray& relative)
    {
        browser.choose(tree.url(relative));
        settle();
    }
    // Null when no listed item has this name. It looks in the current listing, so the read has to
    // be settled first.
    RemoteFiles::FolderRef child(const QByteArray& name)
    {
        for (const RemoteFiles::Item& item : browser.items())
            if (item.name() == name)
                return item.directory;
        return nullptr;
    }
    FileUrl id(const QByteArray& relative) const { return FileUrl::fromPath(tree.path(relative)); }
    // Puts new source files on the clipboard, each holding its own name as content, and stops with
    // the review waiting for an answer.
    void pasteFiles(const QList<QByteArray>& names)
    {
        QList<QUrl> urls;
        for (const QByteArray& name : names) {
            tree.file("src/" + name, name);
            urls << tree.url("src/" + name);
        }
        clipboard.files = urls;
        browser.paste();
        settle();
    }
};

} // namespace

TEST_F(Browsing, MovesUpAndForwardThroughTheSameFolderObjects)
{
    EXPECT_FALSE(browser.folder());
    choose("share");
    ASSERT_TRUE(browser.folder());
    EXPECT_FALSE(browser.message());
    const RemoteFiles::FolderRef share = browser.folder();
    // Kept so that the later comparisons are of object identity: a second read of the same path
    // would make a different object.
    const RemoteFiles::FolderRef docs = child("docs");
    browser.open(docs);
    settle();
    EXPECT_EQ(browser.folder(), docs);
    browser.up();
    settle();
    EXPECT_EQ(browser.folder(), share);
    ASSERT_EQ(browser.forward().size(), 1u);
    browser.goForward();
    settle();
    EXPECT_EQ(browser.folder(), docs) << "the same object, not a new read";
    EXPECT_TRUE(browser.forward().empty());

    // Going up puts docs on the way forward again, so the next open has something to clear.
    browser.up();
    settle();
    browser.open(child("docs"));
    settle();
    EXPECT_TRUE(browser.forward().empty()) << "opening a child clears the way forward";
}

TEST_F(Browsing, TheSearchSurvivesARefreshButNotAMove)
{
    choose("share");
    browser.setQuery(QStringLiteral("a."));
    browser.refresh();
    settle();
    EXPECT_EQ(browser.query(), QStringLiteral("a."));
    browser.open(child("docs"));
    settle();
    EXPECT_TRUE(browser.query().isEmpty());
}

TEST_F(Browsing, AFolderThatWentAwayDropsBackToThePlaceholderOnRefresh)
{
    choose("share/docs");
    browser.open(child("old"));
    settle();
    browser.up();
    settle();
    ASSERT_EQ(browser.forward().size(), 1u);
    // Removes the folder on the way forward, then renames the current one, so the refresh finds
    // nothing at its path. The listing and the way forward must both be emptied.
    ASSERT_EQ(::rmdir(tree.path("share/docs/old").constData()), 0);
    ASSERT_EQ(::rename(tree.path("share/docs").constData(), tree.path("gone").constData()), 0);
    browser.refresh();
    settle();
    EXPECT_FALSE(browser.folder());
    EXPECT_TRUE(browser.items().empty());
    EXPECT_TRUE(browser.forward().empty());
    EXPECT_EQ(browser.message(), QStringLiteral("This folder is unavailable or has changed. Choose it again."));

    // Any other failed read keeps what is shown.
    choose("share");
    const RemoteFiles::FolderRef share = browser.folder();
    // The new choice fails, and the folder shown before it stays, items included.
    browser.choose(tree.url("missing"));
    settle();
    EXPECT_EQ(browser.folder(), share);
    EXPECT_FALSE(browser.items().empty());
}

TEST_F(Browsing, SummariesCountWhatIsShownAndSelected)
{
    // Seven files join docs, a.txt and b.txt to make the 10 items. The query " n" is trimmed to
    // "n", which matches n0 to n6 and none of the other three, hence "7 of 10".
    for (int i = 0; i < 7; ++i)
        tree.file("share/n" + QByteArray::number(i));
    choose("share");
    const struct {
        QString query;
        QSet<FileUrl> selected;
        QString summary;
    } cases[] = {
        {{}, {}, QStringLiteral("10 items")},
        {QStringLiteral(" n"), {}, QStringLiteral("7 of 10 items")},
        {{}, {id("share/a.txt"), id("share/b.txt")}, QStringLiteral("2 selected · 4 KB")},
        {{}, {id("share/a.txt"), FileUrl::fromPath(tree.path("share/docs"))},
         QStringLiteral("2 selected · Open folders here or copy them in file manager.")},
    };
    // The cases share one browser, so each sets both the query and the selection to replace what
    // the case before it left.
    for (const auto& c : cases) {
        browser.setQuery(c.query);
        browser.setSelected(c.selected);
        EXPECT_EQ(browser.summary(), c.summary);
    }
    EXPECT_FALSE(browser.canCopy({id("share/a.txt"), FileUrl::fromPath(tree.path("share/docs"))}));
    EXPECT_TRUE(browser.canCopy({id("share/a.txt"), id("share/b.txt")}));
    // One id outside the listing is enough to refuse the whole set, just as one folder is.
    EXPECT_FALSE(browser.canCopy({id("share/a.txt"), id("elsewhere")}));
    EXPECT_FALSE(browser.canCopy({}));

    browser.setQuery(QStringLiteral("zzz"));
    EXPECT_EQ(browser.emptyText(), QStringLiteral("No matching names in this folder."));
    browser.open(child("docs"));
    EXPECT_FALSE(browser.emptyText()) << "not while a read runs";
    settle();
    browser.open(child("old"));
    settle();
    EXPECT_EQ(browser.summary(), QStringLiteral("0 items"));
    EXPECT_EQ(browser.emptyText(), QStringLiteral("No visible, downloaded items in this folder."));
}

TEST_F(Browsing, CopiesSelectedFilesToTheClipboard)
{
    choose("share");
    // The ids come as a set and have no order of their own, so the clipboard must follow the
    // listing, a.txt before b.txt.
    browser.copy({id("share/b.txt"), id("share/a.txt")});
    EXPECT_EQ(browser.message(), QStringLiteral("Copied to the clipboard. Paste in file manager with Ctrl+V."));
    ASSERT_TRUE(clipboard.files);
    EXPECT_EQ(*clipboard.files, (QList<QUrl>{tree.url("share/a.txt"), tree.url("share/b.txt")})) << "listing order";
    clipboard.refuseFiles = true;
    browser.copy({id("share/a.txt")});
    EXPECT_EQ(browser.message(), QStringLiteral("Couldn’t copy these files to the clipboard."));

    browser.reveal({id("share/b.txt"), id("share/a.txt")});
    ASSERT_EQ(files.shown.size(), 1u);
    EXPECT_EQ(files.shown[0], (QList<QUrl>{tree.url("share/a.txt"), tree.url("share/b.txt")}));
}

TEST_F(Browsing, PastingReviewsThenCopiesAndSaysWhatHappened)
{
    choose("share/docs/old");
    // Text alone is turned down within the call, so the message can be checked without settling.
    clipboard.setText(QStringLiteral("not files"));
    browser.paste();
    EXPECT_EQ(browser.message(), QStringLiteral("Copy files in file manager first, then choose Paste Files."));
    EXPECT_FALSE(browser.review());

    // Six names are more than the review spells out: it shows the first four and an ellipsis,
    // while the button counts all six.
    pasteFiles({"1", "2", "3", "4", "5", "6"});
    ASSERT_TRUE(browser.review());
    const QString message = RemoteFilesBrowser::reviewMessage(*browser.review());
    EXPECT_EQ(message, QString::fromUtf8(tree.path("share/docs/old"))
                           + QStringLiteral("\n\n1, 2, 3, 4…\n\nExisting names will be skipped. Originals stay in place."));
    EXPECT_EQ(RemoteFilesBrowser::reviewButton(*browser.review()), QStringLiteral("Copy 6 files"));
    browser.answerReview(false);
    EXPECT_FALSE(browser.review());
    EXPECT_TRUE(tree.names("share/docs/old").isEmpty());

    pasteFiles({"one"});
    EXPECT_EQ(RemoteFilesBrowser::reviewButton(*browser.review()), QStringLiteral("Copy 1 file"));
    browser.answerReview(true);
    // The flag is already on when answerReview returns, before the event loop runs, and goes off
    // once the copy has ended.
    EXPECT_TRUE(copyingFlag);
    settle();
    EXPECT_FALSE(copyingFlag);
    EXPECT_EQ(browser.message(), QStringLiteral("Copied 1 file."));
    ASSERT_EQ(browser.items().size(), 1u) << "listed again after the copy";

    // The same names already exist in the destination with other content. "kept" read back below
    // shows that a skipped file isn't overwritten.
    for (const QByteArray name : {"x", "y", "z"})
        tree.file("share/docs/old/" + name, "kept");
    pasteFiles({"x", "y", "z"});
    browser.answerReview(true);
    settle();
    EXPECT_EQ(browser.message(), QStringLiteral("0 copied · 3 skipped because their names already exist"));
    EXPECT_EQ(tree.read("share/docs/old/x"), "kept");

    // The source passes the checks made for the review and is deleted before the answer, so it is
    // the copy itself that has to notice.
    pasteFiles({"late"});
    ::unlink(tree.path("src/late").constData());
    browser.answerReview(true);
    settle();
    EXPECT_EQ(browser.message(), QStringLiteral("Copy stopped. A file changed or is unavailable. Refresh and try again."));
}

TEST_F(Browsing, ConnectingOpensTheShareAndSaysWhatNext)
{
    browser.connectShare();
    // Waits for the message and not for busy, since the message is what the answer from the file
    // manager brings.
    ASSERT_TRUE(pumpUntil([this] { return browser.message().has_value(); }));
    ASSERT_EQ(files.shares.size(), 1u);
    EXPECT_EQ(files.shares[0], QUrl(QStringLiteral("smb://studio.local")));
    EXPECT_EQ(browser.message(), QStringLiteral("After connecting in file manager, choose a folder on the share."));
    EXPECT_FALSE(browser.busy());
    files.shareAnswer = {FileManager::Opened::Result::noFileManager, {}};
    browser.connectShare();
    // The message from the first connection is still set, so the wait is for the new text and not
    // for just any message.
    ASSERT_TRUE(pumpUntil([this] { return browser.message() == QStringLiteral("Couldn’t find a file manager."); }));
}

TEST_F(Browsing, StopEndsTheWorkAndDropsItsResult)
{
    choose("share");
    // 64 << 20 is 67,108,864 bytes, enough to make it likely that the copy is still under way when
    // it is stopped.
    tree.file("src/big", QByteArray(64 << 20, 'g'));
    clipboard.files = QList<QUrl>{tree.url("src/big")};
    browser.paste();
    settle();
    browser.answerReview(true);
    ASSERT_TRUE(browser.busy());
    // The browser is free at once, although the worker may still be running in the thread pool.
    browser.stop();
    EXPECT_FALSE(browser.busy());
    EXPECT_FALSE(copyingFlag);
    // The copy ends at its next stopping point, leaving nothing behind.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    // Delivers whatever the worker posted as it ended. A late result must not bring back a message
    // after the stop.
    QCoreApplication::processEvents();
    // names also lists dot names, so a hidden partial file would show up here as well.
    EXPECT_EQ(tree.names("share"), (QList<QByteArray>{"a.txt", "b.txt", "docs"}));
    EXPECT_FALSE(browser.message());
}
