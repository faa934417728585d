/*
 * Tests the cloud library client over a loopback HTTP server, and its item and inventory rules
 * without any network. The fixture's client asks signedIn whether its session still holds, so a
 * test can end the session by flipping that flag, even from a server hook while a request runs.
 * The hooks and switches of the fake service bend its answers and stay in force until they are
 * cleared. run takes a call to its end, while settle starts one and leaves it to the test to pump
 * events or advance the clock. Either way the outcome lands in a Finished, as a value or as a
 * typed failure.
 */
#include "account/QuenvarlinLibrary.h"
#include "account/tests/FakeCloudService.h"
#include "platform/Json.h"
#include "testsupport/ManualClock.h"
#include "testsupport/SlowPeer.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>

using namespace molvik;
using namespace molvik::test;
using Item = QuenvarlinLibrary::Item;
using Failure = QuenvarlinLibrary::Failure;
using Kind = QuenvarlinLibrary::Failure::Kind;

namespace {

// A part is 4194304 bytes, so index 3 starts at 12582912 and a 2 GiB item has 512 parts.
constexpr qint64 kPart = QuenvarlinLibrary::kPartBytes;

// Builds an item that is consistent in itself. Leaving nextPart out gives a complete item; passing
// 0 gives one that is reserved with nothing sent yet. A negative nextPart cannot be built this
// way, so the validity table sets it by hand.
Item makeItem(qint64 size, qint64 nextPart = -1)
{
    Item item;
    item.id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    item.title = QStringLiteral("A clip");
    item.type = QStringLiteral("video/mp4");
    item.size = size;
    item.createdAt = QStringLiteral("2025-01-01");
    // Rounds up: kPart bytes give (2 * kPart - 1) / kPart = 1 part, and kPart + 1 bytes give 2 *
    // kPart / kPart = 2.
    item.parts = (size + kPart - 1) / kPart;
    item.nextPart = nextPart < 0 ? item.parts : nextPart;
    item.complete = item.nextPart == item.parts;
    return item;
}

// Makes content whose bytes depend on their position, so a lost, added or shifted byte shows up in
// a comparison. Within a block of 4096 bytes neighbours differ by 31, and each new block shifts
// the sequence by one: byte 1 is 31, while byte 4096 is 1 where byte 0 is 0.
QByteArray pattern(qint64 size)
{
    // The bytes may start out uninitialized because the loop writes every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 4096) & 0xff);
    return bytes;
}

// A file of the given length whose blocks are holes unless written.
QString sparseFile(const QString& path, qint64 length)
{
    // O_EXCL makes the call fail when the path exists, so each use needs a name not yet taken in
    // the folder.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so work only in
    // functions that return void.
    EXPECT_GE(fd, 0);
    // Extending the file this way writes no data and its content reads as zeros, so even a 2 GiB
    // file takes hardly any disk space.
    EXPECT_EQ(::ftruncate(fd, off_t(length)), 0);
    ::close(fd);
    return path;
}

// Members are destroyed in reverse order, so the client goes first, while the transport, the
// service and the clock it was built on still exist. Keep client last.
struct CloudLibraryTest : ::testing::Test {
    ManualClock clock;
    FakeCloudService service;
    TempFolder folder;
    bool signedIn = true;
    // The fake service speaks plain http, which the transport refuses with an Insecure error
    // unless loopback is allowed.
    CloudTransport transport = CloudTransport::make(clock, /*allowLoopback=*/true);
    // Optional because the client needs the address of the service, and that is asked for only
    // once the service listens.
    std::optional<QuenvarlinLibrary> client;

    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The lambda reads the flag anew on each call instead of copying it, so a change takes
        // effect even while a request is running.
        client.emplace(transport, service.libraryUrl(), FakeCloudService::kToken, [this] { return signedIn; });
    }

    // Hidden files are listed too, so a leftover temporary file is found even if its name starts
    // with a dot.
    QStringList entries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }
};

// Gives an empty optional both when the call succeeded and when it failed with an error of another
// type, so comparing the result with an expected Failure fails in both cases.
template <typename T> std::optional<Failure> failureOf(const Finished<T>& f)
{
    // The template keyword is required because the type of f depends on T.
    return f.template failure<Failure>();
}

} // namespace

