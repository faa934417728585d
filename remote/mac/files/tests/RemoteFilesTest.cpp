/*
 * Checks the file layer beneath the browser: which URLs are accepted, what a listing shows, how
 * items are sorted and searched, and how files pass through the clipboard and the checks before a
 * paste. Tests that depend on file system behaviour use a real tree, while sorting and searching
 * run on made-up items that exist only in memory. Failures are compared as values, so each refusal
 * is tied to its particular issue. A recurring rule is that one bad entry refuses the whole list.
 */
#include "remote/mac/files/RemoteFiles.h"
#include "remote/mac/files/tests/FilesFixture.h"
#include "remote/protocol/RemoteMac.h"
#include "testsupport/FakeClipboard.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

using namespace molvik;
using namespace molvik::test;
using RemoteFiles::Issue;

namespace {

// Compares names as bytes, since a name that isn't UTF-8 would lose its identity as text.
QList<QByteArray> namesOf(const std::vector<RemoteFiles::Item>& items)
{
    QList<QByteArray> out;
    for (const RemoteFiles::Item& item : items)
        out << item.name();
    return out;
}

// Builds an item without touching the disk. The identities are arbitrary, and a folder ignores the
// size passed in, so sorting by size has nothing to tell folders apart by.
RemoteFiles::Item fakeItem(const QByteArray& name, std::int64_t size, std::int64_t modified, bool folder = false)
{
    RemoteFiles::Item item;
    item.id = FileUrl::fromPath("/share/" + name, folder);
    item.modified = modified;
    if (folder) {
        item.directory = std::make_shared<const RemoteFiles::Folder>(item.id, nullptr, RemoteFiles::Identity{1, 2});
    } else {
        item.bytes = size;
        item.file = RemoteFiles::Entry{item.id, size, {1, 3}, modified, 0};
    }
    return item;
}

} // namespace

TEST(RemoteFilesUrl, AcceptsOnlyPlainAbsoluteFileUrls)
{
    const struct {
        const char* url;
        bool valid;
    } cases[] = {
        {"file:///srv/share/a.txt", true},
        {"file:///", true},
        {"file:///srv/%FF%FE.bin", true},        // not UTF-8: bytes are fine
        {"file:///srv/a%2520b", true},           // a literal "%20" in the name
        {"file:///srv/.x", true},                // dot names are the entry's business
        {"file://host/srv/a", false},
        {"file://localhost/srv/a", false},
        {"file://user@/srv/a", false},
        {"file://:21/srv/a", false},
        {"file:///srv/a?x=1", false},
        {"file:///srv/a#top", false},
        {"https://example.com/a", false},
        {"smb://host/share", false},
        {"file:srv/a", false},
        {"file:///srv/../etc/passwd", false},
        {"file:///srv/%2E%2E/etc", false},
        {"file:///srv/./a", false},
        {"file:///srv/a%2Fb", false},            // an encoded slash inside a name
        {"file:///srv/a%00b", false},
        {"file:///srv/a%0Ab", false},
        {"file:///srv/a%7Fb", false},
        {"file:///srv/a%C2%85b", false},         // a C1 control in UTF-8
    };
    // Parsing from the encoded form lets an escape such as %2F or %00 reach the check as an
    // escape, where building the URL from a plain path would give a different URL.
    for (const auto& c : cases)
        EXPECT_EQ(RemoteFiles::valid(QUrl::fromEncoded(c.url, QUrl::StrictMode)), c.valid) << c.url;
    EXPECT_FALSE(RemoteFiles::valid(QUrl()));
}

