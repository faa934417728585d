/*
 * Checks how ProcFileSystem finds a sandbox's application id in a process's root/.flatpak-info,
 * using a temporary folder in place of /proc.
 */
#include "platform/linux/ProcFileSystem.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace molvik;

TEST(SandboxApp, ReadsTheFlatpakIdOfTheProcesssSandbox)
{
    test::TempFolder root;
    const auto info = [&](int pid, const QByteArray& text) {
        root.write(QStringLiteral("%1/root/.flatpak-info").arg(pid), text);
    };
    info(10, "[Application]\nname=us.zoom.Zoom\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n");
    // Spaces around the key and value are dropped, and the name under [Instance] is passed over.
    info(11, "[Instance]\nname=other\n[Application]\n name = com.slack.Slack \n");
    info(12, "[Instance]\nname=com.example.Wrong\n");
    info(13, "[Application]\nname=not an id\n");
    info(14, "[Application]\nname=single\n");
    info(15, "[Application]\nname=9lives.example\n");
    // The whole key must match: namespace only begins with name.
    info(16, "[Application]\nnamespace=x\nname=org.example.App\n");
    // A sandbox may put anything in its root: a pipe there is never waited on.
    root.write(QStringLiteral("17/root/keep"), {});
    ASSERT_EQ(::mkfifo(root.file(QStringLiteral("17/root/.flatpak-info")).toUtf8().constData(), 0600), 0);

    ProcFileSystem table(root.path().toUtf8());
    EXPECT_EQ(table.sandboxApp(10), QByteArray("us.zoom.Zoom"));
    EXPECT_EQ(table.sandboxApp(11), QByteArray("com.slack.Slack"));
    // 12 lacks the right section, 13 to 15 hold no valid id, 17 is the pipe and 18 has no folder
    // at all.
    for (const int pid : {12, 13, 14, 15, 17, 18})
        EXPECT_EQ(table.sandboxApp(pid), std::nullopt) << pid;
    EXPECT_EQ(table.sandboxApp(16), QByteArray("org.example.App"));
}
