/*
 * Exercises saving a capture to a private cloud library, from the file on disk to the item held by
 * a fake HTTP service. A save makes a staging copy, derives a key from owner, clip id and content,
 * and uses the item id remembered under that key to reuse, continue or replace an upload. The
 * tests steer it through state the fixture shares: ids planted in the defaults, hooks on the
 * service, and a flag that permits storing. The plain CloudSource tests need no service and check
 * types, titles and the extension given to a downloaded copy.
 */
#include "account/CloudTransport.h"
#include "account/QuenvarlinApp.h"
#include "library/PrivateSave.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include "account/tests/FakeCloudService.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace molvik;
using namespace molvik::test;
using Failure = QuenvarlinLibrary::Failure;
using Kind = QuenvarlinLibrary::Failure::Kind;

namespace {

// The literal key in the digest test is computed from this id and from kOwner, so changing either
// means working that literal out again.
const QUuid kClip = QUuid::fromString(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
const CloudOwner kOwner{QStringLiteral("vennaro"), QStringLiteral("user-1")};

struct PrivateSaveTest : ::testing::Test {
    ManualClock clock;
    FakeCloudService service;
    TempFolder temp;
    MemoryDefaults defaults;
    // Read through canStore at the time of each call, so a test can withdraw permission while a
    // save is running.
    bool allowed = true;
    // Declared after the clock and the service it is built with, so it is destroyed before them.
    std::unique_ptr<CloudLibraryUploads> client;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // Built only once the service listens, because it takes the library's URL from it. If
        // listen() fails, the assertion returns here and the test body does not run.
        client = std::make_unique<CloudLibraryUploads>(QuenvarlinLibrary(
            CloudTransport::make(clock, true), service.libraryUrl(), FakeCloudService::kToken, [] { return true; }));
        QDir().mkpath(staging());
    }
    QString staging() const { return temp.file("staging"); }
    // Counts plain files only; subfolders and hidden files are left out, and a missing folder
    // gives 0.
    int stagedFiles() const { return int(QDir(staging()).entryList(QDir::Files).size()); }
    // Counts from the start of the test, not since the last save, so expected numbers add up
    // across several saves.
    int requests(const QByteArray& method) const
    {
        return int(std::count_if(service.requests().begin(), service.requests().end(),
                                 [&](const auto& r) { return r.method == method; }));
    }
    // Clip id and title are fixed, so for one owner a different key can only come from different
    // bytes.
    CloudSource source(const QString& name, const QByteArray& bytes)
    {
        return CloudSource{temp.write("Captures/" + name, bytes), kClip, QStringLiteral("Demo")};
    }
    Finished<QuenvarlinLibrary::Item> save(const CloudSource& s, std::function<bool()> canStore = {})
    {
        // An empty function stands for the default, which reads the fixture's flag afresh at each
        // call.
        if (!canStore)
            canStore = [this] { return allowed; };
        return run(s.save(*client, kOwner, defaults, canStore, {}, staging()));
    }
};

} // namespace

TEST(CloudSource, TypesAndTitlesAreMadeAsTheServiceWantsThem)
{
    // No files are written for these names, so the type has to follow from the extension, in
    // either case. The missing type for a gif is what a save later reports as 415.
    const std::pair<const char*, std::optional<QString>> types[] = {
        {"Clip.MOV", "video/quicktime"}, {"a.mp4", "video/mp4"}, {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},        {"a.png", "image/png"},  {"Clip.gif", std::nullopt},
    };
    for (const auto& [file, type] : types)
        EXPECT_EQ((CloudSource{file, kClip, {}}.type()), type) << file;

    // 200 units in all: 9, a line break and 190. The break becomes one space, and the cut at 180
    // leaves 180 - 9 - 1 = 170 of the last letter.
    const QString longText = QString(9, QLatin1Char('a')) + QLatin1Char('\n') + QString(190, QLatin1Char('b'));
    // Blank titles fall back to a fixed word, and a run such as \r\n shrinks to a single space
    // while the ends are trimmed.
    const std::pair<QString, QString> titles[] = {
        {longText, QString(9, QLatin1Char('a')) + QLatin1Char(' ') + QString(170, QLatin1Char('b'))},
        {"   \t ", "Capture"},
        {"\tLine\r\nbreak ", "Line break"},
        // 180 characters of two UTF-16 units each: cut to 180 units.
        {QString::fromUcs4(std::u32string(180, U'🎬').c_str()), QString::fromUcs4(std::u32string(90, U'🎬').c_str())},
    };
    for (const auto& [title, expected] : titles)
        EXPECT_EQ((CloudSource{"a.mp4", kClip, title}.safeTitle()), expected);
}

