#include "app/AppDelegate.h"

#include "testsupport/TempFolder.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::TempFolder;

// The real script against real processes: it starts the application only
// after the old process has ended, and the path reaches it untouched.
TEST(RelaunchScript, StartsTheApplicationOnlyOnceTheOldProcessHasEnded)
{
    TempFolder temp;
    // A path a shell would split or run if it were spliced into the script.
    const QString folder = temp.file("my apps $(touch injected)");
    const QString marker = temp.file("started");
    const QString application = temp.write(
        "my apps $(touch injected)/fake molvik",
        "#!/bin/sh\necho \"started $#\" > \"$MARKER\"\n");
    QFile::setPermissions(application, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess old;
    old.start("/bin/sleep", {"30"});
    ASSERT_TRUE(old.waitForStarted());

    const RelaunchCommand command = relaunchCommand(old.processId(), application);
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MARKER", marker);
    script.setProcessEnvironment(env);
    script.setWorkingDirectory(temp.path());
    script.start(command.program, command.arguments);
    ASSERT_TRUE(script.waitForStarted());

    // Several polls go by while the old process lives.
    EXPECT_FALSE(script.waitForFinished(700));
    EXPECT_FALSE(QFile::exists(marker));

    old.kill();
    ASSERT_TRUE(old.waitForFinished()); // reaped, so the number is gone
    ASSERT_TRUE(script.waitForFinished(5000));
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0);
    EXPECT_EQ(TempFolder::read(marker), "started 0\n");
    EXPECT_FALSE(QFile::exists(temp.file("injected")));
    EXPECT_FALSE(QFile::exists(folder + "/injected"));
}