TEST(CloudLibraryItem, ValidityFollowsEveryRule)
{
    struct Case {
        const char* name;
        std::function<void(Item&)> edit;
        qint64 size;
        bool valid;
    };
    // Every row starts from a consistent item of the given size and edits it where the size alone
    // is not the point. Valid sizes run from 12 bytes to 2 GiB, both included. The row with the
    // wrong part count moves nextPart along with parts, so complete still agrees with them and
    // only the count is wrong.
    const Case cases[] = {
        {"11 bytes", {}, 11, false},
        {"12 bytes", {}, 12, true},
        {"one full part", {}, kPart, true},
        {"one byte over a part", {}, kPart + 1, true},
        {"2 GiB", {}, QuenvarlinLibrary::kMaxSize, true},
        {"2 GiB and a byte", {}, QuenvarlinLibrary::kMaxSize + 1, false},
        {"upper-case id", [](Item& i) { i.id = i.id.toUpper(); }, 100, false},
        {"braced id", [](Item& i) { i.id = "{" + i.id + "}"; }, 100, false},
        {"id without a hyphen", [](Item& i) { i.id.remove(8, 1); }, 100, false},
        {"not a UUID", [](Item& i) { i.id = QStringLiteral("clip-1"); }, 100, false},
        {"other part size", [](Item& i) { i.partBytes = 1048576; }, 100, false},
        {"wrong part count", [](Item& i) { i.parts = 2; i.nextPart = 2; }, 100, false},
        {"complete too early", [](Item& i) { i.nextPart = 0; i.complete = true; }, kPart + 1, false},
        {"incomplete at the end", [](Item& i) { i.complete = false; }, 100, false},
        {"next part past the end", [](Item& i) { i.nextPart = 2; i.complete = false; }, 100, false},
        {"negative next part", [](Item& i) { i.nextPart = -1; i.complete = false; }, 100, false},
        {"type in other case", [](Item& i) { i.type = QStringLiteral("Video/MP4"); }, 100, false},
        {"screenshot", [](Item& i) { i.type = QStringLiteral("image/png"); }, 100, true},
        {"movie", [](Item& i) { i.type = QStringLiteral("video/quicktime"); }, 100, true},
        {"photo", [](Item& i) { i.type = QStringLiteral("image/jpeg"); }, 100, true},
        {"gif", [](Item& i) { i.type = QStringLiteral("image/gif"); }, 100, false},
        {"reserved, none sent", [](Item& i) { i.nextPart = 0; i.complete = false; }, 100, true},
        {"the all-zero UUID", [](Item& i) { i.id = QStringLiteral("00000000-0000-0000-0000-000000000000"); }, 100, true},
        {"zeros without hyphens", [](Item& i) { i.id = QString(32, '0'); }, 100, false},
        {"empty id", [](Item& i) { i.id.clear(); }, 100, false},
    };
    for (const Case& c : cases) {
        Item item = makeItem(c.size);
        // Rows about size carry an empty function, and calling that would throw
        // std::bad_function_call.
        if (c.edit)
            c.edit(item);
        EXPECT_EQ(item.valid(), c.valid) << c.name;
    }
    EXPECT_EQ(makeItem(12).parts, 1);
    EXPECT_EQ(makeItem(kPart + 1).parts, 2);
    // The second part holds what the first leaves over: kPart + 1 - kPart = 1 byte.
    EXPECT_EQ(makeItem(kPart + 1).partLength(1), 1);
    EXPECT_EQ(makeItem(QuenvarlinLibrary::kMaxSize).parts, 512);
}

TEST(CloudLibraryItem, DecodesStrictlyAndRoundTrips)
{
    // One of two parts is sent, so parts, nextPart and complete all have to survive the round trip
    // with different meanings.
    const Item item = makeItem(kPart + 1, 1);
    EXPECT_EQ(Item::fromJson(item.toJson()), item);
    // No field has a default: taking any one of them away makes decoding fail.
    for (const char* key :
         {"id", "title", "type", "size", "createdAt", "partBytes", "parts", "nextPart", "complete"}) {
        QJsonObject missing = item.toJson();
        missing.remove(QLatin1String(key));
        EXPECT_THROW(Item::fromJson(missing), json::DecodeError) << key;
    }
    QJsonObject text = item.toJson();
    // The digits are those of the real size, so it is the text type that is refused and not the
    // value.
    text.insert("size", "4194305");
    EXPECT_THROW(Item::fromJson(text), json::DecodeError);
    QJsonObject fraction = item.toJson();
    // A fractional size is refused, not rounded or cut to a whole number.
    fraction.insert("size", 4194305.5);
    EXPECT_THROW(Item::fromJson(fraction), json::DecodeError);
}

