/*
 * Checks how MeetingStore keeps meeting notes and their recordings in a folder, and how
 * MolvikStorage chooses that folder. Apart from the recording names, which are compared as plain
 * strings, the tests work on real files in a fresh TempFolder. They fill it through the store or
 * by writing raw files past it, then compare what load() returns with what is left on disk. The
 * helpers rebuild the store's file names from a note's id, so a change to the naming rule shows up
 * here. File modes, FIFOs and extended attributes go through system calls, so the tests need
 * Linux.
 */
#include "meetings/MeetingStore.h"

#include "meetings/MeetingError.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/MolvikStorage.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

// Builds a small valid note. The id is not set here: tests that save several notes rely on each
// new MeetingNote having its own. Without an extension the note has no recording.
MeetingNote note(const char* title, double created, std::optional<QString> extension = std::nullopt)
{
    MeetingNote made;
    made.created = json::fromReferenceSeconds(created);
    made.title = QString::fromUtf8(title);
    made.transcript = {{1, QStringLiteral("Hello.")}};
    made.recordingExtension = std::move(extension);
    return made;
}

// The file name the store is expected to use: the id in upper case, then the extension with its
// dot, so ".m4a" gives the recording's name.
QString name(const MeetingNote& n, const char* extension = ".json")
{
    return json::uuidUpper(n.id) + QLatin1String(extension);
}

// Keeps the order of the notes, so comparing the result checks the sorting as well as which notes
// were loaded.
QStringList titles(const QList<MeetingNote>& notes)
{
    QStringList out;
    for (const MeetingNote& n : notes)
        out.append(n.title);
    return out;
}

// The backup mark, or none; nullopt also where the file system keeps none.
std::optional<QByteArray> backupMark(const QString& path)
{
    char value[16] = {};
    // A value longer than the 16 bytes makes the call fail, which reads as no mark. The result is
    // not null-terminated, so its length n must be carried along: "true" gives 4.
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.xdg.robots.backup", value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return QByteArray(value, int(n));
}

// Tries a throwaway attribute on the folder itself, since support depends on the file system below
// it. The folder must exist already, or the answer is false.
bool marksSupported(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::setxattr(path.constData(), "user.molvik.probe", "1", 1, 0) != 0)
        return false;
    ::removexattr(path.constData(), "user.molvik.probe");
    return true;
}

} // namespace

TEST(MeetingStore, LoadsOnlyNotesNamedByTheirOwnIdAndCountsTheRest)
{
    TempFolder temp;
    const MeetingStore store(temp.file("Meetings"));
    const MeetingNote own = note("Own", 100);
    const MeetingNote other = note("Other", 200);
    const MeetingNote lower = note("Lower", 300);
    temp.write("Meetings/" + name(own), own.encoded());
    temp.write("Meetings/" + name(lower, ".json"), other.encoded());          // named after another id
    temp.write("Meetings/broken.json", "{\"id\": ");                          // not JSON
    temp.write("Meetings/" + json::uuidUpper(other.id) + ".JSON", other.encoded()); // not ".json": ignored
    temp.write("Meetings/readme.txt", "notes");                               // ignored
    auto [notes, unreadable] = store.load();
    EXPECT_EQ(titles(notes), QStringList{"Own"});
    // The two are the file holding another note's id and the broken JSON. The ".JSON" and ".txt"
    // files are neither loaded nor counted.
    EXPECT_EQ(unreadable, 2);

    // More that count: the id in lower case, a FIFO (never waited on), a
    // folder, a file past the size limit, a hidden copy.
    temp.write("Meetings/" + json::uuidLower(lower.id) + ".json", lower.encoded());
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // store that opened it that way would hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(temp.file("Meetings/" + name(other))).constData(), 0600), 0);
    QDir().mkpath(temp.file("Meetings/folder.json"));
    const QString big = temp.write("Meetings/big.json", "{}");
    // Stretches the file to one byte past the limit without writing the content out.
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), MeetingStore::kMaxNoteBytes + 1), 0);
    temp.write("Meetings/.hidden.json", own.encoded());
    const auto again = store.load();
    EXPECT_EQ(titles(again.notes), QStringList{"Own"});
    // The two from the first load are still there, and the five new entries each add one.
    EXPECT_EQ(again.unreadable, 7);
    // Nothing was touched.
    EXPECT_TRUE(QFile::exists(temp.file("Meetings/broken.json")));
}

