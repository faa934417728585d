/*
 * Writes sine tones as WAV files, has ffmpeg put them into movies and checks what SpeechAudio
 * reads back. Results are judged by length and by loudness over a window, not sample by sample, so
 * resampling and lossy codecs do not disturb them. The windows are laid out for 16,000 samples a
 * second, although the tones are made at 48,000.
 */
#include "platform/Wav.h"
#include "platform/media/SpeechAudio.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace molvik {
namespace {

// A 48 kHz tone of `seconds` at amplitude `level`.
QByteArray tone(double seconds, double level)
{
    std::vector<qint16> samples(size_t(seconds * 48000));
    // The tone is 1000 Hz, so one period takes 48 samples. A level of 0.8 peaks at 26214 of 32767,
    // which leaves headroom.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qint16(std::lround(level * 32767 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000)));
    return wavImage(samples, 48000);
}

double rms(const std::vector<qint16>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from)) / 32767;
}

std::vector<qint16> readAll(SpeechAudio& audio)
{
    std::vector<qint16> all;
    // The body is empty because read() itself appends to the vector, and its false return ends the
    // loop.
    while (audio.read(3000, all)) {
    }
    return all;
}

struct SpeechAudioFixture : ::testing::Test {
    test::TempFolder folder;
    // Must stay below folder: members are initialised in order of declaration, and this one writes
    // into the folder.
    QString wav = folder.write(QStringLiteral("tone.wav"), tone(1, 0.8));

    // Two tracks of the tone, the second starting a second later.
    QString twoTracks(const QString& codec)
    {
        const QString path = folder.file(QStringLiteral("two-%1.mov").arg(codec));
        // The offset applies to the input named after it, so the second track alone is shifted.
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed run is
        // recorded and the path is returned anyway.
        EXPECT_TRUE(test::runFfmpeg({"-i", wav, "-itsoffset", "1", "-i", wav, "-map", "0:a", "-map", "1:a", "-c:a",
                                     codec, path}));
        return path;
    }
};

TEST_F(SpeechAudioFixture, MixesEveryTrackAtItsShareOnTheFilesTimeline)
{
    for (const QString& codec : {QStringLiteral("pcm_s16le"), QStringLiteral("aac")}) {
        SCOPED_TRACE(codec.toStdString());
        SpeechAudio audio(twoTracks(codec));
        EXPECT_EQ(audio.tracks(), 2);
        // One AAC frame of 1024 samples lasts about 21 ms at 48 kHz, so the margin covers a frame
        // of padding.
        EXPECT_NEAR(audio.duration(), 2, 0.03);
        const std::vector<qint16> mix = readAll(audio);
        EXPECT_NEAR(double(mix.size()) / SpeechAudio::kRate, 2, 0.03);
        // Each second holds one track's tone at half its level: the first
        // track, then the second where its own time places it.
        const double half = 0.8 / std::sqrt(2) / 2;
        // The expected level is about 0.283. Each window stays 1000 samples away from the ends of
        // its second, where the tone starts or stops.
        EXPECT_NEAR(rms(mix, 1000, 15000), half, 0.02);
        EXPECT_NEAR(rms(mix, 17000, 31000), half, 0.02);
    }
}

TEST_F(SpeechAudioFixture, ATrackThatStartsLateIsHeardWhenItComes)
{
    // The second track's first packet comes 20 s into the file, after more
    // of the first than is ever held.
    const QString wav20 = folder.write(QStringLiteral("long.wav"), tone(20, 0.8));
    const QString path = folder.file(QStringLiteral("late.mov"));
    ASSERT_TRUE(test::runFfmpeg({"-i", wav20, "-itsoffset", "20", "-i", wav, "-map", "0:a", "-map", "1:a", "-c:a",
                                 "pcm_s16le", path}));
    SpeechAudio audio(path);
    const std::vector<qint16> mix = readAll(audio);
    EXPECT_NEAR(double(mix.size()) / SpeechAudio::kRate, 21, 0.03);
    const double half = 0.8 / std::sqrt(2) / 2;
    // The second track begins at sample 20 * 16000 = 320000, so the windows end and start 1000
    // samples to either side of it.
    EXPECT_NEAR(rms(mix, 1000, 319000), half, 0.02);
    EXPECT_NEAR(rms(mix, 321000, 335000), half, 0.02);
}

TEST_F(SpeechAudioFixture, ReadsFromALaterTimeOnly)
{
    // At 1.5 s the first track is over and half a second of the second remains, about 8000
    // samples.
    SpeechAudio audio(twoTracks(QStringLiteral("pcm_s16le")), 1.5);
    EXPECT_DOUBLE_EQ(audio.position(), 1.5);
    const std::vector<qint16> rest = readAll(audio);
    EXPECT_NEAR(double(rest.size()) / SpeechAudio::kRate, 0.5, 0.01);
    // The level is still halved although one track alone sounds here: the share follows the number
    // of tracks, not how many are heard at the moment.
    EXPECT_NEAR(rms(rest, 500, 7500), 0.8 / std::sqrt(2) / 2, 0.02);
}

TEST_F(SpeechAudioFixture, OpensSoundsAndReadsNothingWithoutAudio)
{
    const std::unique_ptr<SpeechAudio> sound = SpeechAudio::openAny(wav);
    ASSERT_EQ(sound->tracks(), 1);
    // One track is read as it is, with no mix.
    const std::vector<qint16> samples = readAll(*sound);
    EXPECT_NEAR(rms(samples, 1000, 15000), 0.8 / std::sqrt(2), 0.02);

    const QString silentFilm = folder.file(QStringLiteral("picture.mov"));
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x64:d=1:r=10", "-c:v", "libx264", silentFilm}));
    const std::unique_ptr<SpeechAudio> picture = SpeechAudio::openAny(silentFilm);
    // A movie without audio opens without an error. It has no tracks, and its first read returns
    // false and leaves the vector empty.
    EXPECT_EQ(picture->tracks(), 0);
    std::vector<qint16> none;
    EXPECT_FALSE(picture->read(1000, none));
    EXPECT_TRUE(none.empty());

    const QString text = folder.write(QStringLiteral("notes.mov"), "not a movie");
    // The .mov name does not help: the content is no movie, so opening throws.
    EXPECT_THROW(SpeechAudio::openAny(text), MediaError);
}

} // namespace
} // namespace molvik
