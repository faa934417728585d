/*
 * Feeds MovieWriter drawn pictures and computed tones, then reads the results back to check
 * lengths, codecs, levels and timing. Pictures go in by frame number at 30 a second, with 1600
 * stereo sample frames beside each one in the takes that have sound. finish() comes after the last
 * picture, and only then does writeIndexFirst make the ordinary movie from the fragmented take.
 * One case instead reads the file after each picture, while the writer still has it open.
 */
#include "capture/MovieWriter.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace molvik;
using namespace molvik::test;

namespace {

// Two seconds of a bar moving over a gradient, with a tone; the second
// second is still, so its pictures are repeats.
void writeTwoSeconds(const QString& path, QSize source, QSize size)
{
    MovieWriter::Settings settings;
    settings.source = source;
    settings.size = size;
    settings.sound = true;
    settings.threads = 2;
    MovieWriter writer(path, settings);
    QImage picture(source, QImage::Format_RGB32);
    std::vector<float> sound(1600 * 2);
    // Runs on across pictures: 440 Hz makes 14.67 cycles in 1600 samples, so restarting at each
    // picture would put a jump in the wave.
    long long sample = 0;
    for (int frame = 0; frame < 60; ++frame) {
        const bool moving = frame < 30;
        // In the still second the picture keeps what frame 29 drew, and addPicture gets false
        // while the frame number goes on counting.
        if (moving) {
            for (int y = 0; y < source.height(); ++y)
                for (int x = 0; x < source.width(); ++x)
                    picture.setPixel(x, y, std::abs(x - frame * 10) < 20 ? 0xffffffff : qRgb(x % 256, y % 256, 90));
        }
        writer.addPicture(picture.constBits(), int(picture.bytesPerLine()), frame, moving);
        for (size_t i = 0; i < sound.size() / 2; ++i, ++sample)
            sound[2 * i] = sound[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440 * double(sample) / 48000));
        writer.addSound(sound.data(), 1600);
    }
    writer.finish();
    // Repeats count as pictures too: 30 moving and 30 still.
    EXPECT_EQ(writer.pictures(), 60);
}

} // namespace

TEST(MovieWriter, AFragmentedMovieBecomesAnOrdinaryOneWithItsIndexFirst)
{
    TempFolder temp;
    const QString fragmented = temp.file(QStringLiteral("take.mp4"));
    // The source is one pixel larger each way than the movie, so the writer has to fit an
    // odd-sized picture to an even one.
    writeTwoSeconds(fragmented, QSize(641, 361), QSize(640, 360));

    const std::optional<MovieFacts> written = readMovie(fragmented, true);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->fragmented);
    ASSERT_TRUE(written->video);
    EXPECT_EQ(written->video->codec, "h264");
    EXPECT_EQ(written->video->size, QSize(640, 360));
    EXPECT_EQ(written->video->frames, 60);
    EXPECT_NEAR(written->video->seconds, 2.0, 0.05);
    ASSERT_TRUE(written->sound);
    EXPECT_EQ(written->sound->codec, "aac");
    EXPECT_EQ(written->sound->rate, 48000);
    EXPECT_NEAR(written->sound->seconds, 2.0, 0.1);
    // The level is an RMS value: a sine of amplitude 0.5 gives 0.5 / 1.414, about 0.354.
    EXPECT_NEAR(written->sound->level, 0.5 / std::sqrt(2.0), 0.05);

    const QString plain = temp.file(QStringLiteral("plain.mp4"));
    writeIndexFirst(fragmented, plain);
    const std::optional<MovieFacts> copied = readMovie(plain);
    ASSERT_TRUE(copied && copied->video && copied->sound);
    EXPECT_TRUE(copied->indexFirst);
    EXPECT_FALSE(copied->fragmented);
    EXPECT_EQ(copied->video->frames, 60);
    EXPECT_NEAR(copied->seconds, 2.0, 0.1);
}

