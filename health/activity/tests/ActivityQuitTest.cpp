/*
 * Tests the way from a process id to a signal sent to the app that owns it. Target resolution
 * climbs a process table from a helper to its app and refuses whatever does not plainly belong to
 * it; here it runs on an in-memory table. The live tests fork real sleep processes, resolve them
 * through the proc file system and a fake list of desktop apps, and ask a client for a session
 * whose request sends the signal. The last test drives the confirmation view with a stub client
 * that counts requests, so no process is touched there.
 */
#include "health/activity/ActivityQuitClient.h"
#include "health/activity/ActivityQuitConfirmation.h"
#include "health/activity/ActivityQuitTarget.h"
#include "platform/linux/ProcFileSystem.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeDesktopApps.h"
#include "testsupport/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace molvik;
using Target = ActivityQuitTarget;
using Process = ActivityQuitTarget::Process;

namespace {

constexpr quint32 kUser = 1000;
constexpr qint32 kMolvik = 4242;
// Processes in the tree start at 1'600'000'000, well before this moment; the case with
// 1'700'000'001 starts one second after it and is refused.
const QDateTime kSample = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// A process table as a map; every process started well before the sample.
struct Tree {
    std::map<qint32, Process> processes;

    // Adding an id again replaces the old entry, which the cases below use to give process 101
    // another parent. The reference points into the map and stays valid while other entries are
    // added.
    Process& add(qint32 pid, qint32 parent, const QString& executable, std::optional<Target::App> app = {})
    {
        Process p{{pid, parent, 1'600'000'000, 5}, kUser, executable, std::move(app)};
        return processes[pid] = p;
    }
    // The function reads this tree at each call, so the tree must outlive it. An unknown id gives
    // nullopt, which is how a climb finds a missing parent.
    Target::Lookup lookup() const
    {
        return [this](qint32 pid) -> std::optional<Process> {
            const auto it = processes.find(pid);
            return it == processes.end() ? std::nullopt : std::optional(it->second);
        };
    }
    // The reported parent is taken from the tree itself and so agrees with it; a test of a changed
    // parent has to call Target::resolve directly. An id not in the tree is passed with parent 0.
    std::optional<Target> resolve(qint32 pid, quint32 user = kUser) const
    {
        const auto it = processes.find(pid);
        const qint32 parent = it == processes.end() ? 0 : it->second.identity.parent;
        return Target::resolve(pid, parent, kSample, user, kMolvik, lookup());
    }
};

Target::App app(const QString& bundle, const QString& id = QStringLiteral("org.example.App"),
                const QString& name = QStringLiteral("Example"))
{
    return Target::App{id, name, bundle};
}

} // namespace

// Only process 100 carries an app, so resolving 102 climbs 102, 101, 100. The source stays the
// process asked about, while the application, name and bundle id come from 100.
TEST(QuitTarget, AHelperResolvesToTheAppWhoseFolderHoldsIt)
{
    Tree tree;
    const QString folder = QStringLiteral("/opt/example");
    tree.add(100, 1, folder + QStringLiteral("/example"), app(folder));
    tree.add(101, 100, folder + QStringLiteral("/example-helper"));
    tree.add(102, 101, folder + QStringLiteral("/renderer"));
    const auto target = tree.resolve(102);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->source, tree.processes[102].identity);
    EXPECT_EQ(target->application, tree.processes[100].identity);
    EXPECT_EQ(target->name, QStringLiteral("Example"));
    EXPECT_EQ(target->bundleID, QStringLiteral("org.example.App"));

