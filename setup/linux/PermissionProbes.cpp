/*
 * Tries out what this Linux session offers and reports each finding as a status, and picks the
 * desktop's settings page that goes with a permission. The synchronous probes take their inputs
 * from an Environment, which fromProcess() fills from the running process. They can block on the X
 * server, a device or a child process, so blockingProbes() runs them in one thread pool task and
 * delivers the answers through a future. The D-Bus questions are coroutines that suspend until the
 * reply is in. SystemPermissionSource::probe() joins both halves, since the accessibility answer
 * found in the pool covers synthetic input only and still has to be weighed against the state of
 * the bus.
 */
#include "setup/linux/PermissionProbes.h"

#include "platform/Log.h"
#include "platform/linux/DBusService.h"
#include "platform/linux/PocketSphinxRecognizer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

#include <QCoroSignal>

#include <xcb/xcb.h>

#include <array>
#include <csignal>
#include <optional>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace molvik::probes {

MOLVIK_LOGGING_CATEGORY(lcProbes, "setup.probes")

namespace {

constexpr int kProgramTimeoutMs = 3000;
constexpr int kConnectAttempts = 5;

// A probe built on this answers only allowed or settings. The requestable status comes from
// SystemPermissionSource::probe(), which knows the state of the bus.
AccessStatus from(bool ok)
{
    return ok ? AccessStatus::allowed : AccessStatus::settings;
}

// libxcb is loaded when first needed, so a machine without an X11 client
// library still runs and reads the X11 permissions as not available.
struct Xcb {
    // decltype takes each signature from the xcb header without calling the function, so nothing
    // here needs libxcb at link time.
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) roots = nullptr;
    decltype(&xcb_screen_next) nextScreen = nullptr;
    decltype(&xcb_get_image) getImage = nullptr;
    decltype(&xcb_get_image_reply) getImageReply = nullptr;
    decltype(&xcb_query_extension) queryExtension = nullptr;
    decltype(&xcb_query_extension_reply) queryExtensionReply = nullptr;

    // This pointer is resolved last and an incomplete table is reset to null, so testing it alone
    // vouches for all the others.
    bool usable() const { return queryExtensionReply != nullptr; }

    static const Xcb& get()
    {
        // A static local is initialised once even when two threads arrive together, as the
        // launch's screen probe and blockingProbes() may on the pool. A failed load is kept too
        // and is not tried again in this process.
        static const Xcb xcb = [] {
            Xcb x;
            // The 1 is the library's major version, so this asks for libxcb.so.1. QLibrary's
            // destructor does not unload the library, so the resolved pointers outlive this local
            // object.
            QLibrary library(QStringLiteral("xcb"), 1);
            if (!library.load()) {
                qCInfo(lcProbes) << "no X11 client library:" << library.errorString();
                return x;
            }
            auto resolve = [&](auto& slot, const char* name) {
                slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library.resolve(name));
                return slot != nullptr;
            };
            // The chain stops at the first missing symbol, which leaves the table half filled; the
            // reset below turns that into the same state as no library.
            const bool all = resolve(x.connect, "xcb_connect") && resolve(x.hasError, "xcb_connection_has_error") &&
                             resolve(x.disconnect, "xcb_disconnect") && resolve(x.getSetup, "xcb_get_setup") &&
                             resolve(x.roots, "xcb_setup_roots_iterator") && resolve(x.nextScreen, "xcb_screen_next") &&
                             resolve(x.getImage, "xcb_get_image") &&
                             resolve(x.getImageReply, "xcb_get_image_reply") &&
                             resolve(x.queryExtension, "xcb_query_extension") &&
                             resolve(x.queryExtensionReply, "xcb_query_extension_reply");
            if (!all)
                x = Xcb{};
            return x;
        }();
        return xcb;
    }
};

