/*
 * Checks MeetingSignals against real streams on a PulseAudio server, real processes and, in the
 * second test, real window titles. The fixture connects to the sound server and builds the fake
 * call, a shell and its two tools copied under the name zoom. Each test starts that call, pumps
 * the event loop until recording and playback show up as one activity, then changes one thing, the
 * process or the window title, and looks at what the sampler reports.
 */
#include "meetings/MeetingSignals.h"
#include "platform/linux/DesktopWindowTitles.h"
#include "platform/linux/ProcFileSystem.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace molvik;

// Against the test command's sound server (scripts/sound-server.sh) and a
// private X server with openbox.
namespace {
using Services = std::set<MeetingService>;

// The machine's processes, except that this one looks like a call client,
// so only the rule for our own streams keeps them out.
class OwnAsCallClient final : public ProcessTable {
public:
    ProcFileSystem real;
    qint64 ticksPerSecond() const override { return real.ticksPerSecond(); }
    std::optional<CpuTimes> cpuTimes() override { return real.cpuTimes(); }
    std::optional<Snapshot> snapshot() override { return real.snapshot(); }
    std::optional<Process> process(qint32 pid) override
    {
        // Only the path is replaced, and only for our own pid; the identity stays the real one.
        auto p = real.process(pid);
        if (p && pid == ::getpid())
            p->executable = "/opt/zoom/zoom";
        return p;
    }
    std::optional<QByteArray> workingDirectory(qint32 pid) override { return real.workingDirectory(pid); }
    std::optional<QByteArray> sandboxApp(qint32 pid) override { return real.sandboxApp(pid); }
    bool signal(const Identity& identity, Signal signal) override { return real.signal(identity, signal); }
};

// A top-level window of the test's own, named as belonging to another process.
struct TitledWindow {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;

    TitledWindow(const QString& display, qint32 pid, const QByteArray& title)
    {
        connection = xcb_connect(display.toUtf8().constData(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Format 32 with a length of 1 makes xcb read four bytes from this address, so the pid
        // needs a variable of exactly that size.
        const uint32_t value = static_cast<uint32_t>(pid);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &value);
        name(title);
        // The pid and the title are set before mapping, so the window manager finds both when it
        // first sees the window.
        xcb_map_window(connection, window);
        sync();
    }
    // Closing the connection also destroys the window on the server.
    ~TitledWindow() { xcb_disconnect(connection); }
    xcb_atom_t atom(const char* name)
    {
        // The 0 asks the server to create the atom if it does not know it yet. A failed request
        // yields XCB_ATOM_NONE. The reply is allocated by xcb with malloc, hence the free.
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }
    void name(const QByteArray& title)
    {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            static_cast<uint32_t>(title.size()), title.constData());
        sync();
    }
    // Once the server has answered, it has carried out what came before.
    void sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }
};

struct CallSignalsService : testing::Test {
    // Declared before the sound connection, which is built with it, so that it outlives it.
    SystemClock clock;
    std::unique_ptr<PulseAudio> sound;
    OwnAsCallClient processes;
    test::TempFolder folder;

    void SetUp() override
    {
        const QString server = qEnvironmentVariable("MOLVIK_SOUND_SERVER");
        if (server.isEmpty())
            MOLVIK_NEEDS_SERVICE("no test sound server: run under scripts/sound-server.sh");
        sound = std::make_unique<PulseAudio>(clock, server);
        // The fake call and our own capture name no device, so they need the server's default
        // input and output.
        ASSERT_TRUE(test::pumpUntil([&] { return sound->input().defaultInput() && sound->output().defaultOutput(); }));
    }

    // A copy of a program under the name of a call client.
    QString callNamed(const QString& program, const QString& folderName)
    {
        const QString found = QStandardPaths::findExecutable(program);
        EXPECT_FALSE(found.isEmpty()) << program.toStdString();
        const QString copy = folder.file(folderName + QStringLiteral("/zoom"));
        // Writing an empty file creates the subfolder. The file is then removed, because
        // QFile::copy refuses to overwrite.
        folder.write(folderName + QStringLiteral("/zoom"), QByteArray());
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(found, copy));
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return copy;
    }

    // Starts a shell named like the call client that records and plays
    // through two copies named alike, and ends them when it is told to end.
    std::unique_ptr<test::Child> startCall()
    {
        // Separate folders let three programs share the file name zoom. They are copies and not
        // links, because /proc names the file a link leads to.
        const QString shell = callNamed(QStringLiteral("bash"), QStringLiteral("app"));
        const QString record = callNamed(QStringLiteral("parec"), QStringLiteral("record"));
        const QString play = callNamed(QStringLiteral("paplay"), QStringLiteral("play"));
        // Under another name the tool no longer tells its mode from its name.
        const QString script = QStringLiteral("'%1' --record --raw >/dev/null & r=$!; '%2' --playback --raw </dev/zero & p=$!; "
                                              "trap 'kill $r $p; exit 0' TERM; wait")
                                   .arg(record, play);
        // The script notes the tools' pids in r and p and waits, so the shell stays alive as their
        // parent. TERM interrupts the wait and the trap kills both; without it they would live on
        // and keep their streams open. PULSE_SERVER points them at the test server instead of the
        // user's own.
        return std::make_unique<test::Child>(shell, QStringList{QStringLiteral("-c"), script},
                                             QStringList{QStringLiteral("PULSE_SERVER=") +
                                                         qEnvironmentVariable("MOLVIK_SOUND_SERVER")},
                                             false);
    }
};
} // namespace

