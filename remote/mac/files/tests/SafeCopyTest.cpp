#include "remote/mac/files/RemoteFiles.h"
#include "remote/mac/files/tests/FilesFixture.h"
#include "testsupport/NeedsService.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <thread>

using namespace molvik;
using namespace molvik::test;
using RemoteFiles::Issue;

namespace {

// A destination and a source folder with files to paste.
struct Copying : ::testing::Test {
    Tree tree;
    RemoteFiles::FolderRef dest;

    void SetUp() override
    {
        tree.folder("dest");
        tree.folder("src");
        tree.folder("outside");
        dest = tree.open("dest");
    }
    RemoteFiles::Paste paste(const QList<QByteArray>& names)
    {
        QList<QUrl> urls;
        for (const QByteArray& name : names)
            urls << tree.url("src/" + name);
        return RemoteFiles::Paste::make(urls, dest);
    }
    // Nothing but the expected names in the destination: no temporary file
    // stayed, and nothing went outside it.
    void expectOnly(const QList<QByteArray>& names)
    {
        QList<QByteArray> sortedNames = names;
        std::sort(sortedNames.begin(), sortedNames.end());
        EXPECT_EQ(tree.names("dest"), sortedNames);
        EXPECT_TRUE(tree.names("outside").isEmpty());
    }
};

// Runs work with a private mount namespace on a thread of its own, so the
// mounts it makes are seen by nobody else and go with the thread. False
// where the system refuses one.
bool inOwnMounts(const std::function<void()>& work)
{
    bool allowed = false;
    std::thread thread([&] {
        if (::unshare(CLONE_NEWNS | CLONE_FS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        allowed = true;
        work();
    });
    thread.join();
    return allowed;
}

} // namespace

TEST_F(Copying, CopiesDataModeTimesAndUserAttributesUnderTheSameName)
{
    tree.file("src/a.txt", "first", 04750);
    tree.file("src/b.bin", QByteArray(3 << 20, 'b'), 0600);
    const QByteArray big = tree.path("src/b.bin");
    ASSERT_EQ(::setxattr(big.constData(), "user.origin", "share", 5, 0), 0);
    const timespec times[2] = {{1000, 5}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, big.constData(), times, AT_SYMLINK_NOFOLLOW), 0);

    const RemoteFiles::Copied copied = paste({"a.txt", "b.bin"}).perform();
    EXPECT_EQ(copied, (RemoteFiles::Copied{2, 0}));
    expectOnly({"a.txt", "b.bin"});
    EXPECT_EQ(tree.read("dest/a.txt"), "first");
    EXPECT_EQ(tree.read("dest/b.bin"), QByteArray(3 << 20, 'b'));
    struct stat a, b;
    ASSERT_EQ(::lstat(tree.path("dest/a.txt").constData(), &a), 0);
    ASSERT_EQ(::lstat(tree.path("dest/b.bin").constData(), &b), 0);
    EXPECT_EQ(a.st_mode & 07777, 0750u) << "the set-id bit stays behind";
    EXPECT_EQ(b.st_mode & 07777, 0600u);
    EXPECT_EQ(b.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(b.st_mtim.tv_nsec, 123456789);
    char value[16] = {};
    EXPECT_EQ(::getxattr(tree.path("dest/b.bin").constData(), "user.origin", value, sizeof value), 5);
    EXPECT_STREQ(value, "share");
    EXPECT_EQ(tree.read("src/a.txt"), "first");
}

TEST_F(Copying, AnExistingNameOfAnyKindIsSkippedAndLeftAlone)
{
    tree.file("src/file");
    tree.file("src/folder");
    tree.file("src/link");
    tree.file("src/dangling");
    tree.file("src/new", "new");
    tree.file("dest/file", "mine");
    tree.folder("dest/folder");
    tree.link("../src/new", "dest/link");
    tree.link(tree.path("outside/planted"), "dest/dangling");

    const RemoteFiles::Copied copied = paste({"file", "folder", "link", "dangling", "new"}).perform();
    EXPECT_EQ(copied, (RemoteFiles::Copied{1, 4}));
    expectOnly({"dangling", "file", "folder", "link", "new"});
    EXPECT_EQ(tree.read("dest/file"), "mine");
    EXPECT_EQ(tree.read("dest/new"), "new");
    EXPECT_TRUE(tree.names("dest/folder").isEmpty());
    EXPECT_EQ(tree.read("src/new"), "new") << "the link's target is untouched";
}

TEST_F(Copying, HostileNamesLandOnlyInsideTheFolderAsTheyAre)
{
    const QList<QByteArray> names{"a%2Fb", "\xff\xfe raw", QByteArray(255, 'x'), "a..b", "-rf", "a b"};
    for (const QByteArray& name : names)
        tree.file("src/" + name, name);
    EXPECT_EQ(paste(names).perform(), (RemoteFiles::Copied{int(names.size()), 0}));
    expectOnly(names);
    for (const QByteArray& name : names)
        EXPECT_EQ(tree.read("dest/" + name), name);

    // Names a share could offer through a crafted list, refused before a copy.
    const QList<QByteArray> crafted{"/src/%2E%2E/outside/x", "/src/a%2Fb%2F..%2F..%2Foutside", "/src/%0Ax",
                                    "/src/.x", "/src/"};
    for (const QByteArray& path : crafted) {
        const QUrl url = QUrl::fromEncoded("file://" + tree.root() + path, QUrl::StrictMode);
        EXPECT_EQ(failureOf([&] { RemoteFiles::Paste::make({url}, dest); }), issue(Issue::unsupported)) << path.constData();
    }
}

TEST_F(Copying, ASourceThatChangedAfterTheCheckFailsAndLeavesNothing)
{
    const struct {
        const char* name;
        std::function<void(Tree&)> change;
    } changes[] = {
        {"grown", [](Tree& t) { t.file("src/b", "longer data"); }},
        {"shrunk", [](Tree& t) { t.file("src/b", "d"); }},
        {"touched", [](Tree& t) {
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 6}};
             ::utimensat(AT_FDCWD, t.path("src/b").constData(), times, 0);
         }},
        {"replaced", [](Tree& t) {
             t.file("src/other", "data");
             ::rename(t.path("src/other").constData(), t.path("src/b").constData());
         }},
        {"swapped for a link", [](Tree& t) {
             ::unlink(t.path("src/b").constData());
             t.link(t.path("src/a"), "src/b");
         }},
        {"removed", [](Tree& t) { ::unlink(t.path("src/b").constData()); }},
    };
    for (const auto& change : changes) {
        tree.file("src/a", "a");
        tree.file("src/b", "data");
        const RemoteFiles::Paste verified = paste({"a", "b"});
        change.change(tree);
        EXPECT_EQ(failureOf([&] { verified.perform(); }), issue(Issue::sourceChanged)) << change.name;
        expectOnly({"a"});
        ::unlink(tree.path("dest/a").constData());
        ::unlink(tree.path("src/b").constData());
    }
}

