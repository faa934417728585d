// The installer script itself, as root, in a private mount namespace whose
// /etc and /var/lib are overlays on a tmpfs of the test's: what it writes
// stays in the namespace, and a failed mount runs nothing.

#include "remote/mac/signin/LoginWindowHelper.h"

#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace molvik;
using namespace molvik::test;

namespace {

// The source folder of the script and template, fixed at build time. SetUp copies both from here
// into the program tree, and the tests take the expected drop-in text from here, so a change to
// the tree's own template can't change what they expect.
const QString kShare = QStringLiteral(MOLVIK_SIGNIN_HELPER_SHARE);

// Takes the tmpfs folder first, then the script to run. Under `set -eu` a failed mount or
// mountpoint check ends the shell before `exec`, so the `rm -rf` and the steps can't reach the
// machine's real folders. The tmpfs comes first because an overlay needs its upper and work
// folders on one writable file system. The `rm` then only hides the machine's files in the upper
// layer.
constexpr const char* kHarness = R"(set -eu
ns=$1
shift
mount -t tmpfs tmpfs "$ns"
mkdir "$ns/etc-u" "$ns/etc-w" "$ns/lib-u" "$ns/lib-w"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$ns/etc-u,workdir=$ns/etc-w" /etc
mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$ns/lib-u,workdir=$ns/lib-w" /var/lib
mountpoint -q /etc
mountpoint -q /var/lib
# A helper of the machine's own does not show through.
rm -rf /etc/lightdm /etc/xdg/lightdm /var/lib/molvik
exec /bin/sh "$@"
)";

// Run inside: snap N keeps what the helper's paths hold after step N.
constexpr const char* kSteps = R"(set -u
snap() {
    mkdir -p "$OUT/$1"
    echo "$2" > "$OUT/$1/status"
    [ -e /etc/lightdm ] && cp -a /etc/lightdm "$OUT/$1/lightdm"
    [ -e /var/lib/molvik ] && cp -a /var/lib/molvik "$OUT/$1/molvik"
    [ -e /var/lib/molvik/sign-in.json ] && stat -c '%u %g %a %F' /var/lib/molvik/sign-in.json > "$OUT/$1/credential"
    return 0
}
helper() {
    /bin/sh "$PROGRAM/share/molvik/login-window-helper.sh" "$@" 2>>"$OUT/stderr"
}
)";

// Stand-ins for the system manager: record, and fail to start anything.
constexpr const char* kSystemdRun = "printf '%s\\n' \"$@\" > \"$OUT/systemd-run\"\nexit 1\n";
constexpr const char* kSystemctl = "printf '%s\\n' \"$*\" >> \"$OUT/systemctl\"\nexit 1\n";

class LoginWindowScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mounting, mknod and chown to other users all need root.
        if (::geteuid() != 0 || !QFileInfo(QStringLiteral("/usr/bin/unshare")).isExecutable())
            MOLVIK_NEEDS_ROOT_SERVICE("the installer's test needs root and unshare");
        QProcess probe;
        // Being root is not enough, as a container may still refuse a new mount namespace. Running
        // /bin/true in one finds out before anything depends on it. A failed start or a ten second
        // timeout counts as a refusal too.
        probe.start(QStringLiteral("/usr/bin/unshare"), {"-m", "--propagation", "private", "/bin/true"});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            MOLVIK_NEEDS_ROOT_SERVICE("the installer's test needs a private mount namespace");
        // Taken before any step runs, as the baseline that TearDown compares with.
        m_lightdm = QFileInfo::exists("/etc/lightdm/lightdm.conf.d/50-molvik.conf");
        m_folder = QFileInfo::exists("/var/lib/molvik");

        // A program tree at a path with blanks and quotes.
        m_program = dir.file("my progs/it's \"v1\"");
        // A stub is enough: the tests look at where it is copied and how it would be started, and
        // don't run it.
        dir.write("my progs/it's \"v1\"/bin/molvik", "#!/bin/sh\n");
        // The build number tells one copy from the next: InstallsUpdatesAndRemoves changes it to
        // 43 between two installs.
        dir.write("my progs/it's \"v1\"/share/molvik/build", "42\n");
        for (const char* name : {LoginWindowHelper::kScript, LoginWindowHelper::kTemplate})
            QFile::copy(kShare + u'/' + QLatin1String(name),
                        m_program + QStringLiteral("/share/molvik/") + QLatin1String(name));
        dir.write("fake bin/systemd-run", kSystemdRun);
        dir.write("fake bin/systemctl", kSystemctl);
        QFile::setPermissions(dir.file("fake bin/systemd-run"), QFile::ReadOwner | QFile::ExeOwner);
        QFile::setPermissions(dir.file("fake bin/systemctl"), QFile::ReadOwner | QFile::ExeOwner);
        // The file name holds both kinds of quote and the folder a blank, so an unquoted expansion
        // in the script would break on it. m_staged is the path, and tests compare the installed
        // credential with this file's bytes.
        m_staged = dir.write("run dir/molvik-0\"'x", LoginWindowHelper::enrolmentText(*RemoteEnrollment::Mac::make(
                                                        "aaaaaaaa-1111-4111-8111-111111111111",
                                                        QString(64, u'a') + ".aaaaaaaa-1111-4111-8111-111111111111." +
                                                            QString(64, u'b'))));
        // The mount point must exist before the harness runs. "out" lies beside it, not in it,
        // because what is on the tmpfs disappears with the namespace.
        QDir().mkpath(dir.file("ns"));
        QDir().mkpath(dir.file("out"));
        dir.write("harness.sh", kHarness);
    }

    // Compares presence only: a drop-in or folder that was there before must still be there, and
    // one that was absent must still be absent.
    void TearDown() override
    {
        // Nothing of the machine's own changed.
        EXPECT_EQ(QFileInfo::exists("/etc/lightdm/lightdm.conf.d/50-molvik.conf"), m_lightdm);
        EXPECT_EQ(QFileInfo::exists("/var/lib/molvik"), m_folder);
    }

    // Runs the steps in a namespace of their own; true when they ran.
    bool run(const QByteArray& steps)
    {
        // The shell functions come first so that the test's own steps can call `snap` and
        // `helper`.
        dir.write("steps.sh", QByteArray(kSteps) + steps);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", dir.file("fake bin") + ":/usr/sbin:/usr/bin:/sbin:/bin");
        env.insert("OUT", dir.file("out"));
        env.insert("PROGRAM", m_program);
        env.insert("STAGED", m_staged);
        // Applied last, so an extra entry replaces a variable of the same name set above.
        for (const auto& [name, value] : m_extra)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        // Private propagation keeps the overlay mounts from spreading back to the parent
        // namespace. The harness takes "ns" as its first argument, shifts it away and execs the
        // shell on what remains, steps.sh.
        process.start("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", dir.file("harness.sh"),
                                           dir.file("ns"), dir.file("steps.sh")});
        // The exit code is that of the last step, and `snap` returns 0. A refused install
        // therefore doesn't make run() false: its status is in the snapshot, and false means that
        // the harness or the steps themselves broke down.
        const bool ran = process.waitForFinished(60000) && process.exitCode() == 0;
        EXPECT_TRUE(ran) << process.readAllStandardError().toStdString();
        return ran;
    }

    QString out(const QString& relative) const { return dir.file("out/" + relative); }
    QByteArray read(const QString& relative) const { return TempFolder::read(out(relative)); }
    bool exists(const QString& relative) const { return QFileInfo::exists(out(relative)); }

    TempFolder dir;
    QString m_program;
    QString m_staged;
    bool m_lightdm = false;
    bool m_folder = false;
    // Extra environment variables for the steps, to be filled in before run() is called.
    std::vector<std::pair<QString, QString>> m_extra;
};

} // namespace