TEST(MovieWriter, TheFileOnDiskIsAlwaysWholeFragmentsThatPlay)
{
    TempFolder temp;
    const QString path = temp.file(QStringLiteral("take.mp4"));
    MovieWriter::Settings settings;
    settings.source = settings.size = QSize(320, 240);
    settings.threads = 2;
    MovieWriter writer(path, settings);
    QImage picture(settings.source, QImage::Format_RGB32);
    int cuts = 0;
    // No file has size -1, so the first read counts as a cut.
    qint64 lastSize = -1;
    for (int frame = 0; frame < 75; ++frame) {
        picture.fill(qRgb(frame * 3, 255 - frame * 3, 128));
        writer.addPicture(picture.constBits(), int(picture.bytesPerLine()), frame, true);
        // What a process killed now would leave: top-level boxes that end
        // exactly at the end of the file.
        const QByteArray bytes = TempFolder::read(path);
        qint64 at = 0;
        // An MP4 box opens with a four-byte big-endian size, which includes the header, and a
        // four-byte type. Adding the size jumps to the next box: bytes 0, 0, 2, 0 move the
        // position by 512. A box cut short would put the position beyond the end of the file.
        while (at + 8 <= bytes.size()) {
            const auto* b = reinterpret_cast<const uchar*>(bytes.constData() + at);
            at += (qint64(b[0]) << 24) | (qint64(b[1]) << 16) | (qint64(b[2]) << 8) | qint64(b[3]);
        }
        ASSERT_EQ(at, bytes.size()) << "frame " << frame;
        if (bytes.size() != lastSize) {
            ++cuts;
            lastSize = bytes.size();
        }
    }
    EXPECT_GE(cuts, 2) << "the header, then a fragment a second";
    const std::optional<MovieFacts> facts = readMovie(path);
    ASSERT_TRUE(facts && facts->video);
    // At 30 a second, 75 pictures are 2.5 s. At least one full second must be readable already,
    // while the last pictures are held back until finish().
    EXPECT_GE(facts->video->frames, 30);
    EXPECT_LT(facts->video->frames, 75);
    writer.finish();
    EXPECT_EQ(readMovie(path)->video->frames, 75);
}

TEST(MovieWriter, NeitherStepReplacesAFile)
{
    TempFolder temp;
    const QString taken = temp.write(QStringLiteral("taken.mp4"), "mine");
    MovieWriter::Settings settings;
    settings.source = settings.size = QSize(64, 64);
    // The constructor itself must throw, before any picture is given.
    EXPECT_THROW(MovieWriter(taken, settings), std::runtime_error);
    const QString movie = temp.file(QStringLiteral("movie.mp4"));
    writeTwoSeconds(movie, QSize(64, 64), QSize(64, 64));
    EXPECT_THROW(writeIndexFirst(movie, taken), std::runtime_error);
    EXPECT_EQ(TempFolder::read(taken), "mine");
    EXPECT_EQ(TempFolder::mode(movie) & 0777, 0600u);
}

TEST(MovieWriter, TheFinishedMovieStartsPictureAndSoundTogether)
{
    // White pictures from frame 30 and 75 on, a beep from the same moments.
    TempFolder temp;
    const QString fragmented = temp.file(QStringLiteral("take.mp4"));
    {
        MovieWriter::Settings settings;
        settings.source = settings.size = QSize(320, 240);
        settings.sound = true;
        settings.threads = 2;
        MovieWriter writer(fragmented, settings);
        QImage picture(settings.source, QImage::Format_RGB32);
        std::vector<float> sound(1600 * 2);
        for (int frame = 0; frame < 90; ++frame) {
            // Pictures 30 to 32 and 75 to 77, so the marks begin at 30 / 30 = 1.0 s and 75 / 30 =
            // 2.5 s.
            const bool flash = (frame >= 30 && frame < 33) || (frame >= 75 && frame < 78);
            picture.fill(flash ? qRgb(255, 255, 255) : qRgb(20, 20, 30));
            writer.addPicture(picture.constBits(), int(picture.bytesPerLine()), frame, true);
            // The phase restarts with each picture, so a beep begins on the first sample of its
            // picture. The quiet hum fills the rest, which gives the track sound from time zero
            // on.
            for (size_t i = 0; i < sound.size() / 2; ++i)
                sound[2 * i] = sound[2 * i + 1] = flash ? float(0.8 * std::sin(2 * M_PI * 1000 * double(i) / 48000))
                                                        : float(0.05 * std::sin(2 * M_PI * 300 * double(i) / 48000));
            writer.addSound(sound.data(), 1600);
        }
        writer.finish();
    }
    const QString plain = temp.file(QStringLiteral("plain.mp4"));
    writeIndexFirst(fragmented, plain);
    const std::optional<MovieFacts> facts = readMovie(plain);
    ASSERT_TRUE(facts && facts->video && facts->sound);
    EXPECT_NEAR(facts->video->start, 0, 0.001);
    const Marks marks = readMarks(plain);
    ASSERT_TRUE(marks.soundFrom);
    EXPECT_NEAR(*marks.soundFrom, 0, 0.001) << "no sound is lost with the encoder's priming";
    ASSERT_EQ(marks.flashes.size(), 2u);
    EXPECT_NEAR(marks.flashes[0], 1.0, 0.001);
    EXPECT_NEAR(marks.flashes[1], 2.5, 0.001);
    ASSERT_EQ(marks.beeps.size(), 2u);
    // 0.002 s is 96 samples, far less than one AAC block of 1024, so sound shifted by a block
    // would fail here.
    EXPECT_NEAR(marks.beeps[0], 1.0, 0.002);
    EXPECT_NEAR(marks.beeps[1], 2.5, 0.002);
}
