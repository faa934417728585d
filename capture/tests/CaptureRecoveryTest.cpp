#include "capture/CaptureRecovery.h"
#include "capture/NarrationRecorder.h"
#include "capture/tests/MediaFiles.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

QString freshName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Only the recorder's own movies that the index does not know and that play
// are listed, and only a fragmented one is rewritten; a take that cannot be mixed stays beside its movie, as after a
// stop whose mix failed; a working folder without a whole take just goes.
TEST(CaptureRecovery, ListsUnknownMoviesThatPlayAndKeepsATakeItCannotMix)
{
    test::TempFolder folder;
    const QString known = freshName() + ".mp4";
    const QString unknown = freshName() + ".mp4";
    const QString broken = freshName() + ".mp4";
    const QString linked = freshName() + ".mp4";
    ASSERT_TRUE(test::makeMovie(folder.file(known), 1.0, {}));
    ASSERT_TRUE(test::makeMovie(folder.file(unknown), 2.0, {}));
    folder.write(broken, "not a movie");
    ASSERT_TRUE(QFile::link(folder.file(known), folder.file(linked)));
    const QString take = folder.file(".voice-" + freshName());
    ASSERT_TRUE(QDir().mkdir(take));
    ASSERT_TRUE(test::writeSound(take + "/" + NarrationRecord::kSound, test::tone(1000, 0.5, 1.0, 48000), 48000));
    // Placed after the movie's end: the mix refuses it.
    const QString raw = QString(unknown).replace(".mp4", ".voice.caf");
    ASSERT_TRUE((NarrationRecord{raw, {5.0, {}}}.write(take)));
    const QString unrecorded = folder.file(".voice-" + freshName());
    ASSERT_TRUE(QDir().mkdir(unrecorded));
    ASSERT_TRUE(test::writeSound(unrecorded + "/" + NarrationRecord::kSound, test::tone(1000, 0.5, 1.0, 48000), 48000));
    // A voice-isolated copy the crash left.
    ASSERT_TRUE(test::writeSound(folder.file(freshName() + ".caf"), test::tone(1000, 0.5, 0.1, 48000), 48000));
    const QByteArray before = test::TempFolder::read(folder.file(known));
    const QByteArray finished = test::TempFolder::read(folder.file(unknown));

    // Recorded a while before this start.
    const QDateTime recorded = QDateTime::currentDateTimeUtc().addDays(-2);
    {
        QFile movie(folder.file(unknown));
        ASSERT_TRUE(movie.open(QIODevice::ReadWrite) && movie.setFileTime(recorded, QFileDevice::FileModificationTime));
    }

    const CaptureRecovery found =
        CaptureRecovery::survey(folder.path(), [&](const QString& name) { return name == known; });
    EXPECT_EQ(found.movies().size(), 2);
    const std::atomic_bool never{false};
    EXPECT_EQ(found.finishNow(never), QStringList{folder.file(unknown)});
    EXPECT_EQ(found.takenAt(folder.file(unknown)).toSecsSinceEpoch(), recorded.toSecsSinceEpoch());

    EXPECT_EQ(test::TempFolder::read(folder.file(known)), before);
    EXPECT_EQ(test::TempFolder::read(folder.file(broken)), "not a movie");
    EXPECT_EQ(test::TempFolder::read(folder.file(unknown)), finished) << "a finished movie is listed as it is";
    EXPECT_EQ(test::readSound(folder.file(raw)).frames(), 48000);
    QStringList expected{known, unknown, broken, linked, raw};
    expected.sort();
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name),
              expected);
}
