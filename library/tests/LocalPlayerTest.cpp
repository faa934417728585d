#include "library/Errors.h"
#include "library/LocalPlayer.h"
#include "library/tests/LibraryFixture.h"

#include "account/tests/FakeCloudService.h"
#include "testsupport/EventLoop.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// A refused connection returns false at once, and one that gets no answer does so after two
// seconds. After a close, tests poll this until the port is free.
bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// A plain request to the player, as a browser on this computer would make it.
HttpResponse fetch(HttpClient& http, const QString& url, const QByteArray& method = "GET", const QByteArray& key = {})
{
    HttpExchange ex;
    ex.method = method;
    ex.request.setUrl(QUrl(url));
    // An empty key leaves the header out altogether, which is how the tests ask without a token,
    // as opposed to with a wrong one.
    if (!key.isEmpty())
        ex.request.setRawHeader("Authorization", "Bearer " + key);
    ex.maxBody = 64 * 1024 * 1024;
    auto out = run(http.send(ex));
    // A failed exchange becomes a default HttpResponse, so a caller's check on status or body
    // fails instead of dereferencing an empty value.
    return out.value.value_or(HttpResponse{});
}

// One request on its own connection, written byte for byte, and the answer
// read until the player hangs up.
struct RawAnswer {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};
// The head must end with the CRLF of its last header line and must not hold the blank line,
// because this adds Connection: close and the blank line itself. If no connection is made or no
// complete header arrives, the answer keeps status 0.
RawAnswer rawRequest(quint16 port, const QByteArray& head)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawAnswer answer;
    if (!socket.waitForConnected(kGiveUpMs))
        return answer;
    socket.write(head + "Connection: close\r\n\r\n");
    QByteArray bytes;
    // Ends when the player hangs up, or when nothing arrives within kGiveUpMs.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kGiveUpMs))
        bytes += socket.readAll();
    // Bytes that came together with the hang-up are still in the socket's buffer after the loop,
    // so without this read the end of a body could be lost.
    bytes += socket.readAll();
    const qsizetype split = bytes.indexOf("\r\n\r\n");
    // Splitting at the line feed leaves a carriage return on each line; trimmed() takes it off the
    // header values below. With no blank line found, split is -1 and the next check returns early.
    const QList<QByteArray> lines = bytes.left(split).split('\n');
    if (split < 0 || lines.isEmpty())
        return answer;
    // "HTTP/1.1 206 Partial Content" gives 206. A line without a second word gives an empty value,
    // and so 0.
    answer.status = lines[0].split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates name from value, so a value may hold colons itself. A
        // header sent twice keeps its last value.
        const qsizetype colon = lines[i].indexOf(':');
        answer.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    answer.body = bytes.mid(split + 4);
    return answer;
}

