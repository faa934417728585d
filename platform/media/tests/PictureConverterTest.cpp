/*
 * Converts the same BGRA picture to planar YUV 4:2:0 twice, once with PictureConverter and once
 * with libswscale, and compares the planes sample by sample. The converter is built from an opened
 * encoder context, while the scaler is set up by hand as the reference. A difference of one step
 * is allowed, which leaves room for rounding.
 */
#include "platform/media/H264Encoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <random>
#include <vector>

namespace molvik {
namespace {

// The encoder's pictures match the bilinear scaler's conversion within a
// step, whatever the size (rows and columns past the fast path's blocks
// included) and the rows' padding.
TEST(PictureConverter, ConvertsAsTheScalerDoesAtEverySize)
{
    const lazy::Use use;
    // Widths and heights are all even, because the chroma planes have half of each.
    const QSize sizes[] = {{1920, 1080}, {70, 38}, {2, 32}, {32, 2}, {32, 4}, {32, 6}, {32, 8}};
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const int w = size.width(), h = size.height();
        // Twelve bytes of padding end each row. At a width of 2 the pixels take 8 bytes and the
        // next row starts at byte 20, so code that took 4 * w for the stride would read the wrong
        // pixels.
        const int stride = 4 * w + 12;
        std::vector<uint8_t> pixels(size_t(stride) * size_t(h));
        // Noise over sharp bands of colour: every channel and both filters' edges.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &pixels[size_t(y) * size_t(stride) + size_t(4 * x)];
                // Cells three pixels wide and five rows high alternate between noise and one pure
                // colour. At x = 3, y = 1 the sum is 1, so the cell is pure and y % 3 picks byte
                // 1, green.
                const bool band = (x / 3 + y / 5) % 2 == 0;
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(band ? random() % 256 : (c == y % 3 ? 255 : 0));
                p[3] = 255;
            }

        AVCodecContext* encoder = openH264({size});
        PictureConverter converter(size, *encoder, AV_PIX_FMT_BGRA);
        const EncoderPicture ours = converter.convert(pixels.data(), stride);
        // The converted picture is still read further down, so it has to outlive the encoder
        // context.
        avcodec_free_context(&encoder);

        SwsContext* scaler = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                            nullptr, nullptr);
        ASSERT_TRUE(scaler);
        // Full-range RGB goes in and studio-range BT.709 comes out. Brightness 0 and contrast and
        // saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave the values unchanged.
        sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
                                 0, 0, 1 << 16, 1 << 16);
        // The scaler writes past the end of short rows: room to spare.
        const int toStrides[3] = {w + 64, w / 2 + 64, w / 2 + 64};
        std::vector<uint8_t> planes[3];
        uint8_t* to[3];
        for (int plane = 0; plane < 3; ++plane) {
            planes[plane].resize(size_t(toStrides[plane]) * size_t(h + 1));
            to[plane] = planes[plane].data();
        }
        const uint8_t* from[1] = {pixels.data()};
        const int fromStrides[1] = {stride};
        sws_scale(scaler, from, fromStrides, 0, h, to, toStrides);
        sws_freeContext(scaler);

        for (int plane = 0; plane < 3; ++plane) {
            // Plane 0 is luma at full size and the others are chroma at half: 70x38 gives 35x19.
            const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
            // Keeping the largest difference gives one failure per plane instead of one per
            // sample.
            int worst = 0;
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                    worst = std::max(worst, std::abs(int(ours->data[plane][y * ours->linesize[plane] + x])
                                                     - int(planes[plane][size_t(y * toStrides[plane] + x)])));
            EXPECT_LE(worst, 1) << "plane " << plane;
        }
    }
}

} // namespace
} // namespace molvik