TEST(RemoteFilesShare, NetworkComputersHaveAnSmbUrlOfTheHostAlone)
{
    const RemoteMac network(QUuid::createUuid(), QStringLiteral("Studio"), QStringLiteral("studio.local"),
                            RemoteMacRoute::network);
    const std::optional<QUrl> share = RemoteFiles::share(network);
    ASSERT_TRUE(share);
    EXPECT_EQ(share->toString(), QStringLiteral("smb://studio.local"));
    EXPECT_TRUE(share->userInfo().isEmpty());
    // QUrl answers -1 when a URL names no port.
    EXPECT_EQ(share->port(), -1);
    EXPECT_TRUE(share->path().isEmpty());
    // A computer reached over the web route has no share to offer, whatever its host is.
    const RemoteMac web(QUuid::createUuid(), QString(), QStringLiteral("desk.example.com"), RemoteMacRoute::web);
    EXPECT_FALSE(RemoteFiles::share(web));
}

TEST(RemoteFilesListing, ShowsOnlyVisibleRegularFilesAndFoldersOfTheVolume)
{
    Tree tree;
    tree.folder("share");
    tree.file("share/a.txt", "hello");
    tree.file("share/.hidden");
    tree.folder("share/sub");
    tree.link("a.txt", "share/link");
    tree.link("sub", "share/sublink");
    tree.link("/etc", "share/outside");
    // A pipe, like the socket below, is neither a regular file nor a folder, so it must stay out
    // of the listing.
    ASSERT_EQ(::mkfifo(tree.path("share/pipe").constData(), 0644), 0);
    tree.file("share/bad\x01name");
    tree.file("share/\xff\xfe.bin");
    // 255 bytes is the longest name common Linux file systems allow, so the limit itself must
    // still be listed.
    const QByteArray longest(255, 'n');
    tree.file("share/" + longest);
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray where = tree.path("share/sock");
        // A socket path has to fit in sun_path with its terminating zero, which the zeroed address
        // supplies. When the temporary path is too long the socket is left out, and the expected
        // listing is the same either way. Once bound, its name stays in the folder after the
        // descriptor is closed.
        if (std::size_t(where.size()) < sizeof address.sun_path) {
            std::memcpy(address.sun_path, where.constData(), std::size_t(where.size()));
            ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        ::close(s);
    }

    const RemoteFiles::FolderRef share = tree.open("share");
    const std::vector<RemoteFiles::Item> items = RemoteFiles::browse(share, RemoteFiles::Order{RemoteFiles::SortKey{}});
    // The folder comes first and the files follow by name. The hidden file, the three links, the
    // pipe, the socket and the name with a control character are absent.
    EXPECT_EQ(namesOf(items), (QList<QByteArray>{"sub", "a.txt", longest, "\xff\xfe.bin"}));
    ASSERT_EQ(items.size(), 4u);
    const RemoteFiles::Item& sub = items[0];
    ASSERT_TRUE(sub.directory);
    EXPECT_FALSE(sub.file);
    EXPECT_EQ(sub.size(), -1);
    EXPECT_EQ(sub.directory->parent(), share);
    const RemoteFiles::Item& a = items[1];
    ASSERT_TRUE(a.file);
    EXPECT_EQ(a.bytes, 5);
    EXPECT_EQ(a.file->url.path(), tree.path("share/a.txt"));
    // For display each undecodable byte becomes a replacement character, while the item's name
    // keeps the bytes needed to find the file again.
    EXPECT_EQ(items[3].displayName(), QStringLiteral("\uFFFD\uFFFD.bin"));
    EXPECT_TRUE(RemoteFiles::browse(sub.directory, {}).empty());
}