TEST(CloudLibraryInventory, PassesTheServicesFiguresOnAsSent)
{
    // Figures beyond 2^53 stay exact; none of them is judged here.
    const QJsonObject inventory = json::parseObject(R"({"items": [], "usedBytes": 9007199254740993,
        "reservedBytes": -1, "quotaBytes": 9223372036854775807, "maxBytes": 0, "maxItems": 18014398509481985})");
    const auto decoded = QuenvarlinLibrary::Inventory::fromJson(inventory);
    // This is 2^53 + 1, the first whole number a double cannot hold. Going through a double would
    // turn it into 9007199254740992.
    EXPECT_EQ(decoded.usedBytes, 9007199254740993LL);
    EXPECT_EQ(decoded.reservedBytes, -1);
    EXPECT_EQ(decoded.quotaBytes, std::numeric_limits<qint64>::max());
    EXPECT_EQ(decoded.maxItems, 18014398509481985LL);
}

TEST_F(CloudLibraryTest, ListsTheInventoryWithTheBearerToken)
{
    const Item a = service.addItem(100, pattern(100));
    const Item b = service.addItem(kPart * 2, {}, 1, QStringLiteral("image/png"));
    service.usedBytes = 100;
    auto out = run(client->list());
    ASSERT_TRUE(out.value) << "failed";
    ASSERT_EQ(out.value->items.size(), 2u);
    EXPECT_EQ(out.value->items[0], a);
    EXPECT_EQ(out.value->items[1], b);
    EXPECT_EQ(out.value->usedBytes, 100);
    // The unfinished item counts as reserved with its full size, although one of its two parts has
    // been sent.
    EXPECT_EQ(out.value->reservedBytes, kPart * 2);
    EXPECT_EQ(out.value->maxItems, 200);

    ASSERT_EQ(service.requests().size(), 1);
    const auto& r = service.requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/apps/test/library");
    EXPECT_EQ(r.header("authorization"), "Bearer " + FakeCloudService::kToken.toUtf8());
    EXPECT_TRUE(r.header("content-type").isEmpty());
    EXPECT_TRUE(r.header("cookie").isEmpty());
}

TEST_F(CloudLibraryTest, OneInvalidItemFailsTheWholeList)
{
    service.addItem(100);
    service.addItem(200);
    service.addItem(300);
    int seen = 0;
    service.tamper = [&seen](QJsonObject& inventory) {
        // Qt's JSON containers hand out copies, so the changed item has to be written back into
        // the array and the array into the inventory.
        QJsonArray items = inventory.value("items").toArray();
        QJsonObject second = items[1].toObject();
        // The entry still decodes, since the value is a proper number, but it breaks a rule of
        // valid. The list must then fail as a whole instead of quietly leaving one item out.
        second.insert("partBytes", 1024);
        items[1] = second;
        inventory.insert("items", items);
        ++seen;
    };
    EXPECT_EQ(failureOf(run(client->list())), Failure(Kind::InvalidResponse));
    // The answer was altered once, so the client did not ask again after refusing it.
    EXPECT_EQ(seen, 1);
}

TEST_F(CloudLibraryTest, MapsStatusesAndRefusesRedirects)
{
    const Item stored = service.addItem(100, pattern(100));
    struct Case {
        std::optional<int> status;
        bool redirect;
        int expected;
    };
    const Case cases[] = {{401, false, 401}, {404, false, 404}, {409, false, 409}, {500, false, 500},
                          {503, false, 503}, {{}, true, 302}};
    for (const Case& c : cases) {
        service.status = c.status;
        // The redirect points back to the same service, so following it would raise the request
        // count checked below.
        service.redirectTo = c.redirect ? std::optional<QByteArray>(service.libraryUrl().toEncoded() + "/x")
                                        : std::nullopt;
        const qsizetype before = service.requests().size();
        EXPECT_EQ(failureOf(run(client->list())), Failure::http(c.expected)) << c.expected;
        EXPECT_EQ(failureOf(run(client->reserve("t", "video/mp4", 100))), Failure::http(c.expected)) << c.expected;
        EXPECT_EQ(failureOf(run(client->deleteCloudCopy(stored))), Failure::http(c.expected)) << c.expected;
        // One request for each of the three calls, which cover GET, POST and DELETE.
        EXPECT_EQ(service.requests().size(), before + 3) << "a redirect is never followed";
    }
    // If failures with different statuses compared equal, the checks above would prove nothing.
    EXPECT_NE(Failure::http(401), Failure::http(404));
}

