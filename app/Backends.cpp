#include "app/Backends.h"

#include "app/AfterFirstWindow.h"
#include "platform/linux/AtSpiTextFields.h"
#include "platform/linux/BeastWebSocketClient.h"
#include "platform/linux/BrowserWebAuthentication.h"
#include "platform/linux/DesktopTrayHost.h"
#include "platform/linux/DesktopWindowTitles.h"
#include "platform/linux/FreedesktopFileManager.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/FreedesktopTrash.h"
#include "platform/linux/GioNetworkPaths.h"
#include "platform/linux/GreeterSession.h"
#include "platform/linux/GstWebRtc.h"
#include "platform/linux/JsonFileDefaults.h"
#include "platform/linux/LogindSession.h"
#include "platform/linux/NoLanguageModel.h"
#include "platform/linux/PulseSystemSound.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/PortalReducedMotion.h"
#include "platform/linux/ProcFileSystem.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/HelperMoviePlayers.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/CameraModule.h"
#include "platform/linux/SecretServiceStore.h"
#include "platform/linux/SpeexVoiceEffect.h"
#include "platform/linux/SysfsThermal.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/UnixSignals.h"
#include "platform/linux/WindowActivation.h"
#include "platform/linux/X11DesktopApps.h"
#include "platform/linux/X11Input.h"
#include "platform/linux/X11ScreenSource.h"
#include "platform/linux/XTestInjector.h"
#include "platform/linux/X11GlobalKeys.h"
#include "platform/linux/XInputHoldKey.h"
#include "platform/linux/XdgAutostart.h"
#include "remote/mac/RemoteAccess.h"
#include "setup/linux/PermissionProbes.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QThreadPool>

#include <pwd.h>

namespace molvik {

struct Backends::Owned {
    AppFolders folders = AppFolders::fromEnvironment();
    SystemClock clock;
    JsonFileDefaults defaults{folders.defaultsFile()};
    UnixSignals termination;
    WindowActivation activation;
    SecretServiceStore secrets;
    BrowserWebAuthentication webAuth;
    FreedesktopNotifications notifications;
    XdgAutostart loginItems{folders.config, QCoreApplication::applicationFilePath()};
    ProcFileSystem processes;
    SysfsThermal thermal;
    X11DesktopApps desktopApps;
    QtClipboard clipboard;
    X11ActiveWindow activeWindow;
    AtSpiTextFields textFields;
    XTestKeys keys;
    XTestInjector input;
    FreedesktopTrash trash;
    FreedesktopFileManager fileManager;
    DesktopTrayHost tray;
    HelperMoviePlayers movies{QCoreApplication::applicationDirPath() + QStringLiteral("/molvik-movie")};
    std::shared_ptr<PocketSphinxRecognizer> speech = std::make_shared<PocketSphinxRecognizer>();
    // Its library and its codecs load once the start is over.
    PulseAudio sound{clock, {}, AudioCapture::kStartLimit, PulseAudio::Start::later};
    DesktopWindowTitles windowTitles;
    X11ScreenSource screen;
    GstWebRtc webRtc{clock};
    ModuleCameraSource camera{clock, QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/" MOLVIK_MODULES_FROM_PROGRAM "/camera.so")};
    PulseSystemSound systemSound;
    XInputHoldKey holdKey;
    PortalReducedMotion reducedMotion;
    X11GlobalKeys globalKeys;
    BeastWebSocketClient webSockets{clock};
    GioNetworkPaths networkPaths;
    NoLanguageModel languageModel;
    LogindSession session;
    // On a pool thread, so that the window's first picture is not held up
    // either; until then the sound ports read as a connection coming up.
    AfterFirstWindow soundStart{clock, std::chrono::seconds(1),
                                [this] { QThreadPool::globalInstance()->start([this] { sound.start(); }); }};
};

Backends::Backends() : m_owned(std::make_unique<Owned>())
{
    // Dictation's first check of the accessibility bus comes during launch;
    // the bus may first have to be started.
    m_owned->textFields.prepare();
}
Backends::~Backends()
{
    // Readings of the process table may still run on the pool's threads.
    QThreadPool::globalInstance()->waitForDone();
}

Platform Backends::platform() const
{
    Platform platform;
    platform.clock = &m_owned->clock;
    platform.defaults = &m_owned->defaults;
    platform.termination = &m_owned->termination;
    platform.folders = m_owned->folders;
    platform.activation = &m_owned->activation;
    platform.secrets = &m_owned->secrets;
    platform.webAuth = &m_owned->webAuth;
    platform.notifications = &m_owned->notifications;
    platform.loginItems = &m_owned->loginItems;
    platform.processes = &m_owned->processes;
    platform.thermal = &m_owned->thermal;
    platform.desktopApps = &m_owned->desktopApps;
    platform.clipboard = &m_owned->clipboard;
    platform.activeWindow = &m_owned->activeWindow;
    platform.textFields = &m_owned->textFields;
    platform.keys = &m_owned->keys;
    platform.input = &m_owned->input;
    platform.trash = &m_owned->trash;
    platform.movies = &m_owned->movies;
    platform.fileManager = &m_owned->fileManager;
    // Installed beside the binary: <prefix>/bin and <prefix>/share/molvik;
    // the build tree has the same shape.
    const QString resources = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/molvik"));
    if (QDir(resources).exists())
        platform.resources = resources;
    platform.tray = &m_owned->tray;
    platform.speech = m_owned->speech;
    platform.audioInput = &m_owned->sound.input();
    platform.audioOutput = &m_owned->sound.output();
    platform.audioStreams = &m_owned->sound.streams();
    platform.windowTitles = &m_owned->windowTitles;
    platform.voiceIsolation = [] { return makeSpeexVoiceEffect(); };
    platform.screen = &m_owned->screen;
    platform.webRtc = &m_owned->webRtc;
    platform.systemSound = &m_owned->systemSound;
    platform.camera = &m_owned->camera;
    platform.reducedMotion = &m_owned->reducedMotion;
    platform.webSockets = &m_owned->webSockets;
    platform.networkPaths = &m_owned->networkPaths;
    platform.languageModel = &m_owned->languageModel;
    platform.sessionEvents = &m_owned->session;
    platform.console = &m_owned->session;
    // A Wayland compositor gives X11 clients only the keys of their own
    // windows, so grabs and the hold key's raw events there would see
    // almost nothing; Qt on its X server is no X11 session.
    if (QGuiApplication::platformName() == QLatin1String("xcb") &&
        probes::hearsAllKeys(probes::Environment::fromProcess())) {
        platform.globalKeys = &m_owned->globalKeys;
        platform.holdKey = &m_owned->holdKey;
    }
    BrowserWebAuthentication* browser = &m_owned->webAuth;
    platform.deliverSignIn = [browser](const QString& url) { return browser->deliver(url); };
    return platform;
}

namespace {

// What the greeter's agent runs on. It is started with the greeter's DISPLAY
// and XAUTHORITY, so $DISPLAY is the greeter's screen.
struct SignInScreenOwned {
    SystemClock clock;
    UnixSignals termination;
    BeastWebSocketClient webSockets{clock};
    GstWebRtc webRtc{clock};
    GioNetworkPaths networkPaths;
    X11ScreenSource screen;
    XTestInjector input;
    // The key repeat a session turned off, given back after a crash.
    JsonFileDefaults defaults{LoginWindowHost::folder() + QStringLiteral("/login-window-defaults.json")};
    // Sleep from logind, and lock of the greeter's own session (its user's,
    // lightdm's); nothing of a desktop is watched at the greeter.
    LogindSession events{[] {
        LogindSession::Options options;
        options.watchDesktop = false;
        if (const passwd* greeter = ::getpwnam("lightdm"))
            options.user = greeter->pw_uid;
        return options;
    }()};
    // seat0's active session class, asked of logind at most twice a second:
    // the display asks it for every input packet.
    std::optional<QString> seat;
    std::optional<Duration> seatRead;

