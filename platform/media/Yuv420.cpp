/*
 * Converts a 32-bit picture to planar 4:2:0 in one pass down its rows. Each row is read once: its
 * luma goes straight to the output, while the sums of its pixel pairs go into a ring of four rows
 * from which the chroma is weighed. AVX2 code takes blocks of sixteen and plain loops finish each
 * row, so both must compute the same values. The order of reads in convert() decides what the ring
 * holds, and available() must be true before convert() runs.
 */
#include "platform/media/Yuv420.h"

#include <algorithm>
#include <cstddef>
#include <immintrin.h>

namespace molvik {

namespace {

// BT.709 at video range from full-range red, green and blue, in 1/32768ths;
// chroma is weighed from sums of sixteen (two columns, weights 1 3 3 1),
// hence its shift of 19.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
// Each set of chroma weights adds up to 0, so a grey pixel gives exactly 128 whatever its
// brightness.
constexpr int kUR = -3298, kUG = -11094, kUB = 14392;
constexpr int kVR = 14392, kVG = -13073, kVB = -1319;
// The offset 16 plus one half for rounding: white gives 28142 * 255 + 540672 = 7716882, which
// shifted by 15 is 235; black gives 16.
constexpr int kLumaRound = (16 << 15) + (1 << 14);
// The offset of 128 also keeps the sum positive before the shift: pure blue gives 240 in u, and
// pure yellow 16.
constexpr int kChromaRound = (128 << 19) + (1 << 18);

// Finishes a row from x, which must be even; each step reads two whole pixels, so an odd width
// would run past the row.
void lumaPairsFrom(int x, const uint8_t* s, uint8_t* y, int16_t* pairs, int width)
{
    for (; x < width; x += 2) {
        const uint8_t* p = s + 4 * x;
        y[x] = uint8_t((kYR * p[2] + kYG * p[1] + kYB * p[0] + kLumaRound) >> 15);
        y[x + 1] = uint8_t((kYR * p[6] + kYG * p[5] + kYB * p[4] + kLumaRound) >> 15);
        for (int c = 0; c < 4; ++c)
            pairs[2 * x + c] = int16_t(p[c] + p[c + 4]);
    }
}

void chromaFrom(int x, const int16_t* const rows[4], uint8_t* u, uint8_t* v, int half)
{
    for (; x < half; ++x) {
        int f[3];
        for (int c = 0; c < 3; ++c) {
            const int at = 4 * x + c;
            f[c] = rows[0][at] + 3 * (rows[1][at] + rows[2][at]) + rows[3][at];
        }
        u[x] = uint8_t((kUR * f[2] + kUG * f[1] + kUB * f[0] + kChromaRound) >> 19);
        v[x] = uint8_t((kVR * f[2] + kVG * f[1] + kVB * f[0] + kChromaRound) >> 19);
    }
}

#define MOLVIK_AVX2 __attribute__((target("avx2")))

// Sixteen 32-bit values, in order, as bytes.
MOLVIK_AVX2 void storeBytes(const __m256i w[2], uint8_t* to)
{
    // The pack works within 128-bit halves and leaves the quarters as w0 w1 w0 w1; 0xd8 swaps the
    // middle two back into order.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(w[0], w[1]), 0xd8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
}

MOLVIK_AVX2 __m256i load(const int16_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

MOLVIK_AVX2 __m256i weights(int b, int g, int r)
{
    // The zero weight drops the fourth byte, so its content never reaches the result.
    return _mm256_setr_epi16(short(b), short(g), short(r), 0, short(b), short(g), short(r), 0, short(b), short(g),
                             short(r), 0, short(b), short(g), short(r), 0);
}

// Eight pixels' four 16-bit channels (two vectors of four pixels) weighed
// into one value each; madd and hadd leave them in the order 0 1 4 5 2 3 6 7.
MOLVIK_AVX2 __m256i weigh(const __m256i f[2], __m256i by, int round, int shift)
{
    const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(f[0], by), _mm256_madd_epi16(f[1], by));
    const __m256i value = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(round)), shift);
    return _mm256_permutevar8x32_epi32(value, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// Sixteen pixels at a time; returns where the rest begins.
MOLVIK_AVX2 int lumaPairs(const uint8_t* s, uint8_t* y, int16_t* pairs, int width)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i by = weights(kYB, kYG, kYR);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i luma[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * (x + 8 * h)));
            // 16-bit channels: pixels 0 1 | 4 5 and 2 3 | 6 7.
            const __m256i lo = _mm256_unpacklo_epi8(px, zero);
            const __m256i hi = _mm256_unpackhi_epi8(px, zero);
            // Unlike in weigh(), the unpacked halves already lie so that hadd gives pixels 0 to 7
            // in order, and no permutation is needed.
            const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(lo, by), _mm256_madd_epi16(hi, by));
            luma[h] = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaRound)), 15);
            // Shifting each half by 8 bytes lays the second pixel's channels over the first's, so
            // the low 8 bytes hold the sum of the pair.
            const __m256i pairLo = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
            const __m256i pairHi = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + 2 * (x + 8 * h)),
                                _mm256_unpacklo_epi64(pairLo, pairHi));
        }
        storeBytes(luma, y + x);
    }
    return x;
}

