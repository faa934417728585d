/*
 * Feeds synthetic sine tones into a take that turns microphone audio into 16 kHz mono 16-bit
 * samples, then checks the WAV image, the samples handed to the callback and the error texts.
 * Audio enters through append, seal ends the intake, and wav hands out the image once. Bad audio
 * doesn't raise an error while it is being fed; it surfaces later, from seal or wav.
 */
#include "library/TrelvackError.h"
#include "voice/WhisperTake.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace molvik;

namespace {

// Amplitude is a fraction of full scale, so 0.5 peaks near 16384. The length is rounded so a
// product just below a whole number doesn't lose a sample.
std::vector<float> tone(double rate, double seconds, double amplitude, double hz = 440)
{
    std::vector<float> samples(size_t(std::llround(rate * seconds)));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return samples;
}

// Feeds in tap-sized buffers.
void feed(WhisperTake& take, const std::vector<float>& samples, double rate, size_t frames = 1024)
{
    for (size_t at = 0; at < samples.size(); at += frames)
        take.append(std::span(samples).subspan(at, std::min(frames, samples.size() - at)), rate);
}

// Empty text means the step succeeded. Exceptions of other types pass through and fail the test.
QString failure(const std::function<void()>& step)
{
    try {
        step();
    } catch (const TrelvackError& e) {
        return e.detail();
    }
    return {};
}

quint32 u32(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16(const QByteArray& b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

} // namespace

TEST(WhisperTake, ConvertsToSixteenKilohertzAndWritesTheWavImage)
{
    // These cover a whole-number ratio of 3 to 1, a fractional one, and input already at the
    // target rate.
    for (double rate : {48000.0, 44100.0, 16000.0}) {
        SCOPED_TRACE(rate);
        std::vector<qint16> passedOn;
        WhisperTake take(rate, [&](std::span<const qint16> s) { passedOn.insert(passedOn.end(), s.begin(), s.end()); });
        feed(take, tone(rate, 1.0, 0.5), rate);
        const QByteArray wav = take.wav();

        // The header takes 44 bytes and each sample two, so 16000 samples make 32044 bytes, with
        // 32036 in the RIFF size field and 32000 in the data size field.
        const qsizetype samples = (wav.size() - 44) / 2;
        EXPECT_NEAR(double(samples), 16000, 2);
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(u32(wav, 4), quint32(wav.size() - 8));
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        // A 16-byte format chunk, PCM, one channel. The byte rate follows as 16000 samples times 2
        // bytes, 32000.
        EXPECT_EQ(u32(wav, 16), 16u);
        EXPECT_EQ(u16(wav, 20), 1u);
        EXPECT_EQ(u16(wav, 22), 1u);
        EXPECT_EQ(u32(wav, 24), 16000u);
        EXPECT_EQ(u32(wav, 28), 32000u);
        EXPECT_EQ(u16(wav, 32), 2u);
        EXPECT_EQ(u16(wav, 34), 16u);
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(u32(wav, 40), quint32(wav.size() - 44));
        // Half of full scale, kept through the conversion.
        EXPECT_NEAR(take.peak(), 16384, 400);
        // The live recogniser got exactly the samples of the image.
        ASSERT_EQ(qsizetype(passedOn.size()), samples);
        for (qsizetype i = 0; i < samples; ++i)
            ASSERT_EQ(passedOn[size_t(i)], qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i)) << i;
    }
}

TEST(WhisperTake, RefusesUnusableRatesQuietTakesAndASecondImage)
{
    // NaN fails every ordered comparison and infinity is greater than zero, so a check for rate <=
    // 0 alone would let both through.
    for (double rate : {0.0, -48000.0, double(NAN), double(INFINITY)})
        EXPECT_EQ(failure([&] { WhisperTake take(rate); }), "This microphone format isn’t supported.") << rate;

    WhisperTake quiet(48000);
    // About 29 of 32768 at its loudest, however long.
    feed(quiet, tone(48000, 3.0, 0.0009), 48000);
    EXPECT_EQ(failure([&] { quiet.wav(); }), "No speech detected.");

    WhisperTake audible(48000);
    // Peaks near 39 of 32768, so the cutoff for silence lies between this and the 29 above.
    feed(audible, tone(48000, 0.5, 0.0012), 48000);
    EXPECT_EQ(failure([&] { audible.wav(); }), "");
    EXPECT_EQ(failure([&] { audible.wav(); }), "This recording has already been processed.");
}

TEST(WhisperTake, ARateChangeOrTheSizeCapRuinsTheTake)
{
    WhisperTake changed(48000);
    // Both feeds return normally. The mismatch is remembered, and seal and the later wav report
    // the same error.
    feed(changed, tone(48000, 0.2, 0.5), 48000);
    feed(changed, tone(44100, 0.2, 0.5), 44100);
    EXPECT_EQ(failure([&] { changed.seal(); }), "Couldn’t process microphone input.");
    EXPECT_EQ(failure([&] { changed.wav(); }), "Couldn’t process microphone input.");

    // 30 minutes 15 seconds fit; one more second does not.
    const std::vector<float> second = tone(16000, 1.0, 0.5);
    // 1815 seconds are 29,040,000 samples, or 58,080,000 bytes; the extra second adds 32,000 bytes
    // and crosses the cap.
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        WhisperTake take(16000);
        for (int s = 0; s < 1815 + extra; ++s)
            take.append(second, 16000);
        EXPECT_EQ(failure([&] { take.seal(); }), extra ? "Couldn’t process microphone input." : "");
    }
}

TEST(WhisperTake, AfterSealingNothingMoreIsTakenAndSealingTwiceFlushesOnce)
{
    size_t passedOn = 0;
    WhisperTake take(48000, [&](std::span<const qint16> s) { passedOn += s.size(); });
    feed(take, tone(48000, 0.5, 0.5), 48000);
    take.seal();
    // Read after the first seal so that it includes the flushed tail. Neither the second seal nor
    // the later audio may change it, and the image must hold the same number of samples.
    const size_t sealed = passedOn;
    take.seal();
    feed(take, tone(48000, 0.5, 0.5), 48000);
    EXPECT_EQ(passedOn, sealed);
    EXPECT_EQ((take.wav().size() - 44) / 2, qsizetype(sealed));
}
