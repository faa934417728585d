/*
 * Runs the decoders and the AAC encoder on small files made on the spot, mostly by ffmpeg from
 * synthetic pictures and tones, so that the right answer is known beforehand. The video tests
 * check colour, alpha, row ends, order, seeking and skipping; the audio tests measure loudness
 * over stretches of samples instead of comparing them one by one, since AAC is lossy. Each test
 * writes into a temporary folder of its own and shares no state with the others.
 */
#include "platform/media/AacEncoder.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/VideoDecoder.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <QFile>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

namespace molvik {
namespace {

const QStringList kH264{"-c:v", "libx264", "-preset", "ultrafast"};

// At 64 rows an untagged picture would be taken for BT.601, so the BT.709 cases come out right
// only if the file's tag is followed.
TEST(VideoDecoder, KeepsTheColourMatrixAndRangeOfTheFile)
{
    test::TempFolder folder;
    struct Case {
        const char* name;
        double kr, kb;
        bool full;
        QStringList tags;
    };
    const Case cases[] = {
        {"BT.709, video range", 0.2126, 0.0722, false, {"-colorspace", "bt709", "-color_range", "tv"}},
        {"BT.709, full range", 0.2126, 0.0722, true, {"-colorspace", "bt709", "-color_range", "pc"}},
        {"BT.601, video range", 0.299, 0.114, false, {"-colorspace", "smpte170m", "-color_range", "tv"}},
    };
    const double r = 0x33 / 255.0, g = 0x66 / 255.0, b = 0xCC / 255.0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same colour stored by each matrix and range, byte by byte.
        const double y = c.kr * r + (1 - c.kr - c.kb) * g + c.kb * b;
        // The colour differences are scaled to -0.5 to 0.5. For BT.709, y is 0.386 and pb 0.223,
        // which at video range are stored as 101 and 178.
        const double pb = (b - y) / (2 * (1 - c.kb));
        const double pr = (r - y) / (2 * (1 - c.kr));
        const auto byte = [](double v) { return char(std::lround(std::clamp(v, 0.0, 255.0))); };
        const QByteArray luma(64 * 64, c.full ? byte(255 * y) : byte(16 + 219 * y));
        const QByteArray cb(32 * 32, byte(128 + (c.full ? 255 : 224) * pb));
        const QByteArray cr(32 * 32, byte(128 + (c.full ? 255 : 224) * pr));
        const QString raw = folder.write(QStringLiteral("colour%1.yuv").arg(n), luma + cb + cr);
        const QString path = folder.file(QStringLiteral("colour%1.mp4").arg(n++));
        // With -qp 0 libx264 codes without loss, so the bytes worked out above reach the decoder
        // and the tolerance of 3 is left for rounding and conversion.
        ASSERT_TRUE(test::runFfmpeg(QStringList{"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "64x64", "-i", raw} +
                                    c.tags + kH264 + QStringList{"-qp", "0", path}));
        VideoDecoder decoder(path);
        // A size other than the coded one sends the picture through real scaling; the flat colour
        // makes every output pixel comparable.
        decoder.setOutputSize(QSize(16, 8));
        const std::optional<VideoFrame> frame = decoder.next();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->image.size(), QSize(16, 8));
        const QRgb pixel = frame->image.pixel(8, 4);
        EXPECT_NEAR(qRed(pixel), 0x33, 3);
        EXPECT_NEAR(qGreen(pixel), 0x66, 3);
        EXPECT_NEAR(qBlue(pixel), 0xCC, 3);
        EXPECT_EQ(qAlpha(pixel), 255);
    }
}

TEST(VideoDecoder, GivesPicturesWithAlphaPremultiplied)
{
    test::TempFolder folder;
    const QString path = folder.file("alpha.mov");
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "color=c=red@0.5:size=32x32:duration=0.1,format=yuva444p10le",
                                 "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", path}));
    VideoDecoder decoder(path);
    const std::optional<VideoFrame> frame = decoder.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image.format(), QImage::Format_ARGB32_Premultiplied);
    const QRgb pixel = frame->image.pixel(16, 16);
    EXPECT_NEAR(qAlpha(pixel), 128, 3);
    // Stored premultiplied, so no channel exceeds alpha.
    EXPECT_LE(qRed(reinterpret_cast<const QRgb*>(frame->image.constScanLine(16))[16]), qAlpha(pixel));
    // Straight red would be near 255 here; multiplied by an alpha of 128 it comes to about 128.
    EXPECT_NEAR(qRed(reinterpret_cast<const QRgb*>(frame->image.constScanLine(16))[16]), 128, 4);
}

