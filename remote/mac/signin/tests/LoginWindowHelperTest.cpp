/*
 * Checks how LoginWindowHelper derives its state from files, runs install and remove, and starts
 * the administrator script. The state tests lay out a temporary tree and compare what the helper
 * reads from it. The operation tests replace authorize, enroll and unenroll, then compare the
 * order of calls, the stored id and the error; a OneShot holds an operation open where the time in
 * between matters. The last tests call the static functions directly and run a real shell script
 * through a harmless runner.
 */
#include "remote/mac/signin/LoginWindowHelper.h"

#include "platform/OneShot.h"
#include "remote/mac/signin/tests/HelperFixture.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace molvik;
using namespace molvik::test;
using Capture = LoginWindowHost::Report::Capture;
using Kind = LoginWindowHelper::State::Kind;

namespace {

// The report's JSON grown to exactly size bytes by blanks after the brace.
QByteArray padded(const LoginWindowHost::Report& r, int size)
{
    // Blanks after the opening brace are legal JSON, so the report decodes to the same value and
    // only its length differs. The size must not be below the length of the plain JSON, or nothing
    // is added.
    QByteArray json = r.toJson();
    json.insert(1, QByteArray(size - json.size(), ' '));
    return json;
}

// The shot is taken by value, so the coroutine's frame holds its own copy. Copies share one
// answer: settling the test's copy resumes this wait.
QCoro::Task<bool> pending(OneShot<bool> shot)
{
    const bool value = co_await shot.wait();
    co_return value;
}

} // namespace

