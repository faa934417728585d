/*
 * Encodes generated sound, decodes it again and judges the result by loudness, since lossy output
 * cannot be compared sample by sample. The encoder and decoder keep state between frames, so the
 * first test sends its sixty frames in order through one pair. The other tests mostly build
 * packets from a header byte and filler, to check which ones are accepted, how a packet is joined
 * with the one before it, and when the joined payload is refused.
 */
#include "remote/protocol/RemoteSpeechCodec.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace molvik;
using remote::RemoteSpeechCodec;
using remote::RemoteSpeechPacket;

namespace {

// 20 ms of a voiced sound (a 140 Hz voice with its harmonics) at the given
// loudness, continuing from sample `start`.
QByteArray voiced(int start, double loudness)
{
    QByteArray frame(RemoteSpeechCodec::kFrameBytes, Qt::Uninitialized);
    for (int i = 0; i < RemoteSpeechCodec::kFrameSamples; ++i) {
        // Time runs from the start of the whole sound, not of the frame, so consecutive frames
        // join without a jump in phase.
        const double t = double(start + i) / RemoteSpeechCodec::kRate;
        double s = 0;
        for (int h = 1; h <= 8; ++h)
            s += std::sin(2 * std::numbers::pi * 140 * h * t) / h;
        // The eight 1/h weights add up to about 2.72, so full loudness stays below 9000 * 2.72,
        // about 24500, and fits a qint16.
        qToLittleEndian(qint16(std::lround(loudness * 9000 * s)), frame.data() + 2 * i);
    }
    return frame;
}

// An empty frame would give 0/0, a NaN that fails either comparison, so the caller checks the size
// first.
double rms(const QByteArray& frame)
{
    double sum = 0;
    for (int i = 0; i < frame.size() / 2; ++i) {
        const double s = qFromLittleEndian<qint16>(frame.constData() + 2 * i);
        sum += s * s;
    }
    return std::sqrt(sum / (frame.size() / 2));
}

// Builds the first byte of an Opus packet: the configuration in the upper five bits, then the
// stereo flag (4) and the frame count code (0 to 3). toc(9, 4) is 72 + 4 = 76.
QByteArray toc(int configuration, int low = 0)
{
    return QByteArray(1, char((configuration << 3) | low));
}

} // namespace

TEST(RemoteSpeechCodec, SpeechComesBackAsWholeFramesFollowingItsLoudness)
{
    auto encoder = RemoteSpeechCodec::make(true);
    auto decoder = RemoteSpeechCodec::make(false);
    ASSERT_TRUE(encoder && decoder);
    // 200 ms spoken, 200 ms quiet, three times.
    std::vector<double> heard;
    for (int n = 0; n < 60; ++n) {
        const bool loud = (n / 10) % 2 == 0;
        const std::optional<QByteArray> packet = encoder->process(voiced(n * 320, loud ? 1.0 : 0.0));
        ASSERT_TRUE(packet) << n;
        EXPECT_TRUE(RemoteSpeechCodec::isSpeechPacket(*packet));
        EXPECT_LE(packet->size(), 120) << "about 24 kbit/s";
        const std::optional<QByteArray> frame = decoder->process(*packet);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), 640);
        heard.push_back(rms(*frame));
    }
    // The codec's own delay blurs one frame at each change.
    for (int n = 0; n < 60; ++n) {
        if (n % 10 == 0)
            continue;
        // Quiet blocks also skip their second frame, which may still hold the end of the sound:
        // frame 11 meets neither condition, while 12 to 19 must be quiet.
        if ((n / 10) % 2 == 0) {
            // The input has an rms of about 7900, so this bound leaves wide room for coding loss.
            EXPECT_GT(heard[size_t(n)], 1500) << n;
        } else if (n % 10 > 1) {
            EXPECT_LT(heard[size_t(n)], 150) << n;
        }
    }
}

TEST(RemoteSpeechCodec, OnlyWholeFramesAndSpeechPacketsGoIn)
{
    auto encoder = RemoteSpeechCodec::make(true);
    auto decoder = RemoteSpeechCodec::make(false);
    EXPECT_FALSE(encoder->process(QByteArray(639, '\0')));
    EXPECT_FALSE(encoder->process(QByteArray(641, '\0')));
    const std::optional<QByteArray> packet = encoder->process(voiced(0, 1));
    ASSERT_TRUE(packet);
    // The refused packet differs from the real one only in its first byte, so the refusal must
    // come from that byte.
    EXPECT_FALSE(decoder->process(toc(9, 4) + packet->sliced(1))) << "stereo";
    EXPECT_TRUE(decoder->process(*packet)) << "the decoder still works after a refusal";
}

