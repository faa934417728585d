#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <sndfile.h>
}

#include <tesseract/capi.h>

#include <gio/gio.h>
#include <pulse/thread-mainloop.h>
#include <qrencode.h>
#include <sodium.h>
#include <speex/speex_preprocess.h>

#include "platform/lazy/LazyLibrary.h"
#include "platform/media/H264Encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros clash with the toolkit's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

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

// GIO and GObject, which the first window does without. First: GObject
// cannot be unloaded, and the media group's libraries bring it too.
TEST(LazyLibrary, GioMapsOnlyWhenCalled)
{
    EXPECT_FALSE(mapped("libgio-2.0.so"));
    EXPECT_FALSE(mapped("libgobject-2.0.so"));
    GCancellable* cancellable = g_cancellable_new();
    EXPECT_FALSE(g_cancellable_is_cancelled(cancellable));
    g_object_unref(cancellable);
    EXPECT_TRUE(mapped("libgio-2.0.so"));
    EXPECT_TRUE(mapped("libgobject-2.0.so"));
}

using molvik::lazy::Use;
using molvik::lazy::unloadIfUnused;

// Before the other media tests, as it leaves the libraries unloaded for them.
TEST(LazyLibrary, AGroupNobodyUsesIsUnloadedAndComesBackOnTheNextCall)
{
    std::vector<std::string> idle;
    molvik::lazy::setIdleHandler([&idle](const char* group) { idle.emplace_back(group); });
    EXPECT_FALSE(unloadIfUnused("media")) << "nothing is loaded yet";
    {
        Use use("media");
        EXPECT_EQ(av_get_bytes_per_sample(AV_SAMPLE_FMT_S16), 2);
        char version[64] = {};
        EXPECT_GT(sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version), 0);
        EXPECT_TRUE(mapped("libavutil.so"));
        {
            const Use copy = use;
        }
        EXPECT_TRUE(idle.empty()) << "a copy's end leaves the original";
        EXPECT_FALSE(unloadIfUnused("media"));
        EXPECT_TRUE(mapped("libavutil.so"));
    }
    EXPECT_EQ(idle, std::vector<std::string>{"media"});
    EXPECT_TRUE(unloadIfUnused("media"));
    EXPECT_FALSE(mapped("libavutil.so"));
    EXPECT_FALSE(mapped("libsndfile.so"));
    {
        Use again("media");
        EXPECT_EQ(av_get_bytes_per_sample(AV_SAMPLE_FMT_FLT), 4);
        EXPECT_TRUE(mapped("libavutil.so"));
    }
    EXPECT_TRUE(unloadIfUnused("media"));
    EXPECT_FALSE(unloadIfUnused("media")) << "already unloaded";
    EXPECT_FALSE(unloadIfUnused("nothing")) << "a group this program does not stub";
    molvik::lazy::setIdleHandler({});
}

// A converter's pictures share its pool, whose code is in the library: they
// keep it loaded after the converter and the encoder have gone.
TEST(LazyLibrary, APictureKeepsTheMediaLibrariesUntilItGoes)
{
    const auto convertOne = [] {
        const Use use;
        AVCodecContext* encoder = molvik::openH264({QSize(64, 48)});
        molvik::EncoderPicture picture;
        {
            molvik::PictureConverter converter(QSize(64, 48), *encoder);
            const std::vector<uchar> pixels(64 * 48 * 4, 0x80);
            picture = converter.convert(pixels.data(), 64 * 4);
        }
        avcodec_free_context(&encoder);
        return picture;
    };
    molvik::EncoderPicture kept = convertOne();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(unloadIfUnused("media"));
    EXPECT_TRUE(mapped("libavcodec.so"));
    kept.reset();
    EXPECT_TRUE(unloadIfUnused("media"));
    EXPECT_FALSE(mapped("libavcodec.so"));
    // Loaded again by the next use, from empty slots.
    kept = convertOne();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 64);
    kept.reset();
    EXPECT_TRUE(unloadIfUnused("media"));
}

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

TEST(LazyLibrary, TheDesktopExtrasMapOnlyWhenCalled)
{
    EXPECT_FALSE(mapped("libqrencode.so"));
    EXPECT_FALSE(mapped("libsodium.so"));
    EXPECT_FALSE(mapped("libspeexdsp.so"));
    EXPECT_FALSE(mapped("libXss.so"));

    QRcode* code = QRcode_encodeString("https://example.org", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    EXPECT_GE(code->width, 21);
    QRcode_free(code);
    EXPECT_TRUE(mapped("libqrencode.so"));
    EXPECT_GE(sodium_init(), 0);
    EXPECT_TRUE(mapped("libsodium.so"));
    SpeexPreprocessState* state = speex_preprocess_state_init(160, 16000);
    ASSERT_NE(state, nullptr);
    speex_preprocess_state_destroy(state);
    EXPECT_TRUE(mapped("libspeexdsp.so"));
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    ASSERT_NE(info, nullptr);
    std::free(info); // Xmalloc is malloc
    EXPECT_TRUE(mapped("libXss.so"));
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

// Last: it pins the group.
TEST(LazyLibrary, ACallOutsideAnyUseKeepsTheGroupLoadedForGood)
{
    EXPECT_EQ(av_get_bytes_per_sample(AV_SAMPLE_FMT_S16), 2);
    { Use use("media"); }
    EXPECT_FALSE(unloadIfUnused("media"));
    EXPECT_TRUE(mapped("libavutil.so"));
}

// The sound server's client library and its codecs (libsndfile among them,
// which the media tests above see come and go): last.
TEST(LazyLibrary, TheSoundServersLibraryMapsOnlyWhenCalled)
{
    EXPECT_FALSE(mapped("libpulse.so"));
    EXPECT_FALSE(mapped("libpulsecommon"));
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    ASSERT_NE(loop, nullptr);
    pa_threaded_mainloop_free(loop);
    EXPECT_TRUE(mapped("libpulse.so"));
    EXPECT_TRUE(mapped("libpulsecommon"));
}
