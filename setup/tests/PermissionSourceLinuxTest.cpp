/*
 * Checks the Linux permission probes and SystemPermissionSource against an environment assembled
 * by hand from a temporary folder. A test starts with little or nothing to find, adds a fake
 * program, a device link or a bus name, and asks the same probe again. Tests of the source set up
 * env before constructing it, wait for its coroutines with QCoro::waitFor, then read the stored
 * answer through status(). Bus tests run on a private bus, and checks that need a live X11 server
 * take DISPLAY from the process.
 */
#include "setup/SystemPermissionSource.h"
#include "setup/linux/PermissionProbes.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/NeedsService.h"
#include "testsupport/EventLoop.h"
#include "testsupport/TempFolder.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace molvik;
using P = MacPermission;
using S = AccessStatus;

namespace {

// An environment that finds nothing: no display, no programs, no devices.
struct ProbeFixture : ::testing::Test {
    // Declared before env because members are initialised in declaration order and env's
    // initialiser already calls temp.file().
    test::TempFolder temp;
    probes::Environment env = [this] {
        probes::Environment e;
        e.searchPath = {temp.file("bin")};
        e.deviceDir = temp.file("dev");
        e.applicationDir = temp.file("app");
        return e;
    }();

    // Writes an executable shell script, by default into bin, the one entry in searchPath. The
    // microphone test reuses one name for each case, so a later call has to replace the earlier
    // script.
    void program(const QString& name, const QByteArray& script, const QString& folder = QStringLiteral("bin"))
    {
        const QString path = temp.write(folder + '/' + name, "#!/bin/sh\n" + script);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Uses a symlink because creating a real device node needs root; a probe that follows it to
    // /dev/null finds a readable character device. symlink() fails if the name exists, and the
    // ASSERT then leaves only this helper, not the test.
    void device(const QString& relative, const char* target = "/dev/null")
    {
        QDir().mkpath(QFileInfo(temp.file(relative)).path());
        ASSERT_EQ(::symlink(target, QFile::encodeName(temp.file(relative)).constData()), 0);
    }
};

// The accessibility bus's switches, as the bus launcher serves them.
class AccessibilityStatus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled WRITE setIsEnabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ screenReaderEnabled WRITE setScreenReaderEnabled)
public:
    bool isEnabled() const { return m_enabled; }
    void setIsEnabled(bool on) { m_enabled = on; }
    bool screenReaderEnabled() const { return m_reader; }
    void setScreenReaderEnabled(bool on) { m_reader = on; }

private:
    bool m_enabled = false;
    bool m_reader = false;
};

QByteArray xDisplay()
{
    return qgetenv("DISPLAY");
}

} // namespace

TEST_F(ProbeFixture, ScreenAndSyntheticInputComeFromTheX11Display)
{
    EXPECT_EQ(probes::screen(env), S::settings); // no display at all
    env.display = ":9876";                       // none listening there
    EXPECT_EQ(probes::screen(env), S::settings);
    EXPECT_FALSE(probes::syntheticInput(env));

    if (xDisplay().isEmpty())
        MOLVIK_NEEDS_SERVICE("no X11 display");
    env.display = xDisplay();
    EXPECT_EQ(probes::screen(env), S::allowed);
    EXPECT_TRUE(probes::syntheticInput(env));
    {
        // The source asks off the main thread; a decision that cannot wait
        // gets the answer, and everyone else hears of it when it lands.
        SystemPermissionSource source(env, {});
        bool announced = false;
        source.setUpdateHandler([&] { announced = true; });
        EXPECT_EQ(source.settled(P::screen), S::allowed);
        EXPECT_TRUE(test::pumpUntil([&] { return announced; }));
        EXPECT_EQ(source.status(P::screen), S::allowed);
    }

    // In a Wayland session the X11 display shows only X11 clients.
    env.wayland = true;
    // The display is still the one that gave allowed above, so the wayland flag alone changes both
    // answers.
    EXPECT_EQ(probes::screen(env), S::settings);
    EXPECT_FALSE(probes::syntheticInput(env));
}

