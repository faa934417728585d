/*
 * Lays out a small tree in a temporary folder, lets WorkshopLeftovers::remove sweep it and checks
 * path by path what is gone and what stays. The first argument is swept for previews and work
 * folders, the second for work folders only. Each kept entry differs in one respect from something
 * removable, so loosening any part of the match shows up as a lost file.
 */
#include "edit/WorkshopLeftovers.h"

#include "testsupport/TempFolder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// One id in upper case and one in lower case, because both spellings must be recognised.
const QString kId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kLower = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// exists() follows a link and is false when the target is gone. The second test still finds such a
// link itself.
bool there(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

} // namespace

TEST(WorkshopLeftovers, RemovesOnlyUuidNamedPreviewsAndWorkFolders)
{
    TempFolder temp;
    const QString tmp = QStringLiteral("tmp/");
    const QString captures = QStringLiteral("Captures/");
    // kId.left(35) drops the last of 36 characters, so that name is no longer a full id.
    temp.make({tmp + kId + ".mp4", tmp + kLower + ".mp4", tmp + ".edit-" + kId + "/export.mp4",
               tmp + ".edit-" + kId + "/deeper/score.caf", captures + ".edit-" + kLower + "/export.mp4",
               // Kept: other names, a movie of the library, a file named like
               // a work folder, a folder named like a preview.
               tmp + "notes.mp4", tmp + kId + ".mov", tmp + kId.left(35) + ".mp4", tmp + ".edit-draft/export.mp4",
               tmp + ".edit-" + kLower.toUpper() + "x/", captures + kId + ".mp4", captures + ".edit-" + kId,
               tmp + kLower.toUpper() + ".mp4/inside", "outside/keep.mp4"},
              "x");
    // Links are never followed: one named as a work folder stays, one inside
    // a work folder goes as a link, and what they point at is left alone.
    const QString outside = temp.file("outside");
    // Needs a file system that tells upper from lower case, since the same id in upper case
    // already names a real folder here.
    const QString linkedFolder = temp.file(tmp + ".edit-" + kId.toLower());
    const QString linkedPreview = temp.file(tmp + "ABCDEF01-2345-6789-ABCD-EF0123456789.mp4");
    ASSERT_TRUE(QFile::link(outside, linkedFolder));
    ASSERT_TRUE(QFile::link(outside + "/keep.mp4", linkedPreview));
    ASSERT_TRUE(QFile::link(outside, temp.file(tmp + ".edit-" + kId + "/deeper/outside")));

    const WorkshopLeftovers found = WorkshopLeftovers::remove(temp.file("tmp"), temp.file("Captures"));
    EXPECT_EQ(found.previews, 2);
    // One in each swept folder. What lies inside a work folder is not counted.
    EXPECT_EQ(found.folders, 2);

    struct Expect {
        QString path;
        bool kept;
    };
    const Expect table[] = {
        {tmp + kId + ".mp4", false},
        {tmp + kLower + ".mp4", false},
        {tmp + ".edit-" + kId, false},
        {captures + ".edit-" + kLower, false},
        {tmp + "notes.mp4", true},
        {tmp + kId + ".mov", true},
        {tmp + kId.left(35) + ".mp4", true},
        {tmp + ".edit-draft/export.mp4", true},
        {tmp + ".edit-" + kLower.toUpper() + "x", true},
        {captures + kId + ".mp4", true},
        {captures + ".edit-" + kId, true},
        {tmp + kLower.toUpper() + ".mp4/inside", true},
        {tmp + ".edit-" + kId.toLower(), true},
        {tmp + "ABCDEF01-2345-6789-ABCD-EF0123456789.mp4", true},
        {"outside/keep.mp4", true},
    };
    for (const Expect& e : table)
        EXPECT_EQ(there(temp.file(e.path)), e.kept) << e.path.toStdString();
}

TEST(WorkshopLeftovers, MissingFoldersAreNothingToDo)
{
    TempFolder temp;
    // Folders that do not exist count as empty, not as an error.
    const WorkshopLeftovers found = WorkshopLeftovers::remove(temp.file("none"), QString());
    EXPECT_EQ(found.previews + found.folders, 0);
}