TEST(VideoDecoder, APictureOfTheFilesOwnSizeStaysInsideItsRows)
{
    // The scaler converts 16 pixels at a time: these widths end mid-block.
    test::TempFolder folder;
    // 360 is 22 blocks of 16 and 8 pixels more, 34 is two blocks and 2 more.
    for (const int width : {360, 34}) {
        SCOPED_TRACE(width);
        const QString path = folder.file(QStringLiteral("green%1.mp4").arg(width));
        ASSERT_TRUE(test::runFfmpeg(
            QStringList{"-f", "lavfi", "-i", QStringLiteral("color=c=lime:size=%1x24:duration=0.2").arg(width)} +
            kH264 + QStringList{"-pix_fmt", "yuv420p", path}));
        // No output size is set, so pictures keep the file's own size, the case in which whole
        // blocks are written.
        VideoDecoder decoder(path);
        while (const std::optional<VideoFrame> frame = decoder.next()) {
            ASSERT_EQ(frame->image.size(), QSize(width, 24));
            // The last pixel of the last row lies in the unfinished block. The limits are loose
            // because this file is coded with loss.
            const QRgb last = frame->image.pixel(width - 1, 23);
            EXPECT_GT(qGreen(last), 220);
            EXPECT_LT(qRed(last), 40);
        }
    }
}

TEST(VideoDecoder, GoesThroughInOrderAndSeeksToAKeyPicture)
{
    test::TempFolder folder;
    const QString path = folder.file("clip.mp4");
    // A key picture every 30 pictures puts them at 0, 1 and 2 seconds. The ultrafast preset alone
    // makes no B-pictures, so -bf asks for them: they give the reordering and the unreferenced
    // pictures tested below.
    ASSERT_TRUE(test::runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30:duration=3", "-g",
                                            "30", "-bf", "2"} +
                                kH264 + QStringList{path}));
    VideoDecoder decoder(path);
    EXPECT_EQ(decoder.codedSize(), QSize(96, 64));
    // Kept as the reference for the skipping decoders further down.
    std::vector<VideoFrame> every;
    double last = -1;
    while (std::optional<VideoFrame> frame = decoder.next()) {
        // B-pictures are stored out of showing order, so strictly growing times show that the
        // decoder has put them back.
        EXPECT_GT(frame->seconds, last);
        last = frame->seconds;
        every.push_back(std::move(*frame));
    }
    EXPECT_EQ(every.size(), 90u);

    // The loop above ran the decoder to its end, so this also needs seek() to bring a drained
    // decoder back to work.
    decoder.seek(2.1);
    std::optional<VideoFrame> frame = decoder.next();
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->seconds, 2.0, 0.001);
    // The index says where a seek lands: the key picture that shows by
    // then, though the one after it is decoded (and indexed) earlier.
    for (const double at : {1.99, 2.0}) {
        SCOPED_TRACE(at);
        const std::optional<double> key = decoder.keyBefore(at);
        ASSERT_TRUE(key);
        decoder.seek(at);
        frame = decoder.next();
        ASSERT_TRUE(frame);
        EXPECT_NEAR(*key, frame->seconds, 0.001);
        // Key pictures show on whole seconds, so 1.99 must lead to 1 and 2.0 to 2.
        EXPECT_NEAR(*key, std::floor(at), 0.001);
    }
    // Skipping pictures nothing refers to (their packets never reach the
    // decoder, one or four threads) up to the middle of a key picture's
    // group still hands out the rest in order, each as decoding every
    // picture shows it.
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        VideoDecoder skipping(path, 0, threads);
        skipping.skipUnreferencedBefore(1.5);
        // The picture at 1.5 s is number 45 at 30 a second, halfway between the key pictures 30
        // and 60.
        size_t at = 45;
        while (const std::optional<VideoFrame> next = skipping.next()) {
            // Pictures before the limit that others refer to are still decoded and handed out, so
            // they are passed over here.
            if (next->seconds < 1.5)
                continue;
            ASSERT_LT(at, every.size());
            EXPECT_EQ(next->seconds, every[at].seconds);
            // Equal pixels show that no skipped picture was one a later picture builds on.
            EXPECT_EQ(next->image, every[at].image) << next->seconds;
            ++at;
        }
        EXPECT_EQ(at, 90u);
    }
}

