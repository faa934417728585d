/*
 * Checks the settings stores: MemoryDefaults for the reading rules, JsonFileDefaults for what
 * reaches the disk. In the file each key holds an object with one type tag, such as {"bool":
 * true}, and an entry that does not fit reads as absent. The file tests write through one store
 * and read through another on the same path, or look at the file itself, so that values still in
 * memory cannot hide a failed write. Several first put something unusual at the path and check
 * that it is followed, kept or set aside.
 */
#include "platform/Json.h"
#include "platform/linux/JsonFileDefaults.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace molvik;
using molvik::test::TempFolder;

TEST(Defaults, ReadingRulesMissingOrWrongTypeReadsAsAbsent)
{
    MemoryDefaults d;
    d.setBool("flag", true);
    d.setInteger("count", 3);
    d.setReal("volume", 0.5);
    d.setString("name", "Molvik");
    // The length is given because the first byte is zero, where a plain C string would end.
    d.setData("blob", QByteArray("\x00\x01", 2));
    d.setStringArray("tools", {"Dictate", "Capture"});
    d.setDictionary("dict", {{"a", QVariant(qlonglong(1))}});

    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.real("volume"), 0.5);
    EXPECT_EQ(d.real("count"), 3.0); // an Int reads as a Double
    EXPECT_EQ(d.string("name"), QString("Molvik"));
    EXPECT_EQ(d.data("blob"), QByteArray("\x00\x01", 2));
    EXPECT_EQ(d.stringArray("tools"), QStringList({"Dictate", "Capture"}));
    EXPECT_TRUE(d.dictionary("dict").has_value());

    // One flag for each reading method, telling whether it must return a value for the key.
    struct Case { const char* key; bool b, i, r, s, data, arr, dict; };
    // Each stored key is read through every listed method. The integer is the one entry that two
    // methods accept; the real number does not read as an integer in return.
    const Case cases[] = {
        // key       bool   int    real   str    data   array  dict
        {"missing", false, false, false, false, false, false, false},
        {"flag",    true,  false, false, false, false, false, false},
        {"count",   false, true,  true,  false, false, false, false},
        {"volume",  false, false, true,  false, false, false, false},
        {"name",    false, false, false, true,  false, false, false},
        {"blob",    false, false, false, false, true,  false, false},
        {"tools",   false, false, false, false, false, true,  false},
        {"dict",    false, false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(d.boolean(c.key).has_value(), c.b);
        EXPECT_EQ(d.integer(c.key).has_value(), c.i);
        EXPECT_EQ(d.real(c.key).has_value(), c.r);
        EXPECT_EQ(d.string(c.key).has_value(), c.s);
        EXPECT_EQ(d.data(c.key).has_value(), c.data);
        // A list stored as strings also reads through the general array method.
        EXPECT_EQ(d.array(c.key).has_value(), c.arr);
        EXPECT_EQ(d.dictionary(c.key).has_value(), c.dict);
    }
    // An array with a non-string is not a string array.
    d.setArray("mixed", {QVariant(QString("a")), QVariant(true)});
    EXPECT_FALSE(d.stringArray("mixed").has_value());
    // Values of other kinds are refused, not coerced.
    d.setArray("bad", {QVariant(QDate(2020, 1, 1))});
    EXPECT_FALSE(d.contains("bad"));

    // The account is appended to the key after a dot.
    EXPECT_EQ(UserDefaults::perAccount("molvik.enabledTools.v1", "sub-1"), QString("molvik.enabledTools.v1.sub-1"));
}