TEST_F(CloudLibraryTest, RepliesOfTheWrongShapeOrSizeFail)
{
    // Correct JSON, but an array where an object is expected.
    service.body = QByteArray("[1, 2]");
    EXPECT_TRUE(run(client->list()).failure<json::DecodeError>());
    service.body = QByteArray("{\"items\": []}");
    EXPECT_TRUE(run(client->list()).failure<json::DecodeError>());
    service.body = QByteArray("not json");
    EXPECT_TRUE(run(client->reserve("t", "video/mp4", 100)).failure<json::DecodeError>());
    // An item answer far larger than any item is not read to the end.
    service.body = "{\"pad\":\"" + QByteArray(100 * 1024, 'x') + "\"}";
    // The body is well-formed JSON of about 100 KiB without any item field. Parsing it would give
    // a DecodeError, so InvalidResponse shows that the size limit acted first.
    EXPECT_EQ(failureOf(run(client->reserve("t", "video/mp4", 100))), Failure(Kind::InvalidResponse));
}

TEST_F(CloudLibraryTest, TimesOutAfterNinetySecondsOfVirtualTime)
{
    service.hold = true;
    expectTimeOut(client->list(), service, clock, 90s);
}

TEST_F(CloudLibraryTest, APartThatKeepsMovingOutlastsTheTimeOut)
{
    // 90 s count from the last bytes that moved, not from the start: four
    // parts 44 s apart take 176 s and still get through. Two pauses stay
    // under 90 s, since the client may hear of a part's bytes only after the
    // next advance.
    test::SlowPeer peer;
    // Sent through the transport directly, because the client itself sends at most one part per
    // request and this body spans four.
    CloudTransport::Request r;
    r.method = "PUT";
    r.url = peer.url(QStringLiteral("/library/part"));
    r.body = QByteArray(4 * kPart, 'p');
    Finished<HttpResponse> out;
    auto sending = settle(transport.send(r, FakeCloudService::kToken, peer.url({}), {}), out);
    // The condition lets the peer stop once the request has ended, so a time-out that comes too
    // early fails here with the number of bytes taken.
    ASSERT_TRUE(peer.takeSlowly(r.body.size(), kPart, clock, 44s, [&] { return !out.done; }))
        << "after " << peer.taken() << " bytes";
    peer.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(out.value->status, 200);
}

TEST_F(CloudLibraryTest, CancellingEndsARunningRequest)
{
    service.hold = true;
    CancelSource owner;
    Finished<QuenvarlinLibrary::Inventory> out;
    auto settling = settle(client->list(owner.token()), out);
    // Waits until the service has the request, so the cancel hits one that is running and not one
    // still to be sent.
    ASSERT_TRUE(pumpUntil([&] { return !service.requests().isEmpty(); }));
    owner.cancel();
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    // Cancelling has an error type of its own, so a caller can tell it from a refusal and from a
    // broken connection.
    EXPECT_TRUE(out.failure<CloudCancelled>());
}

TEST_F(CloudLibraryTest, AnEmptyTokenOrAnEndedSessionSendsNothing)
{
    const QString file = folder.write("clip.mp4", pattern(100));
    // The items are valid and match the file, so the session is the only thing that can stop these
    // calls.
    const Item reserved = makeItem(100, 0);
    const Item complete = makeItem(100);
    QuenvarlinLibrary empty(transport, service.libraryUrl(), QString(), [] { return true; });
    const Failure changed(Kind::SessionChanged);
    for (int round = 0; round < 2; ++round) {
        // Round 0 uses an empty token with a session that holds; round 1 uses a real token with a
        // session that has ended. Both must look the same to the caller.
        const QuenvarlinLibrary& c = round == 0 ? empty : *client;
        signedIn = round == 0;
        EXPECT_EQ(failureOf(run(c.list())), changed);
        EXPECT_EQ(failureOf(run(c.reserve("t", "video/mp4", 100))), changed);
        EXPECT_EQ(failureOf(run(c.upload(file, reserved))), changed);
        EXPECT_EQ(failureOf(run(c.download(complete, folder.file("out.mp4")))), changed);
        EXPECT_EQ(failureOf(run(c.deleteCloudCopy(complete))), changed);
    }
    EXPECT_TRUE(service.requests().isEmpty());
    // The refusal also has to come before the destination is created.
    EXPECT_FALSE(QFile::exists(folder.file("out.mp4")));
}

TEST_F(CloudLibraryTest, AnAnswerAfterSignOutIsDroppedWhateverItsStatus)
{
    service.addItem(100);
    // The flag drops when the request arrives, after the check made before sending. The client
    // must therefore ask again once the answer is in.
    service.onRequest = [this](const LoopbackHttpServer::Request&) { signedIn = false; };
    EXPECT_EQ(failureOf(run(client->list())), Failure(Kind::SessionChanged));
    // Has to be true again, or the next call would stop before sending and the status would never
    // come into play.
    signedIn = true;
    service.status = 500;
    // The ended session takes precedence over the status, so no 500 is reported for a session that
    // is no longer there.
    EXPECT_EQ(failureOf(run(client->list())), Failure(Kind::SessionChanged));
}

