/*
 * Moves real files into a Trash inside a temporary folder and checks which files are offered, what
 * is written beside them, and what happens when the disk changes on the way. A move starts from
 * candidates, which keep the identity a file had at review; the move compares each file with it
 * again before and after the rename. Three hooks in the move options, beforeRename, afterCheck and
 * afterRename, let a test change the disk at an exact point between those steps. Cases that need
 * root, file attributes or a private mount say so where they cannot run.
 */
#include "health/storage/StorageTrash.h"
#include "health/storage/tests/TreeFixture.h"
#include "testsupport/NeedsService.h"

#include <QDir>
#include <QFile>
#include <QCoroTask>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;
using test::Tree;

namespace {

// A home folder with a reviewed folder in it, and a data home for the Trash.
struct Home {
    Tree tree;
    FileUrl home() const { return tree.url("home", true); }
    FileUrl review() const { return tree.url("home/Review", true); }
    FileUrl file(const QByteArray& relative) const { return tree.url("home/" + relative); }
    QByteArray path(const QByteArray& relative) const { return tree.path("home/" + relative); }
    void plant(const QByteArray& relative, qint64 size = 8192) const { tree.file("home/" + relative, size); }
    // Looks a file up as a review would: the folder reviewed is always Review, so a file elsewhere
    // in home is refused.
    std::optional<StorageTrash::Candidate> candidate(const QByteArray& relative) const
    {
        return StorageTrash::candidate(file(relative), review(), home());
    }
    QByteArray trash() const { return tree.path("data/Trash"); }
    // The data home lies inside the tree, which keeps these tests out of the user's own Trash. The
    // fixed deletion time makes the info entries comparable byte for byte.
    StorageTrash::MoveOptions options() const
    {
        StorageTrash::MoveOptions o;
        o.home = home();
        o.dataHome = tree.path("data");
        o.deleted = QDateTime(QDate(2024, 3, 9), QTime(14, 5, 6));
        return o;
    }
    // Moves at once, without the event loop, and returns the original places of the files that
    // were really moved.
    std::vector<FileUrl> move(const std::vector<StorageTrash::Candidate>& candidates,
                              const StorageTrash::MoveOptions& o) const
    {
        return StorageTrash::moveNow(candidates, review(), o);
    }
    // The names in files/ or info/, as bytes.
    QList<QByteArray> trashed(const char* sub) const
    {
        // Read with readdir, so that names which are not UTF-8 arrive unaltered. A folder that
        // does not exist gives an empty list, the same as an empty one.
        QList<QByteArray> names;
        if (DIR* dir = ::opendir((trash() + '/' + sub).constData())) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    names << QByteArray(entry->d_name);
            ::closedir(dir);
        }
        // Directory order is arbitrary. Sorting by bytes puts clip.2.mov before clip.mov, because
        // '2' comes before 'm'.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Opens by raw bytes, for the same reason as the listing above. A file that cannot be opened reads
// as empty, which then fails the comparison in the test.
QByteArray readBytes(const QByteArray& path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, n);
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

// Sets or clears one attribute and keeps the others, which is why the flags are read first. False
// means that the file system or the rights of this process do not allow it; the caller treats that
// as a case it cannot try.
bool setAttribute(const QByteArray& path, int flag, bool on)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

TEST(StorageTrash, EligibilityOfPlantedFiles)
{
    Home h;
    // A folder name anywhere below Review can rule a file out. The whole name has to match, so
    // Library-Old is offered and Library is not; case does not matter, so CACHES is refused like
    // Caches. Names that begin with a dot are refused for folders and for the file itself.
    const struct {
        const char* path;
        bool offered;
    } planted[] = {
        {"Review/clip.mov", true},
        {"Review/deep/er/clip.mov", true},
        {"Review/Library-Old/a.pdf", true},
        {"Review/Library/a.pdf", false},
        {"Review/x/Caches/a.pdf", false},
        {"Review/x/CACHES/a.pdf", false},
        {"Review/node_modules/pkg/a.js", false},
        {"Review/Google Drive/a.pdf", false},
        {"Review/a/b/CloudStorage/a.pdf", false},
        {"Review/OneDrive/a.pdf", false},
        {"Review/.git/a.pdf", false},
        {"Review/.dotfile", false},
        {"Review/dropbox.pdf", true}, // only folder names count
    };
    for (const auto& p : planted)
        h.plant(p.path);
    for (const auto& p : planted)
        EXPECT_EQ(h.candidate(p.path).has_value(), p.offered) << p.path;

    const auto found = h.candidate("Review/clip.mov");
    // The candidate keeps what the move will need: the allocated size, the folder it was reviewed
    // in and its own place.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes, h.tree.allocated("home/Review/clip.mov"));
    EXPECT_EQ(found->folder, h.review());
    EXPECT_EQ(found->url, h.file("Review/clip.mov"));
}

TEST(StorageTrash, FilesThatAreNotPlainlyTheUsers)
{
    // Each case below has a single reason to be refused. real.mov is eligible in itself, so the
    // cases built on it fail through the folder, the home or the form of the URL alone.
    Home h;
    h.plant("Review/linked.mov");
    h.tree.link("home/Review/linked.mov", "home/Review/linked-again.mov");
    h.plant("Review/real.mov");
    h.tree.symlink("real.mov", "home/Review/symlink.mov");
    h.plant("top.mov");
    ::mkfifo(h.path("Review/pipe").constData(), 0600);
    h.tree.folder("home/Review/folder.mov");
    const FileUrl plain = h.file("Review/real.mov");

    const struct {
        const char* name;
        FileUrl file, folder, home;
    } cases[] = {
        {"a file with two hard links", h.file("Review/linked.mov"), h.review(), h.home()},
        {"a symbolic link", h.file("Review/symlink.mov"), h.review(), h.home()},
        {"a pipe", h.file("Review/pipe"), h.review(), h.home()},
        {"a folder", h.file("Review/folder.mov"), h.review(), h.home()},
        {"a URL marked as a folder", plain.asDirectory(), h.review(), h.home()},
        {"a file directly in home, home reviewed", h.file("top.mov"), h.home(), h.home()},
        {"a reviewed folder outside home", plain, h.review(), h.tree.url("elsewhere", true)},
        {"home is the root", plain, h.review(), FileUrl::fromPath("/", true)},
        {"a file outside the reviewed folder", h.file("top.mov"), h.review(), h.home()},
        {"a path with ..", FileUrl::fromPath(h.path("Review/../Review/real.mov")), h.review(), h.home()},
        {"a folder with ..", plain, FileUrl::fromPath(h.path("Review/.."), true), h.home()},
        {"a URL with a query", FileUrl::fromUrl(QUrl(plain.toUrl().toString() + QStringLiteral("?x=1"))), h.review(), h.home()},
        {"a URL with a fragment", FileUrl::fromUrl(QUrl(plain.toUrl().toString() + QStringLiteral("#x"))), h.review(), h.home()},
        {"another host", FileUrl::fromUrl(QUrl(QStringLiteral("file://server") + QString::fromUtf8(plain.path()))), h.review(), h.home()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(StorageTrash::candidate(c.file, c.folder, c.home)) << c.name;
    // The counterpart to the table: the same file with the proper folder and home is offered, so
    // the refusals do not come from the file.
    EXPECT_TRUE(StorageTrash::candidate(plain, h.review(), h.home()));

    // Owned by someone else, and locked: only where this process may set
    // them; what could not be tried is said at the end.
    QStringList notTried;
    if (::geteuid() == 0 && ::chown(h.path("Review/real.mov").constData(), 65534, 65534) == 0) {
        EXPECT_FALSE(StorageTrash::candidate(plain, h.review(), h.home())) << "another owner";
        // Given back at once, since the attribute cases and the last check need the file to be
        // eligible again.
        ASSERT_EQ(::chown(h.path("Review/real.mov").constData(), ::getuid(), ::getgid()), 0);
    } else {
        notTried << QStringLiteral("another owner (needs root)");
    }
    for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
        if (!setAttribute(h.path("Review/real.mov"), flag, true)) {
            notTried << QStringLiteral("file attribute %1 (needs root and a file system that keeps it)").arg(flag);
            continue;
        }
        EXPECT_FALSE(StorageTrash::candidate(plain, h.review(), h.home())) << "attribute " << flag;
        // Cleared so that the next attribute is tried alone, and because a file locked this way
        // could not be deleted with the temporary folder.
        setAttribute(h.path("Review/real.mov"), flag, false);
    }
    EXPECT_TRUE(StorageTrash::candidate(plain, h.review(), h.home()));
    // Left to the very end: a skip returns from the test, and all that could be tried here has run
    // by then.
    if (!notTried.isEmpty())
        GTEST_SKIP() << "not tried here: " << notTried.join(QStringLiteral("; ")).toStdString();
}

TEST(StorageTrash, AFolderOnAReadOnlyMountIsNotOffered)
{
    Home h;
    h.plant("Review/ro/a.mov");
    h.plant("Review/b.mov");
    // A read-only bind mount of the folder, seen by the child only.
    const QByteArray ro = h.path("Review/ro");
    // The first function prepares the mounts and the second looks things up. Only plain numbers
    // come back, so the expectations are stated out here.
    const auto answer = test::inMountNamespace<2>(
        [&] {
            // Two calls are needed: the kernel ignores the read-only flag when a bind mount is
            // created and applies it only on a remount.
            return ::mount(ro.constData(), ro.constData(), nullptr, MS_BIND, nullptr) == 0
                && ::mount(nullptr, ro.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        },
        [&]() -> std::array<qint64, 2> {
            // b.mov lies in the same Review folder but outside the mount, so it shows that the
            // refusal comes from the mount alone.
            return {h.candidate("Review/ro/a.mov").has_value(), h.candidate("Review/b.mov").has_value()};
        });
    if (!answer)
        MOLVIK_NEEDS_ROOT_SERVICE("no private mount namespace here");
    EXPECT_EQ((*answer)[0], 0);
    EXPECT_EQ((*answer)[1], 1);
}

TEST(StorageTrash, MovesIntoTheTrashWithItsInfoEntries)
{
    Home h;
    // The names are chosen for what they put to the test: two files called clip.mov need a
    // numbered name, the space, the umlauts and the % need encoding, and the last name is not
    // valid UTF-8.
    h.plant("Review/clip.mov", 20'000);
    h.plant("Review/sub/clip.mov", 4096);
    h.plant("Review/Ünïcode name%.pdf", 4096);
    const QByteArray odd = "Review/bytes-\xff\xfe.bin";
    h.plant(odd, 4096);
    // The inode before the move is compared later: the same number afterwards means that the file
    // was renamed and not copied.
    struct stat before;
    ASSERT_EQ(::lstat(h.path("Review/clip.mov").constData(), &before), 0);
    std::vector<StorageTrash::Candidate> chosen;
    for (const QByteArray& name : {QByteArray("Review/clip.mov"), QByteArray("Review/sub/clip.mov"),
                                   QByteArray("Review/Ünïcode name%.pdf"), odd}) {
        const auto c = h.candidate(name);
        ASSERT_TRUE(c) << name.constData();
        chosen.push_back(*c);
    }
    chosen.push_back(chosen.front()); // listed twice, moved once

    // The Trash under the XDG data home, made on first use.
    const QByteArray saved = qEnvironmentVariableIsSet("XDG_DATA_HOME") ? qgetenv("XDG_DATA_HOME") : QByteArray();
    qputenv("XDG_DATA_HOME", h.tree.path("data"));
    StorageTrash::MoveOptions options = h.options();
    // Without a data home in the options, the move has to take it from the environment.
    options.dataHome.clear();
    const std::vector<FileUrl> moved = QCoro::waitFor(StorageTrash::move(chosen, h.review(), options));
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);

    // In the order they were chosen, and once each, although clip.mov was listed twice.
    const std::vector<FileUrl> expected{h.file("Review/clip.mov"), h.file("Review/sub/clip.mov"),
                                        h.file("Review/Ünïcode name%.pdf"), h.file(odd)};
    EXPECT_EQ(moved, expected);
    for (const FileUrl& url : expected)
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(url.path()))) << url.path().constData();
    EXPECT_EQ(h.trashed("files"), (QList<QByteArray>{"bytes-\xff\xfe.bin", "clip.2.mov", "clip.mov", "Ünïcode name%.pdf"}));
    // The first clip keeps its name and its inode; the second is numbered.
    struct stat after;
    ASSERT_EQ(::lstat((h.trash() + "/files/clip.mov").constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(::access((h.trash() + "/files/clip.2.mov").constData(), F_OK), 0);
    EXPECT_EQ(::access((h.trash() + "/files/bytes-\xff\xfe.bin").constData(), F_OK), 0);
    EXPECT_EQ(h.trashed("info"), (QList<QByteArray>{"bytes-\xff\xfe.bin.trashinfo", "clip.2.mov.trashinfo",
                                                    "clip.mov.trashinfo", "Ünïcode name%.pdf.trashinfo"}));

    const QByteArray info = readBytes(h.trash() + "/info/clip.2.mov.trashinfo");
    // Path is the original place in percent-encoding with the slashes kept, and the name in it is
    // still clip.mov; only the name in the Trash is numbered. The date is the fixed one from
    // options().
    EXPECT_EQ(info, "[Trash Info]\nPath=" + h.path("Review/sub/clip.mov").toPercentEncoding("/")
                        + "\nDeletionDate=2024-03-09T14:05:06\n");
    const QByteArray oddText = readBytes(h.trash() + "/info/bytes-\xff\xfe.bin.trashinfo");
    EXPECT_TRUE(oddText.contains("Path=" + h.path(odd).toPercentEncoding("/") + "\n")) << oddText.constData();
    // The two odd bytes are encoded as they are. A detour through text would have replaced them,
    // and the path could not be restored.
    EXPECT_TRUE(oddText.contains("%FF%FE"));
    EXPECT_EQ(test::TempFolder::mode(QString::fromUtf8(h.trash() + "/info/clip.mov.trashinfo")), 0600u);
    // Names that are not UTF-8 are beyond the temporary folder's own clean-up.
    ::unlink((h.trash() + "/files/bytes-\xff\xfe.bin").constData());
    ::unlink((h.trash() + "/info/bytes-\xff\xfe.bin.trashinfo").constData());
}

TEST(StorageTrash, FilesChangedAfterReviewStayWhereTheyAre)
{
    Home h;
    for (const char* name : {"Review/touched.mov", "Review/grown.mov", "Review/replaced.mov", "Review/kept.mov",
                             "Review/relinked.mov", "Review/gone.mov"})
        h.plant(name);
    std::vector<StorageTrash::Candidate> chosen;
    // All candidates are made before anything changes; the steps below then alter every file but
    // kept.mov in a way of its own.
    for (const char* name : {"Review/touched.mov", "Review/grown.mov", "Review/replaced.mov", "Review/kept.mov",
                             "Review/relinked.mov", "Review/gone.mov"})
        chosen.push_back(*h.candidate(name));
    // The file itself is unchanged and eligible. Only the folder it claims to have been reviewed
    // in differs from the one passed to the move.
    StorageTrash::Candidate elsewhere = *h.candidate("Review/kept.mov");
    elsewhere.folder = h.tree.url("home/Other", true);

    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    // Content and size stay the same; only the times move.
    ASSERT_EQ(::utimensat(AT_FDCWD, h.path("Review/touched.mov").constData(), times, 0), 0);
    h.plant("Review/grown.mov", 90'000);
    ::unlink(h.path("Review/replaced.mov").constData());
    // The same name and the same size as before, but a new file.
    h.plant("Review/replaced.mov");
    // The content stays as it was, but the file now has two names, and a rename would take away
    // only one.
    h.tree.link("home/Review/relinked.mov", "home/Review/second-name.mov");
    ::unlink(h.path("Review/gone.mov").constData());

    EXPECT_TRUE(h.move({}, h.options()).empty());
    EXPECT_FALSE(QDir(QString::fromUtf8(h.trash())).exists()) << "an empty list touches nothing";
    EXPECT_TRUE(h.move({elsewhere}, h.options()).empty()) << "made for another folder";
    // One changed file does not stop the others: kept.mov is the only one reported, whatever its
    // position in the list.
    EXPECT_EQ(h.move(chosen, h.options()), std::vector<FileUrl>{h.file("Review/kept.mov")});
    for (const char* name : {"Review/touched.mov", "Review/grown.mov", "Review/replaced.mov", "Review/relinked.mov"})
        EXPECT_TRUE(QFile::exists(QString::fromUtf8(h.path(name)))) << name;
    // The refused files leave no entry behind that would point to something not in the Trash.
    EXPECT_EQ(h.trashed("info"), QList<QByteArray>{"kept.mov.trashinfo"});

    int looks = 0;
    EXPECT_TRUE(StorageTrash::moveNow(chosen, h.review(), h.options(), [&] { return ++looks > 1; }).empty());
}

TEST(StorageTrash, AParentSwappedForALinkCannotSendAnotherFile)
{
    Home h;
    h.plant("Review/sub/clip.mov", 12'000);
    // The decoy has the same name and size as the chosen file, so neither can tell them apart.
    h.plant("decoy/clip.mov", 12'000);
    const auto chosen = h.candidate("Review/sub/clip.mov");
    ASSERT_TRUE(chosen);

    // Between the check and the move: the path no longer leads to the file.
    const auto swap = [&h] {
        // After both steps Review/sub/clip.mov still exists as a path but leads to the decoy,
        // while the chosen file lies in Review/sub-away.
        ASSERT_EQ(::rename(h.path("Review/sub").constData(), h.path("Review/sub-away").constData()), 0);
        ASSERT_EQ(::symlink(h.path("decoy").constData(), h.path("Review/sub").constData()), 0);
    };
    swap();
    EXPECT_FALSE(h.candidate("Review/sub/clip.mov"));
    EXPECT_TRUE(h.move({*chosen}, h.options()).empty());
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(h.path("decoy/clip.mov"))));
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(h.path("Review/sub-away/clip.mov"))));

    // The same swap after the last check, just before the rename: the
    // rename still comes from the folder that was vetted.
    ::unlink(h.path("Review/sub").constData());
    // Puts the folder back. The candidate is still good, because renaming a parent changes neither
    // the file's inode nor its times.
    ASSERT_EQ(::rename(h.path("Review/sub-away").constData(), h.path("Review/sub").constData()), 0);
    StorageTrash::MoveOptions options = h.options();
    options.beforeRename = [&](const FileUrl&) { swap(); };
    // Reported under the place it was chosen from, although its folder has another name by the
    // time of the rename.
    EXPECT_EQ(h.move({*chosen}, options), std::vector<FileUrl>{h.file("Review/sub/clip.mov")});
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(h.path("decoy/clip.mov"))));
    // The chosen file has left the folder that was moved aside, so the rename worked from the
    // opened folder and did not follow the path again.
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(h.path("Review/sub-away/clip.mov"))));
    struct stat moved;
    ASSERT_EQ(::lstat((h.trash() + "/files/clip.mov").constData(), &moved), 0);
    EXPECT_EQ(moved.st_ino, chosen->identity.inode);

    // A file swapped in at that moment is refused and its entry removed.
    h.plant("Review/other.mov");
    const auto other = h.candidate("Review/other.mov");
    ASSERT_TRUE(other);
    options.beforeRename = [&](const FileUrl&) {
        ::unlink(h.path("Review/other.mov").constData());
        h.plant("Review/other.mov");
    };
    EXPECT_TRUE(h.move({*other}, options).empty());
    // The one entry is from the successful move before; the refused file adds none.
    EXPECT_EQ(h.trashed("info"), QList<QByteArray>{"clip.mov.trashinfo"});
}