TEST_F(LoginWindowScript, InstallsUpdatesAndRemoves)
{
    // The second install passes no enrolment, so the credential seen in snapshot 2 can only be the
    // one from step 1. The second remove finds nothing installed and must still succeed.
    ASSERT_TRUE(run(R"(
helper install "$PROGRAM" "$STAGED"; snap 1 "$?"
printf '43\n' > "$PROGRAM/share/molvik/build"
helper install "$PROGRAM"; snap 2 "$?"
# What the agent writes there at the greeter: its report and its settings.
printf '{}' > /var/lib/molvik/login-window.json
printf '{}' > /var/lib/molvik/login-window-defaults.json
helper remove; snap 3 "$?"
helper remove; snap 4 "$?"
)"));
    // Installed: the drop-in from the template, the copy, the enrolment.
    EXPECT_EQ(read("1/status"), "0\n") << read("stderr").toStdString();
    EXPECT_EQ(read("1/lightdm/lightdm.conf.d/50-molvik.conf"), TempFolder::read(kShare + "/login-window.conf"));
    EXPECT_EQ(TempFolder::mode(out("1/lightdm/lightdm.conf.d/50-molvik.conf")) & 0777, 0644u);
    EXPECT_TRUE(exists("1/molvik/host/bin/molvik"));
    EXPECT_EQ(LoginWindowHelper::installedBuild(out("1/molvik/host")), QStringLiteral("42"));
    EXPECT_EQ(read("1/molvik/sign-in.json"), TempFolder::read(m_staged));
    // Owner, group, mode and type, as `stat` printed them inside the namespace: root's own and
    // closed to everyone else.
    EXPECT_EQ(read("1/credential"), "0 0 600 regular file\n");
    // Updated: the new copy replaces the old, the enrolment stays.
    EXPECT_EQ(read("2/status"), "0\n") << read("stderr").toStdString();
    EXPECT_EQ(LoginWindowHelper::installedBuild(out("2/molvik/host")), QStringLiteral("43"));
    EXPECT_EQ(read("2/credential"), "0 0 600 regular file\n");
    // An exact list, sorted by name, so a leftover of the replaced copy or a temporary file would
    // show. Hidden entries are not listed.
    EXPECT_EQ(QDir(out("2/molvik")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"host", "made-confdir", "sign-in.json"}));
    // Removed, twice: nothing of the helper is left.
    for (const QString step : {"3", "4"}) {
        SCOPED_TRACE(step.toStdString());
        EXPECT_EQ(read(step + "/status"), "0\n");
        EXPECT_FALSE(exists(step + "/lightdm/lightdm.conf.d/50-molvik.conf"));
        // The two JSON files written before step 3 must go with the folder, although the installer
        // didn't put them there.
        EXPECT_FALSE(exists(step + "/molvik"));
    }
    EXPECT_TRUE(read("systemctl").contains("stop molvik-login-window.service"));
}