    // The app itself.
    EXPECT_EQ(tree.resolve(100)->source, tree.processes[100].identity);
}

// Each case starts from a helper that would resolve and spoils one condition, so the refusal can
// be traced to that condition.
TEST(QuitTarget, RefusesWhatIsNotPlainlyTheAppsOwn)
{
    const QString folder = QStringLiteral("/opt/example");
    struct Case {
        const char* what;
        std::function<void(Tree&)> change;
    };
    // A change must leave the other conditions met. The mounted disk case moves the bundle and
    // both executables together, so the helper still lies inside the app's folder and just the
    // location differs. The loop case replaces 100 with a process that has no app and has 101 as
    // its parent, so the climb meets no app and has to stop by itself.
    const std::vector<Case> cases{
        {"a helper under another app", [&](Tree& t) { t.add(101, 200, folder + QStringLiteral("/helper")); t.add(200, 1, QStringLiteral("/opt/other/other"), app(QStringLiteral("/opt/other"))); }},
        {"a program outside the app's folder", [](Tree& t) { t.processes[101].executable = QStringLiteral("/usr/bin/make"); }},
        {"an app on a mounted disk", [](Tree& t) { t.processes[100].app->bundle = QStringLiteral("/media/disk/example"); t.processes[100].executable = QStringLiteral("/media/disk/example/example"); t.processes[101].executable = QStringLiteral("/media/disk/example/helper"); }},
        {"a name with a right-to-left override", [](Tree& t) { t.processes[100].app->name = QStringLiteral("Exa\u202Emple"); }},
        {"a name with a control character", [](Tree& t) { t.processes[100].app->name = QStringLiteral("Exa\u0007mple"); }},
        {"this application", [](Tree& t) { t.processes[100].app->id = QStringLiteral("AI.Quenvarlin.Molvik"); }},
        {"the earlier product", [](Tree& t) { t.processes[100].app->id = QStringLiteral("ai.quenvarlin.trelvack.mac"); }},
        {"no id", [](Tree& t) { t.processes[100].app->id.clear(); }},
        {"another user's helper", [](Tree& t) { t.processes[101].user = 0; }},
        {"a process started after the sample", [](Tree& t) { t.processes[101].identity.started = 1'700'000'001; }},
        {"an unknown start time", [](Tree& t) { t.processes[100].identity.started = 0; }},
        {"a loop in the parents", [&](Tree& t) { t.processes.erase(100); t.add(100, 101, folder + QStringLiteral("/x")); }},
        {"a helper whose parent is this application", [](Tree& t) { t.processes[101].identity.parent = kMolvik; }},
    };
    for (const Case& c : cases) {
        Tree tree;
        tree.add(100, 1, folder + QStringLiteral("/example"), app(folder));
        tree.add(101, 100, folder + QStringLiteral("/helper"));
        // The change comes after both adds because most cases edit entries 100 and 101 in place;
        // on an empty tree, indexing would create blank processes instead.
        c.change(tree);
        EXPECT_FALSE(tree.resolve(101)) << c.what;
    }

    // Five helpers below the app resolve; six do not.
    for (const int depth : {5, 6}) {
        Tree tree;
        tree.add(100, 1, folder + QStringLiteral("/example"), app(folder));
        // Helper i has id 100 + i and the one before it as parent. At depth 5 the climb from 105
        // to 100 takes five steps and resolves; at depth 6 it starts at 106, takes six and is
        // refused.
        for (int i = 1; i <= depth; ++i)
            tree.add(100 + i, 100 + i - 1, folder + QStringLiteral("/helper"));
        EXPECT_EQ(tree.resolve(100 + depth).has_value(), depth == 5) << depth;
    }

    Tree tree;
    tree.add(100, 1, folder + QStringLiteral("/example"), app(folder));
    EXPECT_FALSE(tree.resolve(100, 0)) << "the caller is root";
    EXPECT_FALSE(Target::resolve(1, 0, kSample, kUser, kMolvik, tree.lookup()));
    // The tree says the parent of 100 is 1, so a reported parent of 7 no longer describes the same
    // process.
    EXPECT_FALSE(Target::resolve(100, 7, kSample, kUser, kMolvik, tree.lookup())) << "re-parented since the sample";
}

// A program in a folder of its own yields that folder. One lying directly in /usr/bin,
// /usr/libexec or /opt yields just its own path, since taking the shared folder would count
// unrelated programs there as part of the app.
TEST(QuitTarget, AnAppsFolderIsItsOwnUnlessProgramsShareIt)
{
    EXPECT_EQ(Target::bundleOf(QStringLiteral("/usr/lib/firefox-esr/firefox-esr")), QStringLiteral("/usr/lib/firefox-esr"));
    EXPECT_EQ(Target::bundleOf(QStringLiteral("/opt/google/chrome/chrome")), QStringLiteral("/opt/google/chrome"));
    EXPECT_EQ(Target::bundleOf(QStringLiteral("/usr/bin/gedit")), QStringLiteral("/usr/bin/gedit"));
    EXPECT_EQ(Target::bundleOf(QStringLiteral("/usr/libexec/gnome-terminal-server")), QStringLiteral("/usr/libexec/gnome-terminal-server"));
    EXPECT_EQ(Target::bundleOf(QStringLiteral("/opt/tool")), QStringLiteral("/opt/tool"));
}

namespace {

using Desktop = test::FakeDesktopApps;

// A child running sleep, as another user when the tests run as root. Its
// id stays set once it is reaped: a signal to -1 would reach every process.
struct Child {
    pid_t pid = -1;
    // Once the child is reaped the kernel may give its id to another process, so signal() refuses
    // from then on.
    bool reaped = false;
    // Filled in by waitpid, and meaningful only when reaped is set.
    int status = 0;
    // Returns in the parent right after the fork, when the child may still be running the test
    // binary. Callers wait with sleeping() before they read the process.
    explicit Child(uid_t user)
    {
        pid = ::fork();
        if (pid == 0) {
            // All three user ids are dropped before the exec, so sleep cannot return to root. If
            // that fails the child exits rather than run as root. It leaves by _exit, which skips
            // the exit handlers and buffered output copied from the test process.
            if (::getuid() == 0 && user != 0 && ::setresuid(user, user, user) != 0)
                ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Child()
    {
        // An ended but unreaped child still accepts a signal, so it is reaped here too. The
        // blocking wait follows a delivered SIGKILL and therefore comes to an end; a failed fork
        // or a reaped child skips it.
        if (signal(SIGKILL))
            ::waitpid(pid, nullptr, 0);
    }
    // Whether the signal went to the child, which has not been reaped.
    bool signal(int number) { return pid > 0 && !reaped && ::kill(pid, number) == 0; }
    // The signal that ended it, once it has ended; 0 if it never does.
    int endedBy()
    {
        // After a failed fork the id is -1, and waitpid would take that as any child of the test
        // process.
        if (pid <= 0)
            return 0;
        // WNOHANG makes each try return at once, so a child that survives costs the length of
        // waitUntil and not a hang. Later calls skip the wait and decode the stored status.
        if (!reaped && test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
            reaped = true;
        if (!reaped)
            return 0;
        // A child that exited by itself, such as with 127 after a failed exec, gives -1, which
        // matches no signal and differs from the 0 of one still running.
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
};

// Whether the process runs sleep yet (its exec has happened).
bool sleeping(ProcFileSystem& proc, pid_t pid)
{
    const auto p = proc.process(pid);
    return p && p->executable.endsWith("/sleep");
}

// Root is refused as a user by the tests below, so a test run as root needs an ordinary id for its
// child. Otherwise the child has the same user as the tests, which may then signal it.
quint32 childUser()
{
    return ::getuid() == 0 ? 65534u : ::getuid();
}

// Members are built in order, so the child is already forked when the constructor body polls for
// it, and it is killed and reaped before the others are destroyed.
struct LiveQuit : ::testing::Test {
    ProcFileSystem proc;
    Desktop desktop;
    test::ManualClock clock;
    Child child{childUser()};

    LiveQuit()
    {
        // Five seconds ahead puts the child's start before the sample time; a process that started
        // after the sample is refused.
        clock.setWallNow(QDateTime::currentDateTimeUtc().addSecs(5));
        // The exec must have happened before the process is read.
        EXPECT_TRUE(test::waitUntil(
            [&] { return sleeping(proc, child.pid) && proc.process(child.pid)->realUser == childUser(); }));
        desktop.apps = {DesktopApps::App{child.pid, QStringLiteral("org.example.Sleep"), QStringLiteral("Sleep")}};
    }
    ActivityQuitClient client(quint32 user = childUser()) { return ActivityQuitClient::live(proc, desktop, clock, user, ::getpid()); }
    std::optional<Target> target(quint32 user = childUser())
    {
        // The test process is both the child's parent and the id passed as this application. The
        // child still resolves because it is itself the listed app, so no parent has to be climbed
        // to.
        return Target::resolve(child.pid, ::getpid(), clock.wallNow(), user, ::getpid(),
                               Target::inspector(proc, desktop.apps, user));
    }
};

} // namespace

TEST_F(LiveQuit, QuitEndsTheAppAndForceQuitKillsIt)
{
    const auto t = target();
    ASSERT_TRUE(t);
    // The client is a temporary that is gone after this statement, so the session has to work
    // without it.
    const auto session = client().current(*t);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->target, *t);
    EXPECT_TRUE(session->request(ActivityQuitClient::Mode::quit));
    EXPECT_EQ(desktop.closed, std::vector<qint32>{child.pid}); // its windows were asked first
    EXPECT_EQ(child.endedBy(), SIGTERM);

    // The first child has ended, and target() always refers to that one, so the second child is
    // listed and resolved by hand.
    Child other(childUser());
    ASSERT_TRUE(test::waitUntil([&] { return sleeping(proc, other.pid); }));
    desktop.apps = {DesktopApps::App{other.pid, QStringLiteral("org.example.Sleep"), QStringLiteral("Sleep")}};
    const auto second = Target::resolve(other.pid, ::getpid(), clock.wallNow(), childUser(), ::getpid(),
                                        Target::inspector(proc, desktop.apps, childUser()));
    ASSERT_TRUE(second);
    const auto forced = client().current(*second);
    ASSERT_TRUE(forced);
    EXPECT_TRUE(forced->request(ActivityQuitClient::Mode::forceQuit));
    EXPECT_EQ(other.endedBy(), SIGKILL);
}

TEST_F(LiveQuit, AStoppedAppIsSignalledAndContinuedAndADebuggedOneRefused)
{
    ASSERT_TRUE(child.signal(SIGSTOP));
    // The stop takes effect a moment after kill returns, so the test waits until the process table
    // reports it.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto p = proc.process(child.pid);
        return p && p->stopped;
    }));
    const auto t = target();
    ASSERT_TRUE(t);
    const auto session = client().current(*t);
    ASSERT_TRUE(session);
    // Its windows would never answer: the quit goes by signal, which a stopped
    // process handles only once continued.
    EXPECT_TRUE(session->request(ActivityQuitClient::Mode::quit));
    EXPECT_TRUE(desktop.closed.empty());
    // A SIGTERM without a following continue would stay pending, and this would give 0 once the
    // wait ran out.
    EXPECT_EQ(child.endedBy(), SIGTERM);

    // A fake table lets the test mark a process as traced without attaching a debugger, and
    // records the signals sent in place of sending them.
    test::FakeProcessTable table;
    auto& held = table.add(77, 1, 1000, "/usr/bin/app");
    held.traced = true;
    desktop.apps = {DesktopApps::App{77, QStringLiteral("org.example.Held"), QStringLiteral("Held")}};
    const auto heldTarget = Target::resolve(77, 1, QDateTime::fromSecsSinceEpoch(1'700'000'000), 1000, ::getpid(),
                                            Target::inspector(table, desktop.apps, 1000));
    ASSERT_TRUE(heldTarget);
    const auto heldSession = ActivityQuitClient::live(table, desktop, clock, 1000, ::getpid()).current(*heldTarget);
    ASSERT_TRUE(heldSession);
    desktop.closed.clear();
    // Being traced does not prevent a session, only the ordinary quit. The refusal comes before
    // any effect: no window is asked to close and no signal goes out, while a force quit is still
    // accepted.
    EXPECT_FALSE(heldSession->request(ActivityQuitClient::Mode::quit));
    EXPECT_TRUE(desktop.closed.empty());
    EXPECT_TRUE(table.sent.empty());
    EXPECT_TRUE(heldSession->request(ActivityQuitClient::Mode::forceQuit));
}

TEST_F(LiveQuit, AnIdTakenByALaterProcessIsNeverSignalled)
{
    // The identity is read while the child lives, as the reference for telling a later process
    // with the same id apart.
    const auto first = proc.process(child.pid);
    ASSERT_TRUE(first);
    const auto t = target();
    ASSERT_TRUE(t);
    const pid_t pid = child.pid;
    ASSERT_TRUE(child.signal(SIGKILL));
    // This also reaps the child. Until then the ended process keeps its id and the kernel cannot
    // give it out again.
    ASSERT_EQ(child.endedBy(), SIGKILL);
    // The kernel hands out the id after the one last given, so the next child
    // gets the ended one's id unless another program forks first. Start times
    // count in clock ticks: a real id comes back only after the kernel went
    // through every free one, long after the tick it was given in, so a child
    // started in the same tick is tried again.
    std::optional<Child> later;
    std::optional<ProcessTable::Process> now;
    for (int attempt = 0; attempt < 400 && !later; ++attempt) {
        QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        // Writing pid - 1 makes pid the next id to be tried. The flush pushes the buffered bytes
        // to the kernel now, so a refused write shows here and the fork below comes after it.
        if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(pid - 1)) < 0 || !last.flush())
            GTEST_SKIP() << "Choosing the next process id needs CAP_SYS_ADMIN; the reused id is not tried.";
        last.close();
        later.emplace(childUser());
        // Another program took the id first. Resetting kills and reaps this child before the next
        // attempt.
        if (later->pid != pid) {
            later.reset();
            continue;
        }
        test::waitUntil([&] { return sleeping(proc, pid); });
        now = proc.process(pid);
        // Id and parent are the same for both children, so only the start time can make the
        // identities differ. Equal ones mean the same clock tick; the child is dropped, which
        // frees the id, and the short sleep lets the tick pass.
        if (!now || now->identity == first->identity) {
            later.reset();
            ::usleep(5000);
        }
    }
    if (!later)
        GTEST_SKIP() << "Other programs kept taking the freed id; the reused id is not tried.";
    ASSERT_NE(now->identity, first->identity);

    // The later process is listed with the same app id and name as the ended one, leaving the
    // start time as the sole difference.
    desktop.apps = {DesktopApps::App{pid, t->bundleID, t->name}};
    EXPECT_FALSE(client().current(*t));
    EXPECT_FALSE(proc.signal(first->identity, ProcessTable::Signal::terminate));
    EXPECT_FALSE(proc.signal(first->identity, ProcessTable::Signal::kill));
    // Neither reached the later process: it ends by this signal.
    ASSERT_TRUE(later->signal(SIGTERM));
    EXPECT_EQ(later->endedBy(), SIGTERM);
}

TEST_F(LiveQuit, AReusedIdAnEndedAppRootAndOtherUsersGetNoSession)
{
    const auto t = target();
    ASSERT_TRUE(t);
    // The same id under another start time is a later process.
    Target reused = *t;
    // 10'000 microseconds are 10 ms, one clock tick at 100 ticks a second. Both identities must
    // change together, because for the app itself source and application are the same process.
    reused.source.micros += 10'000;
    reused.application = reused.source;
    EXPECT_FALSE(client().current(reused));
    // Signalling by an old identity never reaches the process now under the
    // id: it ends by the later signal below, not by this one.
    EXPECT_FALSE(proc.signal(reused.application, ProcessTable::Signal::kill));

    EXPECT_FALSE(target(0)) << "root";
    EXPECT_FALSE(target(childUser() + 1)) << "another user";
    EXPECT_FALSE(client(childUser() + 1).current(*t));

    // The process is unchanged here; only what the desktop says about it differs, so the client
    // must compare the app as well as the identity.
    desktop.apps.front().id = QStringLiteral("org.example.Other");
    EXPECT_FALSE(client().current(*t)) << "another app under the id";
    desktop.apps.clear();
    EXPECT_FALSE(client().current(*t)) << "no longer a regular app";

    ASSERT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.endedBy(), SIGTERM);
    // The app is listed again so that the refusal comes from the ended process and not from the
    // emptied list.
    desktop.apps = {DesktopApps::App{t->application.pid, t->bundleID, t->name}};
    EXPECT_FALSE(client().current(*t)) << "ended";
}

TEST(QuitConfirmation, CancelIsTheDefaultAndTheRequestGoesOutOnce)
{
    Target target;
    target.source = target.application = ActivityQuitTarget::Identity{77, 1, 1, 0};
    target.name = QStringLiteral("Example");
    target.bundleID = QStringLiteral("org.example.App");
    int cancels = 0;
    int requests = 0;
    std::vector<ActivityQuitClient::Result> results;
    ActivityQuitClient client;
    bool accept = true;
    // What the stub reports as running now. The stub reads it and accept through references, so
    // changing them later plays a refusal, a relaunch or an app that has gone.
    std::optional<Target> answered = target;
    client.current = [&](const Target&) -> std::optional<ActivityQuitClient::Session> {
        if (!answered)
            return std::nullopt;
        return ActivityQuitClient::Session{*answered, [&](ActivityQuitClient::Mode) {
                                               ++requests;
                                               return accept;
                                           }};
    };
    const auto make = [&](ActivityQuitClient::Mode mode) {
        return std::make_unique<ActivityQuitConfirmation>(
            target, mode, client, [&] { ++cancels; }, [&](ActivityQuitClient::Result r) { results.push_back(r); });
    };

    auto view = make(ActivityQuitClient::Mode::quit);
    view->show();
    EXPECT_EQ(view->symbolName(), QStringLiteral("macwindow"));
    EXPECT_EQ(view->width(), 300);
    // Return cancels just as Escape does, so a stray key press cannot quit the app: two cancels
    // and no request.
    QTest::keyClick(view.get(), Qt::Key_Return);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(requests, 0);
    view->actionButton()->click();
    // The click has already sent the request, so this second confirmation must add neither a
    // request nor a result.
    view->confirm();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(results, std::vector{ActivityQuitClient::Result::requested});
    EXPECT_FALSE(view->actionButton()->isEnabled());

    accept = false;
    auto force = make(ActivityQuitClient::Mode::forceQuit);
    EXPECT_EQ(force->symbolName(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(force->actionButton()->accessibleName(), QStringLiteral("Force Quit Example"));
    force->confirm();
    EXPECT_EQ(results.back(), ActivityQuitClient::Result::refused);

    // The session now names another app than the one shown to the user, so confirming gives
    // unavailable without a request. The count stays at 2, one from the first quit and one from
    // the refused force quit.
    answered->bundleID = QStringLiteral("org.example.Relaunched");
    make(ActivityQuitClient::Mode::quit)->confirm();
    answered.reset();
    make(ActivityQuitClient::Mode::quit)->confirm();
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(results, (std::vector{ActivityQuitClient::Result::requested, ActivityQuitClient::Result::refused,
                                    ActivityQuitClient::Result::unavailable, ActivityQuitClient::Result::unavailable}));
}
