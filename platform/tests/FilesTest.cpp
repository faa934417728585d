/*
 * Checks writing, reading and moving files and making folders, on real files in temporary folders.
 * An atomic write puts its data in a temporary beside the target and renames it into place at
 * commit, so the tests look both at the target's content and at how many files remain around it.
 * The folder tests compare exact mode bits, and the move tests check that a taken name keeps what
 * it has. Calls that fail are expected to leave the target as it was.
 */
#include "platform/Files.h"
#include "platform/Folders.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;
using molvik::test::TempFolder;

namespace {
// Counts hidden files too, so that a temporary with a leading dot would show. Folders are not
// counted, nor is anything below them.
int filesIn(const QString& folder)
{
    return int(QDir(folder).entryList(QDir::Files | QDir::Hidden).size());
}
} // namespace

TEST(AtomicFile, ReplacesWholeWithTheGivenPermissions)
{
    TempFolder temp;
    const QString path = temp.write("library.json", "old");
    QString error;
    ASSERT_TRUE(writeFileAtomically(path, "new content", kOwnerReadWrite, &error)) << error.toStdString();
    EXPECT_EQ(TempFolder::read(path), QByteArray("new content"));
    EXPECT_EQ(TempFolder::mode(path), 0600u);
    EXPECT_EQ(filesIn(temp.path()), 1); // no temporary left behind
}

TEST(AtomicFile, WriteInterruptedBeforeTheRenameLeavesTheOldFileWhole)
{
    TempFolder temp;
    const QString path = temp.write("notes.json", "the old, whole record");

    // A process that dies mid-write, after the data but before the rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has to leave through _exit on both paths: returning would run the rest of the test
    // program a second time. Its exit code tells the parent whether the open and the write worked.
    if (child == 0) {
        AtomicFile file(path, kOwnerReadWrite);
        if (file.open() && file.write(QByteArray(1 << 20, 'x')))
            ::_exit(0); // no commit, no destructor
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFEXITED comes first because the exit code means something only for a child that ended by
    // itself, not for one killed by a signal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TempFolder::read(path), QByteArray("the old, whole record"));

    // Dropped without commit in-process: the temporary goes too.
    {
        AtomicFile file(path, kOwnerReadWrite);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write("partial"));
    }
    EXPECT_EQ(TempFolder::read(path), QByteArray("the old, whole record"));

    // The dead writer's temporary goes at the next start; a live one stays.
    ASSERT_EQ(filesIn(temp.path()), 2);
    AtomicFile live(path, kOwnerReadWrite);
    ASSERT_TRUE(live.open());
    // With the live writer open there are three files: the record, the dead writer's temporary and
    // the live one's. One is removed, two stay, and the commit then renames the live temporary
    // over the record, which leaves one.
    EXPECT_EQ(AtomicFile::removeStale(path), 1);
    EXPECT_EQ(filesIn(temp.path()), 2);
    ASSERT_TRUE(live.write("new") && live.commit());
    EXPECT_EQ(TempFolder::read(path), QByteArray("new"));
    EXPECT_EQ(filesIn(temp.path()), 1);
}