TEST_F(Copying, RacesDuringTheCopyNeverReplaceOrLeaveATemporaryFile)
{
    // Polls of one small file: 1 before it, 2 after its data, 3 before the rename.
    tree.file("src/a", "from the share");
    tree.file("src/big", QByteArray(20 << 20, 'g'));

    // A source that grows while its data is copied.
    const RemoteFiles::Paste big = paste({"big"});
    const auto grow = onPoll(2, [&] {
        const int fd = ::open(tree.path("src/big").constData(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "more", 4), 4);
        ::close(fd);
    });
    EXPECT_EQ(failureOf([&] { big.perform(grow); }), issue(Issue::sourceChanged));
    expectOnly({});

    // A file, a link to outside and a folder made under the name just before
    // the rename.
    const struct {
        const char* name;
        std::function<void()> make;
    } planted[] = {
        {"file", [&] { tree.file("dest/a", "planted"); }},
        {"link", [&] { tree.link(tree.path("outside/x"), "dest/a"); }},
        {"folder", [&] { tree.folder("dest/a"); }},
    };
    for (const auto& plant : planted) {
        const RemoteFiles::Paste one = paste({"a"});
        EXPECT_EQ(one.perform(onPoll(3, plant.make)), (RemoteFiles::Copied{0, 1})) << plant.name;
        expectOnly({"a"});
        EXPECT_TRUE(tree.names("outside").isEmpty());
        ::remove(tree.path("dest/a").constData());
    }
    EXPECT_EQ(tree.read("src/a"), "from the share");
}