// The processes this test process started that have not been reaped.
QStringList children()
{
    QStringList out;
    // Linux lists children per thread, under the thread that started them, so the lists of all
    // threads are joined. A thread that ends in between has no file to open and is skipped.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (list.open(QIODevice::ReadOnly))
            out += QString::fromLatin1(list.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return out;
}

// Turns an outcome into text that can be compared, so one check covers both a certain failure and,
// with "(no error)", success. An unfinished call is reported here but does not stop the test.
template <typename T> QString failureOf(const Finished<T>& out)
{
    EXPECT_TRUE(out.done);
    return out.error ? describe(out.error) : QStringLiteral("(no error)");
}

// Members are destroyed in reverse order, so the player goes first, while the clock, the folder
// and the transport it was built with still exist.
struct LocalPlayerTest : ::testing::Test {
    ManualClock clock;
    TempFolder temp;
    PlayerAPI::Transport transport = std::make_shared<HttpClient>(clock);
    // Picked once per test: a second player made in the same test takes the same port as the
    // first.
    quint16 port = freePort();
    std::unique_ptr<LocalPlayer> player;

    // Overrides whatever port the setup holds. The new player is built before the old one is
    // destroyed, and a reference from an earlier call dangles afterwards.
    LocalPlayer& make(LocalPlayer::Setup setup)
    {
        setup.port = port;
        player = std::make_unique<LocalPlayer>(clock, transport, std::move(setup));
        return *player;
    }
    // The real script on Node.js.
    LocalPlayer& real() { return make({.node = {}, .scripts = QStringLiteral(MOLVIK_PLAYER_SCRIPTS)}); }
    // A stand-in for Node: a shell script that behaves as the case says.
    LocalPlayer& scripted(const QByteArray& body, LocalPlayer::Setup setup = {})
    {
        // Each call overwrites the same bin/node, so a test can go through several script bodies
        // one after another.
        const QString node = temp.write("bin/node", "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(node, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        temp.write("Player/local.mjs", "// unused by the stand-in\n");
        setup.node = node;
        setup.scripts = temp.file("Player");
        return make(std::move(setup));
    }
    // Gives the path only and creates nothing. Tests whose script or setup writes there before a
    // start make the folder first.
    QString data() const { return temp.file("Molvik/Player"); }
};

} // namespace

// Takes one player through its whole life: start, upload, view, token checks, revoke, second
// connect and close. The steps build on each other, since the view count and the 404 after the
// revoke both depend on the share uploaded at the top.
TEST_F(LocalPlayerTest, TheRealPlayerServesThePlayerAPIOnlyWithItsToken)
{
    LocalPlayer& p = real();
    ASSERT_FALSE(p.nodePath().isEmpty()) << "Node.js is needed";
    EXPECT_EQ(p.token().size(), 72);
    auto first = run(p.connect(data()));
    ASSERT_TRUE(first.value) << failureOf(first).toStdString();
    EXPECT_TRUE(p.running());
    EXPECT_EQ(first.value->site(), LocalPlayer::kSite);
    EXPECT_EQ(first.value->key(), p.token());
    // The folder is readable by its owner alone, whatever the umask of the test process.
    EXPECT_EQ(TempFolder::mode(data()) & 0777, 0700u);

    // Through the same client as the maker's site.
    PlayerAPI api = *first.value;
    const QByteArray movie(200000, 'q');
    auto uploaded = run(api.upload(temp.write("Demo.mp4", movie), QStringLiteral("Demo <clip>"), {}));
    ASSERT_TRUE(uploaded.value) << failureOf(uploaded).toStdString();
    const Share share = *uploaded.value;
    EXPECT_EQ(share.site, LocalPlayer::kSite);

    // The link opens in a browser here and counts a view.
    HttpClient browser(clock);
    const QString address = api.address();
    const HttpResponse page = fetch(browser, address + "/molvik/" + share.id);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<video src=\"/molvik/" + share.id.toUtf8() + "/media\""));
    EXPECT_TRUE(page.body.contains("Demo &lt;clip&gt;")); // the title never becomes markup
    EXPECT_EQ(fetch(browser, address + "/molvik/" + share.id + "/media").body, movie);
    auto counted = run(api.stats(share));
    ASSERT_TRUE(counted.value) << failureOf(counted).toStdString();
    // The page and its media were each fetched once before this, and the count is 1: loading the
    // movie adds no view of its own.
    EXPECT_EQ(counted.value->views, 1);
    EXPECT_TRUE(counted.value->viewed());
    auto batch = run(api.stats(std::vector<Share>{share}));
    ASSERT_TRUE(batch.value);
    EXPECT_EQ(batch.value->size(), 1u);

    // Every API request needs the token.
    const QString stats = address + "/api/trelvack/" + share.id + "/stats";
    EXPECT_EQ(fetch(browser, stats).status, 401);
    EXPECT_EQ(fetch(browser, stats, "GET", "wrong").status, 401);
    EXPECT_EQ(fetch(browser, address + "/api/trelvack/" + share.id, "DELETE").status, 401);
    // The same address as the refused requests above, now with the right token, which shows that
    // the 401 came from the token and not from the path.
    EXPECT_EQ(fetch(browser, stats, "GET", p.token().toUtf8()).status, 200);

    // Revoked: gone from the player, and a second revoke still counts as done.
    EXPECT_FALSE(run(api.revoke(share)).error);
    EXPECT_FALSE(run(api.revoke(share)).error);
    EXPECT_EQ(failureOf(run(api.stats(share))), "Link unavailable.");
    EXPECT_EQ(fetch(browser, address + "/molvik/" + share.id).status, 404);
    EXPECT_EQ(failureOf(run(api.upload(temp.write("a.png", "png"), "t", {}))), "(no error)");

    // A second connect uses the running player.
    auto second = run(p.connect(data()));
    ASSERT_TRUE(second.value);
    EXPECT_EQ(second.value->key(), p.token());

    p.close();
    EXPECT_FALSE(p.running());
    // close() makes running() false at once, but the process needs a moment to end, so the port is
    // polled while events are handled.
    EXPECT_TRUE(pumpUntil([&] { return !listening(port); }));
}