TEST_F(CloudLibraryTest, TheTokenGoesOnlyToASecureEndpoint)
{
    // Without the loopback allowance a plain-http endpoint never sees the token.
    QuenvarlinLibrary plain(CloudTransport::make(clock), service.libraryUrl(), FakeCloudService::kToken,
                            [] { return true; });
    const auto error = run(plain.list()).failure<CloudConnectionError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), CloudConnectionError::Reason::Insecure);
    // The address was refused before any request went out, so the token never left the client.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(CloudLibraryTest, ReservesWithTheMetadataAndChecksTheAnswer)
{
    auto out = run(client->reserve(QStringLiteral("My clip / 1"), QStringLiteral("video/mp4"), kPart + 1));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(out.value->size, kPart + 1);
    EXPECT_EQ(out.value->parts, 2);
    EXPECT_EQ(out.value->nextPart, 0);
    const auto& r = service.requests().last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/apps/test/library");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The metadata is written in compact form on a single line.
    EXPECT_FALSE(r.body.contains('\n'));
    const QJsonObject metadata = QJsonDocument::fromJson(r.body).object();
    // Comparing whole objects also rules out any extra field in what is sent.
    EXPECT_EQ(metadata, (QJsonObject{{"title", "My clip / 1"}, {"type", "video/mp4"}, {"size", kPart + 1}}));

    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> tamper;
    };
    // The answer must match the request in size and type, be valid and have nothing sent yet. In
    // the row that has already started, size and parts fit the request and the item is valid, so
    // only nextPart = 1 can be the reason for the refusal.
    const Case cases[] = {
        {"other size", [](QJsonObject& o) { o.insert("size", 13); }},
        {"other type", [](QJsonObject& o) { o.insert("type", "image/png"); }},
        {"already started",
         [](QJsonObject& o) { o.insert("size", 2 * kPart); o.insert("parts", 2); o.insert("nextPart", 1); }},
        {"invalid item", [](QJsonObject& o) { o.insert("id", o.value("id").toString().toUpper()); }},
    };
    for (const Case& c : cases) {
        service.tamper = c.tamper;
        EXPECT_EQ(failureOf(run(client->reserve("t", "video/mp4", 2 * kPart))), Failure(Kind::InvalidResponse))
            << c.name;
    }
    // A changed title alone does not fail the reservation.
    service.tamper = [](QJsonObject& o) { o.insert("title", "renamed"); };
    EXPECT_TRUE(run(client->reserve("t", "video/mp4", 100)).value) << "the title is not compared";
}

TEST_F(CloudLibraryTest, UploadsInPartsWithProgress)
{
    const QByteArray content = pattern(kPart + 1);
    const QString file = folder.write("clip.mp4", content);
    auto reserved = run(client->reserve("t", "video/mp4", content.size()));
    ASSERT_TRUE(reserved.value);
    std::vector<std::pair<qint64, qint64>> progress;
    auto out = run(client->upload(file, *reserved.value,
                                  [&](qint64 done, qint64 total) { progress.emplace_back(done, total); }));
    ASSERT_TRUE(out.value);
    EXPECT_TRUE(out.value->complete);
    EXPECT_EQ(out.value->nextPart, 2);
    // Progress is told after each part and counts all bytes done so far, so the last pair reaches
    // the total.
    EXPECT_EQ(progress, (std::vector<std::pair<qint64, qint64>>{{kPart, kPart + 1}, {kPart + 1, kPart + 1}}));

    const QByteArray base = "/api/apps/test/library/" + reserved.value->id.toUtf8();
    ASSERT_EQ(service.requests().size(), 3);
    for (int n = 0; n < 2; ++n) {
        // Request 0 is the reservation, so part n is request 1 + n.
        const auto& r = service.requests()[1 + n];
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.target, base + "/" + QByteArray::number(n));
        EXPECT_EQ(r.header("content-type"), "application/octet-stream");
        EXPECT_EQ(r.header("authorization"), "Bearer " + FakeCloudService::kToken.toUtf8());
    }
    EXPECT_EQ(service.storedPart(reserved.value->id, 0), content.left(kPart));
    // The second part is the single byte left over after kPart.
    EXPECT_EQ(service.storedPart(reserved.value->id, 1), content.mid(kPart));
}

