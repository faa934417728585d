#include "platform/Folders.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

using namespace molvik;
using Kind = UserFolders::Kind;

TEST(UserFolders, ReadTheUserDirectoriesAsBytes)
{
    test::TempFolder temp;
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.path());
    const QByteArray home = "/home/u";
    // What xdg-user-dirs writes, with a name that is not UTF-8, a line that
    // is set twice, a switched-off folder and a value of the wrong form.
    temp.write(QStringLiteral("user-dirs.dirs"),
               "# This file is written by xdg-user-dirs-update\n"
               "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
               "XDG_MUSIC_DIR=\"$HOME/M\xfcsik\"\n"
               "XDG_PICTURES_DIR=\"/media/photos/\"\n"
               "XDG_PICTURES_DIR=\"/srv/Bilder \\\"neu\\\"\"\n"
               "XDG_DESKTOP_DIR=\"$HOME\"\n"
               "XDG_DOCUMENTS_DIR=Documents\n");
    const struct {
        Kind kind;
        QByteArray path;
    } cases[] = {
        {Kind::videos, "/home/u/Filme"},
        {Kind::music, "/home/u/M\xfcsik"},
        {Kind::pictures, "/srv/Bilder \"neu\""},
        {Kind::desktop, {}},
        {Kind::documents, "/home/u/Documents"}, // refused, so the default
        {Kind::downloads, "/home/u/Downloads"}, // not set
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserFolders::path(c.kind, home, env), c.path) << c.path.constData();
    EXPECT_EQ(UserFolders::name("/home/u/Filme"), QStringLiteral("Filme"));

    // No file at all: the home folder's English names ("Movies" is Videos).
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.path() + QStringLiteral("/none"));
    EXPECT_EQ(UserFolders::path(Kind::videos, "/home/u/", env), QByteArray("/home/u/Videos"));
}