TEST_F(CallSignalsService, ACallClientRecordingAndPlayingIsOneActivityUntilItEnds)
{
    const MeetingSignals sampler(&sound->streams(), &processes, nullptr);
    // Our own recording is never a call, even from a process that looks like one.
    const auto capture = sound->input().open();
    ASSERT_EQ(capture->start(1024, [](const PcmBuffer&) {}), QString());
    EXPECT_EQ(sampler.clients(MeetingService::zoom), std::vector<MeetingSignals::Activity>{});

    // The capture is still open from here on, so a size of 1 below also shows that our own stream
    // stays out.
    const auto call = startCall();
    // Kept outside the lambda so that the answer that ended the wait can be examined afterwards.
    // The two tools connect at different times, hence the check for both directions.
    std::optional<std::vector<MeetingSignals::Activity>> activities;
    ASSERT_TRUE(test::pumpUntil([&] {
        activities = sampler.clients(std::nullopt);
        return activities && activities->size() == 1 && activities->front().input && activities->front().output;
    }));
    const MeetingSignals::Activity& activity = activities->front();
    // The shell has no stream of its own. It is the owner because both streams belong to its
    // children, which are listed as the helpers.
    EXPECT_EQ(activity.owner, (MeetingSignals::Owner{call->pid(), MeetingSignals::Client::native(MeetingService::zoom)}));
    EXPECT_FALSE(activity.uncertain);
    ASSERT_EQ(activity.helpers.size(), 2u);
    for (const qint32 helper : activity.helpers)
        EXPECT_EQ(processes.process(helper)->identity.parent, call->pid());
    EXPECT_EQ(sampler.sample(std::nullopt, {}), Services{MeetingService::zoom});

    call->kill(SIGTERM);
    call->wait();
    // The streams go one by one as the server hears of each end.
    EXPECT_TRUE(test::pumpUntil([&] {
        return sampler.clients(std::nullopt) == std::vector<MeetingSignals::Activity>{} &&
               sampler.sample(MeetingService::zoom, {}) == Services{};
    }));
}

TEST_F(CallSignalsService, TheCallWindowsTitleDecides)
{
    // Declared first and so destroyed last, after everything here that connects to it.
    std::unique_ptr<test::XvfbServer> x;
    try {
        x = std::make_unique<test::XvfbServer>(QSize(800, 600));
    } catch (const std::exception& e) {
        MOLVIK_NEEDS_SERVICE("no private X server: " << e.what());
    }
    // An empty config folder keeps the user's own openbox settings out.
    test::TempFolder config;
    const test::Child windowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")},
                                    {QStringLiteral("DISPLAY=") + x->display(),
                                     QStringLiteral("XDG_CONFIG_HOME=") + config.path()},
                                    false);
    if (!x->waitForWindowManager(10000))
        MOLVIK_NEEDS_SERVICE("the window manager (openbox) did not start");

    DesktopWindowTitles titles(x->display().toUtf8());
    const MeetingSignals sampler(&sound->streams(), &processes, &titles);
    const auto call = startCall();
    // With the streams settled before a title is read, later changes in the result come from the
    // title alone.
    ASSERT_TRUE(test::pumpUntil([&] {
        const auto activities = sampler.clients(std::nullopt);
        return activities && activities->size() == 1 && activities->front().input && activities->front().output;
    }));

    TitledWindow window(x->display(), call->pid(), "Zoom Meeting");
    // A mapped window is listed only once the window manager has taken it up, so sampling at once
    // could miss the title.
    ASSERT_TRUE(test::pumpUntil([&] {
        const auto listed = titles.windows();
        return listed && std::any_of(listed->begin(), listed->end(),
                                     [&](const WindowTitles::Window& w) { return w.pid == call->pid(); });
    }));
    EXPECT_EQ(sampler.sample(std::nullopt, {}), Services{MeetingService::zoom});

    // The streams run on unchanged. A title that is not a meeting's overrules them, whether or not
    // zoom is passed as the first argument.
    window.name("Zoom Workplace");
    EXPECT_EQ(sampler.sample(std::nullopt, {}), Services{});
    EXPECT_EQ(sampler.sample(MeetingService::zoom, {}), Services{});

    // A title that is not UTF-8 reads as none.
    window.name("Zoom Meeting \xff");
    const auto listed = titles.windows();
    ASSERT_TRUE(listed);
    // The byte 0xff never occurs in UTF-8. The window must still be listed under its pid, only
    // without a title.
    const auto own = std::find_if(listed->begin(), listed->end(),
                                  [&](const WindowTitles::Window& w) { return w.pid == call->pid(); });
    ASSERT_NE(own, listed->end());
    EXPECT_EQ(own->title, QString());
}