// The session decides, not the platform Qt chose: Qt on the compositor's X
// server has a display that hears only its own clients' keys.
TEST_F(ProbeFixture, OnlyAnX11SessionHearsEveryKey)
{
    struct Case {
        const char* waylandDisplay;
        const char* sessionType;
        bool wayland;
    };
    // Either sign of Wayland is enough, and the type is compared without regard to case. In the
    // last row they disagree: wayland-0 with type x11 still counts as Wayland.
    const Case cases[] = {{"", "x11", false}, {"", "", false},       {"wayland-0", "", true},
                          {"", "wayland", true}, {"", "Wayland", true}, {"wayland-0", "x11", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(probes::waylandSession(c.waylandDisplay, QString::fromLatin1(c.sessionType)), c.wayland)
            << c.waylandDisplay << " " << c.sessionType;
        // With a display set, the wayland flag alone decides. Nothing here checks that a server
        // listens on :0, so the name must suffice.
        env.display = ":0";
        env.wayland = c.wayland;
        EXPECT_EQ(probes::hearsAllKeys(env), !c.wayland);
    }
    env.display.clear();
    env.wayland = false;
    EXPECT_FALSE(probes::hearsAllKeys(env));
}

TEST_F(ProbeFixture, CameraIsAReadableVideoDevice)
{
    EXPECT_EQ(probes::camera(env), S::settings); // no device folder
    // A plain file is readable and has the right name but is no device; media0 lacks the video
    // name as well, so neither counts.
    temp.write("dev/video0", "not a device");
    temp.write("dev/media0", {});
    EXPECT_EQ(probes::camera(env), S::settings);
    // video0 is still there, so the probe has to look past an entry that does not fit and accept
    // video1.
    device("dev/video1");
    EXPECT_EQ(probes::camera(env), S::allowed);
}

TEST_F(ProbeFixture, MicrophoneNeedsASoundInputThatIsNotAMonitor)
{
    struct Case {
        const char* name;
        QByteArray script;
        S expected;
    };
    // The scripts print tab-separated lines as pactl does, with the source's name second; a name
    // ending in .monitor is the loopback of an output. The last script exits with 2 unless its
    // arguments are exactly 'list short sources', so allowed there proves how the probe calls it.
    const Case cases[] = {
        {"an input", "printf '0\\talsa_output.pci.monitor\\tmodule\\ts16le 2ch\\tIDLE\\n"
                     "1\\talsa_input.usb-mic\\tmodule\\ts16le 1ch\\tSUSPENDED\\n'",
         S::allowed},
        {"only monitors", "printf '0\\talsa_output.pci.monitor\\tmodule\\ts16le 2ch\\tIDLE\\n'", S::settings},
        {"no sources", "exit 0", S::settings},
        {"no sound server", "echo 'Connection failure: Connection refused' >&2; exit 1", S::settings},
        {"wrong arguments", "[ \"$*\" = 'list short sources' ] || exit 2; printf '1\\tmic\\tm\\ts\\tIDLE\\n'",
         S::allowed},
    };
    for (const auto& c : cases) {
        program("pactl", c.script);
        EXPECT_EQ(probes::microphone(env), c.expected) << c.name;
    }

    // Without the sound server's client, an ALSA capture device will do.
    QFile::remove(temp.file("bin/pactl"));
    EXPECT_EQ(probes::microphone(env), S::settings);
    device("dev/snd/pcmC0D0p"); // playback only
    EXPECT_EQ(probes::microphone(env), S::settings);
    // ALSA ends a PCM node's name in p for playback and c for capture, so pcmC0D0c is the first
    // one that can record.
    device("dev/snd/pcmC0D0c");
    EXPECT_EQ(probes::microphone(env), S::allowed);
}

TEST_F(ProbeFixture, SpeechIsTheRecognisersModelOrTheHelperOnThePathOrBesideTheExecutable)
{
    // Naming a model is not enough: the answer changes only once the path exists, and an empty
    // folder will do.
    env.recognizerModel = temp.file("model/en-us");
    EXPECT_EQ(probes::speech(env), S::settings);
    QDir().mkpath(env.recognizerModel);
    EXPECT_EQ(probes::speech(env), S::allowed);
    env.recognizerModel.clear();
    EXPECT_EQ(probes::speech(env), S::settings);
    temp.write("app/molvik-speech", "not executable");
    EXPECT_EQ(probes::speech(env), S::settings);
    program("molvik-speech", "exit 0", QStringLiteral("app"));
    EXPECT_EQ(probes::speech(env), S::allowed);
    QFile::remove(temp.file("app/molvik-speech"));
    program("molvik-speech", "exit 0");
    EXPECT_EQ(probes::speech(env), S::allowed);
}

TEST_F(ProbeFixture, SettingsOpenTheDesktopsProgramWithAPageAndNeverAShell)
{
    EXPECT_TRUE(probes::settingsCommand(env, P::microphone).isEmpty());
    program("gnome-control-center", "exit 0");
    program("systemsettings", "exit 0");
    const QString gnome = temp.file("bin/gnome-control-center");
    const QString kde = temp.file("bin/systemsettings");

    struct Case {
        QString desktop;
        P permission;
        QStringList command;
    };
    // Both programs are installed, so the desktop picks: KDE gets systemsettings, while GNOME, a
    // colon-separated list holding it, and an empty desktop get gnome-control-center. The page is
    // an argument of its own. Screen, camera and speech have no page, hence an empty command.
    const Case cases[] = {
        {"GNOME", P::microphone, {gnome, "sound"}},
        {"ubuntu:GNOME", P::accessibility, {gnome, "universal-access"}},
        {"", P::notifications, {gnome, "notifications"}},
        {"KDE", P::microphone, {kde, "kcm_pulseaudio"}},
        {"KDE", P::notifications, {kde, "kcm_notifications"}},
        {"KDE", P::accessibility, {kde, "kcm_access"}},
        {"GNOME", P::screen, {}},
        {"GNOME", P::camera, {}},
        {"GNOME", P::speech, {}},
    };
    for (const auto& c : cases) {
        env.desktop = c.desktop;
        EXPECT_EQ(probes::settingsCommand(env, c.permission), c.command)
            << c.desktop.toStdString() << ' ' << rawName(c.permission).toStdString();
    }

    // The Sharing page is GNOME's, the startup page KDE's, whatever the desktop.
    for (const char* desktop : {"GNOME", "KDE"}) {
        env.desktop = QString::fromLatin1(desktop);
        EXPECT_EQ(probes::sharingSettingsCommand(env), (QStringList{gnome, "sharing"})) << desktop;
        EXPECT_EQ(probes::startupSettingsCommand(env), (QStringList{kde, "kcm_autostart"})) << desktop;
    }

    env.desktop = QStringLiteral("KDE");
    std::vector<QStringList> launched;
    bool starts = true;
    // The launcher records what it would start instead of starting it, and returns starts,
    // captured by reference so the test can make a later launch fail.
    SystemPermissionSource source(env, [&](const QString& program, const QStringList& args) {
        launched.push_back(QStringList{program} + args);
        return starts;
    });
    EXPECT_TRUE(source.openSettings(P::notifications));
    EXPECT_FALSE(source.openSettings(P::screen));
    starts = false;
    EXPECT_FALSE(source.openSettings(P::microphone));
    // Three requests but two launches: the screen has no command to launch, while the microphone's
    // launch is attempted and its failure passed on by openSettings().
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[0], (QStringList{kde, "kcm_notifications"}));
}