TEST_F(CloudLibraryTest, UploadResumesAtTheServicesNextPart)
{
    // Index 3, the last of four, starts at byte 12582912.
    const qint64 size = 3 * kPart + 20;
    const QString file = sparseFile(folder.file("clip.mp4"), size);
    {
        // The inner block closes the file before the upload starts, which flushes the buffered
        // tail to disk.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(3 * kPart));
        f.write("twenty bytes of tail");
    }
    // The service already has parts 0 to 2, so nextPart = 3 tells the client where to go on.
    const Item item = service.addItem(size, {}, 3);
    auto out = run(client->upload(file, item));
    ASSERT_TRUE(out.value);
    // A single request proves that the three earlier parts were not sent again.
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests()[0].target, "/api/apps/test/library/" + item.id.toUtf8() + "/3");
    EXPECT_EQ(service.requests()[0].body, QByteArray("twenty bytes of tail"));

    // A complete item goes back at once.
    int calls = 0;
    auto again = run(client->upload(file, *out.value, [&](qint64, qint64) { ++calls; }));
    ASSERT_TRUE(again.value);
    EXPECT_EQ(*again.value, *out.value);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(CloudLibraryTest, UploadsTheLastPartOfATwoGibibyteFile)
{
    const qint64 size = QuenvarlinLibrary::kMaxSize;
    const QString file = sparseFile(folder.file("big.mov"), size);
    // Only index 511 is left to send. It starts at 511 * 4194304 = 2143289344 and ends at
    // 2147483648, one more than a signed 32-bit number can hold, so sizes and progress need 64
    // bits.
    const Item item = service.addItem(size, {}, 511, QStringLiteral("video/quicktime"));
    std::vector<std::pair<qint64, qint64>> progress;
    auto out = run(client->upload(file, item, [&](qint64 done, qint64 total) { progress.emplace_back(done, total); }));
    ASSERT_TRUE(out.value);
    EXPECT_TRUE(out.value->complete);
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests()[0].target, "/api/apps/test/library/" + item.id.toUtf8() + "/511");
    EXPECT_EQ(service.requests()[0].body.size(), kPart);
    // The bytes sent earlier count as done, so the first and only report is already the full size.
    EXPECT_EQ(progress, (std::vector<std::pair<qint64, qint64>>{{size, size}}));
}

TEST_F(CloudLibraryTest, UploadRefusesAChangedSourceBeforeSending)
{
    const Item item = service.addItem(100, {}, 0);
    // One byte too few and one too many: any difference from the 100 bytes reserved means the
    // source is no longer the file that was announced.
    for (qint64 length : {99, 101}) {
        const QString file = folder.write(QStringLiteral("clip-%1.mp4").arg(length), pattern(length));
        EXPECT_EQ(failureOf(run(client->upload(file, item))), Failure(Kind::SourceChanged)) << length;
    }
    EXPECT_TRUE(service.requests().isEmpty());
    Item invalid = item;
    invalid.type = QStringLiteral("video/MP4");
    // The file has the right length here, so the refusal comes from the item and not from the
    // source.
    EXPECT_EQ(failureOf(run(client->upload(folder.write("x", pattern(100)), invalid))),
              Failure(Kind::InvalidResponse));
    // A file that cannot be opened is reported with the system's own error, not as a changed
    // source.
    EXPECT_TRUE(run(client->upload(folder.file("missing.mp4"), item)).failure<std::system_error>());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(CloudLibraryTest, UploadChecksEachPartsAnswer)
{
    const qint64 size = 3 * kPart;
    const QString file = sparseFile(folder.file("clip.mp4"), size);
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> tamper;
    };
    // After part 0 the answer must name the same item and type, with nextPart = 1. Skipping to 2
    // of 3 gives an item that is valid by itself, so validity alone is not enough. The last row
    // claims completeness while parts are still missing.
    const Case cases[] = {
        {"skipped a part", [](QJsonObject& o) { o.insert("nextPart", 2); }},
        {"other item", [](QJsonObject& o) { o.insert("id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"); }},
        {"other type", [](QJsonObject& o) { o.insert("type", "video/quicktime"); }},
        {"invalid", [](QJsonObject& o) { o.insert("complete", true); }},
    };
    for (const Case& c : cases) {
        // A fresh item per row, so each upload starts at part 0 whatever the row before did to the
        // stored state.
        const Item item = service.addItem(size, {}, 0);
        service.tamper = c.tamper;
        const qsizetype before = service.requests().size();
        EXPECT_EQ(failureOf(run(client->upload(file, item))), Failure(Kind::InvalidResponse)) << c.name;
        EXPECT_EQ(service.requests().size(), before + 1) << "no part after a bad answer: " << c.name;
    }
    // Cleared so that the status is the only thing wrong with the next answer.
    service.tamper = {};
    service.status = 413;
    EXPECT_EQ(failureOf(run(client->upload(file, service.addItem(size, {}, 0)))), Failure::http(413));
}