// Saves find earlier uploads by this exact text, so a change in how it is built would orphan every
// id already remembered. That is why the test compares with a literal instead of computing the key
// again.
TEST_F(PrivateSaveTest, TheResumeKeyIsTheDigestOfOwnerCaptureAndContent)
{
    const CloudSource s = source("a.mp4", "capture bytes 0");
    auto prepared = run(s.prepare(staging() + "/copy", kOwner, {}));
    ASSERT_TRUE(prepared.value);
    // Built by hand: SHA-256 of ["vennaro","user-1","0F1E…","Q0q4…Q\/eJ…="], the slash escaped.
    EXPECT_EQ(prepared.value->key, "privateLibrary.v1.vFFAQYPY4U01by/281Qncz0npUKcEtgq01WqTjrH4Q0=");
    EXPECT_EQ(prepared.value->size, 15);
    EXPECT_EQ(TempFolder::read(staging() + "/copy"), "capture bytes 0");
    // Another account, or other bytes: another key.
    auto other = run(s.prepare(staging() + "/other", CloudOwner{"vennaro", "user-2"}, {}));
    EXPECT_NE(other.value->key, prepared.value->key);
}

TEST_F(PrivateSaveTest, ASaveReservesSendsAndIsFoundAgainForTheSameContent)
{
    // One full part and 1000 bytes more, so the save needs exactly two PUTs.
    const QByteArray bytes(QuenvarlinLibrary::kPartBytes + 1000, 'c');
    const CloudSource s = source("Clip.mov", bytes);
    auto first = save(s);
    ASSERT_TRUE(first.value) << "failed";
    EXPECT_TRUE(first.value->complete);
    EXPECT_EQ(first.value->type, "video/quicktime");
    EXPECT_EQ(first.value->title, "Demo");
    // Parts are numbered from 0, so part 1 is the second and holds just the last 1000 bytes.
    EXPECT_EQ(service.storedPart(first.value->id, 1), bytes.mid(QuenvarlinLibrary::kPartBytes));
    EXPECT_EQ(requests("PUT"), 2);
    EXPECT_EQ(stagedFiles(), 0);

    // Unchanged: the stored item is complete, nothing is sent again.
    auto again = save(s);
    ASSERT_TRUE(again.value);
    EXPECT_EQ(again.value->id, first.value->id);
    // Both totals are the same as after the first save: one reservation, two parts.
    EXPECT_EQ(requests("POST"), 1);
    EXPECT_EQ(requests("PUT"), 2);

    // Edited: another digest, another item.
    const CloudSource edited = source("Clip.mov", bytes + "x");
    auto changed = save(edited);
    ASSERT_TRUE(changed.value);
    EXPECT_NE(changed.value->id, first.value->id);
    // Path and clip id are unchanged, but the extra byte gives a new key with nothing remembered
    // under it, hence a second reservation.
    EXPECT_EQ(requests("POST"), 2);
}

TEST_F(PrivateSaveTest, AHalfSentItemIsContinuedFromItsNextPart)
{
    const QByteArray bytes(2 * QuenvarlinLibrary::kPartBytes + 10, 'h');
    const CloudSource s = source("a.mp4", bytes);
    // Run only to learn the key; prepare leaves its copy at the given path, so the test removes
    // it.
    auto prepared = run(s.prepare(staging() + "/probe", kOwner, {}));
    QFile::remove(staging() + "/probe");
    // Three parts are needed, the last of 10 bytes, and the service already holds one, part 0.
    const QuenvarlinLibrary::Item half = service.addItem(bytes.size(), bytes, 1);
    defaults.setString(prepared.value->key, half.id);
    std::vector<std::pair<qint64, qint64>> progress;
    auto out = run(s.save(*client, kOwner, defaults, [] { return true; },
                          [&](qint64 done, qint64 total) { progress.push_back({done, total}); }, staging()));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(out.value->id, half.id);
    EXPECT_EQ(requests("PUT"), 2); // parts 1 and 2
    EXPECT_EQ(requests("POST"), 0);
    ASSERT_FALSE(progress.empty());
    // Progress ends at the size of the whole capture, although part 0 was not sent in this run.
    EXPECT_EQ(progress.back(), std::make_pair(qint64(bytes.size()), qint64(bytes.size())));

    // A remembered item the service no longer lists: a new one, and the key names it.
    defaults.setString(prepared.value->key, QUuid::createUuid().toString(QUuid::WithoutBraces));
    auto fresh = run(s.save(*client, kOwner, defaults, [] { return true; }, {}, staging()));
    ASSERT_TRUE(fresh.value);
    // Without this update the next save would look up the vanished id again and reserve yet
    // another item.
    EXPECT_EQ(defaults.string(prepared.value->key), fresh.value->id);
}