// A second name given to the file at the last moment: it is no longer
// plainly one file of the user's, which only the check just before the
// rename sees (the one after it compares the file, not its names).
TEST(StorageTrash, AFileGivenASecondNameJustBeforeTheRenameStaysWhereItIs)
{
    Home h;
    h.plant("Review/clip.mov", 12'000);
    const auto chosen = h.candidate("Review/clip.mov");
    ASSERT_TRUE(chosen);
    StorageTrash::MoveOptions options = h.options();
    options.beforeRename = [&](const FileUrl&) {
        // The second name lies outside the reviewed folder. The link count of the file rises from
        // 1 to 2 all the same, and that is what rules it out.
        ASSERT_EQ(::link(h.path("Review/clip.mov").constData(), h.path("second-name.mov").constData()), 0);
    };
    EXPECT_TRUE(h.move({*chosen}, options).empty());
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(h.path("Review/clip.mov"))));
    // Neither half of the move may remain: no file, and no entry written in advance for it.
    EXPECT_TRUE(h.trashed("files").isEmpty());
    EXPECT_TRUE(h.trashed("info").isEmpty());
}

namespace {

// Swaps two names in one step, so neither is missing for a moment. Both have to be on the same
// file system, and that system has to support the exchange.
bool exchange(const QByteArray& a, const QByteArray& b)
{
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0;
}

// Every name in files/ has its entry in info/.
void expectEveryFileHasItsEntry(const Home& h)
{
    // The whole lists are compared, so an entry without a file fails here just as a file without
    // an entry does.
    QList<QByteArray> entries;
    for (const QByteArray& name : h.trashed("files"))
        entries << name + ".trashinfo";
    EXPECT_EQ(h.trashed("info"), entries);
}

} // namespace