// What a browser on this computer gets of a movie: whole, in ranges, or
// only its headers.
TEST_F(LocalPlayerTest, TheRealPlayerServesAMovieInTheRangesAsked)
{
    LocalPlayer& p = real();
    auto api = run(p.connect(data()));
    ASSERT_TRUE(api.value) << failureOf(api).toStdString();
    // Letters in a cycle of 26 make neighbouring bytes differ, so a range that is off by one gives
    // a different body and not just a different length.
    QByteArray movie;
    for (int i = 0; i < 1000; ++i)
        movie += char('a' + i % 26);
    auto uploaded = run(api.value->upload(temp.write("Range.mp4", movie), "Range", {}));
    ASSERT_TRUE(uploaded.value) << failureOf(uploaded).toStdString();
    const QByteArray target = "/molvik/" + uploaded.value->id.toUtf8() + "/media";
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";

    struct Case {
        const char* method;
        QByteArray range; // empty: none asked
        int status;
        QByteArray contentRange; // empty: none answered
        QByteArray body;
        // The Content-Length expected, kept apart from the body because a HEAD answer announces a
        // length and sends nothing: bytes=10-19 gives length 10 and an empty body.
        qsizetype length;
    };
    // Both ends of a range count, so 0-99 is 100 bytes. An end past the movie is cut to its last
    // byte: 900-5000 becomes 900-999, again 100 bytes. A suffix longer than the movie gives all of
    // it, still as 206. A start at or past the size, a start after the end, and an empty suffix
    // give 416 with only the size.
    const Case cases[] = {
        {"GET", {}, 200, {}, movie, 1000},
        {"GET", "bytes=0-99", 206, "bytes 0-99/1000", movie.left(100), 100},
        {"GET", "bytes=990-", 206, "bytes 990-999/1000", movie.right(10), 10},
        {"GET", "bytes=900-5000", 206, "bytes 900-999/1000", movie.mid(900), 100},
        {"GET", "bytes=-10", 206, "bytes 990-999/1000", movie.right(10), 10}, // the last ten
        {"GET", "bytes=-5000", 206, "bytes 0-999/1000", movie, 1000},
        {"GET", "bytes=1000-", 416, "bytes */1000", {}, 0},
        {"GET", "bytes=50-10", 416, "bytes */1000", {}, 0},
        {"GET", "bytes=-0", 416, "bytes */1000", {}, 0},
        {"HEAD", {}, 200, {}, {}, 1000},
        {"HEAD", "bytes=10-19", 206, "bytes 10-19/1000", {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.range.toStdString());
        QByteArray head = QByteArray(c.method) + " " + target + " HTTP/1.1\r\n" + host;
        if (!c.range.isEmpty())
            head += "Range: " + c.range + "\r\n";
        const RawAnswer answer = rawRequest(port, head);
        EXPECT_EQ(answer.status, c.status);
        // A header that is missing reads as empty here, which is what the cases without a range
        // expect.
        EXPECT_EQ(answer.headers.value("content-range"), c.contentRange);
        EXPECT_EQ(answer.body, c.body);
        if (c.status != 416) {
            EXPECT_EQ(answer.headers.value("content-length").toLongLong(), c.length);
            EXPECT_EQ(answer.headers.value("accept-ranges"), "bytes");
        }
    }
    p.close();
}

// Only this computer's own requests to the player's own address reach it:
// a page that rebinds its name to 127.0.0.1 is turned away, and no link
// planted in its folder leads out of it.
TEST_F(LocalPlayerTest, TheRealPlayerAnswersOnlyItsOwnAddressAndOnlyItsOwnFiles)
{
    LocalPlayer& p = real();
    auto api = run(p.connect(data()));
    ASSERT_TRUE(api.value) << failureOf(api).toStdString();
    auto uploaded = run(api.value->upload(temp.write("Private.mp4", "private movie"), "Private", {}));
    ASSERT_TRUE(uploaded.value) << failureOf(uploaded).toStdString();
    const QByteArray id = uploaded.value->id.toUtf8();
    const QByteArray at = ":" + QByteArray::number(port);

    struct Case {
        QByteArray host; // the whole header line; empty: none sent
        int status;
    };
    // The name may be in any case, but the port must be there and be the player's own, with
    // nothing after it. A wrong host gets 421, a missing one 400.
    const Case cases[] = {
        {"Host: 127.0.0.1" + at, 200},
        {"Host: localhost" + at, 200},
        {"Host: LocalHost" + at, 200},
        {"Host: rebound.example" + at, 421},
        {"Host: 127.0.0.1" + at + ".rebound.example", 421},
        {"Host: 127.0.0.1", 421},
        {"Host: localhost:1" + at, 421},
        {{}, 400}, // HTTP/1.1 requires the header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        const QByteArray host = c.host.isEmpty() ? QByteArray() : c.host + "\r\n";
        EXPECT_EQ(rawRequest(port, "GET /molvik/" + id + "/media HTTP/1.1\r\n" + host).status, c.status);
        // The token is the right one here, so a refusal can only come from the Host header.
        const RawAnswer stats = rawRequest(port, "GET /api/trelvack/" + id + "/stats HTTP/1.1\r\n" + host +
                                                     "Authorization: Bearer " + p.token().toUtf8() + "\r\n");
        EXPECT_EQ(stats.status, c.status);
        if (c.status != 200) {
            EXPECT_FALSE(stats.body.contains("views"));
        }
    }
    // HTTP/1.0 does not require a Host header, so leaving it out is no malformed request as above,
    // but the address is still not the player's own: 421 and not 400.
    EXPECT_EQ(rawRequest(port, "GET /molvik/" + id + "/media HTTP/1.0\r\n").status, 421);
    // A turned-away page view counts nothing.
    EXPECT_EQ(rawRequest(port, "GET /molvik/" + id + " HTTP/1.1\r\nHost: rebound.example" + at + "\r\n").status, 421);
    // The media requests accepted above add no view either, so the count must still be 0.
    auto counted = run(api.value->stats(*uploaded.value));
    ASSERT_TRUE(counted.value);
    EXPECT_EQ(counted.value->views, 0);

    // Links planted in the player's folder: a record, and a movie.
    const QString secret = temp.write("secret.txt", "not for the browser");
    // Thirty-two times "b" is a well-formed id, so the 404 below cannot come from a check on the
    // id's form.
    const QString planted(32, QLatin1Char('b'));
    const QByteArray record = R"({"id":")" + planted.toUtf8() + R"(","type":"video/mp4","title":"x","views":0})";
    const QString outside = temp.write("outside.json", record);
    // symlink() returns 0 on success. Both names are turned into the bytes the file system uses.
    const auto plantLink = [](const QString& target, const QString& at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
    };
    ASSERT_TRUE(plantLink(outside, data() + "/" + planted + ".json"));
    // For the planted id the movie is an ordinary file and only the record is a link. For the
    // uploaded id it is the other way round, so each kind of link is tried alone.
    temp.write("Molvik/Player/" + planted + ".mp4", "movie");
    const QString movie = data() + "/" + QString::fromUtf8(id) + ".mp4";
    // symlink() does not replace an existing file, so the uploaded movie has to go first.
    ASSERT_TRUE(QFile::remove(movie));
    ASSERT_TRUE(plantLink(secret, movie));
    const QByteArray host = "Host: 127.0.0.1" + at + "\r\n";
    for (const QByteArray& path : {"/molvik/" + planted.toUtf8(), "/molvik/" + planted.toUtf8() + "/media",
                                   "/molvik/" + id + "/media"}) {
        SCOPED_TRACE(path.toStdString());
        const RawAnswer answer = rawRequest(port, "GET " + path + " HTTP/1.1\r\n" + host);
        EXPECT_EQ(answer.status, 404);
        EXPECT_FALSE(answer.body.contains("not for the browser"));
    }
    p.close();
}

// Another account on this computer holds many silent connections: the
// player keeps a bounded number and Molvik's own requests still go through.
TEST_F(LocalPlayerTest, AFloodOfSilentConnectionsNeitherBlocksNorPilesUp)
{
    LocalPlayer& p = real();
    auto api = run(p.connect(data()));
    ASSERT_TRUE(api.value) << failureOf(api).toStdString();
    // Keeps every socket open and silent until the test ends; nothing is ever written to them.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 300; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(flood.back()->waitForConnected(kGiveUpMs)) << i;
    }
    auto uploaded = run(api.value->upload(temp.write("Mine.png", "png"), "Mine", {}));
    ASSERT_TRUE(uploaded.value) << failureOf(uploaded).toStdString();
    auto counted = run(api.value->stats(*uploaded.value));
    EXPECT_TRUE(counted.value) << failureOf(counted).toStdString();
    // The oldest silent ones were let go.
    const auto held = [&] {
        // Counts from the client's side. A socket learns that the player hung up only when events
        // are handled, which is why the check below pumps while it counts.
        return std::count_if(flood.begin(), flood.end(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
    };
    EXPECT_TRUE(pumpUntil([&] { return held() <= 100; })) << held();
    p.close();
}

// Ids are 32 hexadecimal digits: one with a dot or a slash names no file,
// even where a planted record would answer to it.
TEST_F(LocalPlayerTest, TheRealPlayerKnowsNoIdOutsideItsForm)
{
    LocalPlayer& p = real();
    auto api = run(p.connect(data()));
    ASSERT_TRUE(api.value) << failureOf(api).toStdString();
    // Both ids are exactly 32 characters long, 31 + 1 and 4 + 28, so a check of the length alone
    // would let them through.
    const QString dotted = QString(31, QLatin1Char('a')) + QLatin1Char('.');
    const QString nested = QStringLiteral("sub/") + QString(28, QLatin1Char('a'));
    // Each record lies where its id would lead if it were simply joined to the folder, and carries
    // the same id, so a lookup without a check of the form would find it.
    for (const QString& id : {dotted, nested})
        temp.write("Molvik/Player/" + id + ".json", R"({"id":")" + id.toUtf8() + R"(","type":"video/mp4","views":7})");

    HttpClient http(clock);
    HttpExchange batch;
    batch.method = "POST";
    batch.request.setUrl(QUrl(api.value->address() + "/api/trelvack/stats"));
    batch.request.setRawHeader("Authorization", "Bearer " + p.token().toUtf8());
    batch.request.setRawHeader("Content-Type", "application/json");
    batch.body = R"({"ids":[")" + dotted.toUtf8() + R"(",")" + nested.toUtf8() + R"("]})";
    auto out = run(http.send(batch));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(out.value->status, 200);
    // In a batch, ids that name nothing are left out and the request still succeeds; asked for
    // singly, the dotted one gets 404.
    EXPECT_EQ(out.value->body, R"({"items":[]})");
    const QString one = api.value->address() + "/api/trelvack/" + dotted + "/stats";
    EXPECT_EQ(fetch(http, one, "GET", p.token().toUtf8()).status, 404);
    p.close();
}

TEST_F(LocalPlayerTest, CallersTogetherShareOneStartAndAStoppedPlayerStartsAgain)
{
    // exec puts cat in the shell's place, so the process lives just as long as its standard input
    // stays open.
    LocalPlayer& p = scripted("echo start >> \"$TRELVACK_DIR/starts\"; printf 'ready\\n'; exec cat >/dev/null");
    QDir().mkpath(data());
    Finished<PlayerAPI> a, b;
    auto one = settle(p.connect(data()), a);
    auto two = settle(p.connect(data()), b);
    ASSERT_TRUE(pumpUntil([&] { return a.done && b.done; }));
    ASSERT_TRUE(a.value && b.value) << failureOf(a).toStdString();
    EXPECT_EQ(a.value->key(), b.value->key());
    EXPECT_EQ(TempFolder::read(data() + "/starts"), "start\n");

    // Its standard input ends on close: the stand-in ends like the script.
    p.close();
    auto again = run(p.connect(data()));
    ASSERT_TRUE(again.value);
    // The token outlives the process: a restart by the same LocalPlayer hands out the same key.
    EXPECT_EQ(again.value->key(), a.value->key());
    EXPECT_EQ(TempFolder::read(data() + "/starts"), "start\nstart\n");
}

TEST_F(LocalPlayerTest, TheScriptGetsExactlyItsFourVariables)
{
    // Set in this process so that an inherited environment would show up in the list below.
    qputenv("MOLVIK_SECRET_OF_THE_PARENT", "must not pass");
    // /proc/$$/environ holds what the shell was started with, separated by zero bytes, and not the
    // variables it set itself. "ready" is printed last, so the file is complete once connect() has
    // finished.
    LocalPlayer& p = scripted("tr '\\0' '\\n' < /proc/$$/environ | sort > \"$TRELVACK_DIR/env\"; printf 'ready\\n'; exec cat >/dev/null");
    QDir().mkpath(data());
    ASSERT_TRUE(run(p.connect(data())).value);
    const QStringList seen = QString::fromUtf8(TempFolder::read(data() + "/env")).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(seen, (QStringList{"HOST=127.0.0.1", QStringLiteral("MOLVIK_PORT=%1").arg(port),
                                 "TRELVACK_DIR=" + data(), "TRELVACK_TOKEN=" + p.token()}));
    p.close();
}

TEST_F(LocalPlayerTest, AStartFailsUnlessTheFirstOutputIsExactlyReady)
{
    struct Case {
        const char* name;
        QByteArray script;
    };
    const Case cases[] = {
        {"no line feed", "printf 'ready'; exec cat >/dev/null"},
        {"something else first", "printf 'hello\\nready\\n'; exec cat >/dev/null"},
        {"exits at once (the port is taken)", "exit 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPlayer& p = scripted(c.script);
        EXPECT_EQ(failureOf(run(p.connect(data()))), LocalPlayer::kCouldNotStart);
        EXPECT_FALSE(p.running());
    }

    // Silent and alive: the start gives up at its limit, in virtual time.
    LocalPlayer& silent = scripted("exec cat >/dev/null");
    // running() is already true while the start still waits for the ready line, so this wait makes
    // sure the process exists before time moves.
    Finished<PlayerAPI> out;
    auto waiting = settle(silent.connect(data()), out);
    ASSERT_TRUE(pumpUntil([&] { return silent.running(); }));
    clock.advance(std::chrono::seconds(9));
    // Lets anything that came due at nine seconds run, so that the check after it would notice a
    // limit that is too short. One more second reaches the limit of ten.
    QCoreApplication::processEvents();
    EXPECT_FALSE(out.done);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    EXPECT_EQ(failureOf(out), LocalPlayer::kCouldNotStart);
    EXPECT_FALSE(silent.running());
}

// The Library tool switched off while the player starts: the start fails
// and its process ends, at whichever step it was.
TEST_F(LocalPlayerTest, ClosingDuringAStartEndsTheProcessItMade)
{
    const QStringList before = children();
    // Only processes made since the test began count, so children left from elsewhere do not
    // disturb the checks.
    const auto fresh = [&] {
        QStringList made = children();
        for (const QString& pid : before)
            made.removeAll(pid);
        return made;
    };
    // It keeps running when its standard input ends, and never says ready.
    LocalPlayer& p = scripted("exec sleep 600 </dev/null");
    // The first round closes before any event has been handled, the second once the process is
    // there. Both use the same player, so the second also shows that it can start again after a
    // close in the middle of a start.
    for (const bool waitForProcess : {false, true}) {
        SCOPED_TRACE(waitForProcess ? "waiting for ready" : "just started");
        Finished<PlayerAPI> out;
        auto starting = settle(p.connect(data()), out);
        if (waitForProcess) {
            ASSERT_TRUE(pumpUntil([&] { return !fresh().isEmpty(); }));
        }
        p.close();
        ASSERT_TRUE(pumpUntil([&] { return out.done; }));
        EXPECT_EQ(failureOf(out), LocalPlayer::kCouldNotStart);
        EXPECT_FALSE(p.running());
        EXPECT_TRUE(pumpUntil([&] { return fresh().isEmpty(); })) << fresh().join(' ').toStdString();
    }
}

// At quit the player goes right after close(): its script is stopped and
// reaped then, not killed by the process object's destruction, which would
// also complain on stderr.
TEST_F(LocalPlayerTest, APlayerThatGoesLeavesNoScriptBehind)
{
    // Static because Qt takes a plain function as message handler, so the lambda cannot capture
    // anything. It is cleared for the case that the test runs more than once in a process.
    static QStringList complaints;
    complaints.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.startsWith(QLatin1String("QProcess")))
            complaints << text;
    });
    struct Case {
        const char* name;
        QByteArray script;
        bool closed;
        std::chrono::milliseconds endLimit;
        QByteArray stopped; // what the script wrote on SIGTERM
    };
    // A shell runs its trap only after the command in the foreground has ended, while wait is
    // interrupted by the signal. So the sleep goes to the background, and the script answers
    // SIGTERM at once. It does not read its standard input, so closing that does not end it.
    const QByteArray stopsOnTerm = "trap 'echo term >> \"$TRELVACK_DIR/stopped\"; exit 0' TERM; printf 'ready\\n'; "
                                   "while :; do sleep 1 </dev/null & wait $!; done";
    const Case cases[] = {
        {"closed first, as at quit", stopsOnTerm, true, std::chrono::seconds(10), "term\n"},
        {"never closed", stopsOnTerm, false, std::chrono::seconds(10), "term\n"},
        {"deaf to SIGTERM: killed at the limit", "trap '' TERM; printf 'ready\\n'; exec sleep 600 </dev/null", true,
         std::chrono::milliseconds(0), ""},
    };
    const QStringList before = children();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one data folder, and a "term" line from the case before would otherwise
        // count for this one.
        QFile::remove(data() + "/stopped");
        QDir().mkpath(data());
        LocalPlayer::Setup setup;
        setup.endLimit = c.endLimit;
        LocalPlayer& p = scripted(c.script, std::move(setup));
        ASSERT_TRUE(run(p.connect(data())).value);
        if (c.closed)
            p.close();
        player.reset();
        // No events are handled between the reset and this check, so the destructor itself must
        // have waited for the process and reaped it.
        EXPECT_EQ(children(), before);
        EXPECT_EQ(TempFolder::read(data() + "/stopped"), c.stopped);
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(complaints, QStringList());
}

