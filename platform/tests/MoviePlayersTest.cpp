/*
 * Tests movie display from single frames up to whole players: turning a QVideoFrame into an image,
 * the byte records that carry state and pictures, and players that decode in this process or in a
 * helper. The frame tests write tiny frames by hand and compare pixels with known colours. The
 * player tests make a short movie with ffmpeg, show a surface in a window, open the movie, give
 * the player that surface, and run the event loop until a picture can be read back. Where ffmpeg
 * can't make the movie they skip instead of failing.
 */
#include "platform/linux/HelperMoviePlayers.h"
#include "platform/linux/MovieProtocol.h"
#include "platform/linux/QtMoviePlayers.h"
#include "platform/linux/VideoPicture.h"
#include "testsupport/EventLoop.h"
#include "testsupport/TempFolder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include <cstring>

using namespace molvik;
using namespace molvik::test;

namespace {

// Plain ints that frameOf narrows to uchar, so each must lie within 0 to 255.
struct Yuv {
    int y, u, v;
};

// A 4 × 2 frame, its left half one colour and its right half another, in
// the given layout.
QVideoFrame frameOf(QVideoFrameFormat::PixelFormat layout, QVideoFrameFormat::ColorSpace space,
                    QVideoFrameFormat::ColorRange range, Yuv left, Yuv right)
{
    // Space and range go into the format first, because the frame takes its format when it is
    // constructed.
    QVideoFrameFormat format(QSize(4, 2), layout);
    format.setColorSpace(space);
    format.setColorRange(range);
    QVideoFrame frame(format);
    // EXPECT and not ASSERT: a fatal gtest assertion returns void, which a function with a result
    // can't do.
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    // One brightness byte per pixel. Rows are stepped by bytesPerLine, since a line may be padded
    // beyond its 4 pixels.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x)
            frame.bits(0)[row * frame.bytesPerLine(0) + x] = uchar(x < 2 ? left.y : right.y);
    // In 4:2:0 one colour sample covers a 2 × 2 block, so this frame has just two, both in the
    // first chroma line: x = 0 colours pixel columns 0 and 1, x = 1 columns 2 and 3.
    for (int x = 0; x < 2; ++x) {
        const Yuv& c = x == 0 ? left : right;
        switch (layout) {
        case QVideoFrameFormat::Format_YUV420P:
            frame.bits(1)[x] = uchar(c.u);
            frame.bits(2)[x] = uchar(c.v);
            break;
        // The same three planes as YUV420P, with V stored before U.
        case QVideoFrameFormat::Format_YV12:
            frame.bits(1)[x] = uchar(c.v);
            frame.bits(2)[x] = uchar(c.u);
            break;
        // Both components share one plane in pairs: sample 1 has its U at byte 2 and its V at byte
        // 3.
        case QVideoFrameFormat::Format_NV12:
            frame.bits(1)[2 * x] = uchar(c.u);
            frame.bits(1)[2 * x + 1] = uchar(c.v);
            break;
        default: // NV21
            frame.bits(1)[2 * x] = uchar(c.v);
            frame.bits(1)[2 * x + 1] = uchar(c.u);
            break;
        }
    }
    frame.unmap();
    return frame;
}

// Allows 3 steps per channel, as 8-bit YUV can't hold each RGB colour exactly.
void expectNear(QRgb got, QColor want, const char* where)
{
    EXPECT_NEAR(qRed(got), want.red(), 3) << where;
    EXPECT_NEAR(qGreen(got), want.green(), 3) << where;
    EXPECT_NEAR(qBlue(got), want.blue(), 3) << where;
}

// A red 160 × 120 movie of one second, or none without ffmpeg.
QString redMovie(const TempFolder& temp)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return {};
    const QString movie = temp.file(QStringLiteral("red.mp4"));
    // Blocks until ffmpeg ends. A failed start, a crash and an error exit all give a non-zero
    // result, so each leads to the empty path on which callers skip.
    if (QProcess::execute(ffmpeg, {"-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=160x120:d=1:r=10",
                                   "-pix_fmt", "yuv420p", "-c:v", "libx264", movie}) != 0)
        return {};
    return movie;
}