TEST(RemoteSpeechCodec, TheSpeechPacketTest)
{
    struct Case {
        const char* what;
        QByteArray packet;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"one byte", toc(9), true},
        {"400 bytes", toc(9) + QByteArray(399, 'x'), true},
        {"401 bytes", toc(9) + QByteArray(400, 'x'), false},
        {"two frames", toc(9, 1), false},
        {"two frames of another size", toc(9, 2), false},
        {"any number of frames", toc(9, 3), false},
        {"stereo", toc(9, 4), false},
        {"10 ms", toc(0), false},
        {"60 ms", toc(3), false},
        {"10 ms hybrid", toc(16), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoteSpeechCodec::isSpeechPacket(c.packet), c.accepted) << c.what;
    for (int configuration = 0; configuration < 32; ++configuration) {
        // Opus lists durations in ascending order within a group: 20 ms is the second of four up
        // to 11, the second of two from 12 to 15, and the last of four from 16 on.
        const bool twenty = configuration == 1 || configuration == 5 || configuration == 9 || configuration == 13 ||
                            configuration == 15 || configuration == 19 || configuration == 23 ||
                            configuration == 27 || configuration == 31;
        EXPECT_EQ(RemoteSpeechCodec::isSpeechPacket(toc(configuration)), twenty) << configuration;
    }
}

TEST(RemoteSpeechCodec, FramingCarriesThePreviousPacketWhenItFits)
{
    const QByteArray previous = toc(9) + QByteArray(299, 'p');
    const QByteArray current = toc(9) + QByteArray(60, 'c');
    const QByteArray framed = RemoteSpeechPacket::encode(current, previous);
    // The prefix is the previous packet's length, high byte first: 0x012c is 300, the header byte
    // plus 299.
    EXPECT_EQ(framed, QByteArray("\x01\x2c", 2) + previous + current);
    const std::optional<RemoteSpeechPacket> back = RemoteSpeechPacket::decode(framed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->previous, previous);
    EXPECT_EQ(back->current, current);

    const QByteArray large = toc(9) + QByteArray(338, 'c');
    const QByteArray alone = RemoteSpeechPacket::encode(large, previous);
    EXPECT_EQ(alone.size(), 341) << "2 + 300 + 339 is 641: the previous packet is left out";
    EXPECT_EQ(alone, QByteArray(2, '\0') + large);
    // A zero length stands both for no previous packet and for one left out, so the receiver
    // cannot tell them apart.
    EXPECT_EQ(RemoteSpeechPacket::encode(current, std::nullopt), QByteArray(2, '\0') + current);
}

TEST(RemoteSpeechCodec, UnframingRefusesTheWholePayloadForOneBadPart)
{
    const QByteArray good = toc(9) + "ab";
    struct Case {
        const char* what;
        QByteArray payload;
        bool accepted;
    };
    // A length of 3 covers toc(9) + "ab"; where that is the whole rest, no current packet remains.
    // The last row is 2 + 1 + 638 = 641 bytes, one too many.
    const Case cases[] = {
        {"two bytes", QByteArray(2, '\0'), false},
        {"no previous packet", QByteArray(2, '\0') + toc(9), true},
        {"no current packet", QByteArray("\x00\x03", 2) + good, false},
        {"a bad previous packet", QByteArray("\x00\x03", 2) + toc(9, 4) + "ab" + good, false},
        {"a bad current packet", QByteArray(2, '\0') + toc(0), false},
        {"longer than 640 bytes", QByteArray(2, '\0') + toc(9) + QByteArray(638, 'x'), false},
    };
    for (const Case& c : cases) {
        const std::optional<RemoteSpeechPacket> packet = RemoteSpeechPacket::decode(c.payload);
        EXPECT_EQ(packet.has_value(), c.accepted) << c.what;
        if (packet) {
            EXPECT_FALSE(packet->previous) << c.what;
        }
    }
}