TEST(Defaults, FileStoreKeepsEveryTypeAcrossARestart)
{
    TempFolder temp;
    const QString path = temp.file("config/molvik/defaults.json");
    {
        JsonFileDefaults d(path);
        // Watches the signal from before the first change, so that the count below includes them
        // all.
        QSignalSpy spy(&d, &UserDefaults::valueChanged);
        d.setBool("flag", false);
        // This is 2^53 + 1; kept as a double it would come back as 9007199254740992.
        d.setInteger("big", 9007199254740993LL); // past a double's exact range
        // A whole number on purpose: written without its type it could not be told from an
        // integer.
        d.setReal("ratio", 2.0);
        d.setString("name", QString::fromUtf8("Jörð"));
        // The bytes are not valid UTF-8 and include a zero, so they could not be stored as plain
        // JSON text.
        d.setData("blob", QByteArray("\xff\x00", 2));
        d.setArray("list", {QVariant(qlonglong(1)), QVariant(QString("x"))});
        d.setDictionary("dict", {{"nested", QVariant(true)}});
        d.setString("gone", "x");
        d.remove("gone");
        // Eight values set and one removed; the removal is announced like a change.
        EXPECT_EQ(spy.count(), 9);
    }
    // Owner access alone, for the file and for the folder that holds it.
    EXPECT_EQ(TempFolder::mode(path), 0600u);
    EXPECT_EQ(TempFolder::mode(temp.file("config/molvik")), 0700u);
    // A second store on the same path stands for the next start and sees nothing but what the
    // first one wrote.
    JsonFileDefaults d(path);
    EXPECT_EQ(d.boolean("flag"), false);
    EXPECT_EQ(d.integer("big"), 9007199254740993LL);
    EXPECT_EQ(d.real("ratio"), 2.0);
    EXPECT_FALSE(d.integer("ratio").has_value()); // a Double stays a Double
    EXPECT_EQ(d.string("name"), QString::fromUtf8("Jörð"));
    EXPECT_EQ(d.data("blob"), QByteArray("\xff\x00", 2));
    EXPECT_EQ(d.array("list"), (QVariantList{QVariant(qlonglong(1)), QVariant(QString("x"))}));
    EXPECT_EQ(d.dictionary("dict")->value("nested"), QVariant(true));
    EXPECT_FALSE(d.contains("gone"));
}

TEST(Defaults, MalformedEntriesReadAsAbsentAndAnUnreadableFileIsSetAside)
{
    TempFolder temp;
    // One sound entry among four that break the format: an unknown tag, a bare number under int,
    // two tags at once, and a list with one bad element, which makes the whole list absent.
    const QString path = temp.write("defaults.json", R"({
        "ok": {"bool": true},
        "wrongTag": {"boolean": true},
        "wrongValue": {"int": 3},
        "twoTags": {"bool": true, "int": "1"},
        "badList": {"array": [{"bool": 1}]}
    })");
    {
        JsonFileDefaults d(path);
        EXPECT_EQ(d.boolean("ok"), true);
        for (const char* key : {"wrongTag", "wrongValue", "twoTags", "badList"})
            EXPECT_FALSE(d.contains(key)) << key;
    }
    // Replaces the whole file with text that does not parse, so no entry can be saved from it.
    temp.write("defaults.json", "{ not json");
    JsonFileDefaults d(path);
    EXPECT_FALSE(d.contains("ok"));
    // The constructor has already moved the file away with its content intact, which leaves the
    // path free for the write below.
    EXPECT_EQ(TempFolder::read(path + ".unreadable"), QByteArray("{ not json"));
    d.setBool("fresh", true);
    EXPECT_TRUE(JsonFileDefaults(path).boolean("fresh").value());

    // A second unreadable file is set aside beside the first.
    temp.write("defaults.json", "[]");
    JsonFileDefaults again(path);
    // The first copy keeps its name and content; the later one gets a number instead of
    // overwriting it.
    EXPECT_EQ(TempFolder::read(path + ".unreadable"), QByteArray("{ not json"));
    EXPECT_EQ(TempFolder::read(path + ".unreadable.2"), QByteArray("[]"));
}

