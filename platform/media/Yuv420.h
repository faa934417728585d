#pragma once

#include <cstdint>
#include <vector>

namespace molvik {

// 32-bit pictures (blue, green, red, any fourth byte) to 4:2:0 planar BT.709
// at video range, the same size: the luma of each pixel, the chroma of each
// pair of columns filtered 1-3-3-1 down the rows, as the bilinear scaler
// does, within one step of its results and several times faster.
class Yuv420 {
public:
    // Whether this processor has the fast path; without it, convert() is
    // not to be called.
    static bool available();

    // An even width and height.
    Yuv420(int width, int height);

    void convert(const uint8_t* pixels, int stride, uint8_t* const planes[3], const int strides[3]);

private:
    int m_width;
    int m_height;
    // The last four rows' sums of horizontal pairs, four channels each.
    std::vector<int16_t> m_pairs;
};

} // namespace molvik