TEST_F(PrivateSaveTest, ASaveFailsAsTheServiceWouldAndLeavesNoStagingCopy)
{
    const QString large = temp.file("Captures/large.mp4");
    QDir().mkpath(temp.file("Captures"));
    const int fd = ::open(QFile::encodeName(large).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending the empty file sets its length to one byte over the limit without writing the
    // data.
    ASSERT_EQ(::ftruncate(fd, CloudSource::kMaxSize + 1), 0);
    ::close(fd);
    const QByteArray bytes(100, 'f');
    struct Case {
        const char* name;
        // Built lazily, after arrange has run, so each case writes its own file in its turn.
        std::function<CloudSource()> make;
        std::function<void()> arrange;
        Failure expected;
        int requests;
    };
    // Cases with 0 requests are refused before the service is contacted. In the fourth, the limit
    // is lowered to 99 for a capture of 100 bytes, so one answer has to arrive before the save can
    // refuse.
    const Case cases[] = {
        {"not a type the service takes", [&] { return source("Clip.gif", bytes); }, [] {}, Failure::http(415), 0},
        {"over 2 GiB", [&] { return CloudSource{large, kClip, "Large"}; }, [] {}, Failure::http(413), 0},
        {"under 12 bytes", [&] { return source("tiny.png", "tiny"); }, [] {}, Failure::http(413), 0},
        {"more than the service takes",
         [&] { return source("a.mp4", bytes); },
         [&] { service.tamper = [](QJsonObject& o) { if (o.contains("maxBytes")) o["maxBytes"] = 99; }; },
         Failure::http(413), 1},
        {"signed out before anything", [&] { return source("a.mp4", bytes); }, [&] { allowed = false; },
         Failure(Kind::SessionChanged), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hook and flag outlive a case, so both are reset before the next one arranges its own.
        service.tamper = {};
        allowed = true;
        const qsizetype before = service.requests().size();
        c.arrange();
        const CloudSource s = c.make();
        auto out = save(s);
        EXPECT_EQ(out.failure<Failure>(), c.expected);
        EXPECT_EQ(service.requests().size() - before, c.requests);
        EXPECT_EQ(stagedFiles(), 0);
    }

    // The account changes while the parts go out: refused once the upload returns.
    service.tamper = {};
    allowed = true;
    service.onRequest = [&](const LoopbackHttpServer::Request& r) {
        if (r.method == "PUT")
            allowed = false;
    };
    auto during = save(source("b.mp4", bytes));
    EXPECT_EQ(during.failure<Failure>(), Failure(Kind::SessionChanged));
    // The count covers the whole test, so it also shows that no case in the table sent a part.
    EXPECT_EQ(requests("PUT"), 1);
    EXPECT_EQ(stagedFiles(), 0);

    // A remembered item of another size: the capture changed.
    service.onRequest = {};
    // The hook above left this false, which would end the save with SessionChanged before the
    // sizes matter.
    allowed = true;
    const CloudSource s = source("c.mp4", bytes);
    auto prepared = run(s.prepare(staging() + "/probe", kOwner, {}));
    QFile::remove(staging() + "/probe");
    // The remembered item has 200 bytes and the capture 100, so continuing it would mix two
    // contents.
    defaults.setString(prepared.value->key, service.addItem(200, QByteArray(200, 'z')).id);
    EXPECT_EQ(save(s).failure<Failure>(), Failure(Kind::SourceChanged));
}

TEST(CloudSource, ADownloadedCopyGetsItsExtensionOnlyWhenWhole)
{
    TempFolder temp;
    const QString file = temp.write("download", QByteArray(20, 'd'));
    QuenvarlinLibrary::Item item;
    item.size = 20;
    item.complete = true;
    const std::pair<const char*, const char*> types[] = {
        {"video/mp4", "mp4"}, {"video/quicktime", "mov"}, {"image/png", "png"}, {"image/jpeg", "jpeg"}};
    for (const auto& [type, extension] : types) {
        item.type = type;
        EXPECT_EQ(captureExtension(item, file), extension);
    }
    // Turns the exception into a value. If nothing is thrown the result is empty, which equals no
    // Failure, so the expectations below fail.
    auto failure = [&](QuenvarlinLibrary::Item i) -> std::optional<Failure> {
        try {
            captureExtension(i, file);
        } catch (const Failure& f) {
            return f;
        }
        return std::nullopt;
    };
    // Each copy starts from a valid item, complete and 20 bytes long, and breaks one condition, so
    // the failure can be traced to it.
    QuenvarlinLibrary::Item gif = item;
    gif.type = "image/gif";
    QuenvarlinLibrary::Item shorter = item;
    shorter.size = 21;
    QuenvarlinLibrary::Item partial = item;
    partial.complete = false;
    EXPECT_EQ(failure(gif), Failure(Kind::InvalidResponse));
    EXPECT_EQ(failure(shorter), Failure(Kind::InvalidResponse));
    EXPECT_EQ(failure(partial), Failure(Kind::Incomplete));
}