TEST_F(LoginWindowScript, RefusesAnotherGreeterSetupScript)
{
    struct Case {
        const char* file;
        const char* content;
        bool refused;
    };
    // The refused cases vary the blanks around the key, the seat and the folder it is set in. The
    // last two must install: a commented line and an empty value name no script, and a
    // session-setup-script is a different key.
    const std::vector<Case> cases = {
        {"/etc/lightdm/lightdm.conf", "[Seat:*]\ngreeter-setup-script=/usr/local/bin/other\n", true},
        {"/etc/lightdm/lightdm.conf", "[Seat:*]\n  greeter-setup-script = /usr/local/bin/other\n", true},
        {"/etc/lightdm/lightdm.conf.d/20-site.conf", "[Seat:seat0]\ngreeter-setup-script=/opt/x\n", true},
        {"/etc/xdg/lightdm/lightdm.conf.d/10-vendor.conf", "[Seat:*]\ngreeter-setup-script=/opt/x\n", true},
        {"/etc/lightdm/lightdm.conf", "[Seat:*]\n#greeter-setup-script=/usr/local/bin/other\n", false},
        {"/etc/lightdm/lightdm.conf", "[Seat:*]\ngreeter-setup-script=\nsession-setup-script=/x\n", false},
    };
    QByteArray steps;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QByteArray n = QByteArray::number(qulonglong(i));
        // Each case starts from empty folders, so neither a drop-in nor a conflict from the case
        // before can decide the result.
        steps += "rm -rf /etc/lightdm /etc/xdg/lightdm /var/lib/molvik\n";
        steps += "mkdir -p /etc/lightdm/lightdm.conf.d /etc/xdg/lightdm/lightdm.conf.d\n";
        // Real line breaks become the two characters `\n`, which printf turns back. The content is
        // printf's format inside single quotes, so a new case must not contain a percent sign or a
        // single quote.
        steps += "printf '" + QByteArray(cases[i].content).replace("\n", "\\n") + "' > '" + cases[i].file + "'\n";
        steps += "helper install \"$PROGRAM\" \"$STAGED\"; snap " + n + " \"$?\"\n";
    }
    ASSERT_TRUE(run(steps));
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString n = QString::number(i);
        SCOPED_TRACE(cases[i].content);
        EXPECT_EQ(read(n + "/status") != "0\n", cases[i].refused);
        EXPECT_EQ(exists(n + "/lightdm/lightdm.conf.d/50-molvik.conf"), !cases[i].refused);
        // A refusal must come before anything is written: not even the folder may exist.
        EXPECT_EQ(exists(n + "/molvik"), !cases[i].refused);
    }
}

