/*
 * Checks how DiskWalker::measure adds up allocated space over folder trees built on disk. One call
 * is one pass: targets count as if walked in the order given, so what an earlier target has
 * counted adds nothing to a later one, and results of an earlier pass can be handed in to extend
 * that. Expected sizes come from Tree or from a separate recursive walk, not from the walker
 * itself. Options supply a made-up clock, cancellation, partial results and a thread count, which
 * lets the timing tests run without waiting. Two tests go beneath the walk, to how filetree opens
 * and lists folders.
 */
#include "health/storage/DiskWalker.h"
#include "health/storage/tests/ArchiveFixture.h"
#include "health/storage/tests/TreeFixture.h"
#include "testsupport/NeedsService.h"

#include <QDir>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;
using test::Tree;

namespace {

// Measures one target with no earlier results. A walk that gives no answer fails the expectation
// and yields an empty Result, so the calling test carries on to its own checks instead of reading
// a missing value.
DiskWalker::Result measureOne(const FileUrl& url, const DiskWalker::Options& options = {})
{
    auto results = DiskWalker::measure({url}, {}, options);
    EXPECT_TRUE(results && results->size() == 1);
    return results ? results->front() : DiskWalker::Result{};
}

} // namespace

TEST(DiskWalker, TotalMatchesFindAndCountsHardLinksOnce)
{
    Tree tree;
    tree.file("a/one", 10'000);
    tree.file("a/b/two", 70'000);
    tree.file("a/b/c/three", 5000);
    tree.file("empty", 0);
    tree.file("big", 300'000);
    tree.link("big", "a/big-again");
    tree.symlink("big", "a/link");
    tree.folder("a/b/c/d/e");

    const DiskWalker::Result result = measureOne(tree.root());
    EXPECT_EQ(result.bytes, tree.findBlocks());
    EXPECT_EQ(result.root, tree.root());
    // The second link and the symbolic link are passed over.
    EXPECT_EQ(result.skipped, 2);
    // The two names of the hard link are one file, so they make one entry here.
    EXPECT_EQ(result.linkedFiles.size(), 1u);
    // The linked file counts under whichever entry reached it first; the
    // empty file is listed nowhere.
    std::int64_t listed = 0;
    // If the walk enters a before it reaches big, the shared 300,000-byte file counts under a and
    // big drops out of the list. Both outcomes are right, which is why the names are checked
    // against a set and the number of children only from below.
    for (const DiskWalker::Child& child : result.children) {
        listed += child.bytes;
        EXPECT_TRUE(child.url.lastComponent() == "a" || child.url.lastComponent() == "big");
        EXPECT_EQ(child.isDirectory, child.url.lastComponent() == "a");
    }
    EXPECT_EQ(listed, result.bytes);
    EXPECT_GE(result.children.size(), 1u);
    EXPECT_TRUE(std::is_sorted(result.children.begin(), result.children.end(),
                               [](const auto& x, const auto& y) { return x.bytes > y.bytes; }));
}

TEST(DiskWalker, LinksAndForeignTargetsAreSkippedWhole)
{
    Tree tree;
    tree.file("real/data", 8192);
    tree.symlink("real", "linked");
    // Each target must be refused as a whole: no bytes, no children and exactly one skip. The
    // explicit length 8 keeps the NUL inside the path; without it the array would end at /tmp/a
    // and test an ordinary missing path.
    const struct {
        const char* name;
        FileUrl url;
    } cases[] = {
        {"a symbolic link as the target", tree.url("linked", true)},
        {"a link in the target's path", tree.url("linked/data")},
        {"a missing path", tree.url("nothing", true)},
        {"not a file URL", FileUrl::fromUrl(QUrl(QStringLiteral("https://example.com/x")))},
        {"a relative path", FileUrl::fromPath("relative/path", true)},
        {"a path with a NUL byte", FileUrl::fromPath(QByteArray("/tmp/a\0b", 8), true)},
        {"a device", FileUrl::fromPath("/dev/null")},
    };
    for (const auto& c : cases) {
        const DiskWalker::Result result = measureOne(c.url);
        EXPECT_EQ(result.bytes, 0) << c.name;
        EXPECT_EQ(result.skipped, 1) << c.name;
        EXPECT_TRUE(result.children.empty()) << c.name;
        // A refused target still comes back under the URL that was asked for, so a caller can
        // match results to requests.
        EXPECT_EQ(result.root, c.url) << c.name;
    }
}

TEST(DiskWalker, NamesThatAreNotUtf8StayExactBytes)
{
    Tree tree;
    // The bytes e9, ff and fe do not form valid UTF-8 here, so a path that passed through QString
    // on its way would come back changed. The second check sends the URL through QUrl and back to
    // show that the bytes survive that too.
    const QByteArray name("caf\xe9-\xff\xfe", 7);
    tree.file(name + "/inner", 40'000);
    const DiskWalker::Result result = measureOne(tree.root());
    ASSERT_EQ(result.children.size(), 1u);
    EXPECT_EQ(result.children[0].url.path(), tree.path(name));
    EXPECT_EQ(FileUrl::fromUrl(result.children[0].url.toUrl()).path(), tree.path(name));
    EXPECT_EQ(result.bytes, tree.findBlocks());
}

TEST(DiskWalker, FileTargetsAreCountedOncePerPassAndAcrossPasses)
{
    Tree tree;
    tree.file("inner/file", 20'000);
    const qint64 size = tree.allocated("inner/file");

    const DiskWalker::Result file = measureOne(tree.url("inner/file"));
    EXPECT_EQ(file.bytes, size);
    // A file that is itself the target is recorded even with a single name. That record is what
    // lets the next call, given this result as its second argument, know the file again and count
    // it as skipped.
    EXPECT_EQ(file.linkedFiles.size(), 1u);
    const auto again = DiskWalker::measure({tree.url("inner/file")}, {file}, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->front().bytes, 0);
    EXPECT_EQ(again->front().skipped, 1);

    // The same folder twice, and a folder given after one that holds it.
    const auto twice = DiskWalker::measure({tree.root(), tree.url("inner", true), tree.root()}, {}, {});
    ASSERT_TRUE(twice && twice->size() == 3);
    EXPECT_EQ((*twice)[0].bytes, size);
    EXPECT_EQ((*twice)[1].bytes, 0);
    EXPECT_EQ((*twice)[2].bytes, 0);
    EXPECT_EQ((*twice)[2].skipped, 1);
    // Given before it, the inner folder keeps its size and the outer misses it.
    const auto innerFirst = DiskWalker::measure({tree.url("inner", true), tree.root()}, {}, {});
    ASSERT_TRUE(innerFirst);
    // Nothing is lost or doubled whichever order is used: the sum over the targets stays the size
    // of the one file, and only the target that is credited with it changes.
    EXPECT_EQ((*innerFirst)[0].bytes, size);
    EXPECT_EQ((*innerFirst)[1].bytes, 0);
}

TEST(DiskWalker, WalksNinetySixLevelsPastPathMax)
{
    Tree tree;
    // 97 levels of 100-byte names, far beyond PATH_MAX, built through descriptors.
    int fd = ::open(tree.root().path().constData(), O_RDONLY | O_DIRECTORY);
    // Each step makes a folder relative to the descriptor of the one above and then closes that
    // one, so no long path is ever passed to the system. Written out, 97 names of 100 bytes with
    // their slashes come to 9,797 bytes.
    for (int depth = 1; depth <= 97; ++depth) {
        const QByteArray name(100, char('a' + depth % 26));
        ::mkdirat(fd, name.constData(), 0755);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        if (depth == 95 || depth == 96) {
            const int file = ::openat(next, "file", O_WRONLY | O_CREAT, 0644);
            // The sizes tell the two files apart: 4096 bytes at depth 95 and 8192 at depth 96. A
            // total of 4096 therefore means the first was counted and the second was not; a walk
            // one level too deep would give 12,288.
            const QByteArray data(4096 * (depth - 94), 'x');
            ASSERT_EQ(::write(file, data.constData(), size_t(data.size())), data.size());
            ::fsync(file);
            ::close(file);
        }
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    const DiskWalker::Result result = measureOne(tree.root());
    // The folder 95 levels down is walked, the one 96 down is not.
    EXPECT_EQ(result.bytes, 4096);
    // The folder at depth 96 is the single skip. Its file and the folder at depth 97 are never
    // seen, so they add none.
    EXPECT_EQ(result.skipped, 1);
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), tree.root().displayPath()});
}

TEST(DiskWalker, KeepsTheTwentyLargestInListingOrderForTies)
{
    Tree tree;
    // f0 to f4 take 10 to 14 blocks of 4096 bytes and the other twenty take one each. Sorted by
    // size, f4 comes first and f0 fifth, which leaves 15 places for 20 equal files.
    for (int i = 0; i < 25; ++i)
        tree.file("f" + QByteArray::number(i), 4096 * (i < 5 ? 10 + i : 1));
    const DiskWalker::Result result = measureOne(tree.root());
    ASSERT_EQ(result.children.size(), 20u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(result.children[std::size_t(i)].url.lastComponent(), "f" + QByteArray::number(4 - i));
    // The equal files follow in the order the folder lists them.
    const QStringList listed = QDir(tree.root().displayPath()).entryList(QDir::Files, QDir::Unsorted);
    // Keeps the equal files alone, in listing order: mid(1) drops the leading f, so f7 gives 7 and
    // stays while f3 is left out. Result 5 then has to be the first of these.
    QStringList small;
    for (const QString& name : listed)
        if (name.mid(1).toInt() >= 5)
            small << name;
    for (int i = 5; i < 20; ++i)
        EXPECT_EQ(result.children[std::size_t(i)].url.displayName(), small[i - 5]);
}

TEST(DiskWalker, PartialResultsComeEveryThreeTenthsOfASecondWithTheFolderInProgress)
{
    Tree tree;
    for (int i = 0; i < 40; ++i)
        tree.file("busy/f" + QByteArray::number(i) + "/data", 4096);
    tree.file("done", 8192);

    std::vector<DiskWalker::Result> partials;
    DiskWalker::Options options;
    options.partial = [&](const DiskWalker::Result& r) { partials.push_back(r); };
    // A clock that moves 0.1 s at every look: each listing call.
    Duration fake{};
    options.now = [&] { return fake += std::chrono::milliseconds(100); };
    const DiskWalker::Result result = measureOne(tree.root(), options);
    // The root, busy and the 40 folders inside it are 42 listings. At one look each the clock
    // reaches 4.2 s, room for 14 partial results 0.3 s apart, so asking for ten leaves some slack.
    ASSERT_GE(partials.size(), 10u);
    for (const auto& partial : partials) {
        // Partial results leave linkedFiles empty; the list belongs to the finished result, which
        // is the one to hand to a later pass.
        EXPECT_TRUE(partial.linkedFiles.empty());
        EXPECT_LE(partial.bytes, result.bytes);
    }
    // The folder being walked is listed with its size so far.
    bool busyListed = false;
    // A size below the full size of busy is what proves the point: a folder listed only once it
    // was finished would show the whole amount in every partial result.
    for (const auto& partial : partials)
        for (const auto& child : partial.children)
            busyListed = busyListed || (child.url.lastComponent() == "busy" && child.bytes < tree.findBlocks("busy"));
    EXPECT_TRUE(busyListed);

    // A walk that takes no time makes none; no callback, none either.
    partials.clear();
    options.now = [] { return Duration{}; };
    measureOne(tree.root(), options);
    EXPECT_TRUE(partials.empty());
}

TEST(DiskWalker, CancellationEndsTheWalkWithinOneListingBatch)
{
    Tree tree;
    for (int i = 0; i < 50; ++i)
        tree.file("d" + QByteArray::number(i) + "/f", 4096);
    int looks = 0;
    DiskWalker::Options options;
    // The eleventh look is the first to answer true. The limit of 12 allows one more look after
    // that, far fewer than walking 51 folders to the end would take.
    options.cancelled = [&] { return ++looks > 10; };
    EXPECT_FALSE(DiskWalker::measure({tree.root()}, {}, options));
    EXPECT_LE(looks, 12);
}

// A folder opened under its parent is known by its own entry; a key of any
// other folder, or of another volume when that entry cannot vouch, is refused.
TEST(DiskWalker, AnOpenedFolderIsTheListedOneOnlyByItsOwnKey)
{
    Tree tree;
    tree.file("a/one", 100);
    tree.folder("b");
    const filetree::Fd root = filetree::openDirectory(AT_FDCWD, tree.root().path().constData());
    const auto a = filetree::statAt(root.get(), "a"), b = filetree::statAt(root.get(), "b");
    ASSERT_TRUE(a && b);
    const filetree::Fd fd = filetree::openDirectory(root.get(), "a");
    std::vector<char> buffer(4096);
    filetree::Listing listing(fd.get(), buffer);
    ASSERT_EQ(listing.read(), filetree::Listing::Batch::entries);
    // Same inode number as a, on another device. Inode numbers are unique only within one volume,
    // so a comparison by inode alone would wrongly accept this key.
    const DiskWalker::Key elsewhere{a->key.device + 1, a->key.inode};
    // a and b lie on the same volume and differ by inode, so their answers must not depend on
    // whether the folder is said to be on its parent's volume.
    for (const bool parentsVolume : {true, false}) {
        EXPECT_TRUE(listing.isFolder(a->key, parentsVolume));
        EXPECT_FALSE(listing.isFolder(b->key, parentsVolume));
    }
    EXPECT_FALSE(listing.isFolder(elsewhere, false));
}

// Opening by a name under a parent never leaves the parent, whatever the
// name holds.
TEST(DiskWalker, AFolderOpenedUnderItsParentStaysBeneathIt)
{
    Tree tree;
    tree.file("top/sub/inner/data", 100);
    tree.symlink("sub", "top/linked");
    const filetree::Fd top = filetree::openDirectory(AT_FDCWD, tree.path("top").constData());
    ASSERT_TRUE(top.valid());
    // What matters is where each step leads, not whether the name contains dots: sub/.. returns to
    // top and opens, while sub/../.. climbs one further and is refused. A symbolic link is refused
    // both as the last part and on the way to inner.
    const struct {
        const char* name;
        bool opens;
    } cases[] = {
        {"sub", true},         {"sub/inner", true}, {"sub/..", true},        {".", true},
        {"..", false},         {"sub/../..", false}, {"linked", false},      {"linked/inner", false},
        {"missing", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filetree::openDirectory(top.get(), c.name).valid(), c.opens) << c.name;
}

// The walk's threads list from working folders of their own: the process's
// stays where it was while they walk and after.
TEST(DiskWalker, TheProcesssWorkingFolderStaysWhereItWas)
{
    Tree tree;
    for (int i = 0; i < 30; ++i)
        tree.file("d" + QByteArray::number(i) + "/s/f", 4096);
    char before[4096];
    ASSERT_TRUE(::getcwd(before, sizeof before));
    // On Linux a thread can have a working folder of its own, and getcwd would report that of
    // whichever thread runs the callback. /proc/self/cwd names the main thread's instead. readlink
    // adds no terminating NUL, so the length it returns is used, and a failure gives an empty path
    // that cannot match.
    const auto processFolder = [] {
        char link[4096];
        const ssize_t n = ::readlink("/proc/self/cwd", link, sizeof link - 1);
        return QByteArray(link, n > 0 ? qsizetype(n) : 0);
    };
    for (const unsigned threads : {1u, 2u, 6u}) {
        std::vector<QByteArray> seen;
        DiskWalker::Options options;
        options.threads = threads;
        Duration fake{};
        options.now = [&] { return fake += std::chrono::milliseconds(100); };
        options.partial = [&](const DiskWalker::Result&) { seen.push_back(processFolder()); };
        const DiskWalker::Result result = measureOne(tree.root(), options);
        EXPECT_EQ(result.bytes, tree.findBlocks()) << threads;
        // Without a partial result the loop below would compare nothing and pass.
        ASSERT_FALSE(seen.empty()) << threads;
        for (const QByteArray& folder : seen)
            EXPECT_EQ(folder, QByteArray(before)) << threads;
        char after[4096];
        ASSERT_TRUE(::getcwd(after, sizeof after));
        EXPECT_STREQ(after, before) << threads;
    }
}

// A callback that throws ends the walk, on whichever thread it ran, and the
// caller gets its exception.
TEST(DiskWalker, ACallbacksExceptionReachesTheCaller)
{
    Tree tree;
    for (int i = 0; i < 30; ++i)
        tree.file("d" + QByteArray::number(i) + "/f", 4096);
    for (const unsigned threads : {1u, 4u}) {
        DiskWalker::Options options;
        options.threads = threads;
        int looks = 0;
        // Only the fifth look throws and later ones answer false, so the walk cannot end through
        // ordinary cancellation. It has to stop because of the exception and hand it on, even from
        // a worker thread.
        options.cancelled = [&] {
            if (++looks == 5)
                throw std::runtime_error("failed");
            return false;
        };
        EXPECT_THROW(DiskWalker::measure({tree.root()}, {}, options), std::runtime_error) << threads;
    }
}

TEST(DiskWalker, DoesNotEnterAMountPointInsideTheTarget)
{
    Tree tree;
    tree.file("outer", 8192);
    tree.folder("mnt");
    // A tmpfs that only the child sees.
    const auto answer = test::inMountNamespace<3>(
        [&] { return ::mount("none", tree.path("mnt").constData(), "tmpfs", 0, "size=1m") == 0; },
        [&]() -> std::array<qint64, 3> {
            // Written after the mount, so the file lands on the tmpfs and not in the folder
            // beneath it.
            tree.file("mnt/inside", 65536);
            const auto results = DiskWalker::measure({tree.root()}, {}, {});
            // The answer is three plain numbers. A walk without a result reports -2, which cannot
            // be mistaken for a real size or number of skips.
            return {results ? results->front().bytes : -2, results ? results->front().skipped : -2,
                    tree.allocated("mnt/inside")};
        });
    if (!answer)
        MOLVIK_NEEDS_ROOT_SERVICE("no private mount namespace here");
    // Makes sure the inner file really takes up space; if it took none, the total would match
    // outer even for a walk that had entered the mount.
    EXPECT_GT((*answer)[2], 0);
    EXPECT_EQ((*answer)[0], tree.allocated("outer"));
    EXPECT_EQ((*answer)[1], 1);
}

TEST(DiskWalker, LabelsTheLargestEntriesOfAGoBuildCache)
{
    Tree tree;
    const QByteArray hex(63, 'e');
    tree.file(".cache/go-build/3f/3f" + hex.left(62) + "-d", 0);
    QFile archive(QString::fromUtf8(tree.path(".cache/go-build/3f/3f" + hex.left(62) + "-d")));
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write(test::goArchive({}));
    archive.close();
    tree.file(".cache/go-build/3f/3f" + hex.left(62) + "-a", 0);
    tree.file(".cache/go-build/README", 4096);

    DiskWalker::Options options;
    // The tree stands in for the home folder, so its .cache/go-build counts as the Go cache. The
    // empty list of apps keeps the titles independent of what the machine has installed.
    options.home = tree.root();
    options.installedApps = QStringList();
    const DiskWalker::Result result = measureOne(tree.url(".cache/go-build", true), options);
    ASSERT_EQ(result.children.size(), 2u);
    // The bucket and README may take up the same space, so the test tells them apart by kind and
    // not by position.
    const DiskWalker::Child& bucket = result.children[0].isDirectory ? result.children[0] : result.children[1];
    ASSERT_TRUE(bucket.contents);
    EXPECT_EQ(bucket.contents->title, QStringLiteral("example tool"));
    // The count of 2 includes the empty -a file, although empty files are not listed as children.
    // The system name comes from the word darwin in the archive's first line.
    EXPECT_EQ(bucket.contents->subtitle, QStringLiteral("Folder 3f · 2 files · macOS"));
    EXPECT_FALSE(bucket.sample);
    const DiskWalker::Child& readme = result.children[0].isDirectory ? result.children[1] : result.children[0];
    EXPECT_FALSE(readme.contents);
}

namespace {

// The sequential walk's answer, worked out independently: entries in the
// order the folder lists them, depth first, a file with several links counted
// where it is met first.
std::map<QByteArray, qint64> firstMeetings(const QByteArray& root)
{
    std::map<QByteArray, qint64> tops;
    std::set<ino_t> seen;
    const std::function<void(const QByteArray&, const QByteArray&)> walk = [&](const QByteArray& folder,
                                                                                const QByteArray& top) {
        DIR* dir = ::opendir(folder.constData());
        ASSERT_TRUE(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = folder + '/' + name;
            // lstat describes a symbolic link itself, so links are neither followed nor counted.
            // The inode set is consulted only for files with several links; insert reports true
            // the first time, which credits the file to the top-level entry that met it first.
            struct stat st{};
            ASSERT_EQ(::lstat(path.constData(), &st), 0);
            const QByteArray owner = top.isEmpty() ? name : top;
            if (S_ISDIR(st.st_mode))
                walk(path, owner);
            else if (S_ISREG(st.st_mode) && (st.st_nlink == 1 || seen.insert(st.st_ino).second))
                tops[owner] += qint64(st.st_blocks) * 512;
        }
        ::closedir(dir);
    };
    walk(root, {});
    return tops;
}

} // namespace

TEST(DiskWalker, ManyThreadsGiveTheSequentialWalksTotalsAndLargestEntries)
{
    Tree tree;
    // Links that join different top-level entries, at different depths, so
    // which entry counts them depends on the order of the walk.
    for (int a = 0; a < 24; ++a)
        for (int b = 0; b < 6; ++b)
            for (int f = 0; f < 4; ++f)
                tree.file("t" + QByteArray::number(a) + "/s" + QByteArray::number(b) + "/f" + QByteArray::number(f),
                          4096 * (1 + (a * 7 + b * 3 + f) % 5));
    // The two folders are always different: they would be equal only if 4i + 3 were a multiple of
    // 24, and it is odd. For i = 0, t0/s0/f0 gains a second name in t3/s0, so either t0 or t3 gets
    // its size.
    for (int i = 0; i < 40; ++i)
        tree.link("t" + QByteArray::number(i % 24) + "/s" + QByteArray::number(i % 6) + "/f0",
                  "t" + QByteArray::number((i * 5 + 3) % 24) + "/s" + QByteArray::number(i % 6) + "/ln"
                      + QByteArray::number(i));
    tree.file("loose", 4096 * 3);
    tree.link("t3/s2/f1", "loose-link");

    QByteArray rootPath = tree.root().path();
    if (rootPath.endsWith('/'))
        rootPath.chop(1);
    const auto expected = firstMeetings(rootPath);
    DiskWalker::Options one;
    one.threads = 1;
    const DiskWalker::Result alone = measureOne(tree.root(), one);
    // The single-threaded result is the yardstick. More threads must change neither totals, skips
    // and linked files nor the order of equal entries and the entry that is credited with a shared
    // file.
    for (const unsigned threads : {2u, 6u, 8u}) {
        DiskWalker::Options options;
        options.threads = threads;
        // A nested folder and a file measured as targets of the same pass.
        const auto results = DiskWalker::measure({tree.root(), tree.url("t5", true), tree.url("t6/s1/f2")}, {}, options);
        ASSERT_TRUE(results);
        const DiskWalker::Result& all = (*results)[0];
        EXPECT_EQ(all.bytes, tree.findBlocks()) << threads;
        EXPECT_EQ(all.bytes, alone.bytes);
        EXPECT_EQ(all.skipped, alone.skipped);
        EXPECT_EQ(all.linkedFiles, alone.linkedFiles);
        // Both lie inside the root, which comes before them in the same call, so nothing is left
        // for them even when several threads are at work.
        EXPECT_EQ((*results)[1].bytes, 0);
        EXPECT_EQ((*results)[2].bytes, 0);
        ASSERT_EQ(all.children.size(), 20u);
        ASSERT_EQ(alone.children.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) {
            EXPECT_EQ(all.children[i].url, alone.children[i].url) << i;
            EXPECT_EQ(all.children[i].bytes, alone.children[i].bytes) << i;
            EXPECT_EQ(all.children[i].bytes, expected.at(all.children[i].url.lastComponent())) << i;
        }
    }
}