MOLVIK_AVX2 int chroma(const int16_t* const rows[4], uint8_t* u, uint8_t* v, int half)
{
    const __m256i three = _mm256_set1_epi16(3);
    const __m256i byU = weights(kUB, kUG, kUR);
    const __m256i byV = weights(kVB, kVG, kVR);
    int x = 0;
    for (; x + 16 <= half; x += 16) {
        __m256i us[2];
        __m256i vs[2];
        for (int h = 0; h < 2; ++h) {
            __m256i f[2];
            for (int q = 0; q < 2; ++q) {
                const int at = 4 * (x + 8 * h + 4 * q);
                // At most 8 * 510 = 4080, so 16 bits hold the weighed sum, which madd can then
                // take as signed.
                f[q] = _mm256_add_epi16(_mm256_add_epi16(load(rows[0] + at), load(rows[3] + at)),
                                        _mm256_mullo_epi16(_mm256_add_epi16(load(rows[1] + at), load(rows[2] + at)),
                                                           three));
            }
            us[h] = weigh(f, byU, kChromaRound, 19);
            vs[h] = weigh(f, byV, kChromaRound, 19);
        }
        storeBytes(us, u + x);
        storeBytes(vs, v + x);
    }
    return x;
}

} // namespace

bool Yuv420::available()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

Yuv420::Yuv420(int width, int height) : m_width(width), m_height(height), m_pairs(size_t(8) * size_t(width)) {}

void Yuv420::convert(const uint8_t* pixels, int stride, uint8_t* const planes[3], const int strides[3])
{
    const int half = m_width / 2;
    // Row r lives in slot r mod 4, so reading row 4 overwrites row 0.
    const auto pairsOf = [&](int row) { return m_pairs.data() + size_t(row & 3) * size_t(2 * m_width); };
    const auto read = [&](int row) {
        const uint8_t* s = pixels + ptrdiff_t(row) * stride;
        uint8_t* y = planes[0] + ptrdiff_t(row) * strides[0];
        int16_t* p = pairsOf(row);
        lumaPairsFrom(lumaPairs(s, y, p, m_width), s, y, p, m_width);
    };
    // Chroma row j weighs rows 2j-1 to 2j+2 (the edges repeated): the four
    // kept are those when it is made.
    read(0);
    read(1);
    for (int j = 0; j < m_height / 2; ++j) {
        if (2 * j + 2 < m_height)
            read(2 * j + 2);
        // For j = 0 these are rows 0, 0, 1, 2; in a picture of 4 rows, j = 1 takes rows 1, 2, 3,
        // 3.
        const int16_t* rows[4] = {pairsOf(std::max(2 * j - 1, 0)), pairsOf(2 * j), pairsOf(2 * j + 1),
                                  pairsOf(std::min(2 * j + 2, m_height - 1))};
        uint8_t* u = planes[1] + ptrdiff_t(j) * strides[1];
        uint8_t* v = planes[2] + ptrdiff_t(j) * strides[2];
        chromaFrom(chroma(rows, u, v, half), rows, u, v, half);
        // Only after the chroma is made: row 2j+3 shares its slot with row 2j-1, which was still
        // needed above.
        if (2 * j + 3 < m_height)
            read(2 * j + 3);
    }
}

} // namespace molvik
