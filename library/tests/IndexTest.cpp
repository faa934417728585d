/*
 * Checks how the library's index is read and saved, which folder holds the library, and how share
 * records are parsed. Most tests plant files in a temporary folder, open a Library on them through
 * the fixture and compare both its state in memory and what is on disk afterwards. The rule behind
 * them is that an index that can't be read is left as it is: the library then opens empty and
 * read-only, and changes live in memory. Saves are tested against a blocked path and a killed
 * process. The last two tests need no library and call their functions directly.
 */
#include "library/tests/LibraryFixture.h"

#include "platform/MolvikStorage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// A valid record without the optional link and presenterID. Its lower-case id and its half second
// are used later to check how a record is written back.
const char* kOne = R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"One","filename":"A.mp4","created":700000000.5})";

QByteArray array(std::initializer_list<const char*> entries)
{
    QByteArray out = "[";
    // A size of 1 means that just the opening bracket is there, so the first entry gets no comma:
    // two entries grow as "[", "[a", "[a,b" and end as "[a,b]". No entries give "[]".
    for (const char* e : entries)
        out += (out.size() > 1 ? "," : "") + QByteArray(e);
    return out + "]";
}

} // namespace

TEST_F(LibraryFixture, TheIndexIsReadByItsRulesAndABadRecordMakesItReadOnly)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> file; // none: no index yet
        int clips;
        bool canWrite;
    };
    // Several damaged files begin with the valid kOne and still expect 0 clips: one bad record
    // rejects the whole index instead of being skipped, as a later save would otherwise lose it
    // for good. Unknown keys and explicit nulls are no damage.
    const Case cases[] = {
        {"no index", std::nullopt, 0, true},
        {"empty array", "[]", 0, true},
        {"optional keys absent", array({kOne}), 1, true},
        {"link and presenter null, unknown keys",
         array({R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"One","filename":"A.mp4","created":1,
                    "link":null,"presenterID":null,"colour":"red"})"}),
         1, true},
        {"lower-case UUID", array({R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"a","filename":"a","created":2})"}), 1, true},
        {"created missing", array({kOne, R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"B.mp4"})"}), 0, false},
        {"created as text", array({R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"B","created":"now"})"}), 0, false},
        {"link without views", array({R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"B","created":1,
                                           "link":{"site":"http://127.0.0.1:47831","id":"x"}})"}), 0, false},
        {"not a UUID", array({R"({"id":"nope","title":"B","filename":"B","created":1})"}), 0, false},
        // A file name is a last path component: nothing outside Captures.
        {"file name with a folder", array({kOne, R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"../../.bashrc","created":1})"}), 0, false},
        {"absolute file name", array({R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"/etc/passwd","created":1})"}), 0, false},
        {"file name ..", array({R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"..","created":1})"}), 0, false},
        {"empty file name", array({R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"","created":1})"}), 0, false},
        {"file name with a NUL", array({R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"B","filename":"B.mp4\u0000x","created":1})"}), 0, false},
        {"an object, not an array", kOne, 0, false},
        {"not JSON", "[{", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old library goes before its folder is wiped, so nothing of it is at work there when
        // the next file is planted.
        library.reset();
        QDir(base()).removeRecursively();
        // Without a file even the library folder is missing, which is how a first start looks.
        if (c.file)
            temp.write(QStringLiteral("Molvik/library.json"), *c.file);
        open();
        EXPECT_EQ(int(library->clips().size()), c.clips);
        EXPECT_EQ(library->canWrite(), c.canWrite);
        EXPECT_EQ(QFileInfo::exists(index()), c.file.has_value()); // nothing written by opening
        if (!c.canWrite) {
            EXPECT_TRUE(library->issue()->startsWith(QStringLiteral("Couldn’t open the library. The data couldn’t be read")));
            EXPECT_FALSE(library->selectedID());
            // Later saves never overwrite the damaged file.
            addClip(QStringLiteral("New"));
            // addClip() still puts the media file into Captures and the clip into the list; the
            // index alone is off limits.
            EXPECT_EQ(TempFolder::read(index()), *c.file);
            // The attempt to save replaces the message from opening with one that tells the user
            // where the files are.
            EXPECT_EQ(library->issue(), QStringLiteral("Library index unavailable. Your files are in ") +
                                            base() + QStringLiteral("/Captures."));
            EXPECT_EQ(titles(), QStringList{"New"}); // listed until the program ends
        } else {
            EXPECT_FALSE(library->issue());
        }
    }
}

TEST_F(LibraryFixture, WrittenAsACompactArrayNewestFirstWithAbsentKeysLeftOut)
{
    // The second record carries a link with an unknown key, to show below that a save drops what
    // it doesn't know.
    temp.write(QStringLiteral("Molvik/library.json"),
               array({kOne, R"({"id":"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","title":"Two","filename":"B.png","created":1,
                               "link":{"site":"http://127.0.0.1:47831","id":"ab","views":3,"colour":1}})"}));
    open();
    ASSERT_EQ(titles(), (QStringList{"One", "Two"}));
    // Opening selects the first clip in the list.
    EXPECT_EQ(library->selectedID(), library->clips()[0].id);
    // One day after the start of 2001 in UTC. Creation times count seconds from 2001-01-01, so the
    // new clip must be saved with 1 × 86400 = 86400.
    clock.setWallNow(QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC));
    addClip(QStringLiteral("Three"), QStringLiteral("C.mov"));
    EXPECT_EQ(titles(), (QStringList{"Three", "One", "Two"}));

    const QByteArray written = TempFolder::read(index());
    EXPECT_FALSE(written.contains('\n'));
    const QJsonArray entries = QJsonDocument::fromJson(written).array();
    ASSERT_EQ(entries.size(), 3);
    const QJsonObject three = entries[0].toObject();
    EXPECT_EQ(three.value("created").toDouble(), 86400.0);
    // Compares the id with its own upper-case form, since the id of a new clip isn't known in
    // advance.
    EXPECT_EQ(three.value("id").toString(), three.value("id").toString().toUpper());
    EXPECT_FALSE(three.contains("link"));
    EXPECT_FALSE(three.contains("presenterID"));
    // Read in lower case and written in upper case: a save brings the ids of older records into
    // the same form.
    EXPECT_EQ(entries[1].toObject().value("id").toString(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    // The fraction has to survive, or a clip would no longer equal itself after a save and a new
    // start.
    EXPECT_EQ(entries[1].toObject().value("created").toDouble(), 700000000.5);
    const QJsonObject link = entries[2].toObject().value("link").toObject();
    EXPECT_EQ(link.keys(), (QStringList{"id", "site", "views"})); // owner and lastViewedAt absent, unknown dropped

    // Read back, the same clips.
    const std::vector<Clip> before = library->clips();
    open();
    EXPECT_EQ(library->clips(), before);
}

// Folders and files that the library creates are for their owner alone. Permissions already on an
// existing folder are the user's choice and stay, while the index is made private again with each
// save.
TEST_F(LibraryFixture, TheLibraryIsPrivateAndAnExistingFolderKeepsItsPermissions)
{
    open();
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(TempFolder::mode(base() + "/Captures") & 0777, 0700u);
    EXPECT_EQ(TempFolder::mode(base()) & 0777, 0700u);
    addClip(QStringLiteral("One"));
    EXPECT_EQ(TempFolder::mode(index()) & 0777, 0600u);
    // The two modes differ from 0700 and from each other, so a reset or a mix-up between the
    // folders would show.
    ASSERT_EQ(::chmod(QFile::encodeName(base() + "/Captures").constData(), 0750), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(base()).constData(), 0755), 0);
    // An index an earlier version left readable to all is private once saved.
    ASSERT_EQ(::chmod(QFile::encodeName(index()).constData(), 0644), 0);
    open();
    EXPECT_EQ(TempFolder::mode(base() + "/Captures") & 0777, 0750u);
    EXPECT_EQ(TempFolder::mode(base()) & 0777, 0755u);
    addClip(QStringLiteral("Two"));
    EXPECT_EQ(TempFolder::mode(index()) & 0777, 0600u);
    // A stray media file the index doesn't name is never listed.
    capture(QStringLiteral("stray.mp4"));
    // A new start is needed here, because a library that searched the folder for media would do so
    // while opening.
    open();
    EXPECT_EQ(titles(), (QStringList{"Two", "One"}));
}

TEST_F(LibraryFixture, AFailedSaveKeepsTheChangeInMemoryAndTheLastGoodIndexOnDisk)
{
    open();
    addClip(QStringLiteral("One"));
    // The index's place is taken by a folder: the rename of the new index fails.
    ASSERT_TRUE(QFile::remove(index()));
    // A file can't be renamed over a directory, and the folder inside keeps this one from being
    // empty. Saving fails while the rest of the library folder stays writable.
    ASSERT_TRUE(QDir().mkpath(index() + "/x"));
    addClip(QStringLiteral("Two"));
    // The clip that couldn't be saved stays in the list, so the user can go on working with it.
    EXPECT_EQ(titles(), (QStringList{"Two", "One"}));
    ASSERT_TRUE(library->issue());
    EXPECT_TRUE(library->issue()->startsWith(QStringLiteral("Couldn’t save the library. ")));
    EXPECT_TRUE(QFileInfo(index()).isDir());
}

// Forks a child that saves without a pause, kills it at some point during that and then reads what
// is left. The result must be a complete index, old or new, wherever the kill fell.
TEST_F(LibraryFixture, AKillDuringASaveLeavesTheOldIndexWhole)
{
    open();
    // Titles of over 300 characters on 200 clips make the index larger than 60,000 bytes, so each
    // save takes longer and the kill is likelier to land inside one.
    for (int i = 0; i < 200; ++i)
        addClip(QStringLiteral("Clip %1 ").arg(i) + QString(300, QLatin1Char('x')), QStringLiteral("%1.mp4").arg(i));
    // The pipe tells the parent when the child is busy saving, which a fixed delay could not
    // guarantee.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Saves as fast as it can until it is killed.
        for (int i = 0;; ++i) {
            // Renaming changes the index but not the number of clips, so 200 is the right count
            // whichever save was the last to finish.
            library->rename(library->clips()[size_t(i % 200)], QStringLiteral("Renamed %1").arg(i));
            // Reports after the sixth rename, so that the kill meets a run of saves and not the
            // start of the child. On failure _exit leaves at once and keeps the child from going
            // on to run the remaining tests.
            if (i == 5 && ::write(ready[1], "x", 1) != 1)
                ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child reports. The parent has closed its own writing end, so if the child
    // dies early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone before the folder is read; otherwise it
    // could still be saving while the library opens.
    int status = 0;
    ::waitpid(child, &status, 0);

    // Also discards the parent's own library, whose list the child's renames never touched. What
    // follows comes from the disk.
    open();
    EXPECT_TRUE(library->canWrite());
    EXPECT_FALSE(library->issue());
    EXPECT_EQ(library->clips().size(), 200u);
    // The killed save's temporary goes at the next start.
    EXPECT_EQ(QDir(base()).entryList({QStringLiteral(".library.json.*.tmp")}, QDir::Hidden | QDir::Files), QStringList{});
}

TEST_F(LibraryFixture, OnlyARegularIndexOfASaneSizeIsReadAndNothingElseIsReplaced)
{
    // Each plant function puts something at the index path that a plain open and read could hang
    // on or take far too much from.
    struct Case {
        const char* name;
        std::function<void(const QString&)> plant;
    };
    const Case cases[] = {
        {"a FIFO, which would block the start",
         [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        {"a link to a device that never ends",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }},
        {"a file past the size cap",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // One byte past the limit, the smallest size that must be refused.
             ASSERT_TRUE(file.resize(Library::kMaxIndexBytes + 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.reset();
        QDir(base()).removeRecursively();
        // No library has run since the wipe, so the folder has to be made before something can be
        // planted in it.
        ASSERT_TRUE(QDir().mkpath(base()));
        c.plant(index());
        const QFileInfo before(index());
        open();
        EXPECT_FALSE(library->canWrite());
        ASSERT_TRUE(library->issue());
        EXPECT_TRUE(library->issue()->startsWith(QStringLiteral("Couldn’t open the library. ")));
        // Adding a clip normally saves the index, so this gives the library a reason to replace
        // what was planted.
        addClip(QStringLiteral("New"));
        const QFileInfo after(index());
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST(MolvikStorage, TheEarlierFolderIsUsedOnlyWhenItAloneHoldsALibrary)
{
    struct Case {
        const char* name;
        QStringList made;
        const char* expected;
    };
    // What counts is whether a folder holds something of a library, not whether it exists. An
    // empty current folder loses to an earlier one with captures, and with both in use the current
    // one wins.
    const Case cases[] = {
        {"nothing yet", {}, "Molvik"},
        {"only the earlier one, by its index", {"Trelvack/library.json"}, "Trelvack"},
        {"only the earlier one, by its player", {"Trelvack/Player/"}, "Trelvack"},
        {"the earlier one empty", {"Trelvack/"}, "Molvik"},
        {"both", {"Trelvack/Captures/", "Molvik/Captures/"}, "Molvik"},
        {"the current one empty, the earlier one full", {"Molvik/", "Trelvack/Captures/"}, "Trelvack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        temp.make(c.made, "[]");
        const QStringList before = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // With nothing there yet the answer is a path that doesn't exist; the check after it makes
        // sure that asking didn't create it.
        EXPECT_EQ(MolvikStorage::library(temp.path()), temp.file(c.expected));
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before); // looks only
    }
}

TEST(Share, RecordsReadAndWriteByTheirKeysAndDatesParseOnlyInTheirForm)
{
    const QJsonObject bare{{"site", "http://127.0.0.1:47831"}, {"id", "abc"}, {"views", 2}};
    const Share share = Share::fromJson(bare);
    EXPECT_EQ(share, (Share{"http://127.0.0.1:47831", "abc", std::nullopt, 2, std::nullopt}));
    // Absent optional values must stay absent and not turn into nulls, or records would change
    // just by being read and saved.
    EXPECT_EQ(share.toJson(), bare);
    // The owner takes part in the comparison: two shares with the same site, id and views still
    // differ by it.
    EXPECT_NE(share, (Share{"http://127.0.0.1:47831", "abc", QStringLiteral("me"), 2, std::nullopt}));
    QJsonObject noViews = bare;
    // The number of views is required. A record without it is refused and not read as 0.
    noViews.remove("views");
    EXPECT_THROW(Share::fromJson(noViews), ReplyFormatError);

    struct Case {
        std::optional<QString> text;
        std::optional<QDateTime> expected;
    };
    // The quarter second is there so that a parser which drops the fraction gives a different
    // time.
    const QDateTime noon(QDate(2025, 3, 4), QTime(12, 0, 0, 250), Qt::UTC);
    // 14:00:00.25 at +0200 is two hours ahead of UTC and so equals 12:00:00.250, and a time
    // without a zone is read as UTC. A time without a fraction and a day that doesn't exist, 30
    // February, give no date instead of a guess.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {"2025-03-04T12:00:00.250Z", noon},
        {"2025-03-04T14:00:00.25+0200", noon},
        {"2025-03-04T12:00:00.250", noon},
        {"2025-03-04T12:00:00Z", std::nullopt},
        {"2025-02-30T12:00:00.250Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("none").toStdString());
        EXPECT_EQ(Share({"s", "i", std::nullopt, 0, c.text}).viewed(), c.expected);
    }
    // The sentence is passed on word for word, with nothing put before or after it.
    EXPECT_EQ(TrelvackError(QStringLiteral("This link is from an older server.")).errorDescription(),
              "This link is from an older server.");
}