TEST_F(CloudLibraryTest, DownloadsInPartsIntoANewFile)
{
    const QByteArray content = pattern(kPart + 1);
    const Item item = service.addItem(content.size(), content);
    std::vector<std::pair<qint64, qint64>> progress;
    const QString destination = folder.file("copy.mp4");
    auto out = run(client->download(item, destination,
                                    [&](qint64 done, qint64 total) { progress.emplace_back(done, total); }));
    ASSERT_TRUE(out.value) << "failed";
    EXPECT_EQ(TempFolder::read(destination), content);
    // Only the owner may read or write the copy.
    EXPECT_EQ(TempFolder::mode(destination) & 0777, 0600u);
    // The finished file is the only entry, so the temporary one is gone after a success.
    EXPECT_EQ(entries(), QStringList{"copy.mp4"});
    EXPECT_EQ(progress, (std::vector<std::pair<qint64, qint64>>{{kPart, kPart + 1}, {kPart + 1, kPart + 1}}));
    ASSERT_EQ(service.requests().size(), 2);
    EXPECT_EQ(service.requests()[1].method, "GET");
    EXPECT_EQ(service.requests()[1].target, "/api/apps/test/library/" + item.id.toUtf8() + "/1");
    EXPECT_TRUE(service.requests()[1].header("content-type").isEmpty());
}

TEST_F(CloudLibraryTest, DownloadNeverReplacesAFile)
{
    const Item item = service.addItem(100, pattern(100));
    const QString destination = folder.write("copy.mp4", "mine");
    const auto error = run(client->download(item, destination)).failure<std::system_error>();
    ASSERT_TRUE(error);
    // An existing destination is reported with the system's own code, and the next two checks show
    // that its content is untouched and nothing is left beside it.
    EXPECT_EQ(error->code().value(), EEXIST);
    EXPECT_EQ(TempFolder::read(destination), QByteArray("mine"));
    EXPECT_EQ(entries(), QStringList{"copy.mp4"});
}

TEST_F(CloudLibraryTest, AFailedDownloadLeavesNoFile)
{
    // Three parts, the last of them 5 bytes long, so the rows can fail in the middle as well as at
    // the very end.
    const QByteArray content = pattern(2 * kPart + 5);
    const Item item = service.addItem(content.size(), content);
    const QString destination = folder.file("copy.mp4");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // A predicate instead of a fixed Failure, because a dropped connection arrives as an error
        // of another type.
        std::function<bool(const Finished<Nothing>&)> expected;
    };
    // f is captured by value, since the returned lambda outlives the call that made it.
    auto failure = [](Failure f) { return [f](const Finished<Nothing>& out) { return failureOf(out) == f; }; };
    // The hooks below hold a reference to this counter, so it is declared outside the table and
    // set back whenever a row that counts is arranged.
    int seen = 0;
    const Case cases[] = {
        {"a part one byte short",
         [&] { service.tamperPart = [](QByteArray& b) { b.chop(1); }; },
         failure(Failure(Kind::InvalidResponse))},
        {"a part one byte long",
         [&] { service.tamperPart = [](QByteArray& b) { b.append('x'); }; },
         failure(Failure(Kind::InvalidResponse))},
        {"an error on the second part",
         [&] {
             seen = 0;
             service.onRequest = [&](const LoopbackHttpServer::Request&) {
                 // The status set on arrival applies to the answer to this same request. Part 0
                 // therefore comes through and part 1 fails, when the temporary file already holds
                 // data.
                 if (++seen == 2)
                     service.status = 500;
             };
         },
         failure(Failure::http(500))},
        {"sign-out during the last part",
         [&] {
             seen = 0;
             service.onRequest = [&](const LoopbackHttpServer::Request&) {
                 // Request 3 is the last part, so all bytes may have arrived, yet the file must
                 // not appear once the session has ended.
                 if (++seen == 3)
                     signedIn = false;
             };
         },
         failure(Failure(Kind::SessionChanged))},
        {"the connection drops during the second part",
         [&] {
             seen = 0;
             // True for the second request only, because the comparison is assigned anew each
             // time.
             service.onRequest = [&](const LoopbackHttpServer::Request&) { service.brokenOff = ++seen == 2; };
         },
         [](const Finished<Nothing>& out) { return bool(out.failure<CloudConnectionError>()); }},
    };
    for (const Case& c : cases) {
        // Everything an earlier row may have changed is put back, the session flag included,
        // before the next one is arranged.
        service.tamperPart = {};
        service.onRequest = {};
        service.status.reset();
        service.brokenOff = false;
        signedIn = true;
        c.arrange();
        const auto out = run(client->download(item, destination));
        EXPECT_TRUE(c.expected(out)) << c.name;
        // The list covers the destination as well as any partial file.
        EXPECT_TRUE(entries().isEmpty()) << c.name << ": " << entries().join(' ').toStdString();
    }
}