TEST(Defaults, EntriesThisVersionCannotDecodeAreWrittenBackAsTheyWere)
{
    TempFolder temp;
    // Another version's tags: in one element of a list, and a whole entry.
    const QByteArray list = R"({"array": [{"string": "a"}, {"uuid": "5F2A9C1E-7B3D-4E8F-9A6B-1C2D3E4F5A6B"}]})";
    const QByteArray future = R"({"colour": {"r": 1, "g": 0.5}})";
    const QString path = temp.write("defaults.json", "{\"list\": " + list + ", \"future\": " + future +
                                                         ", \"gone\": {\"when\": 1}, \"ok\": {\"bool\": true}}");
    // Parses the file afresh on each call and returns the raw entry, so it shows what is on disk
    // even for keys the store calls absent.
    const auto entry = [&](const char* key) { return json::parseObject(TempFolder::read(path)).value(key); };
    // Wrapped in an object because parseObject() takes one. Comparing parsed values rather than
    // text keeps spacing and key order out of it.
    const QJsonValue listJson = json::parseObject("{\"v\": " + list + "}").value("v");
    const QJsonValue futureJson = json::parseObject("{\"v\": " + future + "}").value("v");
    {
        JsonFileDefaults d(path);
        EXPECT_FALSE(d.contains("list"));
        EXPECT_FALSE(d.contains("future"));
        // Setting an unrelated key writes the file again, which is the moment the entries that
        // could not be decoded might be lost.
        d.setBool("new", true);
        EXPECT_EQ(entry("list"), listJson);
        EXPECT_EQ(entry("future"), futureJson);
        // This version's own writes and removals still win.
        d.setString("future", "mine");
        // The store cannot decode this entry, yet removing its key must still take it out of the
        // file.
        d.remove("gone");
    }
    JsonFileDefaults d(path);
    EXPECT_EQ(entry("list"), listJson);
    EXPECT_EQ(d.string("future"), QString("mine"));
    EXPECT_TRUE(entry("gone").isUndefined());
    EXPECT_EQ(d.boolean("ok"), true);
    EXPECT_EQ(d.boolean("new"), true);
}

