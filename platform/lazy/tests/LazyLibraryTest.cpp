#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <sndfile.h>
}

#include <tesseract/capi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
bool mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}
} // namespace

// One binary, run whole and in this order: the library is not there until
// the first call of one of its functions, and the calls then behave as the
// library's own.
TEST(LazyLibrary, ALibraryIsLoadedOnTheFirstCallOfOneOfItsFunctions)
{
    EXPECT_FALSE(mapped("libavutil.so"));
    EXPECT_FALSE(mapped("libsndfile.so"));
    EXPECT_EQ(AV_VERSION_MAJOR(avutil_version()), LIBAVUTIL_VERSION_MAJOR);
    EXPECT_TRUE(mapped("libavutil.so"));
    EXPECT_FALSE(mapped("libsndfile.so"));
}

TEST(LazyLibrary, TheTextReaderComesWithItsOwnLibrariesOnlyWhenAsked)
{
    EXPECT_FALSE(mapped("libtesseract.so"));
    EXPECT_FALSE(mapped("liblept.so"));
    EXPECT_EQ(std::string(TessVersion()).substr(0, 2), "5.");
    EXPECT_TRUE(mapped("libtesseract.so"));
    EXPECT_TRUE(mapped("liblept.so"));
}

TEST(LazyLibrary, ArgumentsInEveryKindOfRegisterReachTheFunction)
{
    // Integers, structures passed in registers, doubles and a variadic call.
    EXPECT_EQ(av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 600}), 600);
    EXPECT_EQ(av_rescale_rnd(7, 3, 2, AV_ROUND_UP), 11);
    const AVRational r = av_d2q(0.75, 100);
    EXPECT_EQ(r.num, 3);
    EXPECT_EQ(r.den, 4);
    EXPECT_DOUBLE_EQ(av_q2d(av_mul_q(AVRational{1, 2}, AVRational{3, 4})), 0.375);
    av_log(nullptr, AV_LOG_QUIET, "%s %d %f\n", "quiet", 1, 2.5);
    char version[64] = {};
    EXPECT_EQ(sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version) > 0, true);
    EXPECT_NE(std::string(version).find("libsndfile"), std::string::npos);
}

TEST(LazyLibrary, ManyThreadsMayMakeTheFirstCallAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> results(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&results, i] { results[size_t(i)] = av_get_bytes_per_sample(AV_SAMPLE_FMT_FLT); });
    for (auto& t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 4);
}