TEST(RemoteFilesListing, AFolderReplacedAnywhereInItsChainIsRefused)
{
    Tree tree;
    tree.folder("share");
    tree.folder("share/a");
    tree.folder("share/a/b");
    tree.folder("elsewhere");
    tree.folder("elsewhere/b");
    tree.file("elsewhere/b/secret");
    const RemoteFiles::FolderRef share = tree.open("share");
    // Folders are reached by browsing from the root, so b carries its chain of parents, which is
    // what the swaps below break at different levels.
    const RemoteFiles::FolderRef a = RemoteFiles::browse(share, {}).at(0).directory;
    const RemoteFiles::FolderRef b = RemoteFiles::browse(a, {}).at(0).directory;
    const auto changed = issue(Issue::folderChanged);

    struct Swap {
        const char* name;
        std::function<void()> act;
        std::function<void()> undo;
    };
    // Each swap changes one level and its undo renames the original folder back, so its identity
    // returns with it. In the first case the old folder lives on under another name, so the new
    // one can't be given the same inode number and only the identity tells them apart.
    const Swap swaps[] = {
        {"level recreated", [&] { ASSERT_EQ(::rename(tree.path("share/a").constData(), tree.path("old").constData()), 0);
                                  tree.folder("share/a");
                                  tree.folder("share/a/b"); },
         [&] { ::rmdir(tree.path("share/a/b").constData());
               ::rmdir(tree.path("share/a").constData());
               ::rename(tree.path("old").constData(), tree.path("share/a").constData()); }},
        {"level swapped for a link", [&] { ::rename(tree.path("share/a").constData(), tree.path("old").constData());
                                           // The link's target also has a folder b, so following
                                           // the path by name would succeed and list "secret".
                                           tree.link(tree.path("elsewhere"), "share/a"); },
         [&] { ::unlink(tree.path("share/a").constData());
               ::rename(tree.path("old").constData(), tree.path("share/a").constData()); }},
        {"root swapped for a link", [&] { ::rename(tree.path("share").constData(), tree.path("oldshare").constData());
                                          // This link leads to the very same folder, so comparing
                                          // identities after following it would find no
                                          // difference. The link itself has to be the reason for
                                          // refusal.
                                          tree.link(tree.path("oldshare"), "share"); },
         [&] { ::unlink(tree.path("share").constData());
               ::rename(tree.path("oldshare").constData(), tree.path("share").constData()); }},
        {"moved away", [&] { ::rename(tree.path("share/a/b").constData(), tree.path("share/a/.b").constData()); },
         [&] { ::rename(tree.path("share/a/.b").constData(), tree.path("share/a/b").constData()); }},
    };
    // Shows that b can be read before anything is swapped, so the failures that follow come from
    // the swaps.
    EXPECT_NO_THROW(RemoteFiles::browse(b, {}));
    for (const Swap& swap : swaps) {
        swap.act();
        EXPECT_EQ(failureOf([&] { RemoteFiles::browse(b, {}); }), changed) << swap.name;
        EXPECT_EQ(failureOf([&] { b->openDirectory(); }), changed) << swap.name;
        swap.undo();
        // The same object works again after the undo: a refusal isn't remembered, the chain is
        // checked on each use.
        EXPECT_NO_THROW(RemoteFiles::browse(b, {})) << swap.name;
    }

    // A root that is missing, is a plain file or has an encoded ".." in its URL fails with the
    // same issue as a folder that changed.
    EXPECT_EQ(failureOf([&] { tree.open("missing"); }), changed);
    tree.file("plain");
    EXPECT_EQ(failureOf([&] { tree.open("plain"); }), changed);
    EXPECT_EQ(failureOf([&] { RemoteFiles::Folder::root(QUrl::fromEncoded("file:///tmp/%2E%2E")); }), changed);
}

TEST(RemoteFilesListing, ALongChainIsReleasedWithoutRecursion)
{
    RemoteFiles::FolderRef folder;
    // Each folder owns its parent, so releasing the last one frees the whole chain. If every
    // destructor freed its parent by a nested call, 300,000 levels could exhaust the stack, and
    // the crash would be the failure; reaching the end is the success.
    for (int level = 0; level < 300000; ++level)
        folder = std::make_shared<const RemoteFiles::Folder>(FileUrl::fromPath("/x"), folder,
                                                             RemoteFiles::Identity{1, std::uint64_t(level)});
    folder.reset();
    SUCCEED();
}