TEST_F(ProbeFixture, NotificationsNeedAServerThatRunsOrThatTheBusStarts)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    // env.bus holds a connection's name, not an address. The server gets a connection of its own
    // so that its name can come and go without touching the one that asks.
    QDBusConnection probe = bus.connect(QStringLiteral("probe"));
    QDBusConnection server = bus.connect(QStringLiteral("server"));
    env.bus = QStringLiteral("probe");
    SystemPermissionSource source(env, {});
    // The backend that shows the notices, on the same bus.
    FreedesktopNotifications notices(QStringLiteral("probe"));
    const QString name = QStringLiteral("org.freedesktop.Notifications");

    struct Step {
        const char* name;
        std::function<void()> act;
        S expected;
    };
    // The order matters, as each step builds on the bus the previous one left. In the last, nobody
    // owns the name, but a server the bus could start counts as much as a running one.
    const Step steps[] = {
        {"no server", [] {}, S::settings},
        {"a server runs", [&] { ASSERT_TRUE(server.registerService(name)); }, S::allowed},
        {"it has gone", [&] { ASSERT_TRUE(server.unregisterService(name)); }, S::settings},
        {"the bus can start one", [&] { bus.addActivatable(name); }, S::allowed},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(QCoro::waitFor(source.alerts()), step.expected);
        EXPECT_EQ(notices.authorized(), step.expected == S::allowed) << "the probe and the backend agree";
        // alerts() hands its answer to the awaiting caller and does not store it, so status()
        // keeps saying checking for notifications.
        EXPECT_EQ(source.status(P::notifications), S::checking);
    }
}