// A 160 × 120 movie, red on the left and blue on the right, whose file
// turns it a quarter (as a phone held upright writes it), or none without
// ffmpeg.
QString turnedMovie(const TempFolder& temp)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return {};
    const QString plain = temp.file(QStringLiteral("halves.mp4"));
    const QString movie = temp.file(QStringLiteral("turned.mp4"));
    // The first run joins two 80-pixel halves into one 160 × 120 movie. The second copies that
    // stream unchanged and only adds the rotation, so the stored pictures still lie on their side
    // and a player must apply the turn itself. It runs only if the first succeeded.
    if (QProcess::execute(ffmpeg, {"-loglevel", "error", "-f", "lavfi", "-i",
                                   "color=c=red:s=80x120:d=1:r=10[a];color=c=blue:s=80x120:d=1:r=10[b];[a][b]hstack",
                                   "-pix_fmt", "yuv420p", "-c:v", "libx264", plain}) != 0 ||
        QProcess::execute(ffmpeg, {"-loglevel", "error", "-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                                   movie}) != 0)
        return {};
    return movie;
}

// A surface of the players filling a shown 200 × 150 window.
QWidget* shownSurface(MoviePlayers& players, QWidget& window)
{
    // No layout manages the surface, so it is sized by hand. The window may not be on screen yet
    // on return; callers wait for its exposure.
    window.resize(200, 150);
    QWidget* surface = players.makeSurface(&window);
    surface->resize(200, 150);
    window.show();
    return surface;
}

// Searches the kernel's list of this process's mappings, which also holds libraries loaded at run
// time. Part of a file name is enough to match.
bool mapped(const char* library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

// The same red needs other bytes under each standard, so a reader that ignored the colour space
// would show. Decoding the BT.709 red with BT.601 weights gives 1.164 × (63 − 16) + 1.596 × (240 −
// 128), about 233 instead of 255, far outside the tolerance of 3.
TEST(VideoPicture, ReadsEachFourTwoZeroLayoutInItsColourSpaceAndRange)
{
    using F = QVideoFrameFormat;
    // Red and green as each standard writes them.
    struct Case {
        F::ColorSpace space;
        F::ColorRange range;
        Yuv red, green;
    } cases[] = {
        {F::ColorSpace_BT709, F::ColorRange_Video, {63, 102, 240}, {173, 42, 26}},
        {F::ColorSpace_BT601, F::ColorRange_Video, {81, 90, 240}, {145, 54, 34}},
        {F::ColorSpace_BT601, F::ColorRange_Full, {76, 85, 255}, {150, 44, 21}},
    };
    for (F::PixelFormat layout : {F::Format_YUV420P, F::Format_YV12, F::Format_NV12, F::Format_NV21}) {
        for (const Case& c : cases) {
            // A failure inside expectNear reports that helper's own line; the trace tells which
            // layout and case it came from.
            SCOPED_TRACE(testing::Message() << "layout " << int(layout) << ", space " << int(c.space) << ", range "
                                            << int(c.range));
            const QImage picture = pictureOf(frameOf(layout, c.space, c.range, c.red, c.green));
            // Fatal, so that the pixel reads below stay inside the picture.
            ASSERT_EQ(picture.size(), QSize(4, 2));
            for (int row = 0; row < 2; ++row) {
                // Columns 1 and 2 touch the border between the colours, where blending
                // neighbouring colour samples would show first.
                expectNear(picture.pixel(1, row), Qt::red, "left");
                expectNear(picture.pixel(2, row), Qt::green, "right");
            }
        }
    }
}

// The fourth channel is 0xff in each row of the table, so the layouts with alpha hold an opaque
// red.
TEST(VideoPicture, ReadsEachRgbLayoutAndFollowsItsDirection)
{
    using F = QVideoFrameFormat;
    // Red as each layout holds it in memory.
    struct Case {
        F::PixelFormat layout;
        uchar red[4];
    } cases[] = {
        {F::Format_XRGB8888, {0xff, 0xff, 0, 0}}, {F::Format_ARGB8888, {0xff, 0xff, 0, 0}},
        {F::Format_XBGR8888, {0xff, 0, 0, 0xff}}, {F::Format_BGRX8888, {0, 0, 0xff, 0xff}},
        {F::Format_RGBX8888, {0xff, 0, 0, 0xff}}, {F::Format_BGRA8888, {0, 0, 0xff, 0xff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << int(c.layout));
        QVideoFrameFormat format(QSize(2, 2), c.layout);
        // The first line in memory red, the second white: bottom to top
        // shows white on top.
        format.setScanLineDirection(F::BottomToTop);
        QVideoFrame frame(format);
        ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
        const uchar white[4] = {0xff, 0xff, 0xff, 0xff};
        // Each pixel is 4 bytes, copied in memory order so that the test doesn't depend on the
        // machine's byte order.
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < 2; ++x)
                memcpy(frame.bits(0) + row * frame.bytesPerLine(0) + 4 * x, row == 0 ? c.red : white, 4);
        frame.unmap();
        const QImage picture = pictureOf(frame);
        ASSERT_EQ(picture.size(), QSize(2, 2));
        expectNear(picture.pixel(0, 0), Qt::white, "top");
        expectNear(picture.pixel(1, 1), Qt::red, "bottom");
    }
    // An invalid frame gives a null image, not an error.
    EXPECT_TRUE(pictureOf(QVideoFrame()).isNull());
}

// A real movie through the real player: its pictures reach the surface, and
// no OpenGL stack is loaded to show them.
TEST(QtMoviePlayers, ShowsAMoviesPicturesWithoutLoadingOpenGL)
{
    TempFolder temp;
    const QString movie = redMovie(temp);
    if (movie.isEmpty())
        GTEST_SKIP() << "no ffmpeg to make the movie";
    // Declared before the window, so the players are destroyed after it.
    QtMoviePlayers players;
    QWidget window;
    QWidget* surface = shownSurface(players, window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    {
        // The inner scope ends the player while the surface lives on, so that the last check sees
        // what the player's destruction leaves behind.
        std::unique_ptr<MoviePlayer> player = players.open(movie);
        player->setSurface(surface);
        // A loaded movie shows its first picture without playing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QtMoviePlayers::picture(surface).isNull(); }, kGiveUpMs));
        EXPECT_FALSE(player->playing());
        const QImage picture = QtMoviePlayers::picture(surface);
        EXPECT_EQ(picture.size(), QSize(160, 120));
        expectNear(picture.pixel(80, 60), Qt::red, "centre");
        // Checked once a picture has been shown and with the player still alive, as such libraries
        // may be loaded only on first use.
        EXPECT_FALSE(mapped("swrast_dri") || mapped("libLLVM") || mapped("libGLX_mesa")) << "an OpenGL stack is loaded";
    }
    // The player gone, the surface lets its last picture go.
    EXPECT_TRUE(QtMoviePlayers::picture(surface).isNull());
}

// Two records lie end to end, so the reader must also find where the first stops. Running short of
// bytes is a reason to wait, not a failure.
TEST(MovieProtocol, ReadsRecordsWholeInWhateverPiecesTheyArrive)
{
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // One odd pixel in the last corner reveals swapped rows or columns, which a plain blue picture
    // would hide.
    picture.setPixel(2, 1, qRgb(255, 0, 0));
    const QByteArray bytes = movie::encode(movie::State{true, 1500, 9000}) + movie::encode(picture);
    movie::Reader reader;
    int states = 0, pictures = 0;
    // A byte at a time: nothing comes out before a record is whole.
    for (char byte : bytes) {
        reader.append(QByteArray(1, byte));
        // Drains the reader after each append, since one append may in general complete several
        // records.
        while (auto record = reader.next()) {
            if (auto* state = std::get_if<movie::State>(&*record)) {
                EXPECT_EQ(*state, (movie::State{true, 1500, 9000}));
                ++states;
            } else {
                EXPECT_EQ(std::get<QImage>(*record), picture);
                ++pictures;
            }
        }
    }
    // The comparisons above run only for records that come out; the counts prove that each came
    // out exactly once.
    EXPECT_EQ(states, 1);
    EXPECT_EQ(pictures, 1);
    EXPECT_FALSE(reader.failed());
}

TEST(MovieProtocol, RefusesMalformedRecords)
{
    // A record starts with one byte for its kind and four for the length of what follows, in the
    // machine's own byte order.
    auto header = [](char kind, quint32 length) {
        QByteArray out(1, kind);
        out.append(reinterpret_cast<const char*>(&length), 4);
        return out;
    };
    // In the first four cases the length matches the bytes supplied (17, 16, 8 + 4 and 8), so they
    // are refused for their content and not for being incomplete. The last gives a header alone:
    // its length must be refused at once, without waiting for a body.
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"unknown kind", header(9, 17) + QByteArray(17, 0)},
        {"short state", header(1, 16) + QByteArray(16, 0)},
        {"picture size not its bytes", header(2, 12) + QByteArray::fromHex("0200000001000000") + QByteArray(4, 0)},
        {"empty picture", header(2, 8) + QByteArray(8, 0)},
        {"longer than any picture", header(2, 0xffffffff)},
    };
    for (const Case& c : cases) {
        movie::Reader reader;
        reader.append(c.bytes);
        // An incomplete record gives nothing from next() either; failed() is what tells the two
        // apart.
        EXPECT_FALSE(reader.next()) << c.what;
        EXPECT_TRUE(reader.failed()) << c.what;
    }
}

// The movie decoded in the helper process: its pictures reach the surface
// scaled to it, and no decoder is loaded here.
TEST(HelperMoviePlayers, ShowsPicturesDecodedInTheHelper)
{
    TempFolder temp;
    const QString movie = redMovie(temp);
    if (movie.isEmpty())
        GTEST_SKIP() << "no ffmpeg to make the movie";
    // Noted beforehand because an earlier test in this process may already have loaded a decoder,
    // and the check at the end would then prove nothing.
    const bool decodersHere = mapped("libgstplayback") || mapped("libavcodec");
    HelperMoviePlayers players(QStringLiteral(MOLVIK_MOVIE_HELPER));
    QWidget window;
    QWidget* surface = shownSurface(players, window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    {
        std::unique_ptr<MoviePlayer> player = players.open(movie);
        player->setSurface(surface);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !HelperMoviePlayers::picture(surface).isNull(); }, kGiveUpMs));
        // The duration is waited for on its own, as having a picture doesn't promise that it is
        // known.
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->duration() > 0; }, kGiveUpMs));
        EXPECT_FALSE(player->playing());
        QImage picture = HelperMoviePlayers::picture(surface);
        // The surface is 200 × 150, yet the picture stays at 160 × 120: pictures are scaled down
        // to fit, not up.
        EXPECT_EQ(picture.size(), QSize(160, 120));
        expectNear(picture.pixel(80, 60), Qt::red, "centre");
        // Milliseconds, for a movie of ten pictures of 100 ms each.
        EXPECT_NEAR(double(player->duration()), 1000, 150);

        // A smaller surface gets smaller pictures, the shape kept.
        surface->resize(80, 80);
        player->seek(500);
        // No events have run since the seek, so the position must follow the request at once and
        // not the helper's answer.
        EXPECT_EQ(player->position(), 500);
        // Waits for the new width, because the earlier 160-pixel picture may still be showing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return HelperMoviePlayers::picture(surface).width() == 80; }, kGiveUpMs));
        // Fitting 160 × 120 into 80 × 80 takes the smaller of 80/160 and 80/120, a half, which
        // gives 80 × 60.
        EXPECT_EQ(HelperMoviePlayers::picture(surface).size(), QSize(80, 60));
        if (!decodersHere) {
            EXPECT_FALSE(mapped("libgstplayback") || mapped("libavcodec")) << "a decoder is loaded here";
        }
    }
    EXPECT_TRUE(HelperMoviePlayers::picture(surface).isNull());
}