TEST(MeetingStore, ListsNewestFirstAndNotesOfOneMomentInNameOrder)
{
    TempFolder temp;
    const MeetingStore store(temp.path());
    // Seconds, 3600 to the hour: 10:00 is 36000. The notes are saved out of order so that the
    // sorting has work to do.
    QList<MeetingNote> notes{note("10:00", 36000), note("12:00", 43200), note("11:00", 39600)};
    MeetingNote twinA = note("twin A", 39600);
    MeetingNote twinB = note("twin B", 39600);
    twinA.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    twinB.id = QUuid::fromString(QStringLiteral("F0000000-0000-4000-8000-000000000001"));
    notes[2].id = QUuid::fromString(QStringLiteral("80000000-0000-4000-8000-000000000001"));
    notes << twinB << twinA;
    for (const MeetingNote& n : notes)
        store.save(n);
    // 43200 comes first and 36000 last. The three notes at 39600 follow their ids, 0, 8, F,
    // although twin B was saved before twin A.
    EXPECT_EQ(titles(store.load().notes), (QStringList{"12:00", "twin A", "11:00", "twin B", "10:00"}));
}

TEST(MeetingStore, SavesWholeOwnerOnlyNotesThatReadBackEqual)
{
    TempFolder temp;
    const MeetingStore store(temp.file("Molvik/Meetings"));
    MeetingNote n = note("First", 5, "mov");
    store.save(n);
    const QString path = temp.file("Molvik/Meetings/" + name(n));
    EXPECT_EQ(TempFolder::mode(path) & 0777, 0600u);
    n.title = "Renamed";
    // The id is unchanged, so this replaces the same file, and one note is loaded below, not two.
    store.save(n);
    const auto loaded = store.load();
    ASSERT_EQ(loaded.notes.size(), 1);
    EXPECT_EQ(loaded.notes[0], n);
    EXPECT_EQ(loaded.unreadable, 0);
}

TEST(MeetingStore, AWriterStoppedMidwayLeavesTheEarlierNoteWhole)
{
    TempFolder temp;
    const MeetingStore store(temp.path());
    MeetingNote n = note("Before", 5);
    store.save(n);
    n.title = "After";
    // Makes the new note far longer than the earlier one, so half of it is cut off inside the
    // transcript and cannot be parsed.
    n.transcript.append({2, QString(100000, QLatin1Char('x'))});
    const QByteArray bytes = n.encoded();
    {
        // A writer that has written half the new note and stops there, as a
        // killed one would: its temporary file stays beside the note.
        AtomicFile writer(store.notePath(n), kOwnerReadWrite);
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.write(bytes.left(bytes.size() / 2)));
        const auto loaded = store.load();
        EXPECT_EQ(titles(loaded.notes), QStringList{"Before"});
        EXPECT_EQ(loaded.unreadable, 0);
        // The note and the writer's temporary file. This proves the leftover was really there
        // while load() neither returned nor counted it; the Hidden filter includes names with a
        // leading dot.
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
    // The writer was never committed, and a later save must still go through.
    store.save(n);
    EXPECT_EQ(titles(store.load().notes), QStringList{"After"});
}

TEST(MeetingStore, PreparesOwnerOnlyFoldersAndMarksThemForBackupsEachTime)
{
    TempFolder temp;
    const QString folder = temp.file("data/Molvik/Meetings");
    const MeetingStore store(folder);
    store.prepare();
    for (const char* made : {"data", "data/Molvik", "data/Molvik/Meetings"})
        EXPECT_EQ(TempFolder::mode(temp.file(made)) & 0777, 0700u) << made;
    if (marksSupported(folder)) {
        EXPECT_EQ(backupMark(folder), QByteArray("true"));
        ::removexattr(QFile::encodeName(folder).constData(), "user.xdg.robots.backup");
        // With the mark taken away, preparing a folder that already exists must put it back.
        store.prepare();
        EXPECT_EQ(backupMark(folder), QByteArray("true"));
    }

    // A folder the user made keeps its mode.
    const QString theirs = temp.file("theirs");
    QDir().mkpath(theirs);
    // Set explicitly because the mode mkpath gives depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0755), 0);
    MeetingStore(theirs).prepare();
    EXPECT_EQ(TempFolder::mode(theirs) & 0777, 0755u);

    const QString file = temp.write("plain", "x");
    EXPECT_THROW(MeetingStore(file).prepare(), MeetingFileError);
    // A path that runs through a plain file is an error, not an empty list of notes.
    EXPECT_THROW(MeetingStore(file + "/below").load(), MeetingFileError);
}

