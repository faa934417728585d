#include "platform/linux/FreedesktopTrash.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::TempFolder;

// Each test runs in its own process, so the data home can point into the test's folder.
TEST(FreedesktopTrash, AFileGoesToTheHomeTrashWithItsRecord)
{
    TempFolder temp;
    const QString home = temp.file("data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    const QString file = temp.write("Captures/Demo Clip.mp4", "movie");
    FreedesktopTrash trash;
    QString error;
    // The data home does not exist yet: it is made, rather than a trash in the working folder.
    ASSERT_TRUE(trash.moveToTrash(file, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(TempFolder::read(home + "/Trash/files/Demo Clip.mp4"), "movie");
    const QByteArray info = TempFolder::read(home + "/Trash/info/Demo Clip.mp4.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\n"));
    EXPECT_TRUE(info.contains("DeletionDate="));

    EXPECT_FALSE(trash.moveToTrash(temp.file("Captures/gone.mp4"), &error));
    EXPECT_TRUE(error.startsWith("“gone.mp4” couldn’t be moved to the Trash."));
}
