/*
 * Has ffmpeg make short media files and checks which of them MediaInput::open accepts and with
 * what sentence it refuses the rest. The refusal() helper turns an open into a string, empty for
 * success, so one comparison covers both outcomes. The first test walks a table of files at or
 * near the limits, and the second tries odd paths before looking into an opened movie.
 */
#include "platform/media/MediaInput.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/MovieFacts.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace molvik {
namespace {

// Gives the text of the MediaError thrown by the open, or a null string when the file is accepted.
// Exceptions of other types pass through and fail the calling test.
QString refusal(const QString& path, MediaKind kind)
{
    try {
        MediaInput::open(path, kind);
    } catch (const MediaError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

TEST(MediaInput, KeepsToItsLimits)
{
    test::TempFolder folder;
    const QStringList pcm{"-c:a", "pcm_s16le"};
    struct Case {
        const char* name;
        QStringList arguments;
        const char* file;
        MediaKind kind;
        // Null for a file that must be accepted, otherwise the exact text of the error.
        const char* sentence;
    };
    // Limits are tried from both sides where it is cheap: 8 channels open and 9 do not, 192 kHz
    // opens and 384 kHz does not. The nine channels come from splitting the mono sine into nine
    // copies and merging them into one stream.
    const Case cases[] = {
        {"eight channels", QStringList{"-f", "lavfi", "-i", "sine=duration=0.2", "-ac", "8"} + pcm, "8.mov",
         MediaKind::movie, nullptr},
        {"nine channels",
         QStringList{"-f", "lavfi", "-i", "sine=duration=0.2", "-filter_complex",
                     "[0]asplit=9[a][b][c][d][e][f][g][h][i];[a][b][c][d][e][f][g][h][i]amerge=inputs=9"} +
             pcm,
         "9.mov",
         MediaKind::movie, MediaInput::kChannels},
        {"192 kHz", QStringList{"-f", "lavfi", "-i", "sine=duration=0.2:sample_rate=192000"} + pcm, "192.mov",
         MediaKind::movie, nullptr},
        {"384 kHz", QStringList{"-f", "lavfi", "-i", "sine=duration=0.2:sample_rate=384000"} + pcm, "384.mov",
         MediaKind::movie, MediaInput::kRate},
        {"a picture over 8192 × 8192",
         {"-f", "lavfi", "-i", "color=size=8200x8200:duration=0.04:rate=25", "-c:v", "mjpeg"}, "big.mov",
         MediaKind::movie, MediaInput::kPicture},
        {"a codec of the list", {"-f", "lavfi", "-i", "testsrc=duration=0.2", "-c:v", "mjpeg"}, "mjpeg.mov",
         MediaKind::movie, nullptr},
        {"a codec off the list", {"-f", "lavfi", "-i", "testsrc=duration=0.2", "-c:v", "png"}, "png.mov",
         MediaKind::movie, MediaInput::kCodec},
        {"sound off the list", QStringList{"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "ac3"}, "ac3.mov",
         MediaKind::movie, MediaInput::kCodec},
        {"a WAV sound", QStringList{"-f", "lavfi", "-i", "sine=duration=0.2"}, "tone.wav", MediaKind::sound,
         nullptr},
        {"a WAV sound as a movie", QStringList{"-f", "lavfi", "-i", "sine=duration=0.2"}, "tone2.wav",
         MediaKind::movie, MediaInput::kNotMovie},
        {"a movie as a sound", QStringList{"-f", "lavfi", "-i", "sine=duration=0.2"} + pcm, "tone.mov",
         MediaKind::sound, MediaInput::kNotSound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.file(c.file);
        // A failed ffmpeg run ends the test here, because a missing file would be refused for a
        // reason that has nothing to do with the limit.
        ASSERT_TRUE(test::runFfmpeg(c.arguments + QStringList{path}));
        // A null sentence becomes a null QString, which equals what refusal() returns for an
        // accepted file.
        EXPECT_EQ(refusal(path, c.kind), c.sentence ? QString::fromUtf8(c.sentence) : QString());
    }
}

TEST(MediaInput, ReadsNothingButAPlainLocalFile)
{
    test::TempFolder folder;
    const QString movie = folder.file("a.mov");
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=0.2", "-c:v", "mjpeg", movie}));
    // A name that looks like a protocol is still a file name.
    ASSERT_TRUE(QFile::copy(movie, folder.file("concat:a.mov")));
    EXPECT_EQ(refusal(folder.file("concat:a.mov"), MediaKind::movie), QString());
    // The device exists and can be read without end, yet it gets the same sentence as a path with
    // no file behind it.
    EXPECT_EQ(refusal("/dev/zero", MediaKind::movie), QString::fromUtf8(MediaInput::kCannotOpen));
    EXPECT_EQ(refusal(folder.file("none.mov"), MediaKind::movie), QString::fromUtf8(MediaInput::kCannotOpen));

    MediaInput input = MediaInput::open(movie);
    // Asserted rather than expected, since the decoder opened below is for stream 0, which has to
    // be this video stream.
    ASSERT_EQ(input.streams(AVMEDIA_TYPE_VIDEO).size(), 1u);
    EXPECT_TRUE(input.streams(AVMEDIA_TYPE_AUDIO).empty());
    EXPECT_NE(input.openDecoder(0), nullptr);
}

} // namespace
} // namespace molvik
