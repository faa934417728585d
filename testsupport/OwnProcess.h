#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace molvik::test {

// Runs the current case again in a process of its own (what it needs is set
// once per process: GIO's data folders, the window system Qt talks to),
// with extra variables in its environment. True in the first process, which
// has checked that the other passed; false in the other, which goes on with
// the case.
inline bool ranInOwnProcess(const QProcessEnvironment& extra = {})
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QStringLiteral("%1.%2").arg(info->test_suite_name(), info->name());
    if (qEnvironmentVariable("MOLVIK_OWN_PROCESS") == name)
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    env.insert(QStringLiteral("MOLVIK_OWN_PROCESS"), name);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
    EXPECT_TRUE(child.waitForFinished(60000)) << "the case's own process did not end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return true;
}

} // namespace molvik::test