TEST_F(LoginWindowScript, RefusesWhatItCannotInstall)
{
    // In order: no such program, no such enrolment, an enrolment that is a link, no program given,
    // and an unknown command. The link points to the valid staged file, so being a link is all
    // that is wrong with it. Nothing is reset in between, as each step must leave nothing behind.
    ASSERT_TRUE(run(R"(
helper install "$PROGRAM/missing"; snap 1 "$?"
helper install "$PROGRAM" "$PROGRAM/no such file"; snap 2 "$?"
ln -s "$STAGED" "$OUT/link"; helper install "$PROGRAM" "$OUT/link"; snap 3 "$?"
helper install; snap 4 "$?"
helper frobnicate; snap 5 "$?"
)"));
    for (const QString step : {"1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(step.toStdString());
        EXPECT_NE(read(step + "/status"), "0\n");
        EXPECT_FALSE(exists(step + "/molvik/sign-in.json"));
        EXPECT_FALSE(exists(step + "/lightdm/lightdm.conf.d/50-molvik.conf"));
    }
}

TEST_F(LoginWindowScript, GreeterSetupScriptStartsTheCopyAndAlwaysSucceeds)
{
    ASSERT_TRUE(run(R"(
helper install "$PROGRAM"; snap 1 "$?"
command=$(sed -n 's/^greeter-setup-script=//p' /etc/lightdm/lightdm.conf.d/50-molvik.conf)
DISPLAY=:7 XAUTHORITY=/var/run/lightdm/root/:7 $command; snap 2 "$?"
cp "$OUT/systemd-run" "$OUT/started"
env -u DISPLAY -u XAUTHORITY $command; snap 3 "$?"
PATH=/nowhere /bin/sh /var/lib/molvik/host/share/molvik/login-window-helper.sh start; snap 4 "$?"
)"));
    EXPECT_EQ(read("1/status"), "0\n") << read("stderr").toStdString();
    EXPECT_EQ(read("2/status"), "0\n") << "the unit could not start, and still";
    const QStringList started = QString::fromUtf8(read("started")).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(started.contains("--unit=molvik-login-window.service")) << started.join(u' ').toStdString();
    EXPECT_TRUE(started.contains("--setenv=DISPLAY=:7"));
    EXPECT_TRUE(started.contains("--setenv=XAUTHORITY=/var/run/lightdm/root/:7"));
    // Guards the `mid` below, whose start would be negative for a shorter list.
    ASSERT_GE(started.size(), 2);
    // The program and its option come last, after systemd-run's own options, and the path is that
    // of the installed copy, not of the user's tree.
    EXPECT_EQ(started.mid(started.size() - 2), (QStringList{"/var/lib/molvik/host/bin/molvik", "--login-window"}));
    EXPECT_EQ(read("3/status"), "0\n") << "without a display";
    EXPECT_EQ(read("4/status"), "0\n") << "without the system manager";
}

// Root copies nothing it cannot vouch for: whatever the tree holds that is
// not the user's plain files, or that others may change, installs nothing.
TEST_F(LoginWindowScript, RefusesHostileTrees)
{
    dir.write("secret", "root's only\n");
    ::chmod(QFile::encodeName(dir.file("secret")).constData(), 0600);
    // The bound name stays on disk after the descriptor is closed, which leaves a socket file for
    // one case to move into the tree and back.
    const QString socket = dir.file("sock");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socket);
        // Strictly less, so that at least one zero byte of the cleared address remains to end the
        // name.
        ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), name.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // `make` spoils the tree in one way and `undo` must restore it fully, because all the cases
    // share one tree.
    struct Case {
        const char* what;
        const char* make;
        const char* undo;
    };
    const std::vector<Case> cases = {
        {"a link to a file", "ln -s \"$SECRET\" \"$S/shadow\"", "rm \"$S/shadow\""},
        {"a link to a folder", "ln -s /etc \"$S/etc\"", "rm \"$S/etc\""},
        {"a linked program", "mv \"$P/bin/molvik\" \"$P/real\"; ln -s \"$P/real\" \"$P/bin/molvik\"",
         "rm \"$P/bin/molvik\"; mv \"$P/real\" \"$P/bin/molvik\""},
        {"a hard link to root's file", "ln \"$SECRET\" \"$S/shadow\"", "rm \"$S/shadow\""},
        {"a character device", "mknod \"$S/mem\" c 1 1", "rm \"$S/mem\""},
        {"a block device", "mknod \"$S/disk\" b 7 0", "rm \"$S/disk\""},
        {"a pipe", "mkfifo \"$S/pipe\"", "rm \"$S/pipe\""},
        {"a socket", "mv \"$SOCKET\" \"$S/sock\"", "mv \"$S/sock\" \"$SOCKET\""},
        {"a file of another user's", "chown 4242 \"$S/build\"", "chown 0 \"$S/build\""},
        {"a file others may write", "chmod o+w \"$S/build\"", "chmod o-w \"$S/build\""},
        {"a data folder the group may write", "chmod g+w \"$S\"", "chmod g-w \"$S\""},
        {"a share folder others may write", "chmod o+w \"$P/share\"", "chmod o-w \"$P/share\""},
        {"a bin folder others may write", "chmod 777 \"$P/bin\"", "chmod 755 \"$P/bin\""},
        {"a folder above it others may write", "chmod 777 \"$P/..\"", "chmod 755 \"$P/..\""},
        {"a tree of the user's seen by another", "chown -R 4242 \"$P\"; export PKEXEC_UID=4343",
         "chown -R 0 \"$P\"; unset PKEXEC_UID"},
        {"a user that is no number", "export PKEXEC_UID='0 -o'", "unset PKEXEC_UID"},
    };
    // Short names for the snippets. They run in the same shell, so nothing needs exporting except
    // PKEXEC_UID, which the script reads from its environment.
    QByteArray steps = "S=$PROGRAM/share/molvik\nP=$PROGRAM\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        const QByteArray n = QByteArray::number(qulonglong(i));
        steps += "rm -rf /etc/lightdm /var/lib/molvik\n";
        steps += QByteArray(cases[i].make) + "\n";
        steps += "helper install \"$PROGRAM\" \"$STAGED\"; snap " + n + " \"$?\"\n";
        steps += QByteArray(cases[i].undo) + "\n";
    }
    // And the tree itself, untouched, still installs.
    steps += "rm -rf /etc/lightdm /var/lib/molvik\nhelper install \"$PROGRAM\"; snap clean \"$?\"\n";
    m_extra = {{"SECRET", dir.file("secret")}, {"SOCKET", socket}};
    ASSERT_TRUE(run(steps));
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString n = QString::number(i);
        SCOPED_TRACE(cases[i].what);
        EXPECT_NE(read(n + "/status"), "0\n");
        EXPECT_FALSE(exists(n + "/lightdm/lightdm.conf.d/50-molvik.conf"));
        EXPECT_FALSE(exists(n + "/molvik/host"));
        EXPECT_FALSE(exists(n + "/molvik/sign-in.json"));
    }
    // Without this, a tree left broken by one `undo`, or one that never installed, would make the
    // refusals above pass for the wrong reason.
    EXPECT_EQ(read("clean/status"), "0\n") << read("stderr").toStdString();
}

