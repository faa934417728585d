/*
 * Runs the storage scan over real temporary folders and checks what is counted, what is skipped
 * and how the bytes are divided by kind and by age. Sizes are compared with the blocks the file
 * system allocated, not with file lengths. The current time is an argument of the scan, so files
 * are dated relative to a fixed moment. Most tests go through audit(), which expects the scan to
 * finish; the pacing and cancellation test calls scan() directly with its own clock. The order and
 * limit of the lists are tested on Files alone, without a disk.
 */
#include "health/storage/MacStorageAudit.h"
#include "health/storage/tests/TreeFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace molvik;
using Kind = MacStorageAudit::Kind;
using test::Tree;

namespace {

// A fixed moment in seconds since 1970, so that a file's age does not depend on the day the tests
// run.
constexpr double kNow = 1'700'000'000;

void setModified(const Tree& tree, const QByteArray& relative, double seconds)
{
    // The first entry is the access time, left as it is; the second is the modification time. With
    // AT_SYMLINK_NOFOLLOW a link would be dated itself, not its target.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    ::utimensat(AT_FDCWD, tree.path(relative).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Runs a scan that nobody cancels. An empty result is recorded as a failure, and the caller then
// gets an empty report, so its own checks can go on without reading a missing value.
MacStorageAudit::Report audit(const std::vector<FileUrl>& roots, std::vector<std::int64_t>* progress = nullptr)
{
    const auto report = MacStorageAudit::scan(roots, kNow, [progress](std::int64_t count) {
        if (progress)
            progress->push_back(count);
    });
    EXPECT_TRUE(report);
    return report.value_or(MacStorageAudit::Report{});
}

bool listed(const std::vector<MacStorageAudit::Item>& items, const FileUrl& url)
{
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.url == url; });
}

} // namespace