TEST(AtomicFile, ALinkIsWrittenThroughToARegularFileOnly)
{
    TempFolder temp;
    const QString target = temp.write("real/notes.json", "old");
    const QString link = temp.file("notes.json");
    // The link's target is relative, so it has to be resolved from the link's folder and not from
    // the working directory.
    ASSERT_EQ(::symlink("real/notes.json", QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(writeFileAtomically(link, "new", kOwnerReadWrite));
    // Renaming onto the link's own path would have put a plain file in its place and left the
    // target with the old content.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(TempFolder::read(target), QByteArray("new"));
    EXPECT_EQ(filesIn(temp.file("real")), 1);

    // A FIFO behind the link is not a file to replace.
    const QString fifo = temp.file("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", QFile::encodeName(temp.file("to-fifo")).constData()), 0);
    QString error;
    EXPECT_FALSE(writeFileAtomically(temp.file("to-fifo"), "new", kOwnerReadWrite, &error));
    EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    // QDir lists FIFOs and broken links only with the System filter; Hidden adds names with a
    // leading dot.
    EXPECT_TRUE(QDir(temp.path()).entryList({"*.tmp"}, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty());
}

TEST(AtomicFile, FailureIsReportedAndChangesNothing)
{
    TempFolder temp;
    // The target is a folder: the rename fails after the data was written.
    const QString path = temp.file("taken");
    QDir().mkpath(temp.file("taken/inside"));
    QString error;
    EXPECT_FALSE(writeFileAtomically(path, "new", kOwnerReadWrite, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The count is 0 and not 1 because "taken" is a folder, which filesIn leaves out.
    EXPECT_EQ(filesIn(temp.path()), 0); // the temporary is gone
    // No folder to write into at all.
    EXPECT_FALSE(writeFileAtomically(temp.file("missing/x.json"), "new", kOwnerReadWrite));
}

TEST(Folders, AFolderIsCreatedPrivateAndOneThereAlreadyKeepsItsOwnersMode)
{
    TempFolder temp;
    const QString folder = temp.file("a/b/Meetings");
    ASSERT_TRUE(ensureFolder(folder, kOwnerOnlyFolder));
    EXPECT_EQ(TempFolder::mode(folder), 0700u);
    // The folders made above it are ours too, whatever the umask; the one
    // that was there is left as it was.
    EXPECT_EQ(TempFolder::mode(temp.file("a")), 0700u);
    EXPECT_EQ(TempFolder::mode(temp.file("a/b")), 0700u);
    EXPECT_EQ(TempFolder::mode(temp.path()), 0700u);
    ::chmod(QFile::encodeName(temp.path()).constData(), 0755);
    // With a umask of 0 the system strips no bits, so the modes below come from ensureFolder
    // alone. The umask belongs to the whole process and is put back right after the call.
    const mode_t mask = ::umask(0);
    ASSERT_TRUE(ensureFolder(temp.file("c/d"), kOwnerOnlyFolder | QFileDevice::ReadOther | QFileDevice::ExeOther));
    ::umask(mask);
    EXPECT_EQ(TempFolder::mode(temp.file("c")), 0700u);
    // The requested mode is 0700 + 04 + 01 = 0705 and goes to the last folder only; "c", made on
    // the way, gets 0700.
    EXPECT_EQ(TempFolder::mode(temp.file("c/d")), 0705u);
    EXPECT_EQ(TempFolder::mode(temp.path()), 0755u);
    // The user's own choice stands: read-only stays read-only.
    for (const mode_t mode : {0755u, 0500u}) {
        ::chmod(QFile::encodeName(folder).constData(), mode);
        ASSERT_TRUE(ensureFolder(folder, kOwnerOnlyFolder));
        EXPECT_EQ(TempFolder::mode(folder), mode);
    }
    // Molvik's own private folder is made private again.
    ASSERT_TRUE(ensurePrivateFolder(folder));
    // The loop left the folder at 0500, so 0700 here shows that ensurePrivateFolder changes an
    // existing folder where ensureFolder leaves it alone.
    EXPECT_EQ(TempFolder::mode(folder), 0700u);
    // A file in the way is not a folder; a link to a folder is one.
    temp.write("plain", "x");
    EXPECT_FALSE(ensureFolder(temp.file("plain"), kOwnerOnlyFolder));
    ASSERT_TRUE(QFile::link(folder, temp.file("linked")));
    EXPECT_TRUE(ensureFolder(temp.file("linked"), kOwnerOnlyFolder));
    EXPECT_TRUE(QFileInfo(temp.file("linked")).isSymLink());
}

TEST(Files, OnlyARegularFileIsReadAndOnlyUpToTheCap)
{
    TempFolder temp;
    using Outcome = FileRead::Outcome;
    const QString file = temp.write("ten", "0123456789");
    const QString fifo = temp.file("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // One path read under one cap. The bytes are filled in only for Outcome::read; the other
    // outcomes have to come with none.
    struct Case {
        QString path;
        qint64 cap;
        Outcome outcome;
        QByteArray bytes;
    };
    // The file has ten bytes: a cap of 10 still reads it, while 9 gives tooLarge and no bytes, not
    // the first nine. A path below a plain file counts as missing. The FIFO has no writer, so an
    // ordinary blocking open would hang on it, and /dev/zero would never reach an end.
    const Case cases[] = {
        {file, 10, Outcome::read, "0123456789"},
        {file, 9, Outcome::tooLarge, {}},
        {temp.file("missing"), 10, Outcome::missing, {}},
        {file + "/below", 10, Outcome::missing, {}},
        {fifo, 10, Outcome::notRegular, {}},
        {"/dev/zero", 10, Outcome::notRegular, {}},
        {temp.path(), 10, Outcome::notRegular, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const FileRead read = readRegularFile(c.path, c.cap);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.bytes, c.bytes);
    }
}

TEST(Folders, FollowTheXdgBaseDirectories)
{
    QProcessEnvironment env;
    // Only this local environment is filled in; the variables of the test process play no part.
    env.insert("HOME", "/home/ann");
    AppFolders plain = AppFolders::fromEnvironment(env);
    EXPECT_EQ(plain.applicationSupport, QString("/home/ann/.local/share"));
    EXPECT_EQ(plain.caches, QString("/home/ann/.cache"));
    EXPECT_EQ(plain.defaultsFile(), QString("/home/ann/.config/molvik/defaults.json"));
    EXPECT_EQ(plain.privateTemp, QString("/home/ann/.cache/molvik/tmp"));

    TempFolder runtime;
    env.insert("XDG_DATA_HOME", "/data/ann");
    // The base directory rules accept absolute paths only, so this value is passed over and config
    // falls back to .config under HOME.
    env.insert("XDG_CONFIG_HOME", "relative/ignored");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    AppFolders set = AppFolders::fromEnvironment(env);
    EXPECT_EQ(set.applicationSupport, QString("/data/ann"));
    EXPECT_EQ(set.config, QString("/home/ann/.config"));
    // A runtime folder takes the place of the cache folder as the base: <runtime>/molvik instead
    // of .cache/molvik/tmp.
    EXPECT_EQ(set.privateTemp, runtime.path() + "/molvik");
    EXPECT_EQ(set.ensurePrivateTemp(), runtime.path() + "/molvik");
    EXPECT_EQ(TempFolder::mode(set.privateTemp), 0700u);
}

TEST(Files, MoveIntoPlaceNeverReplacesAFile)
{
    TempFolder temp;
    const QByteArray from = QFile::encodeName(temp.write("new.partial", "new"));
    const QByteArray taken = QFile::encodeName(temp.write("clip.mov", "mine"));
    EXPECT_EQ(renameNoReplace(from.constData(), taken.constData()), -1);
    // errno is read straight after the failed call, before other library calls can overwrite it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(TempFolder::read(QString::fromUtf8(taken)), QByteArray("mine"));

    const QByteArray free = QFile::encodeName(temp.file("other.mov"));
    EXPECT_EQ(renameNoReplace(from.constData(), free.constData()), 0);
    EXPECT_EQ(TempFolder::read(QString::fromUtf8(free)), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(from)));
}

TEST(Files, MoveNoReplaceKeepsWhatIsThereAndCrossesFileSystems)
{
    TempFolder temp;
    const QString from = temp.write("export.mp4", "movie");
    const QString file = temp.write("taken.mp4", "mine");
    QDir(temp.path()).mkdir("folder");
    // A plain rename would replace the file and fail with EISDIR on the folder. Here both have to
    // answer EEXIST.
    for (const QString& taken : {file, temp.file("folder")}) {
        const auto failure = moveNoReplace(from, taken);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error, EEXIST);
    }
    EXPECT_EQ(TempFolder::read(file), QByteArray("mine"));
    // The result holds a failure or is empty, so a move that worked reads as false.
    ASSERT_FALSE(moveNoReplace(from, temp.file("new.mp4")));
    EXPECT_EQ(TempFolder::read(temp.file("new.mp4")), QByteArray("movie"));
    EXPECT_FALSE(QFileInfo::exists(from));

    // Another file system: a copy beside the target, flushed and renamed.
    struct stat here {}, shm {};
    // A rename cannot cross file systems. Equal device numbers would mean that the copying path is
    // not reached, so the test is skipped then.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(temp.path()).constData(), &here) != 0
        || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    QTemporaryDir other(QStringLiteral("/dev/shm/molvik-test-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString away = other.filePath("away.mp4");
    ASSERT_TRUE(writeFileAtomically(away, "far", kOwnerReadWrite));
    // A taken name is refused across file systems too: the source stays, and no partial copy is
    // left beside the target.
    ASSERT_TRUE(moveNoReplace(away, file));
    EXPECT_TRUE(QFileInfo::exists(away));
    EXPECT_FALSE(QFileInfo::exists(file + ".partial"));
    ASSERT_FALSE(moveNoReplace(away, temp.file("far.mp4")));
    EXPECT_EQ(TempFolder::read(temp.file("far.mp4")), QByteArray("far"));
    // The source was written with 0600, and the copy has to end up with the same mode.
    EXPECT_EQ(TempFolder::mode(temp.file("far.mp4")), 0600u);
    EXPECT_FALSE(QFileInfo::exists(away));
}