// What the user's tree may hold and still install, and what the copy is.
TEST_F(LoginWindowScript, CopiesTheUsersTreeAsRootsOwn)
{
    // A template naming other scripts and users: the drop-in is still ours.
    const QByteArray ours = TempFolder::read(kShare + "/login-window.conf");
    // Replaces the template that SetUp copied. The installed drop-in must still equal the text in
    // kShare.
    dir.write("my progs/it's \"v1\"/share/molvik/login-window.conf",
              "[Seat:*]\nsession-setup-script=/tmp/evil\nautologin-user=root\n");
    dir.write("my progs/it's \"v1\"/share/molvik/tool", "#!/bin/sh\n");
    // The tree belongs to user 4242 and PKEXEC_UID names the same user, so it is accepted. The
    // chown comes before `chmod 4755` because changing the owner can clear the set-user-ID bit.
    // The first round has no LightDM folder to begin with, while the second creates one before
    // installing.
    ASSERT_TRUE(run(R"(
chown -R 4242:4242 "$PROGRAM"
chmod 4755 "$PROGRAM/share/molvik/tool"
chmod 700 "$PROGRAM/share/molvik"
export PKEXEC_UID=4242
helper install "$PROGRAM"; snap 1 "$?"
stat -c '%u %g %a' /var/lib/molvik/host/share/molvik/tool /var/lib/molvik/host/share/molvik > "$OUT/modes"
helper remove; snap 2 "$?"
# A folder of LightDM's own stays when we go.
mkdir -p /etc/lightdm/lightdm.conf.d
helper install "$PROGRAM"; snap 3 "$?"
helper remove; snap 4 "$?"
chown -R 0:0 "$PROGRAM"
)"));
    EXPECT_EQ(read("1/status"), "0\n") << read("stderr").toStdString();
    EXPECT_EQ(read("1/lightdm/lightdm.conf.d/50-molvik.conf"), ours);
    // The tool goes in as 4242's with mode 4755 and the folder with 700, and both come out as
    // root's with 755.
    EXPECT_EQ(read("modes"), "0 0 755\n0 0 755\n") << "root's, no set-id bit, readable by the greeter";
    EXPECT_EQ(read("2/status"), "0\n");
    // The install had to create this folder, so the removal takes it away again. In step 4 it was
    // there before the install and stays.
    EXPECT_FALSE(exists("2/lightdm/lightdm.conf.d"));
    EXPECT_EQ(read("3/status"), "0\n") << read("stderr").toStdString();
    EXPECT_EQ(read("4/status"), "0\n");
    EXPECT_TRUE(exists("4/lightdm/lightdm.conf.d"));
    EXPECT_FALSE(exists("4/lightdm/lightdm.conf.d/50-molvik.conf"));
}