TEST(StorageAudit, OneTreeAgainstTheEdgeCases)
{
    Tree tree;
    tree.file("clip.MOV", 300'000);
    tree.file("sub/PHOTO.JPG", 120'000);
    tree.file("photo.jpg", 40'000);
    tree.file("notes", 8192);
    tree.file("data.json", 8192);
    tree.file("Backup.tar.gz", 60'000);
    tree.file("empty.pdf", 0);
    tree.file("big.bin", 200'000);
    // Two names for one inode: the first one found is counted and the other skipped. Which comes
    // first depends on the order of the directory, so the check below only asks that exactly one
    // of them is listed.
    tree.link("big.bin", "sub/big-again.bin");
    tree.symlink("clip.MOV", "link.mov");
    tree.file(".DS_Store", 4096);
    // The largest file of all, yet it must not show up anywhere: its folder is skipped as a single
    // entry and not entered.
    tree.file(".hidden/inside.mov", 500'000);
    tree.file("App.app/Contents/binary", 4096); // no packages here: walked as a folder
    ::mkfifo(tree.path("pipe").constData(), 0600);
    // Sparse: a long length, no blocks.
    const int fd = ::open(tree.path("sparse.iso").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // A length of 1 GiB with nothing written: it counts as a file but adds 0 bytes to the
    // archives.
    ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
    ::close(fd);
    const double cutoff = kNow - double(MacStorageAudit::kUnchangedSeconds);
    // Every counted file is first made ten seconds old, well inside the recent range; then three
    // get times of their own. The second link to big.bin needs no turn, as it shares the inode and
    // so the time.
    for (const char* name : {"clip.MOV", "sub/PHOTO.JPG", "photo.jpg", "notes", "data.json", "Backup.tar.gz",
                             "empty.pdf", "big.bin", "sparse.iso", "App.app/Contents/binary"})
        setModified(tree, name, kNow - 10);
    setModified(tree, "clip.MOV", cutoff);       // exactly at the cutoff: unchanged
    setModified(tree, "photo.jpg", cutoff + 1);  // a second later: not
    setModified(tree, "Backup.tar.gz", cutoff - 86400);

    std::vector<std::int64_t> progress;
    const MacStorageAudit::Report r = audit({tree.root()}, &progress);
    // Asks the file system for the allocated size, because block sizes differ from one system to
    // another.
    const auto size = [&](const char* name) { return tree.allocated(name); };

    // Ten files are counted: the ten names dated above. Of these only clip.MOV, exactly at the
    // cutoff, and Backup.tar.gz, a day older, are unchanged. The total is checked against all
    // blocks in the tree less the two hidden files, which the scan leaves out.
    const struct {
        const char* rule;
        bool holds;
    } cases[] = {
        {"every regular file is counted once, empty and sparse ones too", r.all.scanned == 10},
        {"the dot-file, the hidden folder, the second link, the symbolic link and the pipe are skipped",
         r.skipped == 5},
        {"a readable folder is available", !r.unavailable},
        {"sizes are allocated blocks", r.all.totalBytes == tree.findBlocks() - size(".hidden/inside.mov") - size(".DS_Store")},
        {"extensions ignore case", r.all.bytes(Kind::images) == size("sub/PHOTO.JPG") + size("photo.jpg")
                                        && r.all.bytes(Kind::video) == size("clip.MOV")},
        {"only the last extension counts", r.all.bytes(Kind::archives) == size("Backup.tar.gz") + size("sparse.iso")},
        {"no extension and unknown ones are other",
         r.all.bytes(Kind::other) == size("notes") + size("data.json") + size("big.bin") + size("App.app/Contents/binary")},
        {"a file without blocks counts but is listed nowhere",
         !listed(r.all.items, tree.url("sparse.iso")) && !listed(r.all.items, tree.url("empty.pdf"))
             && !r.all.largestByKind.contains(Kind::documents) && r.all.bytes(Kind::documents) == 0},
        {"the largest comes first", !r.all.items.empty() && r.all.items.front().url == tree.url("clip.MOV")},
        {"the linked file is listed under one name", listed(r.all.items, tree.url("big.bin"))
                                                         != listed(r.all.items, tree.url("sub/big-again.bin"))},
        {"modified at the cutoff is unchanged, a second later is not",
         listed(r.unchanged.items, tree.url("clip.MOV")) && !listed(r.unchanged.items, tree.url("photo.jpg"))},
        {"the unchanged figures are the old files only",
         r.unchanged.scanned == 2 && r.unchanged.totalBytes == size("clip.MOV") + size("Backup.tar.gz")},
        {"every kind is present", r.all.bytesByKind.size() == 6 && r.unchanged.bytesByKind.size() == 6},
        {"progress starts at 0 and ends at the count", !progress.empty() && progress.front() == 0 && progress.back() == 10},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.holds) << c.rule;

    // Each file belongs to exactly one kind, so the kinds must add up to the total with nothing
    // lost or counted twice.
    std::int64_t byKind = 0;
    for (const auto& [kind, bytes] : r.all.bytesByKind)
        byKind += bytes;
    EXPECT_EQ(byKind, r.all.totalBytes);
    EXPECT_EQ(r.all.items.front().modified, cutoff);
}

TEST(StorageAudit, RootsThatAreNotWalked)
{
    Tree tree;
    tree.file("folder/a.mov", 8192);
    tree.file("file.txt", 4096);
    // Used as a root in two ways below. A slash at the end makes the system resolve the link, so
    // that spelling needs a case of its own.
    tree.symlink("folder", "linked");
    tree.file(".hidden/b.mov", 8192);
    // A folder with three entries, all of them hidden. It can be read, so the result is 0 files
    // and 3 skipped, but not unavailable.
    tree.file("dots/.DS_Store", 4096);
    tree.file("dots/.profile", 4096);
    tree.file("dots/.cache/x", 4096);

    // Unavailable means that no root could be read at all. Each refused root counts as one skipped
    // entry, while an empty list of roots skips nothing. A folder given twice is walked once and
    // its repeat skipped, so its file is not counted double.
    const struct {
        const char* name;
        std::vector<FileUrl> roots;
        std::int64_t scanned, skipped;
        bool unavailable;
        // The whole sequence is compared: a 0 at the start even for a refused root, and no second
        // 0 at the end when nothing was counted.
        std::vector<std::int64_t> progress;
    } cases[] = {
        {"no roots", {}, 0, 0, true, {0}},
        {"a file", {tree.url("file.txt")}, 0, 1, true, {0}},
        {"a symbolic link", {tree.url("linked", true)}, 0, 1, true, {0}},
        {"through a symbolic link", {FileUrl::fromPath(tree.path("linked") + "/", true)}, 0, 1, true, {0}},
        {"a hidden folder", {tree.url(".hidden", true)}, 0, 1, true, {0}},
        {"a missing folder", {tree.url("gone", true)}, 0, 1, true, {0}},
        {"a device", {FileUrl::fromPath("/dev/null")}, 0, 1, true, {0}},
        {"only dot-files: read completely", {tree.url("dots", true)}, 0, 3, false, {0}},
        {"the same folder twice", {tree.url("folder", true), tree.url("folder", true)}, 1, 1, false, {0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> progress;
        const MacStorageAudit::Report r = audit(c.roots, &progress);
        EXPECT_EQ(r.all.scanned, c.scanned) << c.name;
        EXPECT_EQ(r.skipped, c.skipped) << c.name;
        EXPECT_EQ(r.unavailable, c.unavailable) << c.name;
        EXPECT_EQ(progress, c.progress) << c.name;
    }
}

TEST(StorageAudit, KeepsTheTwentyLargestFirstFoundFirst)
{
    MacStorageAudit::Files files;
    // 25 files of equal size, more than the list can hold, so only the order of arrival decides
    // which ones stay.
    for (int i = 0; i < 25; ++i)
        files.add({FileUrl::fromPath("/f" + QByteArray::number(i) + ".mov"), 4096, 0}, Kind::video);
    files.add({FileUrl::fromPath("/small.mov"), 512, 0}, Kind::video);
    files.add({FileUrl::fromPath("/big.png"), 8192, 0}, Kind::images);
    // One place goes to big.png and leaves 19 for the videos: f0 to f18, so index i holds f(i -
    // 1). small.mov is never large enough to get in.
    ASSERT_EQ(files.items.size(), 20u);
    EXPECT_EQ(files.items[0].url.path(), "/big.png");
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(files.items[std::size_t(i)].url.path(), "/f" + QByteArray::number(i - 1) + ".mov");
    // Each kind has a list of its own. big.png takes no place in this one, so it reaches one file
    // further, to f19.
    ASSERT_EQ(files.largestByKind.at(Kind::video).size(), 20u);
    EXPECT_EQ(files.largestByKind.at(Kind::video).back().url.path(), "/f19.mov");
    // The limit applies to the lists only. The figures still cover all files: 25 + 1 + 1 = 27, and
    // 25 × 4096 + 512 = 102,912 bytes of video.
    EXPECT_EQ(files.scanned, 27);
    EXPECT_EQ(files.bytes(Kind::video), 25 * 4096 + 512);
}

TEST(StorageAudit, ProgressIsPacedAndCancellationEndsTheWalk)
{
    Tree tree;
    for (int i = 0; i < 40; ++i)
        tree.file("d/f" + QByteArray::number(i), 0);

    // Each look at the clock moves it on by 0.1 s: a report every third file.
    Duration clock{};
    MacStorageAudit::Options options;
    options.now = [&clock] { return clock += std::chrono::milliseconds(100); };
    std::vector<std::int64_t> progress;
    const auto report = MacStorageAudit::scan({tree.root()}, kNow,
                                              [&](std::int64_t count) { progress.push_back(count); }, options);
    ASSERT_TRUE(report);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 40);
    // 40 files with a report every third make about 13, and the bounds leave room for the first
    // and last reports and for further looks at the clock.
    EXPECT_GE(progress.size(), 10u);
    EXPECT_LE(progress.size(), 16u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    int looks = 0;
    // True from the sixth look on. The walk may look once more while it ends, hence the limit of
    // 7, far below the 40 files. The result is empty rather than a partial report.
    options.cancelled = [&looks] { return ++looks > 5; };
    EXPECT_FALSE(MacStorageAudit::scan({tree.root()}, kNow, {}, options));
    EXPECT_LE(looks, 7);
}

TEST(StorageAudit, KindsByExtension)
{
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"Clip.MOV", Kind::video},   {"PHOTO.JPG", Kind::images},        {"Backup.tar.gz", Kind::archives},
        {"song.opus", Kind::audio},  {"Report.numbers", Kind::documents}, {"notes", Kind::other},
        {"data.json", Kind::other},  {"trailing.", Kind::other},          {"Setup.EXE", Kind::archives},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacStorageAudit::kindOf(FileUrl::fromPath(QByteArray("/x/") + c.name)), c.kind) << c.name;
    // Titles must lead back to their kind. The match is exact: the title is "Videos", so "videos"
    // finds nothing.
    for (Kind kind : MacStorageAudit::allKinds())
        EXPECT_EQ(MacStorageAudit::fromTitle(MacStorageAudit::title(kind)), kind);
    EXPECT_FALSE(MacStorageAudit::fromTitle(QStringLiteral("videos")));
}

TEST(StorageAudit, WalksFoldersAtAnyDepth)
{
    Tree tree;
    // 300 nested folders, each named d. The path stays near 600 bytes, so the test is about depth
    // and not about the longest path the system accepts.
    QByteArray deep = "d";
    for (int level = 1; level < 300; ++level)
        deep += "/d";
    tree.file(deep + "/bottom.mov", 8192);
    tree.file("top.mov", 4096);
    const MacStorageAudit::Report report = audit({tree.root()});
    EXPECT_EQ(report.all.scanned, 2);
    // Nothing may be given up on the way down: a folder too deep for the walk would show here as
    // skipped.
    EXPECT_EQ(report.skipped, 0);
    EXPECT_TRUE(listed(report.all.items, tree.url(deep + "/bottom.mov")));
    EXPECT_EQ(report.all.totalBytes, tree.findBlocks());
}