TEST(MeetingStore, RecordingsAreNamedByIdForTheTwoKnownExtensionsOnly)
{
    const MeetingStore store("/notes");
    // The match is exact, so "M4A" gives no recording although "m4a" does.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QStringLiteral("mov"), true}, {QStringLiteral("m4a"), true}, {QStringLiteral("M4A"), false},
        {QStringLiteral("wav"), false}, {std::nullopt, false},
    };
    for (const auto& [extension, has] : cases) {
        const MeetingNote n = note("N", 0, extension);
        const auto file = store.recording(n);
        EXPECT_EQ(file.has_value(), has) << extension.value_or("none").toStdString();
        if (has) {
            EXPECT_EQ(*file, "/notes/" + json::uuidUpper(n.id) + "." + *extension);
        }
    }
}

// Removing what is already gone counts as success, so a removal that got halfway can be repeated.
TEST(MeetingStore, RemovesTheRecordingThenTheNoteWhicheverIsGoneAlready)
{
    TempFolder temp;
    const MeetingStore store(temp.path());
    struct Case {
        const char* name;
        bool recording;
        bool json;
    };
    const Case cases[] = {
        {"both", true, true},
        {"recording gone", false, true},
        {"note file gone", true, false},
        {"nothing left", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingNote n = note("N", 0, "m4a");
        if (c.recording)
            temp.write(name(n, ".m4a"), "audio");
        if (c.json)
            store.save(n);
        // Shares the note's id but not its extension, so it must survive: removal goes by
        // recordingExtension, not by everything named after the id.
        temp.write(name(n, ".wav"), "other");
        EXPECT_NO_THROW(store.remove(n));
        EXPECT_FALSE(QFile::exists(temp.file(name(n, ".m4a"))));
        EXPECT_FALSE(QFile::exists(temp.file(name(n))));
        EXPECT_TRUE(QFile::exists(temp.file(name(n, ".wav"))));
    }
    // A recording that cannot go keeps the note.
    const MeetingNote n = note("N", 0, "mov");
    store.save(n);
    // A folder with something in it stands where the recording should be, so deleting it as a file
    // fails. The note must then stay, which holds only if the recording is removed first.
    QDir().mkpath(temp.file(name(n, ".mov") + "/inside"));
    EXPECT_THROW(store.remove(n), MeetingFileError);
    EXPECT_TRUE(QFile::exists(temp.file(name(n))));
}

TEST(MolvikStorage, TheEarlierMeetingsFolderIsUsedOnlyWhenItAloneExists)
{
    struct Case {
        const char* name;
        QStringList made;
        const char* expected;
    };
    // What decides is the Meetings folder, not its parent: a Molvik folder holding just a library
    // still yields to the earlier meetings, and an earlier folder without meetings is passed over.
    const Case cases[] = {
        {"neither", {}, "Molvik/Meetings"},
        {"only the earlier one", {"Vennaro/Meetings/"}, "Vennaro/Meetings"},
        {"both", {"Vennaro/Meetings/", "Molvik/Meetings/"}, "Molvik/Meetings"},
        {"the earlier one without its meetings", {"Vennaro/"}, "Molvik/Meetings"},
        {"a library but no meetings yet", {"Molvik/library.json", "Vennaro/Meetings/"}, "Vennaro/Meetings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        temp.make(c.made, "[]");
        const QStringList before = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        EXPECT_EQ(MolvikStorage::meetings(temp.path()), temp.file(c.expected));
        // Asking for the path must not create, move or rename anything at the top level, even when
        // the folder returned does not exist yet.
        EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
}