TEST(StorageTrash, AFileExchangedAfterTheLastCheckNeverLosesItsPlace)
{
    Home h;
    h.plant("Review/chosen.mov", 12'000);
    h.plant("Review/other.mov", 4096);
    const auto chosen = h.candidate("Review/chosen.mov");
    ASSERT_TRUE(chosen);
    // Tells which file sits under a name. A missing name gives 0, which matches neither of the two
    // files.
    const auto inodeAt = [&h](const char* name) {
        struct stat st{};
        return ::lstat(h.path(name).constData(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
    };
    const std::uint64_t otherInode = inodeAt("Review/other.mov");

    // Swapped between the last check and the rename: the other file is
    // renamed, seen to be the wrong one, and put back.
    StorageTrash::MoveOptions options = h.options();
    // This hook runs after the last check, later than beforeRename, so only the comparison after
    // the rename can notice the exchange.
    options.afterCheck = [&](const FileUrl&) {
        ASSERT_TRUE(exchange(h.path("Review/chosen.mov"), h.path("Review/other.mov")));
    };
    EXPECT_TRUE(h.move({*chosen}, options).empty());
    // The exchange itself stands: the other file is back under the name chosen.mov, from which it
    // was taken, and the chosen one is still under other.mov.
    EXPECT_EQ(inodeAt("Review/chosen.mov"), otherInode);
    EXPECT_EQ(inodeAt("Review/other.mov"), chosen->identity.inode);
    EXPECT_TRUE(h.trashed("files").empty());
    expectEveryFileHasItsEntry(h);

    // Its old place taken as well: it stays in the Trash with the entry that
    // names where it came from, and is not reported as moved.
    ASSERT_TRUE(exchange(h.path("Review/chosen.mov"), h.path("Review/other.mov")));
    const auto again = h.candidate("Review/chosen.mov"); // the swaps changed its status time
    ASSERT_TRUE(again);
    // The exchange hook is still set, so both run: the wrong file is renamed into the Trash, then
    // a new file takes the name it came from. Putting it back now would overwrite that new file.
    options.afterRename = [&](const FileUrl&) { h.plant("Review/chosen.mov", 4096); };
    EXPECT_TRUE(h.move({*again}, options).empty());
    EXPECT_EQ(inodeAt("Review/other.mov"), chosen->identity.inode);
    // The file keeps its place in the Trash under the name it was taken from, chosen.mov, although
    // the inode below shows that it is the other file.
    ASSERT_EQ(h.trashed("files"), QList<QByteArray>{"chosen.mov"});
    expectEveryFileHasItsEntry(h);
    EXPECT_TRUE(readBytes(h.trash() + "/info/chosen.mov.trashinfo")
                    .contains("Path=" + h.path("Review/chosen.mov").toPercentEncoding("/") + "\n"));
    struct stat stray{};
    ASSERT_EQ(::lstat((h.trash() + "/files/chosen.mov").constData(), &stray), 0);
    EXPECT_EQ(stray.st_ino, otherInode);
}

TEST(StorageTrash, FilesOnAnotherVolumeGoToTheTrashAtTheTopOfTheirMount)
{
    Home h;
    // Made beforehand because a mount needs an existing folder. The data folder stays outside that
    // mount, so home and the home Trash end up on different volumes.
    h.tree.folder("home");
    h.tree.folder("data");
    // The path ends in a slash, since nothing follows "home/"; the last character is cut to get
    // the folder itself.
    const QByteArray top = h.path("").chopped(1);
    const QByteArray uid = QByteArray::number(::getuid());
    const auto answer = test::inMountNamespace<6>(
        [&] { return ::mount("molvik-test", top.constData(), "tmpfs", 0, "mode=0755") == 0; },
        [&]() -> std::array<qint64, 6> {
            // Planted only after the mount is in place, so the files live on the tmpfs and not in
            // the folder beneath it.
            h.plant("Review/clip.mov", 8192);
            h.plant("Review/sub/two.mov", 4096);
            const auto first = h.candidate("Review/clip.mov");
            const auto second = h.candidate("Review/sub/two.mov");
            // Minus one in every place cannot be mistaken for a result, so a missing candidate
            // fails all the expectations below.
            if (!first || !second)
                return {-1, -1, -1, -1, -1, -1};
            // No .Trash at the top: $topdir/.Trash-$uid, made 0700.
            const qint64 one = qint64(h.move({*first}, h.options()).size());
            const QByteArray own = top + "/.Trash-" + uid;
            struct stat st{};
            // The mask keeps the permission bits and the special ones above them, so a sticky or
            // setgid bit would show as a difference from 0700.
            const qint64 mode = ::lstat(own.constData(), &st) == 0 ? qint64(st.st_mode & 07777) : -1;
            // On such a volume the path is written relative to the top of the mount, so it stays
            // right wherever the volume is mounted next. The home Trash above has absolute paths.
            const bool infoOk = readBytes(own + "/info/clip.mov.trashinfo")
                                    .startsWith("[Trash Info]\nPath=Review/clip.mov\nDeletionDate=");
            const bool fileThere = ::access((own + "/files/clip.mov").constData(), F_OK) == 0;
            // An administrator's sticky .Trash: $topdir/.Trash/$uid.
            ::mkdir((top + "/.Trash").constData(), 0777);
            ::chmod((top + "/.Trash").constData(), 01777);
            // The mode was set with chmod because the umask cuts the one given to mkdir. The
            // shared folder is now preferred, although .Trash-uid from the first move still
            // exists.
            const qint64 two = qint64(h.move({*second}, h.options()).size());
            const bool sharedThere = ::access((top + "/.Trash/" + uid + "/files/two.mov").constData(), F_OK) == 0
                && readBytes(top + "/.Trash/" + uid + "/info/two.mov.trashinfo").contains("Path=Review/sub/two.mov\n");
            // The order matters, as the expectations below go by position. The last number counts
            // files in the home Trash, which must stay empty.
            return {one, mode, infoOk && fileThere, two, sharedThere, qint64(h.trashed("files").size())};
        });
    if (!answer)
        MOLVIK_NEEDS_ROOT_SERVICE("no private mount namespace here (needs root: unshare and a tmpfs)");
    EXPECT_EQ((*answer)[0], 1);
    EXPECT_EQ((*answer)[1], 0700);
    EXPECT_EQ((*answer)[2], 1);
    EXPECT_EQ((*answer)[3], 1);
    EXPECT_EQ((*answer)[4], 1);
    EXPECT_EQ((*answer)[5], 0) << "nothing in the home Trash";
}
