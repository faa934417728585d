/*
 * Checks the generated background music both as a file and as raw samples. Each style is written
 * as a WAV file and its header fields, size and loudest sample are compared with fixed values; bad
 * lengths and styles must throw and leave no file. The last test works on the synthesizer's
 * buffers directly, to show that sound running past the loop's end is carried round to its start.
 */
#include "edit/Score.h"

#include "testsupport/TempFolder.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace molvik;
using molvik::test::TempFolder;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Skips the 44 header bytes. The index counts single samples with the channels interleaved, so
// frame n has its left sample at 2n and its right one at 2n + 1.
int16_t sampleAt(const QByteArray& wav, qsizetype index)
{
    return qFromLittleEndian<int16_t>(wav.constData() + 44 + 2 * index);
}

} // namespace

TEST(Score, EachStyleWritesOneLoopWithItsHeader)
{
    TempFolder folder;
    struct Case {
        const char* style;
        uint32_t frames;
    };
    for (const Case c : {Case{"tour", 548571}, Case{"launch", 384000}, Case{"lesson", 640000}}) {
        const QString path = folder.path() + QStringLiteral("/score.wav");
        Score::write(QString::fromLatin1(c.style), 3.5, path);
        const QByteArray wav = readAll(path);
        // A frame is two 16-bit samples, 4 bytes. For launch that is 384000 * 4 + 44 = 1536044
        // bytes, or 16 s at 24000 frames a second.
        ASSERT_EQ(wav.size(), qsizetype(44 + c.frames * 4)) << c.style;
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 4), c.frames * 4 + 36);
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 16), 16u);
        EXPECT_EQ(qFromLittleEndian<uint16_t>(wav.constData() + 20), 1);
        EXPECT_EQ(qFromLittleEndian<uint16_t>(wav.constData() + 22), 2);
        EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 24), 24000u);
        EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 28), 96000u);
        EXPECT_EQ(qFromLittleEndian<uint16_t>(wav.constData() + 32), 4);
        EXPECT_EQ(qFromLittleEndian<uint16_t>(wav.constData() + 34), 16);
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(qFromLittleEndian<uint32_t>(wav.constData() + 40), c.frames * 4);

        int peak = 0;
        for (qsizetype i = 0; i < qsizetype(c.frames) * 2; ++i)
            peak = std::max(peak, std::abs(int(sampleAt(wav, i))));
        // Every style must reach the same peak, about 0.84 of the 16-bit maximum of 32767.
        EXPECT_EQ(peak, 27524) << c.style;

        // The same bytes whatever the movie's length.
        Score::write(QString::fromLatin1(c.style), 600, path);
        EXPECT_EQ(readAll(path), wav) << c.style;
    }
}

TEST(Score, RefusesBadLengthsAndStylesWritingNothing)
{
    TempFolder folder;
    const QString path = folder.path() + QStringLiteral("/score.wav");
    for (double seconds : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        try {
            Score::write(QStringLiteral("tour"), seconds, path);
            ADD_FAILURE() << seconds;
        } catch (Score::Failure failure) {
            EXPECT_EQ(failure, Score::Failure::invalidDuration) << seconds;
        }
    }
    // Near misses: names must match exactly, including their case.
    for (const char* style : {"Tour", "LAUNCH", "", "lessons"}) {
        try {
            Score::write(QString::fromLatin1(style), 10, path);
            ADD_FAILURE() << style;
        } catch (Score::Failure failure) {
            EXPECT_EQ(failure, Score::Failure::unknownStyle) << style;
        }
    }
    // One check after all the refused calls, since they share this path.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_THROW(Score::write(QStringLiteral("launch"), 10, folder.path() + QStringLiteral("/missing/score.wav")),
                 Score::WriteError);
}

TEST(Score, TailsPastTheLoopEndSoundAtItsStart)
{
    // Bar 0's notes all start from silence, so whatever frame 0 holds came
    // round from bar 7.
    Score::Synth tour(Score::Arrangement::tour);
    tour.tour();
    EXPECT_NE(tour.left().front(), 0.0);
    EXPECT_NE(tour.right().front(), 0.0);

    // The launch cymbal on beat 4 of bar 7 lands on the first beat.
    Score::Synth launch(Score::Arrangement::launch);
    // The loop has 32 beats, counted from 0, so beat 32 is frame 0 again. The last frame stays
    // silent because the whole hit has moved to the start.
    launch.hit(Score::Kit::cymbal, 32, 0.062, -0.33);
    EXPECT_NE(launch.left()[100], 0.0);
    EXPECT_EQ(launch.left()[size_t(launch.frames() - 1)], 0.0);

    // A hit close to the end runs on past frame 0.
    Score::Synth late(Score::Arrangement::launch);
    // At 12000 frames a beat the kick starts at frame 382800, 1200 before the end. Frame 1000
    // after the wrap is therefore 2200 frames into the same hit.
    late.hit(Score::Kit::kick, 31.9, 1, 0);
    EXPECT_NE(late.left()[1000], 0.0);
    EXPECT_NE(late.left()[size_t(late.frames() - 1)], 0.0);
}