TEST_F(ProbeFixture, TheSourceAnswersFromItsLastProbeAndARequestProbesAfresh)
{
    int updates = 0;
    SystemPermissionSource source(env, {});
    source.setUpdateHandler([&] { ++updates; });
    QCoro::waitFor(source.probe());
    for (auto p : {P::screen, P::microphone, P::camera, P::speech, P::accessibility})
        EXPECT_EQ(source.status(p), S::settings) << rawName(p).toStdString();
    // (The probe the source starts itself may have been announced before the handler was set.)
    const int afterFirst = updates;

    // No consent exists here: a request only reads again.
    program("molvik-speech", "exit 0");
    // The helper appeared after the last probe, so only a fresh reading can find it. Speech going
    // from settings to allowed is one update: with afterFirst at 1, the count becomes 2.
    QCoro::waitFor(source.request(P::speech));
    EXPECT_EQ(source.status(P::speech), S::allowed);
    EXPECT_EQ(updates, afterFirst + 1);
    QCoro::waitFor(source.probe());
    EXPECT_EQ(updates, afterFirst + 1); // unchanged answers are not announced
}

TEST_F(ProbeFixture, AccessibilityNeedsTheBusAndSyntheticInput)
{
    if (xDisplay().isEmpty())
        MOLVIK_NEEDS_SERVICE("needs an X11 display");
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    QDBusConnection own = bus.connect(QStringLiteral("probe"));
    env.bus = QStringLiteral("probe");
    env.display = xDisplay();

    SystemPermissionSource without(env, {});
    QCoro::waitFor(without.probe());
    EXPECT_EQ(without.status(P::accessibility), S::settings) << "no accessibility bus";
    // Shows that the display works, so the settings answer above comes from the missing bus name
    // alone.
    EXPECT_EQ(without.status(P::screen), S::allowed);

    ASSERT_TRUE(own.registerService(QStringLiteral("org.a11y.Bus")));
    AccessibilityStatus status;
    ASSERT_TRUE(own.registerObject(QStringLiteral("/org/a11y/bus"), &status, QDBusConnection::ExportAllProperties));
    SystemPermissionSource source(env, {});
    QCoro::waitFor(source.probe());
    // Switched off, Qt programs keep their fields to themselves: Molvik may
    // switch it on, and reads the switch back.
    EXPECT_EQ(source.status(P::accessibility), S::requestable);
    QCoro::waitFor(source.request(P::accessibility));
    EXPECT_TRUE(status.isEnabled());
    EXPECT_EQ(source.status(P::accessibility), S::allowed);

    // A screen reader's switch counts too.
    status.setIsEnabled(false);
    status.setScreenReaderEnabled(true);
    QCoro::waitFor(source.probe());
    EXPECT_EQ(source.status(P::accessibility), S::allowed);
    status.setScreenReaderEnabled(false);
    QCoro::waitFor(source.probe());
    EXPECT_EQ(source.status(P::accessibility), S::requestable);

    // The bus name is still owned and both switches are off, which gave requestable a moment ago.
    // Without synthetic input the switch alone cannot help, so the answer becomes settings.
    env.wayland = true;
    SystemPermissionSource wayland(env, {});
    QCoro::waitFor(wayland.probe());
    EXPECT_EQ(wayland.status(P::accessibility), S::settings);
}

#include "PermissionSourceLinuxTest.moc"