TEST_F(CloudLibraryTest, ADownloadThatTimesOutLeavesNoFile)
{
    const QByteArray content = pattern(kPart + 1);
    const Item item = service.addItem(content.size(), content);
    int seen = 0;
    // Only the second part is held, so the download stalls after part 0 has been received.
    service.onRequest = [&](const LoopbackHttpServer::Request&) { service.hold = ++seen == 2; };
    Finished<Nothing> out;
    auto settling = settle(client->download(item, folder.file("copy.mp4")), out);
    ASSERT_TRUE(pumpUntil([&] { return service.requests().size() == 2; }));
    EXPECT_EQ(entries().size(), 1) << "the temporary file is there while it runs";
    // While it runs, the data sits under a name ending in .partial, so nobody can mistake it for
    // the finished copy.
    EXPECT_TRUE(entries().value(0).endsWith(".partial"));
    clock.advance(90s);
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    EXPECT_TRUE(out.failure<CloudConnectionError>());
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(CloudLibraryTest, AnIncompleteItemIsNotDownloaded)
{
    const Item item = service.addItem(kPart + 1, {}, 1);
    EXPECT_EQ(failureOf(run(client->download(item, folder.file("copy.mp4")))), Failure(Kind::Incomplete));
    EXPECT_TRUE(service.requests().isEmpty());
    // The refusal comes before the temporary file is made, not just before the first request.
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(CloudLibraryTest, DeletesAnItem)
{
    const Item item = service.addItem(100, pattern(100));
    auto out = run(client->deleteCloudCopy(item));
    EXPECT_TRUE(out.value) << "a 204 answer is a success";
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests()[0].method, "DELETE");
    EXPECT_EQ(service.requests()[0].target, "/api/apps/test/library/" + item.id.toUtf8());
    // The second request: the service must no longer list what was deleted.
    auto listed = run(client->list());
    ASSERT_TRUE(listed.value);
    EXPECT_TRUE(listed.value->items.empty());

    Item invalid = item;
    invalid.id = invalid.id.toUpper();
    EXPECT_EQ(failureOf(run(client->deleteCloudCopy(invalid))), Failure(Kind::InvalidResponse));
    // Still the delete and the list from above; the invalid item was refused without a request.
    EXPECT_EQ(service.requests().size(), 2);

    // A connection dropped after the headers is no success: the error of
    // the connection passes on unchanged.
    const Item other = service.addItem(100, pattern(100));
    // The item exists and is valid, so the broken reply is the only reason left for the failure.
    service.brokenOff = true;
    const auto dropped = run(client->deleteCloudCopy(other));
    EXPECT_FALSE(dropped.value);
    const auto error = dropped.failure<CloudConnectionError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), CloudConnectionError::Reason::NoConnection);
}

TEST(CloudPath, AppendsEachComponentAsOneEscapedSegment)
{
    // The base has no trailing slash here and the next one has; both must end up with exactly one
    // slash before the added part.
    EXPECT_EQ(appendingPath(QUrl("https://quenvarlin.ai/api/trelvack"), {"library"}).toString(),
              "https://quenvarlin.ai/api/trelvack/library");
    EXPECT_EQ(appendingPath(QUrl("https://quenvarlin.ai/api/"), {"auth", "start"}).toString(),
              "https://quenvarlin.ai/api/auth/start");
    // A slash inside a component must not split it and a question mark must not start a query, so
    // both are escaped. toEncoded is used because toString would show the escaped space as a plain
    // one.
    EXPECT_EQ(appendingPath(QUrl("https://quenvarlin.ai/api/x"), {"a/b", "c d", "?"}).toEncoded(),
              QByteArray("https://quenvarlin.ai/api/x/a%2Fb/c%20d/%3F"));
    // With nothing to append the address stays as it is, without a slash at the end.
    EXPECT_EQ(appendingPath(QUrl("https://quenvarlin.ai/api/x"), {}).toString(), "https://quenvarlin.ai/api/x");
}