TEST(Defaults, OnlyARegularFileOfASaneSizeIsReadTheRestIsSetAside)
{
    struct Case {
        const char* what;
        // Puts the odd item at the path. It returns nothing, which the ASSERT macros inside the
        // lambdas need.
        std::function<void(const QString& path)> make;
    };
    const Case cases[] = {
        // Would block the start, with the instance lock held.
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
        // Would be read until memory runs out.
        {"a link to an endless device", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); }},
        {"a file past the cap",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // One byte past the largest size accepted. Resizing sets the length without writing
             // any content from here.
             ASSERT_TRUE(file.resize(JsonFileDefaults::kMaxFile + 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const QString path = temp.file("defaults.json");
        c.make(path);
        // Read before the store is created, because its constructor moves the item away.
        const bool wasLink = QFileInfo(path).isSymLink();
        JsonFileDefaults d(path);
        EXPECT_TRUE(d.all().isEmpty());
        const QFileInfo aside(path + ".unreadable");
        // Both are asked because exists() follows a link, and so says no for one whose target is
        // gone.
        EXPECT_TRUE(aside.exists() || aside.isSymLink());
        // A link is set aside as a link; its target is neither copied nor moved.
        EXPECT_EQ(aside.isSymLink(), wasLink);
        d.setBool("fresh", true);
        // The new file is a regular one in place of the odd item, so the write did not go through
        // the old link.
        EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        EXPECT_EQ(JsonFileDefaults(path).boolean("fresh"), true);
    }
    // The device behind the link is still in its place.
    EXPECT_TRUE(QFileInfo("/dev/zero").exists());
}

TEST(Defaults, LinksAreFollowedAFolderOfLinksKeepsWorkingAFileThroughOne)
{
    TempFolder temp;
    // The user keeps the settings elsewhere: the folder is a link, and so is the file.
    QDir().mkpath(temp.file("dotfiles/molvik"));
    ASSERT_TRUE(QFile::link(temp.file("dotfiles/molvik"), temp.file("config-molvik")));
    // A relative target is resolved from the folder that holds the link, so this leads to
    // dotfiles/settings.json. Nothing is there yet, and the first write has to create it.
    ASSERT_EQ(::symlink("../settings.json", QFile::encodeName(temp.file("dotfiles/molvik/defaults.json"))), 0);
    const QString path = temp.file("config-molvik/defaults.json");
    {
        JsonFileDefaults d(path);
        d.setInteger("count", 7);
        EXPECT_FALSE(d.writeFailure().has_value());
    }
    // Both links survive the write. Replacing the file at the given path instead of at the end of
    // the links would have put a regular file where the second one was.
    EXPECT_TRUE(QFileInfo(temp.file("config-molvik")).isSymLink());
    EXPECT_TRUE(QFileInfo(temp.file("dotfiles/molvik/defaults.json")).isSymLink());
    EXPECT_EQ(TempFolder::mode(temp.file("dotfiles/settings.json")), 0600u);
    JsonFileDefaults d(path);
    EXPECT_EQ(d.integer("count"), 7);
    // Writes through the links once more, now that the target exists, and reads the result at its
    // real path.
    d.setInteger("count", 8);
    EXPECT_EQ(JsonFileDefaults(temp.file("dotfiles/settings.json")).integer("count"), 8);
}

TEST(Defaults, AWriteThatCannotHappenIsReportedOnceUntilOneSucceeds)
{
    TempFolder temp;
    // A file where the folder should be: no write can succeed, even as root.
    temp.write("config/molvik", "in the way");
    JsonFileDefaults d(temp.file("config/molvik/defaults.json"));
    QSignalSpy failed(&d, &UserDefaults::writeFailed);
    d.setBool("a", true);
    d.setBool("b", true);
    d.remove("a");
    // Three changes fail but the signal comes once, so a lasting fault does not repeat itself with
    // every setting.
    ASSERT_EQ(failed.count(), 1);
    // The signal carries the same text that writeFailure() keeps for later questions.
    EXPECT_EQ(d.writeFailure(), failed.first().first().toString());
    EXPECT_TRUE(d.writeFailure()->contains("config/molvik"));
    EXPECT_EQ(d.boolean("b"), true); // still there for this run

    // Clears the way, so the next write can create the folder and succeed.
    QFile::remove(temp.file("config/molvik"));
    d.setBool("c", true);
    EXPECT_FALSE(d.writeFailure().has_value());
    // This value was set while writing was impossible. It reaches the disk with the next
    // successful write, which saves everything held in memory.
    EXPECT_EQ(JsonFileDefaults(temp.file("config/molvik/defaults.json")).boolean("b"), true);
    QFile::remove(temp.file("config/molvik/defaults.json"));
    // Removes empty folders alone, so the file has to go first. Then a file takes the folder's
    // name again and blocks writing as before.
    QDir().rmdir(temp.file("config/molvik"));
    temp.write("config/molvik", "in the way again");
    d.setBool("d", true);
    // The success in between ended the first failure, so this one is reported anew.
    EXPECT_EQ(failed.count(), 2);
}

TEST(Defaults, TheNextStartRemovesTemporariesOfWritersThatDied)
{
    TempFolder temp;
    const QString path = temp.write("defaults.json", R"({"ok": {"bool": true}})");
    // Follows the pattern of this file's temporaries: a dot, the file's name, sixteen hex digits
    // and .tmp. The next two differ from it, one in the file name and one in the middle part, and
    // must stay.
    const QString stale = temp.write(".defaults.json.00000000deadbeef.tmp", "half a write");
    const QString other = temp.write(".library.json.00000000deadbeef.tmp", "another file's");
    const QString unlike = temp.write(".defaults.json.notours.tmp", "not our pattern");
    JsonFileDefaults d(path);
    EXPECT_EQ(d.boolean("ok"), true);
    // Creating the store is enough to remove it; no setting has been written.
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(unlike));
}

// Setting what the file already holds writes nothing (the file stays the
// same one, so no write and no sync happened) while observers still hear of
// it; a value of another kind is written.
TEST(Defaults, StoringTheValueTheFileHoldsWritesNothing)
{
    TempFolder temp;
    const QString path = temp.file("config/molvik/defaults.json");
    JsonFileDefaults(path).setBool("flag", true);
    // Identifies the file now at the path, or gives 0 when there is none. A write puts a new file
    // in place of the old one, so an unchanged number means that nothing was written.
    const auto inode = [&path] {
        struct stat st{};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    // Without this check, two failed lookups would compare as equal and pass for an unchanged
    // file.
    ASSERT_NE(before, ino_t(0));
    JsonFileDefaults d(path);
    QSignalSpy spy(&d, &UserDefaults::valueChanged);
    d.setBool("flag", true);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(spy.count(), 1);
    // An integer 1 is not the same as true: the tag in the file differs, so this has to be
    // written.
    d.setInteger("flag", 1);
    EXPECT_NE(inode(), before);
    EXPECT_EQ(JsonFileDefaults(path).integer("flag"), 1);
}