TEST_F(LocalPlayerTest, WithoutNodeOrTheScriptNothingStarts)
{
    struct Case {
        const char* name;
        LocalPlayer::Setup setup;
    };
    const QString noNode = temp.file("none/node");
    const Case cases[] = {
        {"not installed with the script", {.node = {}, .scripts = {}}},
        {"the script missing", {.node = {}, .scripts = temp.file("empty")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPlayer& p = make(c.setup);
        EXPECT_EQ(failureOf(run(p.connect(data()))), LocalPlayer::kNeedsNode);
        EXPECT_FALSE(p.running());
        p.close(); // never started: nothing to do
    }
    // No Node on the configured path or on PATH.
    const QByteArray path = qgetenv("PATH");
    // The path configured for Node names no file, and PATH now names a folder without programs, so
    // neither way finds one. PATH belongs to the whole process and is put back at the end for the
    // tests that need the real Node.
    qputenv("PATH", QFile::encodeName(temp.file("empty-bin")));
    LocalPlayer& p = make({.node = noNode, .scripts = QStringLiteral(MOLVIK_PLAYER_SCRIPTS)});
    EXPECT_TRUE(p.nodePath().isEmpty());
    EXPECT_EQ(failureOf(run(p.connect(data()))), LocalPlayer::kNeedsNode);
    qputenv("PATH", path);
}

// The whole way of a local preview: a capture in the library, its upload to
// the real player, the link on the clipboard, the page that plays it, and
// removal to the Trash, which revokes the link first.
TEST_F(LocalPlayerTest, ACapturesLocalPreviewPlaysHereUntilItGoesToTheTrash)
{
    // The library is given pointers and a callback to these objects, so they are declared before
    // it and outlive it.
    MemoryDefaults defaults;
    FakeClipboard clipboard;
    FakeTrash trash;
    Library::Setup setup;
    setup.clock = &clock;
    setup.defaults = &defaults;
    setup.directory = temp.file("Molvik");
    setup.copyLink = [&](const QString& text) { clipboard.setText(text); };
    setup.trash = &trash;
    setup.player = {.node = {}, .scripts = QStringLiteral(MOLVIK_PLAYER_SCRIPTS), .port = port};
    Library library(setup);
    const QByteArray movie(100000, 'm');
    const QString file = temp.write("Molvik/Captures/Recording.mp4", movie);
    library.add(file, QStringLiteral("Recording"), false);
    const Clip clip = library.clips().front();

    library.upload(clip, false);
    ASSERT_TRUE(pumpUntil([&] { return !library.busy(); }));
    ASSERT_TRUE(library.clips().front().link) << library.issue().value_or("").toStdString();
    const Share link = *library.clips().front().link;
    EXPECT_EQ(clipboard.text(), "http://127.0.0.1:47831/molvik/" + link.id);
    EXPECT_EQ(library.toast(), "Preview link copied · Only on this computer");

    HttpClient browser(clock);
    // Built from the port this test's player listens on, which need not be the one in the copied
    // link.
    const QString here = QStringLiteral("http://127.0.0.1:%1/molvik/").arg(port) + link.id;
    EXPECT_EQ(fetch(browser, here).status, 200);
    EXPECT_EQ(fetch(browser, here + "/media").body, movie);

    library.remove(library.clips().front(), true);
    ASSERT_TRUE(pumpUntil([&] { return !library.busy(); }));
    EXPECT_EQ(library.toast(), "Moved to Trash");
    EXPECT_EQ(trash.trashed, QStringList{file});
    EXPECT_TRUE(library.clips().empty());
    // The player is still running here, so the 404 is its own answer for a revoked link and not a
    // failed connection.
    EXPECT_EQ(fetch(browser, here).status, 404);

    library.player().close();
    EXPECT_TRUE(pumpUntil([&] { return !listening(port); }));
}