// Root mean square of samples from up to but not including to, which must not exceed the vector's
// size; an empty stretch gives 0.
double level(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

TEST(AudioDecoder, ReadsAStretchOfTheFilesTimelineAt48kHz)
{
    test::TempFolder folder;
    const QString path = folder.file("late.mp4");
    // Sound from 0.5 s on, at 44.1 kHz, six channels.
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-af",
                                 "volume=4,adelay=500:all=1", "-ac", "6", "-c:a", "aac", path}));
    AudioDecoder decoder(path, 0, 0, 2);
    EXPECT_EQ(decoder.channels(), 2);
    std::vector<std::vector<float>> out(2);
    decoder.read(96000, out);
    ASSERT_EQ(out[0].size(), 96000u);
    // The tone begins at sample 24000 and ends at 72000; the stretches measured stay 2000 samples
    // clear of both, as AAC smears sharp edges.
    EXPECT_LT(level(out[0], 0, 22000), 0.01);
    EXPECT_GT(level(out[0], 26000, 70000), 0.1);
    // Past the end: silence, still exactly what was asked for.
    decoder.read(48000, out);
    // read() appends, so the 48000 new samples follow the 96000 already there.
    ASSERT_EQ(out[1].size(), 144000u);
    EXPECT_LT(level(out[1], 100000, 144000), 0.01);

    // Starting at sample 48000, one second in, the first samples already lie within the tone; from
    // the file's start they would be silent.
    AudioDecoder later(path, 0, 48000, 1);
    std::vector<std::vector<float>> mono(1);
    later.read(4800, mono);
    EXPECT_GT(level(mono[0], 0, 4800), 0.1);
}

TEST(AacEncoder, WritesWhatTheDecoderReadsBack)
{
    test::TempFolder folder;
    const QString path = folder.file("tone.m4a");
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "mp4", QFile::encodeName(path).constData()), 0);
    {
        // The encoder lives in this block so that it is gone before the context it was given is
        // freed. It is made before the header is written, as libavformat needs the streams by
        // then.
        AacEncoder encoder(output, 2);
        ASSERT_GE(avio_open(&output->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE), 0);
        ASSERT_GE(avformat_write_header(output, nullptr), 0);
        std::vector<float> left(1000);
        std::vector<float> right(1000, 0.0f);
        long long at = 0;
        // Uneven pieces, 1.5 s in all.
        for (int piece = 0; at < 72000; ++piece) {
            // Neither 333 nor 1000 is a whole AAC frame of 1024 samples, so frames have to be
            // gathered across calls. The last piece is cut to 18 samples to end at 72000.
            const int count = int(std::min<long long>(piece % 2 ? 1000 : 333, 72000 - at));
            // The phase runs on from at, so the pieces join into one unbroken tone.
            for (int i = 0; i < count; ++i)
                left[size_t(i)] = float(0.5 * std::sin(2 * M_PI * 440 * double(at + i) / 48000));
            const float* planes[] = {left.data(), right.data()};
            encoder.write(planes, count);
            at += count;
        }
        // Before the trailer, after which the file can take no more packets.
        encoder.finish();
        ASSERT_GE(av_write_trailer(output), 0);
    }
    avio_closep(&output->pb);
    avformat_free_context(output);

    const std::optional<test::MovieFacts> facts = test::readMovie(path);
    ASSERT_TRUE(facts && facts->sound);
    EXPECT_EQ(facts->sound->codec, "aac");
    EXPECT_EQ(facts->sound->channels, 2);
    // The tolerance allows for one frame of padding, 1024 / 48000 = 0.021 s.
    EXPECT_NEAR(facts->sound->seconds, 1.5, 0.03);
    AudioDecoder decoder(path, 0, 0, 2);
    std::vector<std::vector<float>> back(2);
    decoder.read(72000, back);
    // A sine of amplitude 0.5 has a level of 0.354. A tenth of a second is left out at either end,
    // where coding disturbs the tone.
    EXPECT_NEAR(level(back[0], 4800, 67200), 0.5 / std::sqrt(2.0), 0.03);
    // The silent right channel shows that the two are neither swapped nor mixed.
    EXPECT_LT(level(back[1], 4800, 67200), 0.01);
}

} // namespace
} // namespace molvik