// The file's quarter turn (a display matrix of a quarter turn the other
// way round) shows the right half on top, upright, in both players.
TEST(MoviePlayers, AMovieFilmedOnItsSideShowsUpright)
{
    TempFolder temp;
    const QString movie = turnedMovie(temp);
    if (movie.isEmpty())
        GTEST_SKIP() << "no ffmpeg to make the movie";
    QtMoviePlayers inProcess;
    HelperMoviePlayers helped(QStringLiteral(MOLVIK_MOVIE_HELPER));
    // Both players go through the same steps. The picture is read through a function because each
    // class has its own static picture().
    struct Case {
        const char* name;
        MoviePlayers& players;
        std::function<QImage(const QWidget*)> picture;
    } cases[] = {
        {"in process", inProcess, [](const QWidget* s) { return QtMoviePlayers::picture(s); }},
        {"in the helper", helped, [](const QWidget* s) { return HelperMoviePlayers::picture(s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        QWidget* surface = shownSurface(c.players, window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        std::unique_ptr<MoviePlayer> player = c.players.open(movie);
        player->setSurface(surface);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !c.picture(surface).isNull(); }, kGiveUpMs));
        const QImage picture = c.picture(surface);
        // Only the shape is compared, since sizes may differ: 120 × 160 unscaled, or about 112 ×
        // 150 once fitted to the surface.
        ASSERT_GT(picture.height(), picture.width());
        // A quarter and three quarters down are the middles of the two halves, well away from the
        // border between them.
        expectNear(picture.pixel(picture.width() / 2, picture.height() / 4), Qt::blue, "top");
        expectNear(picture.pixel(picture.width() / 2, picture.height() * 3 / 4), Qt::red, "bottom");
        player->setSurface(nullptr);
    }
}

// Opening still gives a player when the helper can't be started; the failure shows as a movie that
// doesn't play and has no length.
TEST(HelperMoviePlayers, AMissingHelperPlaysNothing)
{
    HelperMoviePlayers players(QStringLiteral("/nonexistent/molvik-movie"));
    std::unique_ptr<MoviePlayer> player = players.open(QStringLiteral("/nonexistent/movie.mp4"));
    player->play();
    // Lets events already pending, such as a failed start, be handled before the checks.
    QTest::qWait(0);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(player->duration(), 0);
}