TEST(RemoteFilesItems, SortKeepsFoldersFirstAndFallsBackToNames)
{
    const std::vector<RemoteFiles::Item> items{
        fakeItem("file10", 1500, 30), fakeItem("file2", 2500, 10), fakeItem("Zeta", 0, 20, true),
        fakeItem("alpha", 0, 40, true), fakeItem("b", 1500, 30),
    };
    using Field = RemoteFiles::SortKey::Field;
    // Names compare without regard to case and with numbers by value, so alpha precedes Zeta and
    // file2 precedes file10. By falling size, file2 (2500) leads, and b and file10 tie at 1500 and
    // fall back to rising names. With size and then modified they tie on both keys (1500 and 30),
    // so names decide again. Folders stay first even when the direction is reversed.
    const struct {
        RemoteFiles::Order order;
        QList<QByteArray> names;
    } cases[] = {
        {{{Field::name, true}}, {"alpha", "Zeta", "b", "file2", "file10"}},
        {{{Field::name, false}}, {"Zeta", "alpha", "file10", "file2", "b"}},
        {{{Field::size, true}}, {"alpha", "Zeta", "b", "file10", "file2"}},
        {{{Field::size, false}}, {"alpha", "Zeta", "file2", "b", "file10"}},
        {{{Field::modified, true}}, {"Zeta", "alpha", "file2", "b", "file10"}},
        {{{Field::size, true}, {Field::modified, false}}, {"alpha", "Zeta", "b", "file10", "file2"}},
        {{}, {"alpha", "Zeta", "b", "file2", "file10"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesOf(RemoteFiles::sorted(items, c.order)), c.names);
}

TEST(RemoteFilesItems, SearchTrimsAndIgnoresCaseAndAccents)
{
    const std::vector<RemoteFiles::Item> items{fakeItem("Café Notes.txt", 1, 1), fakeItem("report.pdf", 1, 1),
                                               fakeItem("CAFE", 0, 1, true)};
    // "  cafe \n" is trimmed to "cafe" and matches both "Café Notes.txt" and "CAFE". A query of
    // spaces alone trims to nothing and shows every item. Matches keep the order they came in.
    const struct {
        QString query;
        QList<QByteArray> names;
    } cases[] = {
        {QStringLiteral("  cafe \n"), {"Café Notes.txt", "CAFE"}},
        {QStringLiteral("REPORT"), {"report.pdf"}},
        {QStringLiteral("   "), {"Café Notes.txt", "report.pdf", "CAFE"}},
        {QStringLiteral("nothing"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namesOf(RemoteFiles::visible(items, c.query)), c.names) << c.query.toStdString();
}

TEST(RemoteFilesClipboard, ReadsOnlyListsOfValidFileUrls)
{
    FakeClipboard clipboard;
    const auto none = issue(Issue::noFiles);
    EXPECT_EQ(failureOf([&] { RemoteFiles::read(clipboard); }), none);
    // Text that merely looks like a file URL doesn't count as a copied file.
    clipboard.setText(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(failureOf([&] { RemoteFiles::read(clipboard); }), none);
    const QUrl a = QUrl::fromEncoded("file:///srv/a.txt"), b = QUrl::fromEncoded("file:///srv/%FF.bin");
    // The two lists that begin with a valid URL show that one bad entry refuses the list, and that
    // the good ones aren't kept on their own.
    const QList<QList<QUrl>> refused{
        {},
        {a, QUrl::fromEncoded("https://example.com/x")},
        {a, QUrl::fromEncoded("file:///srv/../etc/passwd")},
        {QUrl()},
    };
    for (const QList<QUrl>& list : refused) {
        clipboard.files = list;
        EXPECT_EQ(failureOf([&] { RemoteFiles::read(clipboard); }), none) << list.size();
    }
    // The order is the clipboard's own, b before a, and a name that isn't UTF-8 is accepted.
    clipboard.files = QList<QUrl>{b, a};
    EXPECT_EQ(RemoteFiles::read(clipboard), (QList<QUrl>{b, a}));
}

TEST(RemoteFilesClipboard, WritesEntriesAsFileUrlsOrSaysWhy)
{
    FakeClipboard clipboard;
    clipboard.setText(QStringLiteral("kept"));
    // An empty list is refused before the clipboard is touched, so the text already there remains.
    EXPECT_EQ(failureOf([&] { RemoteFiles::write({}, clipboard); }), issue(Issue::noFiles));
    EXPECT_EQ(clipboard.current, QStringLiteral("kept"));

    // The space must come out as %20 and the lone byte 0xFF as %FF. Reading the list back then
    // shows that what is written here is also accepted for pasting.
    const RemoteFiles::Entry odd{FileUrl::fromPath("/srv/a b\xff"), 1, {1, 2}, 0, 0};
    RemoteFiles::write({odd}, clipboard);
    ASSERT_TRUE(clipboard.files);
    ASSERT_EQ(clipboard.files->size(), 1);
    EXPECT_EQ(clipboard.files->front().toEncoded(), QByteArray("file:///srv/a%20b%FF"));
    EXPECT_EQ(RemoteFiles::read(clipboard), *clipboard.files);

    clipboard.refuseFiles = true;
    EXPECT_EQ(failureOf([&] { RemoteFiles::write({odd}, clipboard); }), issue(Issue::clipboard));
}

TEST(RemoteFilesPaste, VerifiesEveryUrlBeforeAnythingIsWritten)
{
    Tree tree;
    tree.folder("dest");
    tree.folder("src");
    tree.file("src/a");
    tree.folder("src/folder");
    tree.link("a", "src/link");
    tree.file("src/.x");
    const RemoteFiles::FolderRef dest = tree.open("dest");
    // A file that can't be reached is reported as changed, and one of the wrong kind as
    // unsupported. The path through "src/.." leads to the real src/a and is refused for its form
    // alone. The name of 256 bytes is one over the usual limit, so looking it up fails like a
    // missing file.
    const struct {
        QList<QUrl> urls;
        std::optional<RemoteFiles::Failure> failure;
    } cases[] = {
        {{}, issue(Issue::noFiles)},
        {{tree.url("src/a")}, std::nullopt},
        {{tree.url("src/a"), tree.url("src/folder")}, issue(Issue::unsupported)},
        {{tree.url("src/link")}, issue(Issue::unsupported)},
        {{tree.url("src/.x")}, issue(Issue::unsupported)},
        {{QUrl::fromEncoded("file://" + tree.path("src/..") + "/src/a")}, issue(Issue::unsupported)},
        {{tree.url("src/missing")}, issue(Issue::sourceChanged)},
        {{tree.url("src/" + QByteArray(256, 'n'))}, issue(Issue::sourceChanged)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { RemoteFiles::Paste::make(c.urls, dest); }), c.failure) << c.urls.size();
        // Holds for the accepted case too: making a paste only checks the sources, and copying is
        // a separate step.
        EXPECT_TRUE(tree.names("dest").isEmpty());
    }
}

TEST(RemoteFilesFailure, SystemErrorsKeepKnownCodes)
{
    // A code the system knows is kept, while 9999 and -1 are no error numbers and become the
    // general EIO.
    EXPECT_EQ(RemoteFiles::Failure::system(ENOSPC).code(), ENOSPC);
    EXPECT_EQ(RemoteFiles::Failure::system(9999).code(), EIO);
    EXPECT_EQ(RemoteFiles::Failure::system(-1).code(), EIO);
    EXPECT_FALSE(RemoteFiles::Failure::system(ENOSPC).description().isEmpty());
    EXPECT_EQ(issue(Issue::folderChanged).description(),
              QStringLiteral("This folder is unavailable or has changed. Choose it again."));
}