    std::optional<QString> seatSessionClass()
    {
        const Duration now = clock.continuousNow();
        if (!seatRead || now - *seatRead >= std::chrono::milliseconds(500)) {
            seat = greeter::seatSessionClass();
            seatRead = now;
        }
        return seat;
    }
};

} // namespace

LoginWindowHost::System signInScreenSystem()
{
    auto owned = std::make_shared<SignInScreenOwned>();
    LoginWindowHost::System system;

    system.agent.clock = &owned->clock;
    system.agent.build = LoginWindowHost::build();
    system.agent.capture = &LoginWindowHost::capture;
    system.agent.facts = [seat = owned.get()] {
        LoginWindowHost::Facts facts;
        facts.signedOut = seat->seatSessionClass() != QStringLiteral("user");
        facts.screenAccess = greeter::rootReadable({});
        facts.postEvents = probes::syntheticInput(probes::Environment::fromProcess());
        return facts;
    };

    system.session.clock = &owned->clock;
    system.session.sockets = &owned->webSockets;
    system.session.watchPath = RemoteAccess::pathWatcher(owned->networkPaths);
    system.session.peers = remote::webRtcPeers(owned->webRtc, owned->clock);

    RemoteDisplay::Services display;
    display.clock = &owned->clock;
    display.screen = &owned->screen;
    display.input = &owned->input;
    display.defaults = &owned->defaults;
    SignInScreenOwned* seat = owned.get();
    // A user on the seat is the greeter locked away, not a sign-in to ask
    // for: the hand-over follows.
    display.sessionActive = [seat] { return seat->seatSessionClass() == QStringLiteral("greeter"); };
    system.host.clock = &owned->clock;
    system.host.display = RemoteDisplay::systemChecks(std::move(display));
    system.host.watchPath = system.session.watchPath;
    system.host.seatSessionClass = [seat] { return seat->seatSessionClass(); };
    system.host.events = &owned->events;

    system.termination = &owned->termination;
    system.keep = std::move(owned);
    return system;
}

} // namespace molvik
