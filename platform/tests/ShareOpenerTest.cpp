/*
 * Checks that openWithSchemeHandler passes a share's address to the desktop's handler for its
 * scheme, or reports that there is none. Each test sets up private desktop folders before the
 * first GIO call, then waits for the answer through opened().
 */
#include "platform/linux/GioShareOpener.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/OwnProcess.h"
#include "testsupport/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// GIO reads the data and configuration folders once per process, so each
// case runs in a process of its own over private ones.
void privateDesktop(const test::TempFolder& data)
{
    qputenv("XDG_DATA_HOME", data.file(QStringLiteral("data")).toUtf8());
    // Points at a folder that is never created, so handlers installed on the machine can't be
    // found.
    qputenv("XDG_DATA_DIRS", data.file(QStringLiteral("none")).toUtf8());
    qputenv("XDG_CONFIG_HOME", data.file(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", data.file(QStringLiteral("none")).toUtf8());
}

FileManager::Opened opened(const QUrl& url)
{
    std::optional<FileManager::Opened> result;
    // The task is kept in a local so that it lives while the events run.
    auto task = test::keepResult(openWithSchemeHandler(url), result);
    EXPECT_TRUE(test::pumpUntil([&] { return result.has_value(); }));
    return result.value_or(FileManager::Opened{FileManager::Opened::Result::failed, QStringLiteral("no answer")});
}

} // namespace

TEST(GioShareOpener, WithoutAHandlerSaysThereIsNoFileManager)
{
    if (test::ranInOwnProcess())
        return;
    test::TempFolder data;
    privateDesktop(data);
    EXPECT_EQ(opened(QUrl(QStringLiteral("smb://studio.local"))).result, FileManager::Opened::Result::noFileManager);
}

TEST(GioShareOpener, HandsTheShareToTheSchemesDefaultHandler)
{
    if (test::ranInOwnProcess())
        return;
    test::TempFolder data;
    const QString mark = data.file(QStringLiteral("opened"));
    const QString script = data.write(QStringLiteral("handler.sh"),
                                      "#!/bin/sh\nprintf %s \"$1\" > \"" + mark.toUtf8() + "\"\n");
    // The desktop entry runs the script directly, so it needs the execute permission.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    data.write(QStringLiteral("data/applications/org.example.Files.desktop"),
               "[Desktop Entry]\nType=Application\nName=Files\nMimeType=x-scheme-handler/smb;\nExec=" + script.toUtf8()
                   + " %u\n");
    data.write(QStringLiteral("config/mimeapps.list"),
               "[Default Applications]\nx-scheme-handler/smb=org.example.Files.desktop\n");
    privateDesktop(data);
    EXPECT_EQ(opened(QUrl(QStringLiteral("smb://studio.local"))).result, FileManager::Opened::Result::opened);
    // The answer may come before the handler has finished. The shell also creates the file before
    // printf fills it, so existence alone isn't enough.
    ASSERT_TRUE(test::pumpUntil([&] { return QFile::exists(mark) && !test::TempFolder::read(mark).isEmpty(); }));
    EXPECT_EQ(test::TempFolder::read(mark), "smb://studio.local");
}