// One connection to the display for the length of a probe.
class XConnection {
public:
    explicit XConnection(const QByteArray& display) : m_xcb(Xcb::get())
    {
        // An empty name must not reach xcb_connect, which would fall back to DISPLAY. Under
        // Wayland that variable often names an XWayland server, and the probe would then answer
        // for the wrong display.
        if (display.isEmpty() || !m_xcb.usable())
            return;
        int screenNumber = 0;
        // A server busy closing other clients drops some new connections at
        // once (a stream error), so a refused connection is tried again.
        for (int attempt = 0; attempt < kConnectAttempts && !m_connection; ++attempt) {
            // xcb_connect returns an object even when it fails, so hasError decides and not a null
            // check. The failed object must still be disconnected to free it; setting the pointer
            // to null lets the loop go on, up to five attempts in all.
            m_connection = m_xcb.connect(display.constData(), &screenNumber);
            if (m_xcb.hasError(m_connection)) {
                m_xcb.disconnect(m_connection);
                m_connection = nullptr;
            }
        }
        if (!m_connection)
            return;
        // The display name selects the screen: ":0.1" gives screenNumber 1, so the loop steps once
        // to the second root. If the screens run out first, m_root stays null and open() is false.
        auto it = m_xcb.roots(m_xcb.getSetup(m_connection));
        for (int i = 0; i < screenNumber && it.rem > 0; ++i)
            m_xcb.nextScreen(&it);
        if (it.rem > 0)
            m_root = it.data;
    }
    ~XConnection()
    {
        if (m_connection)
            m_xcb.disconnect(m_connection);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // m_root points into the setup data owned by the connection, so it is valid only until the
    // destructor disconnects.
    bool open() const { return m_connection && m_root; }

    // Reading back one pixel of the root window is what a capture needs.
    bool canReadRoot() const
    {
        if (!open())
            return false;
        xcb_generic_error_t* error = nullptr;
        // The call only queues the request; the reply call below sends it and waits. ~0u asks for
        // all colour planes of the single pixel at 0,0.
        auto cookie = m_xcb.getImage(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root->root, 0, 0, 1, 1, ~0u);
        xcb_get_image_reply_t* reply = m_xcb.getImageReply(m_connection, cookie, &error);
        const bool ok = reply && !error;
        // libxcb allocates the reply and the error with malloc and leaves them to the caller.
        // Either may be null here, which free accepts.
        std::free(reply);
        std::free(error);
        return ok;
    }

    bool hasExtension(const QByteArray& name) const
    {
        if (!open())
            return false;
        // The server also replies for an extension it lacks, with present set to 0, so a reply
        // alone proves nothing. A null reply means the request failed.
        auto cookie = m_xcb.queryExtension(m_connection, static_cast<uint16_t>(name.size()), name.constData());
        xcb_query_extension_reply_t* reply = m_xcb.queryExtensionReply(m_connection, cookie, nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        return present;
    }

private:
    const Xcb& m_xcb;
    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_root = nullptr;
};

// A character device this user may open.
bool readableDevice(const QString& path, int mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // stat follows symbolic links, so a link to a character device counts, while a plain file with
    // a matching name does not.
    if (::stat(native.constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // Opening the device tests the access really granted, including groups and access lists.
    // O_NONBLOCK keeps the open from waiting on a busy device, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile by other threads.
    const int fd = ::open(native.constData(), mode | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool anyDevice(const QString& dir, const QString& pattern, int mode)
{
    const QDir folder(dir);
    // QDir lists device nodes only with the System filter. A missing folder gives an empty list
    // and so false.
    const auto names = folder.entryList({pattern}, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const auto& name : names)
        if (readableDevice(folder.filePath(name), mode))
            return true;
    return false;
}

// Runs a short-lived program with an argument list; its standard output, or
// none when it cannot start, fails or takes too long.
std::optional<QByteArray> runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // Runs in the child before the program starts. Linux sends the signal when the thread that
    // started the child ends, so the child cannot outlive a crash; in a normal run that thread is
    // waiting below.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start();
    // False covers a failed start as well as the timeout; kill() does nothing in the first case.
    // The second wait collects the killed child before QProcess is destroyed, so a hanging program
    // can take up to 6 seconds.
    if (!process.waitForFinished(kProgramTimeoutMs)) {
        process.kill();
        process.waitForFinished(kProgramTimeoutMs);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// An empty search path finds nothing (the library would search PATH).
QString findProgram(const QString& name, const Environment& env)
{
    if (env.searchPath.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, env.searchPath);
}

// Under Wayland the X11 display is never used: the connection stays closed.
QByteArray x11Display(const Environment& env)
{
    return env.wayland ? QByteArray() : env.display;
}

} // namespace

// Either sign is enough: an empty display name with session type "Wayland" is true, and so is a
// set display name with type "x11".
bool waylandSession(const QByteArray& waylandDisplay, const QString& sessionType)
{
    return !waylandDisplay.isEmpty() || sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

bool hearsAllKeys(const Environment& env)
{
    return !env.display.isEmpty() && !env.wayland;
}

Environment Environment::fromProcess()
{
    Environment env;
    env.display = qgetenv("DISPLAY");
    env.wayland = waylandSession(qgetenv("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_SESSION_TYPE"));
    // Empty entries are dropped, so "/usr/bin::/bin" gives two folders and not the current
    // directory that an empty entry stands for in a shell.
    env.searchPath = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // applicationDirPath() needs the application object. Without one the folder stays empty and
    // speech() skips the search beside the executable.
    if (QCoreApplication::instance())
        env.applicationDir = QCoreApplication::applicationDirPath();
    env.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    env.recognizerModel = PocketSphinxRecognizer::usEnglish().acoustic;
    return env;
}

AccessStatus screen(const Environment& env)
{
    // The temporary connection lives until the end of this statement, so it is closed before the
    // caller gets the answer.
    return from(XConnection(x11Display(env)).canReadRoot());
}

bool syntheticInput(const Environment& env)
{
    return XConnection(x11Display(env)).hasExtension("XTEST");
}

// A sound server with at least one source that is not the monitor of an
// output; without the sound server's client, an ALSA capture device.
AccessStatus microphone(const Environment& env)
{
    const QString pactl = findProgram(QStringLiteral("pactl"), env);
    // Once pactl is found its answer is final, even when it fails. In the ALSA pattern the closing
    // c marks capture: pcmC0D0c matches, while the playback node pcmC0D0p does not.
    if (pactl.isEmpty())
        return from(anyDevice(env.deviceDir + QStringLiteral("/snd"), QStringLiteral("pcmC*D*c"), O_RDONLY));
    const auto out = runProgram(pactl, {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    if (!out)
        return AccessStatus::settings;
    for (const QByteArray& line : out->split('\n')) {
        // The name is the second tab-separated field. The empty piece after the last newline has
        // one field and fails the size check.
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 2 && !fields[1].isEmpty() && !fields[1].endsWith(".monitor"))
            return AccessStatus::allowed;
    }
    return AccessStatus::settings;
}

AccessStatus camera(const Environment& env)
{
    return from(anyDevice(env.deviceDir, QStringLiteral("video*"), O_RDONLY));
}

AccessStatus speech(const Environment& env)
{
    // Either does a take: the on-device recogniser or the speech helper.
    if (!env.recognizerModel.isEmpty() && QFileInfo(env.recognizerModel).isDir())
        return AccessStatus::allowed;
    const QString name = QStringLiteral("molvik-speech");
    if (!findProgram(name, env).isEmpty())
        return AccessStatus::allowed;
    if (env.applicationDir.isEmpty())
        return AccessStatus::settings;
    // A helper shipped next to the executable need not be on the search path. isFile() is needed
    // because a folder can also count as executable.
    const QFileInfo beside(QDir(env.applicationDir).filePath(name));
    return from(beside.isFile() && beside.isExecutable());
}

// Takes the environment by value because the task may outlive the caller. The map has five
// entries; notifications are asked over D-Bus instead.
QFuture<std::map<MacPermission, AccessStatus>> blockingProbes(Environment env)
{
    using Result = std::map<MacPermission, AccessStatus>;
    // The pool keeps its task in a copyable std::function and QPromise can only be moved, hence
    // the shared pointer.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, env = std::move(env)] {
        Result result{
            {MacPermission::microphone, microphone(env)},
            {MacPermission::camera, camera(env)},
            {MacPermission::speech, speech(env)},
        };
        {
            // Both X11 answers come from one connection.
            const XConnection x(x11Display(env));
            result[MacPermission::screen] = from(x.canReadRoot());
            // This is only half of the accessibility answer: SystemPermissionSource::probe()
            // lowers it to settings without the bus, and from allowed to requestable when the bus
            // is switched off.
            result[MacPermission::accessibility] = from(x.hasExtension("XTEST"));
        }
        promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}

const QString kNotificationsName = QStringLiteral("org.freedesktop.Notifications");
const QString kAccessibilityBusName = QStringLiteral("org.a11y.Bus");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
// Applies to each call. accessibilityEnabled() may make two in a row, so a silent service can hold
// it for about 6 seconds.
constexpr int kStatusTimeoutMs = 3000;

QCoro::Task<AccessStatus> notifications(QString bus)
{
    // The same rule as the notification backend's: a server runs, or the bus
    // starts one on the first notice.
    const bool found = co_await dbusServiceAvailableAsync(bus, kNotificationsName);
    co_return found ? AccessStatus::allowed : AccessStatus::settings;
}

// The bus name is passed by value, as in the other coroutines here, so that the coroutine's frame
// owns it while suspended; a reference could dangle by then.
QCoro::Task<bool> accessibilityBus(QString bus)
{
    const bool found = co_await dbusServiceAvailableAsync(bus, kAccessibilityBusName);
    co_return found;
}

namespace {

// A call to the properties of the bus's org.a11y.Status; none on an error.
QCoro::Task<std::optional<QDBusMessage>> askStatus(QString bus, QString method, QVariantList arguments)
{
    QDBusConnection connection = namedBus(bus);
    if (!connection.isConnected())
        co_return std::nullopt;
    auto message = QDBusMessage::createMethodCall(kAccessibilityBusName, QStringLiteral("/org/a11y/bus"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), method);
    message.setArguments(arguments);
    // The watcher lives in the coroutine's frame across the wait. A timeout also ends in finished,
    // with an error message as the reply, so the wait is bounded and the type check below catches
    // it.
    QDBusPendingCallWatcher watcher(connection.asyncCall(message, kStatusTimeoutMs));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply;
}

} // namespace

QCoro::Task<bool> accessibilityEnabled(QString bus)
{
    static const std::array<QString, 2> properties{QStringLiteral("IsEnabled"), QStringLiteral("ScreenReaderEnabled")};
    // Either property being on is enough. An error on the first moves on to the second, and false
    // is returned only after both were tried.
    for (const QString& property : properties) {
        const QString get = QStringLiteral("Get");
        const QVariantList arguments{kStatusInterface, property};
        const std::optional<QDBusMessage> reply = co_await askStatus(bus, get, arguments);
        if (!reply || reply->arguments().isEmpty())
            continue;
        // Get returns its value wrapped in a D-Bus variant. A reply of another shape unwraps to an
        // invalid QVariant, which the type check rejects.
        const QVariant value = reply->arguments().constFirst().value<QDBusVariant>().variant();
        if (value.typeId() == QMetaType::Bool && value.toBool())
            co_return true;
    }
    co_return false;
}

QCoro::Task<bool> enableAccessibility(QString bus)
{
    const QString set = QStringLiteral("Set");
    // Set expects a variant as its third argument, so the bool is wrapped in QDBusVariant; a bare
    // true would be sent as a plain boolean and not match the method's signature.
    const QVariantList arguments{kStatusInterface, QStringLiteral("IsEnabled"),
                                 QVariant::fromValue(QDBusVariant(true))};
    const std::optional<QDBusMessage> reply = co_await askStatus(bus, set, arguments);
    // True says only that the call was answered without an error.
    // SystemPermissionSource::request() probes again afterwards to learn the real state.
    co_return reply.has_value();
}

namespace {

struct SettingsProgram {
    QString name;
    QString page; // empty: the program has no such page
};

// The first installed program with the page, KDE's first on KDE.
QStringList pageCommand(const Environment& env, const SettingsProgram& gnome, const SettingsProgram& kde)
{
    // The desktop variable is a colon-separated list: "ubuntu:GNOME" has no KDE entry, so the
    // GNOME program goes first. The order is only a preference, and the other program is used when
    // the first is not installed.
    const bool kdeFirst = env.desktop.split(QLatin1Char(':')).contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    const std::array<SettingsProgram, 2> order = kdeFirst ? std::array{kde, gnome} : std::array{gnome, kde};
    for (const auto& program : order) {
        // A program without the page is passed over, not opened at its start page. The result is
        // the program's path followed by its argument, the form openSettings() splits; an empty
        // list means nothing to open.
        if (program.page.isEmpty())
            continue;
        const QString path = findProgram(program.name, env);
        if (!path.isEmpty())
            return {path, program.page};
    }
    return {};
}

} // namespace

QStringList sharingSettingsCommand(const Environment& env)
{
    // Only the GNOME program has a page here, so a KDE desktop also gets it if it is installed,
    // and an empty list otherwise.
    return pageCommand(env, {QStringLiteral("gnome-control-center"), QStringLiteral("sharing")},
                       {QStringLiteral("systemsettings"), {}});
}

QStringList startupSettingsCommand(const Environment& env)
{
    return pageCommand(env, {QStringLiteral("gnome-control-center"), {}},
                       {QStringLiteral("systemsettings"), QStringLiteral("kcm_autostart")});
}

QStringList settingsCommand(const Environment& env, MacPermission permission)
{
    using Program = SettingsProgram;
    Program gnome{QStringLiteral("gnome-control-center"), {}};
    Program kde{QStringLiteral("systemsettings"), {}};
    switch (permission) {
    case MacPermission::microphone:
        gnome.page = QStringLiteral("sound");
        kde.page = QStringLiteral("kcm_pulseaudio");
        break;
    case MacPermission::accessibility:
        gnome.page = QStringLiteral("universal-access");
        kde.page = QStringLiteral("kcm_access");
        break;
    case MacPermission::notifications:
        gnome.page = QStringLiteral("notifications");
        kde.page = QStringLiteral("kcm_notifications");
        break;
    // No settings page goes with these, so the list is empty and
    // SystemPermissionSource::openSettings() returns false without starting anything.
    case MacPermission::screen:
    case MacPermission::camera:
    case MacPermission::speech: return {};
    }
    return pageCommand(env, gnome, kde);
}

} // namespace molvik::probes