// Each row changes the files and names the state that must follow. Missing support outweighs
// everything, then a missing drop-in or copy, then a build that differs or is absent. Only with a
// matching build does the report decide.
TEST(LoginWindowHelper, RefreshReadsStateFromTheTree)
{
    const LoginWindowHost::Report out = report(true, Capture::ok, true);
    const LoginWindowHost::Report in = report(false, Capture::ok, true);
    struct Case {
        const char* what;
        bool supported;
        bool agent;
        bool copy;
        QByteArray build; // null: no build file
        QByteArray report; // null: none
        LoginWindowHelper::State expected;
    };
    // The size limit lies between two rows: a report of 4095 bytes is used, while the same report
    // at 4096 bytes counts as none. An outdated state still carries its report, even one made
    // while someone was signed in.
    const std::vector<Case> cases = {
        {"unsupported", false, true, true, "42\n", out.toJson(), LoginWindowHelper::State::unavailable()},
        {"nothing there", true, false, false, {}, {}, LoginWindowHelper::State::notInstalled()},
        {"drop-in without copy", true, true, false, {}, out.toJson(), LoginWindowHelper::State::notInstalled()},
        {"copy without drop-in", true, false, true, "42\n", out.toJson(), LoginWindowHelper::State::notInstalled()},
        {"no report yet", true, true, true, "42\n", {}, LoginWindowHelper::State::waiting()},
        {"report while signed in", true, true, true, "42\n", in.toJson(), LoginWindowHelper::State::waiting()},
        {"report while signed out", true, true, true, "42\n", out.toJson(), LoginWindowHelper::State::checked(out)},
        {"report of 4095 bytes", true, true, true, "42\n", padded(out, 4095), LoginWindowHelper::State::checked(out)},
        {"report of 4096 bytes", true, true, true, "42\n", padded(out, 4096), LoginWindowHelper::State::waiting()},
        {"undecodable report", true, true, true, "42\n", "{\"build\":\"42\"}", LoginWindowHelper::State::waiting()},
        {"other build", true, true, true, "41\n", out.toJson(), LoginWindowHelper::State::outdated(out)},
        {"other build, report while signed in", true, true, true, "41\n", in.toJson(),
         LoginWindowHelper::State::outdated(in)},
        {"no build file", true, true, true, {}, out.toJson(), LoginWindowHelper::State::outdated(out)},
        {"no build file, no report", true, true, true, {}, {}, LoginWindowHelper::State::outdated(std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, so no file of an earlier row can leak into the next.
        HelperFixture f;
        if (c.agent)
            f.dir.write("etc/50-molvik.conf", "[Seat:*]\n");
        if (c.copy) {
            f.dir.write("lib/host/bin/molvik", "");
            if (!c.build.isNull())
                f.dir.write("lib/host/share/molvik/build", c.build);
        }
        if (!c.report.isNull())
            f.dir.write("lib/login-window.json", c.report);
        // The state is expected straight after construction, without a call to refresh(), so the
        // tree has to be complete before this line.
        LoginWindowHelper helper(f.setup(c.supported));
        EXPECT_EQ(helper.state(), c.expected);
        EXPECT_FALSE(helper.busy());
        EXPECT_FALSE(helper.error());
    }
}

// The tree holds no report, so the state stays waiting throughout. The one signal therefore comes
// from the enrolment file alone, and a second refresh of the same tree must stay silent.
TEST(LoginWindowHelper, ConnectsFollowsTheEnrolmentFile)
{
    HelperFixture f;
    f.installTree();
    LoginWindowHelper helper(f.setup());
    EXPECT_FALSE(helper.connects());
    f.dir.write("lib/sign-in.json", "{}");
    int changes = 0;
    QObject::connect(&helper, &Observable::changed, [&] { ++changes; });
    helper.refresh();
    EXPECT_TRUE(helper.connects());
    EXPECT_EQ(changes, 1);
    helper.refresh();
    EXPECT_EQ(changes, 1) << "an unchanged tree announces nothing";
}

// Install enrols first, then runs the script, and only on success stores the fresh id and
// withdraws the older one. Remove runs the script first and withdraws afterwards. Whatever fails,
// the id that stays stored is the one that was not withdrawn.
TEST(LoginWindowHelper, InstallAndRemoveEnrolAndWithdrawInOrder)
{
    const RemoteEnrollment::Mac a = mac('a');
    const RemoteEnrollment::Mac b = mac('b');
    const QString key = QString::fromLatin1(HelperFixture::kMacKey);
    struct Case {
        const char* what;
        bool remove;
        std::optional<QString> stored;
        std::optional<RemoteEnrollment::Mac> fresh;
        bool authorizes;
        bool staging = true;
        std::vector<QString> calls;
        std::optional<QString> storedAfter;
        // For install, 3 means action, program and staged file, and 2 means that no enrolment was
        // handed over. Remove passes its action alone.
        int arguments; // of the script
        std::optional<QString> error;
    };
    const QString ida = a.id();
    const QString idb = b.id();
    // Take stored a and fresh b. On success the last call is "unenroll a (stored b)", so the new
    // id is saved before the old one is withdrawn. On failure it is "unenroll b (stored a)", and a
    // stays. When staging fails the script still runs, without a file, and b is withdrawn because
    // it never reached the script.
    const std::vector<Case> cases = {
        {"fresh enrolment equal to the stored one", false, ida, a, true, true,
         {"enroll", "authorize install"}, ida, 3, std::nullopt},
        {"fresh enrolment replaces the stored one", false, ida, b, true, true,
         {"enroll", "authorize install", "unenroll " + ida + " (stored " + idb + ")"}, idb, 3, std::nullopt},
        {"first enrolment", false, std::nullopt, a, true, true, {"enroll", "authorize install"}, ida, 3, std::nullopt},
        {"failed install withdraws exactly the fresh one", false, ida, b, false, true,
         {"enroll", "authorize install", "unenroll " + idb + " (stored " + ida + ")"}, ida, 3,
         QString::fromUtf8(LoginWindowHelper::kNotInstalled)},
        {"not signed in", false, ida, std::nullopt, true, true, {"enroll", "authorize install"}, ida, 2, std::nullopt},
        {"staging fails", false, ida, b, true, false,
         {"enroll", "authorize install", "unenroll " + idb + " (stored " + ida + ")"}, ida, 2, std::nullopt},
        {"remove withdraws the stored one", true, ida, std::nullopt, true, true,
         {"authorize remove", "unenroll " + ida + " (stored " + ida + ")"}, std::nullopt, 1, std::nullopt},
        {"remove without a stored id", true, std::nullopt, std::nullopt, true, true, {"authorize remove"},
         std::nullopt, 1, std::nullopt},
        {"failed remove keeps the stored id", true, ida, std::nullopt, false, true, {"authorize remove"}, ida, 1,
         QString::fromUtf8(LoginWindowHelper::kNotRemoved)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelperFixture f;
        if (c.stored)
            f.defaults.setString(key, *c.stored);
        f.fresh = c.fresh;
        f.authorizes = c.authorizes;
        LoginWindowHelper::Setup setup = f.setup();
        if (!c.staging)
            setup.staging = f.dir.file("missing");
        LoginWindowHelper helper(std::move(setup));
        // The tree is still empty here and is filled only afterwards, so the state checked at the
        // end must come from a refresh made by the operation itself. The remove rows also show
        // that remove runs when nothing is installed.
        ASSERT_EQ(helper.state(), LoginWindowHelper::State::notInstalled());
        // The script's work, as the fake reports it.
        if (c.authorizes && !c.remove)
            f.installTree();
        if (c.remove)
            helper.remove();
        else
            helper.install();
        // No event loop is needed before these checks, since every fake answers at once.
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(f.defaults.string(key), c.storedAfter);
        // Exactly one run of the script, which the user would have to approve, whatever happened
        // to the enrolment.
        ASSERT_EQ(f.arguments.size(), 1u);
        const QStringList& list = f.arguments.front();
        EXPECT_EQ(list.size(), c.arguments) << list.join(u' ').toStdString();
        if (!c.remove) {
            ASSERT_GE(list.size(), 2);
            EXPECT_EQ(list.mid(0, 2), (QStringList{"install", "/opt/molvik"}));
        } else {
            EXPECT_EQ(list, QStringList{"remove"});
        }
        EXPECT_EQ(helper.error(), c.error);
        EXPECT_FALSE(helper.busy());
        // The fake installation writes no report, so a successful install ends in waiting and not
        // in checked.
        EXPECT_EQ(helper.state().kind, c.authorizes && !c.remove ? Kind::waiting : Kind::notInstalled);
        EXPECT_TRUE(QDir(f.staging()).isEmpty()) << "the staged file is gone";
    }
}

// The staged file carries the credential, so it must be readable by its owner alone, hold exactly
// the enrolment text and be gone afterwards. Its text and mode come from the fixture, which read
// them while the script was supposedly running.
TEST(LoginWindowHelper, StagedEnrolmentIsTheUsersOwnExactFile)
{
    HelperFixture f;
    f.fresh = mac('c');
    LoginWindowHelper helper(f.setup());
    helper.install();
    ASSERT_EQ(f.arguments.size(), 1u);
    const QStringList& list = f.arguments.front();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(QFileInfo(list[2]).path(), f.staging());
    // The name is the prefix followed by a lower-case UUID, with nothing before or after it.
    EXPECT_TRUE(QFileInfo(list[2]).fileName().contains(QRegularExpression(
        "^molvik-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")));
    EXPECT_EQ(f.stagedMode & 0777, 0600u);
    // The fixed JSON text takes 25 bytes, the id 36 and the credential 166, which is two runs of
    // 64, the id and two dots: 25 + 36 + 166 = 227. A trailing newline or a blank would change the
    // sum.
    EXPECT_EQ(f.stagedText.size(), 227);
    EXPECT_EQ(f.stagedText, LoginWindowHelper::enrolmentText(*f.fresh));
    EXPECT_TRUE(f.stagedText.startsWith("{\"id\":\"cccccccc-1111-4111-8111-111111111111\",\"credential\":\"aaaa"));
    EXPECT_TRUE(f.stagedText.endsWith("aaaa\"}"));
    EXPECT_EQ(RemoteEnrollment::Mac::fromJson(f.stagedText), *f.fresh);
    EXPECT_FALSE(QFileInfo::exists(list[2]));
}

// An empty or missing folder gives no path instead of creating one. The second call uses the same
// Mac and folder while the first file is still there, so the name cannot depend on the Mac alone.
TEST(LoginWindowHelper, StagingNeedsAFolderAndNeverReusesAName)
{
    TempFolder dir;
    EXPECT_FALSE(LoginWindowHelper::stage(mac('a'), QString()));
    EXPECT_FALSE(LoginWindowHelper::stage(mac('a'), dir.file("missing")));
    const std::optional<QString> one = LoginWindowHelper::stage(mac('a'), dir.path());
    const std::optional<QString> two = LoginWindowHelper::stage(mac('a'), dir.path());
    ASSERT_TRUE(one && two);
    EXPECT_NE(*one, *two);
}

// An operation is dropped, not queued, when the helper is unsupported or another operation is
// running. The second part also follows the error from one failed operation into the next.
TEST(LoginWindowHelper, UnsupportedOrBusyHelperIgnoresOperations)
{
    {
        HelperFixture f;
        // With an enrolment on offer, an install that was not ignored would leave "enroll" in
        // calls.
        f.fresh = mac('a');
        LoginWindowHelper helper(f.setup(false));
        helper.install();
        helper.remove();
        EXPECT_TRUE(f.calls.empty());
        EXPECT_EQ(helper.state(), LoginWindowHelper::State::unavailable());
    }
    HelperFixture f;
    OneShot<bool> answer;
    LoginWindowHelper::Setup setup = f.setup();
    int runs = 0;
    // The answer is captured by copy and shares its state with the test's own, while runs is
    // counted by reference. This lambda replaces the fixture's, so nothing is added to
    // f.arguments.
    setup.authorize = [&runs, answer](QStringList) {
        ++runs;
        return pending(answer);
    };
    LoginWindowHelper helper(std::move(setup));
    // The fixture's enroll answers at once with no enrolment, so the install gets as far as
    // authorize and waits there.
    helper.install();
    EXPECT_TRUE(helper.busy());
    helper.install();
    helper.remove();
    EXPECT_EQ(runs, 1);
    // Settling resumes the waiting install within this call, so busy and error can be checked on
    // the next lines.
    answer.settle(false);
    EXPECT_FALSE(helper.busy());
    EXPECT_EQ(helper.error(), QString::fromUtf8(LoginWindowHelper::kNotInstalled));
    std::vector<std::optional<QString>> errors{helper.error()};
    // The signal also fires for changes other than the error, so a value is kept only when it
    // differs from the last one.
    QObject::connect(&helper, &Observable::changed, [&] {
        if (errors.empty() || errors.back() != helper.error())
            errors.push_back(helper.error());
    });
    // The shot is already settled, so this remove runs to its end without waiting. The errors pass
    // from the install failure through none to the remove failure.
    helper.remove(); // the answer stays false
    EXPECT_EQ(runs, 2);
    const std::vector<std::optional<QString>> expected = {QString::fromUtf8(LoginWindowHelper::kNotInstalled),
                                                          std::nullopt,
                                                          QString::fromUtf8(LoginWindowHelper::kNotRemoved)};
    EXPECT_EQ(errors, expected) << "a new operation clears the last failure first";
}

// The helper is destroyed while its install waits for the script. The file on disk must not depend
// on the helper's life, or the credential would stay behind in the staging folder.
TEST(LoginWindowHelper, GoingAwayMidInstallStillDeletesTheStagedFile)
{
    HelperFixture f;
    f.fresh = mac('a');
    OneShot<bool> answer;
    QString staged;
    LoginWindowHelper::Setup setup = f.setup();
    setup.authorize = [&staged, answer](QStringList list) {
        // Asking for a missing third argument gives an empty string, which the assertion after
        // install() turns into a clear failure.
        staged = list.value(2);
        return pending(answer);
    };
    auto helper = std::make_unique<LoginWindowHelper>(std::move(setup));
    helper->install();
    ASSERT_FALSE(staged.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(staged));
    // The file is looked at only after both the destruction and the late answer, so the test
    // leaves open which of the two deletes it.
    helper.reset();
    answer.settle(true);
    EXPECT_FALSE(QFileInfo::exists(staged));
    // The replaced authorize does not record itself, which leaves "enroll" as the one expected
    // entry.
    EXPECT_EQ(f.calls, std::vector<QString>{"enroll"}) << "nothing of the gone helper runs";
}

// Both files must be present, though empty ones will do. The display manager is judged by the
// whole last part of its path, so notlightdm fails, and the newline after the path does no harm.
TEST(LoginWindowHelper, SupportedNeedsTheScriptTheTemplateAndLightDM)
{
    struct Case {
        const char* what;
        QStringList files;
        QByteArray displayManager; // null: no file
        bool expected;
    };
    const std::vector<Case> cases = {
        {"LightDM", {"login-window-helper.sh", "login-window.conf"}, "/usr/sbin/lightdm\n", true},
        {"no script", {"login-window.conf"}, "/usr/sbin/lightdm\n", false},
        {"no template", {"login-window-helper.sh"}, "/usr/sbin/lightdm\n", false},
        {"GDM", {"login-window-helper.sh", "login-window.conf"}, "/usr/sbin/gdm3\n", false},
        {"SDDM", {"login-window-helper.sh", "login-window.conf"}, "/usr/bin/sddm", false},
        {"a name that only ends like it", {"login-window-helper.sh", "login-window.conf"}, "/usr/sbin/notlightdm", false},
        {"no display manager", {"login-window-helper.sh", "login-window.conf"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        for (const QString& file : c.files)
            dir.write("share/molvik/" + file, "");
        if (!c.displayManager.isNull())
            dir.write("default-display-manager", c.displayManager);
        EXPECT_EQ(LoginWindowHelper::supported(dir.file("share/molvik"), dir.file("default-display-manager")),
                  c.expected);
    }
    EXPECT_FALSE(LoginWindowHelper::supported(QString(), "/dev/null"));
}

// The command is a list of arguments, not a line for a shell to split, so blanks and quotes need
// no escaping; adding any would change what the script receives. Starting /bin/sh with the script
// as a file also means that the script needs no execute permission.
TEST(LoginWindowHelper, CommandPassesEveryArgumentAsItIs)
{
    const QString script = QStringLiteral("/opt/my apps/it's \"here\"/login-window-helper.sh");
    const QStringList arguments{"install", "/home/a b/O'Brien \"x\"", "/run/user/1000/molvik-1"};
    const QStringList expected{"/bin/sh", script, "install", "/home/a b/O'Brien \"x\"", "/run/user/1000/molvik-1"};
    EXPECT_EQ(LoginWindowHelper::command(script, arguments), expected);
    EXPECT_EQ(LoginWindowHelper::command(script, {"remove"}), (QStringList{"/bin/sh", script, "remove"}));
}

TEST(LoginWindowHelper, RunAsAdministratorHandsTheScriptItsArgumentsIntact)
{
    TempFolder dir;
    // A runner that runs its arguments as they are, as pkexec does once allowed.
    const QString runner = QStringLiteral("/usr/bin/env");
    const QString folder = dir.file("a b/it's \"q\"");
    QDir().mkpath(folder);
    const QString script = folder + QStringLiteral("/login-window-helper.sh");
    // The script writes its own path and each argument into "seen" beside itself, each ended by a
    // zero byte. No argument can contain that byte, so blanks, quotes and newlines cannot blur
    // where one ends.
    dir.write("a b/it's \"q\"/login-window-helper.sh",
              "printf '%s\\0' \"$0\" \"$@\" > \"$(dirname -- \"$0\")/seen\"\n"
              "[ \"$1\" = fail ] && exit 3\nexit 0\n");
    // The last argument is full of shell syntax. It comes back unchanged only if no shell on the
    // way evaluates it.
    const QStringList arguments{"install", "/home/a b/O'Brien \"x\"", "$(touch /tmp/never) `id` ;|&"};

    // Passes the current user as the accepted owner, since the temporary files belong to that
    // user. A run that never answers also returns false, but the expectation on pumpUntil has then
    // already failed the test.
    auto run = [&](const QStringList& list, const QString& path, const QString& with) {
        std::optional<bool> result;
        QCoro::Task<> keeping = keepResult(LoginWindowHelper::runAsAdministrator(list, path, with, ::geteuid()), result);
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        return result.value_or(false);
    };
    EXPECT_TRUE(run(arguments, script, runner));
    // The final zero byte leaves an empty piece after the split. The script's path and three
    // arguments make five pieces, of which the first four count.
    const QList<QByteArray> seen = TempFolder::read(folder + "/seen").split('\0');
    QStringList got;
    for (const QByteArray& s : seen.mid(0, seen.size() - 1))
        got.append(QString::fromUtf8(s));
    EXPECT_EQ(got, QStringList{script} + arguments);

    EXPECT_FALSE(run({"fail"}, script, runner)) << "a non-zero status is false";
    EXPECT_FALSE(run({"remove"}, folder + "/missing.sh", runner)) << "a missing script runs nothing";
    EXPECT_FALSE(run({"remove"}, script, dir.file("no-runner"))) << "a runner that cannot start";

    // Root runs nothing that someone else may have changed.
    for (const auto& [path, mode] : std::vector<std::pair<QString, unsigned>>{
             {script, 0664}, {script, 0646}, {folder, 0777}, {dir.file("a b"), 0775}}) {
        SCOPED_TRACE(path.toStdString());
        // The old mode is put back after each row, so each refusal comes from that row's mode
        // alone. The rows cover writing by the group and by others, on the script, on its folder
        // and on the folder above, since whoever can write to a folder can swap what lies in it.
        const unsigned was = TempFolder::mode(path) & 07777;
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        // Earlier runs left this file behind. Without removing it, its presence would say nothing
        // about this run.
        QFile::remove(folder + "/seen");
        EXPECT_FALSE(run({"remove"}, script, runner));
        EXPECT_FALSE(QFileInfo::exists(folder + "/seen"));
        ::chmod(QFile::encodeName(path).constData(), was);
    }
    // The link leads to a script that is accepted under its own path, so it is the link that is
    // refused.
    const QString link = dir.file("link.sh");
    QFile::link(script, link);
    EXPECT_FALSE(run({"remove"}, link, runner)) << "a link";
    // Giving a file to another user takes root, so this part is passed over for an ordinary user.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(script).constData(), 4242, 4242), 0);
        EXPECT_FALSE(run({"remove"}, script, runner)) << "a user's script";
        // The same file passes once 4242 is the expected owner, which ties the refusal above to
        // the owner and not to the mode or the folders.
        EXPECT_TRUE(LoginWindowHelper::ownedBy(script, 4242));
    }
}
