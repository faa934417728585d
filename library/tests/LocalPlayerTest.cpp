#include "library/Errors.h"
#include "library/LocalPlayer.h"
#include "library/tests/LibraryFixture.h"

#include "account/tests/FakeCloudService.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// A port nobody listens on now, so that tests side by side don't meet.
quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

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
    if (!key.isEmpty())
        ex.request.setRawHeader("Authorization", "Bearer " + key);
    ex.maxBody = 64 * 1024 * 1024;
    auto out = run(http.send(ex));
    return out.value.value_or(HttpResponse{});
}

template <typename T> QString failureOf(const Finished<T>& out)
{
    EXPECT_TRUE(out.done);
    return out.error ? describe(out.error) : QStringLiteral("(no error)");
}

struct LocalPlayerTest : ::testing::Test {
    ManualClock clock;
    TempFolder temp;
    PlayerAPI::Transport transport = std::make_shared<HttpClient>(clock);
    quint16 port = freePort();
    std::unique_ptr<LocalPlayer> player;

    LocalPlayer& make(LocalPlayer::Setup setup)
    {
        setup.port = port;
        player = std::make_unique<LocalPlayer>(clock, transport, std::move(setup));
        return *player;
    }
    // The real script on Node.js.
    LocalPlayer& real() { return make({.node = {}, .scripts = QStringLiteral(MOLVIK_PLAYER_SCRIPTS)}); }
    // A stand-in for Node: a shell script that behaves as the case says.
    LocalPlayer& scripted(const QByteArray& body)
    {
        const QString node = temp.write("bin/node", "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(node, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        temp.write("Player/local.mjs", "// unused by the stand-in\n");
        return make({.node = node, .scripts = temp.file("Player")});
    }
    QString data() const { return temp.file("Molvik/Player"); }
};

} // namespace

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
    EXPECT_TRUE(pumpUntil([&] { return !listening(port); }));
}

TEST_F(LocalPlayerTest, CallersTogetherShareOneStartAndAStoppedPlayerStartsAgain)
{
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
    EXPECT_EQ(again.value->key(), a.value->key());
    EXPECT_EQ(TempFolder::read(data() + "/starts"), "start\nstart\n");
}

TEST_F(LocalPlayerTest, TheScriptGetsExactlyItsFourVariables)
{
    qputenv("MOLVIK_SECRET_OF_THE_PARENT", "must not pass");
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
    Finished<PlayerAPI> out;
    auto waiting = settle(silent.connect(data()), out);
    ASSERT_TRUE(pumpUntil([&] { return silent.running(); }));
    clock.advance(std::chrono::seconds(9));
    QCoreApplication::processEvents();
    EXPECT_FALSE(out.done);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return out.done; }));
    EXPECT_EQ(failureOf(out), LocalPlayer::kCouldNotStart);
    EXPECT_FALSE(silent.running());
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
    const QString here = QStringLiteral("http://127.0.0.1:%1/molvik/").arg(port) + link.id;
    EXPECT_EQ(fetch(browser, here).status, 200);
    EXPECT_EQ(fetch(browser, here + "/media").body, movie);

    library.remove(library.clips().front(), true);
    ASSERT_TRUE(pumpUntil([&] { return !library.busy(); }));
    EXPECT_EQ(library.toast(), "Moved to Trash");
    EXPECT_EQ(trash.trashed, QStringList{file});
    EXPECT_TRUE(library.clips().empty());
    EXPECT_EQ(fetch(browser, here).status, 404);

    library.player().close();
    EXPECT_TRUE(pumpUntil([&] { return !listening(port); }));
}