TEST_F(Copying, TheDestinationIsHeldOpenWhileItsPathIsSwapped)
{
    tree.file("src/a", "a");
    tree.file("src/b", "b");
    const RemoteFiles::Paste both = paste({"a", "b"});
    // Before the second file, the folder moves away and a link to another
    // folder takes its path.
    const auto swap = onPoll(4, [&] {
        ASSERT_EQ(::rename(tree.path("dest").constData(), tree.path("moved").constData()), 0);
        tree.link(tree.path("outside"), "dest");
    });
    EXPECT_EQ(both.perform(swap), (RemoteFiles::Copied{2, 0}));
    EXPECT_EQ(tree.names("moved"), (QList<QByteArray>{"a", "b"}));
    EXPECT_TRUE(tree.names("outside").isEmpty());

    // The next use of the folder notices.
    EXPECT_EQ(failureOf([&] { both.perform(); }), issue(Issue::folderChanged));
    ::unlink(tree.path("dest").constData());
    tree.folder("dest");
    EXPECT_EQ(failureOf([&] { both.perform(); }), issue(Issue::folderChanged)) << "recreated";
}

TEST_F(Copying, CancellingStopsBeforeTheNextFileOrTheRename)
{
    tree.file("src/a", "a");
    tree.file("src/b", "b");
    const RemoteFiles::Paste both = paste({"a", "b"});
    const auto cancelled = RemoteFiles::Failure::cancelled();
    for (const int at : {1, 2, 3}) {
        auto calls = std::make_shared<int>(0);
        EXPECT_EQ(failureOf([&] { both.perform([calls, at] { return ++*calls == at; }); }), cancelled) << at;
        expectOnly({});
    }
    auto calls = std::make_shared<int>(0);
    EXPECT_EQ(failureOf([&] { both.perform([calls] { return ++*calls == 4; }); }), cancelled);
    expectOnly({"a"});
}

TEST_F(Copying, AFullFileSystemFailsTheFileAndRemovesItsTemporary)
{
    tree.file("src/small", "fits");
    tree.file("src/large", QByteArray(2 << 20, 'l'));
    tree.folder("dest/mounted");
    tree.file("dest/plain");
    std::optional<RemoteFiles::Failure> failure;
    QList<QByteArray> left, listed;
    const bool ran = inOwnMounts([&] {
        const QByteArray tiny = tree.path("tiny");
        ::mkdir(tiny.constData(), 0755);
        if (::mount("tmpfs", tiny.constData(), "tmpfs", 0, "size=256k") != 0)
            return;
        // Another volume mounted inside a folder is not listed.
        ::mount("tmpfs", tree.path("dest/mounted").constData(), "tmpfs", 0, "size=64k");
        for (const RemoteFiles::Item& item : RemoteFiles::browse(dest, {}))
            listed << item.name();
        const RemoteFiles::Paste paste =
            RemoteFiles::Paste::make({tree.url("src/small"), tree.url("src/large")}, tree.open("tiny"));
        failure = failureOf([&] { paste.perform(); });
        left = tree.names("tiny");
        ::umount2(tree.path("dest/mounted").constData(), MNT_DETACH);
        ::umount2(tiny.constData(), MNT_DETACH);
    });
    if (!ran)
        MOLVIK_NEEDS_SERVICE_WHERE(onCIAsRoot(), "a private mount namespace (root)");
    EXPECT_EQ(listed, (QList<QByteArray>{"plain"}));
    EXPECT_EQ(failure, RemoteFiles::Failure::system(ENOSPC));
    EXPECT_EQ(left, (QList<QByteArray>{"small"}));
}

