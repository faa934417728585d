// A start after a crash: what the recorder left in Captures becomes a clip.
#include "app/tests/LaunchFixture.h"

#include "capture/AudioFile.h"
#include "capture/MovieWriter.h"
#include "capture/NarrationRecorder.h"
#include "library/Library.h"
#include "platform/MolvikStorage.h"
#include "testsupport/EventLoop.h"
#include "testsupport/media/MovieFacts.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace molvik;
using namespace molvik::test;

namespace {

// Names in the recorder's style: a UUID in upper case without braces. The start-up recovery takes
// up a movie named like this and leaves one called holiday.mp4 alone.
QString freshName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Seconds of moving pictures as the recorder writes them, with the process
// killed halfway through writing the last fragment.
void writeCutMovie(const QString& path, int frames)
{
    MovieWriter::Settings settings;
    settings.source = settings.size = QSize(160, 120);
    {
        // The inner block destroys the writer before the file is opened again, so the cut is made
        // in a file that nobody is still writing.
        MovieWriter writer(path, settings);
        QImage picture(settings.source, QImage::Format_RGB32);
        for (int n = 0; n < frames; ++n) {
            // The colour changes from frame to frame, for example (0, 80, 255) at frame 0 and (90,
            // 80, 205) at frame 10, so the pictures are not all alike.
            picture.fill(qRgb((n * 9) % 256, 80, 255 - (n * 5) % 256));
            writer.addPicture(picture.constBits(), int(picture.bytesPerLine()), n, true);
        }
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    // In a fragmented MP4 each fragment starts with a moof box, so the last match marks the last
    // fragment. With the match at byte 9000 of 10000, the file is cut to 9500 bytes: the earlier
    // fragments stay whole and the last one breaks off. A file without fragments gives -1 and
    // fails the check.
    const qsizetype last = bytes.lastIndexOf("moof");
    ASSERT_GT(last, 0);
    ASSERT_TRUE(file.resize(last + (bytes.size() - last) / 2));
}

// A take's working folder as the narration recorder leaves it: its sound
// and its record.
void writeTake(const QString& folder, const QString& take, double offset, double seconds)
{
    ASSERT_TRUE(QDir().mkdir(folder));
    AudioFile sound = AudioFile::create(folder + "/" + NarrationRecord::kSound, NarrationSamples::kRate, 1);
    std::vector<float> samples(size_t(seconds * NarrationSamples::kRate));
    // A 1000 Hz tone at half of full scale, loud enough for the level check on the recovered movie
    // to tell it from silence.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / NarrationSamples::kRate));
    sound.write(samples.data(), (long long)samples.size());
    ASSERT_TRUE((NarrationRecord{take, {offset, {}}}.write(folder)));
}

} // namespace

TEST(Recovery, AStartAfterAKillListsTheCutMovieWithItsNarrationAndClearsTheWorkFiles)
{
    LaunchFixture f;
    f.setupDone();
    const QString captures = MolvikStorage::library(f.fake.platform().folders.applicationSupport) + "/Captures";
    ASSERT_TRUE(QDir().mkpath(captures));
    const QString name = freshName();
    const QString movie = captures + "/" + name + ".mp4";
    writeCutMovie(movie, 100);
    // The working folder has a fresh name of its own. What ties the take to the movie is the
    // take's name in the record, which begins with the movie's name.
    writeTake(captures + "/.voice-" + freshName(), name + ".voice.caf", 0.2, 2.0);
    // Left by a mix and a presenter movie the crash cut short.
    ASSERT_TRUE(QDir().mkdir(captures + "/.narration-" + freshName()));
    QFile partial(captures + "/.presenter-" + freshName() + ".mov");
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write("mdat");
    partial.close();
    // Not the recorder's: left alone.
    QFile theirs(captures + "/holiday.mp4");
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write("theirs");
    theirs.close();

    // The files above must all be in place by now, since the launch is what sets off the recovery.
    f.launch();
    Library& library = f.studio().library();
    ASSERT_TRUE(pumpUntil([&] { return !library.clips().empty(); }, 60000));
    ASSERT_EQ(library.clips().size(), 1u);
    EXPECT_EQ(library.clips().front().title, "Interrupted capture");
    EXPECT_EQ(library.clips().front().filename, name + ".mp4");
    EXPECT_EQ(library.selectedID(), library.clips().front().id);

    const std::optional<MovieFacts> facts = readMovie(movie, true);
    ASSERT_TRUE(facts && facts->video);
    // The cut file was fragmented. An index at the front and no fragments show that it was
    // rewritten as an ordinary movie under the same name.
    EXPECT_TRUE(facts->indexFirst);
    EXPECT_FALSE(facts->fragmented);
    EXPECT_EQ(decodingErrors(movie), "");
    EXPECT_GT(facts->video->seconds, 2.0) << "the whole fragments are kept";
    ASSERT_TRUE(facts->sound) << "the whole take is mixed in";
    EXPECT_GT(facts->sound->level, 0.1);
    // Hidden entries are listed too, so a leftover voice, narration or presenter item would show
    // up here. The order is by name, and a UUID starts with a digit or a letter from A to F, which
    // sorts before holiday.
    EXPECT_EQ(QDir(captures).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{name + ".mp4", "holiday.mp4"}));
}
