#include "library/tests/LibraryFixture.h"
#include "testsupport/NeedsService.h"
#include "testsupport/media/MovieFacts.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// Distinct colours in a rectangle of the picture, counted coarsely so the
// compression's noise does not count.
int coarseColours(const QImage& image, const QRect& rect)
{
    QSet<QRgb> seen;
    const QRect inside = rect & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); y += 2)
        for (int x = inside.left(); x <= inside.right(); x += 2)
            seen.insert(image.pixel(x, y) & 0xffc0c0c0);
    return int(seen.size());
}

} // namespace

// A local link as its users meet it: copied from the Library, opened in the
// system's Chromium (headless, driven over its DevTools pipe), the movie
// played, sought and shown; then refused under a name that is not the
// player's, as a page that rebinds its own name to 127.0.0.1 would try it.
TEST_F(LibraryFixture, ALocalLinkPlaysInTheBrowserAndNotUnderAForeignName)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        MOLVIK_NEEDS_SERVICE("no chromium on PATH (scripts/deps.sh installs it)");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    ASSERT_FALSE(node.isEmpty()) << "Node.js is needed";

    // Four seconds of a moving pattern with a tone, H.264 and AAC.
    ASSERT_TRUE(QDir().mkpath(base() + QStringLiteral("/Captures")));
    const QString movie = base() + QStringLiteral("/Captures/Demo.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-f", "lavfi", "-i",
                           "sine=f=440:d=4", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-b:a", "64k", "-shortest", movie}));
    const std::optional<MovieFacts> facts = readMovie(movie);
    ASSERT_TRUE(facts && facts->seconds > 3);

    // The real player script, started by the Library on the first share.
    Library::Setup s = setup();
    s.clientProvider = {};
    s.player.scripts = QStringLiteral(MOLVIK_PLAYER_SCRIPTS);
    // Not the site's own port, so runs side by side never meet.
    s.player.port = freePort();
    library = std::make_unique<Library>(s);
    ASSERT_EQ(library->site(), Library::kLocalSite);
    library->add(movie, QStringLiteral("Demo <clip>"), false);
    const QUuid id = library->clips().front().id;
    library->upload(library->clips().front(), false);
    ASSERT_TRUE(pumpUntil([&] { return clip(id).link || library->failures().count(id); }));
    ASSERT_TRUE(clip(id).link) << library->failures().at(id).toStdString();
    QUrl link(clipboard.text());
    ASSERT_EQ(link.toString(), Library::linkText(*clip(id).link));
    link.setPort(s.player.port);

    const QString shot = temp.file(QStringLiteral("page.png"));
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(node, {QStringLiteral(MOLVIK_BROWSER_DRIVER), chromium, link.toString(), QStringLiteral("evil.test"),
                        shot});
    // The driver bounds each of its own waits; the player answers meanwhile
    // from its own process.
    ASSERT_TRUE(driver.waitForFinished(110000));
    const QByteArray said = driver.readAllStandardOutput();
    const QJsonObject seen = QJsonDocument::fromJson(said).object();
    ASSERT_FALSE(seen.isEmpty()) << said.toStdString();
    ASSERT_FALSE(seen.contains("failure")) << seen.value("failure").toString().toStdString() << "\n"
                                           << seen.value("browserLog").toString().toStdString();

    EXPECT_EQ(seen.value("title").toString(), "Demo <clip>");
    EXPECT_NEAR(seen.value("metadata").toObject().value("duration").toDouble(), facts->seconds, 0.1);
    const QJsonObject played = seen.value("played").toObject();
    EXPECT_GE(played.value("currentTime").toDouble() - played.value("from").toDouble(), 0.5);

    // After the seek it plays on from the middle, never from the start.
    const double middle = seen.value("seekTo").toDouble();
    EXPECT_NEAR(middle, facts->seconds / 2, 0.1);
    EXPECT_GE(seen.value("seeked").toObject().value("currentTime").toDouble(), middle + 0.3);
    for (const QJsonValue& at : seen.value("afterSeek").toArray())
        EXPECT_GE(at.toDouble(), middle - 0.05);
    // The movie came in ranges the script answered.
    const QString size = QString::number(QFileInfo(movie).size());
    int ranges = 0;
    for (const QJsonValue& r : seen.value("responses").toArray()) {
        const QJsonObject response = r.toObject();
        if (!response.value("url").toString().endsWith("/media"))
            continue;
        EXPECT_EQ(response.value("status").toInt(), 206);
        EXPECT_TRUE(response.value("contentRange").toString().endsWith("/" + size))
            << response.value("contentRange").toString().toStdString();
        ++ranges;
    }
    EXPECT_GE(ranges, 1);

    // The picture is on the page: the pattern's many colours inside the
    // video, not one flat box.
    const QImage page(shot);
    ASSERT_FALSE(page.isNull());
    const QJsonObject box = seen.value("videoBox").toObject();
    const QRect video(box.value("x").toInt(), box.value("y").toInt(), box.value("width").toInt(),
                      box.value("height").toInt());
    ASSERT_GT(video.width(), 100);
    EXPECT_GT(coarseColours(page, video), 12);

    // Under another name: neither the page nor the movie, directly or
    // embedded in a page of that name.
    const QJsonObject foreign = seen.value("foreign").toObject();
    for (const char* what : {"page", "media"}) {
        SCOPED_TRACE(what);
        const QJsonObject tried = foreign.value(what).toObject();
        ASSERT_FALSE(tried.isEmpty());
        EXPECT_TRUE(tried.value("url").toString().startsWith("http://evil.test:"));
        const QJsonArray responses = tried.value("responses").toArray();
        ASSERT_FALSE(responses.isEmpty());
        EXPECT_EQ(responses.first().toObject().value("status").toInt(), 421);
        EXPECT_EQ(tried.value("videos").toInt(), 0);
        EXPECT_NE(tried.value("title").toString(), "Demo <clip>");
    }
    EXPECT_FALSE(foreign.value("embedded").toObject().value("loaded").toBool(true));
}