// What a run that ended mid-copy left goes before the next copy into the
// folder; nothing else does, however alike.
TEST_F(Copying, OnlyOurOwnLeftoverTemporariesAreRemoved)
{
    const QByteArray uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    tree.file("dest/.molvik-" + uuid, "half a file", 0600);
    tree.file("dest/.molvik-" + uuid.toLower(), "not our spelling", 0600);
    tree.file("dest/.molvik-4B3403665FEA4C4BB2F4A7C4A2F1E3D0", "no hyphens", 0600);
    tree.file("dest/.molvik-1C8B2B6E-8E57-4F5A-9E25-2B1D3C4E5F60", "the user's own mode", 0644);
    tree.file("dest/.molvik-" + uuid + ".txt", "longer", 0600);
    tree.file("dest/notes.txt", "a file of the user's", 0600);
    tree.folder("dest/.molvik-2D8B2B6E-8E57-4F5A-9E25-2B1D3C4E5F60");
    tree.link(tree.path("outside"), "dest/.molvik-3E8B2B6E-8E57-4F5A-9E25-2B1D3C4E5F60");
    if (::geteuid() == 0) {
        tree.file("dest/.molvik-5F8B2B6E-8E57-4F5A-9E25-2B1D3C4E5F60", "someone else's", 0600);
        ::chown(tree.path("dest/.molvik-5F8B2B6E-8E57-4F5A-9E25-2B1D3C4E5F60").constData(), 4242, 4242);
    }
    const QList<QByteArray> before = tree.names("dest");
    const int dir = ::open(tree.path("dest").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // Made after the cutoff: a copy that may still be running.
    EXPECT_EQ(RemoteFiles::removeLeftovers(dir, timespec{1, 0}), 0);
    EXPECT_EQ(tree.names("dest"), before);
    timespec later{};
    ::clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 2;
    EXPECT_EQ(RemoteFiles::removeLeftovers(dir, later), 1);
    ::close(dir);
    QList<QByteArray> kept = before;
    kept.removeOne(".molvik-" + uuid);
    EXPECT_EQ(tree.names("dest"), kept);
}

// Whether some file of ours is still open in this process: its descriptors
// that name a temporary in the folder.
static bool temporaryOpen(const QString& folder)
{
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
        if (!error && QString::fromStdString(target.string()).startsWith(folder + QStringLiteral("/.molvik-")))
            return true;
    }
    return false;
}

// A stop that comes after every file was written and closed, while they are
// put on disk, names none: a file is copied once it has its name.
TEST_F(Copying, AStopWhileTheFilesGoToDiskNamesNoneAndLeavesNothing)
{
    tree.file("src/a.txt", "alpha");
    tree.file("src/b.bin", QByteArray(300000, 'b'));
    const QString folder = QString::fromLocal8Bit(tree.path("dest"));
    // True once the last file is staged and closed and none is open: the
    // question asked after they are all written.
    const auto afterStaging = [&] {
        int staged = 0;
        for (const QByteArray& name : tree.names("dest"))
            staged += name.startsWith(".molvik-");
        return staged == 2 && !temporaryOpen(folder);
    };
    const std::optional<RemoteFiles::Failure> failure =
        failureOf([&] { paste({"a.txt", "b.bin"}).perform(afterStaging); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), RemoteFiles::Failure::Kind::cancelled);
    expectOnly({});
}
