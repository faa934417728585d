/*
 * Finds out which class of session is active on seat0, and reads what an X display's root window
 * shows. seatSessionClass() reads two properties from logind in turn, the seat's active session
 * and then that session's class, and gives none as soon as a step fails. readRoot() and
 * rootReadable() each open their own X connection, trap X errors around XGetImage and free the
 * image on every path.
 */
#include "platform/linux/GreeterSession.h"

#include "platform/linux/DBusService.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <cstring>

// Xlib's macros clash with Qt's headers: last.
#include "platform/linux/X11Support.h"

namespace molvik::greeter {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
// The limit for one property read, not for several in a row.
constexpr int kAnswerMs = 1000;

// The Get reply wraps the value in a D-Bus variant, which is taken off here. An error, a timeout
// and an empty reply all give none.
std::optional<QVariant> property(const QDBusConnection& bus, const QString& path, const QString& interface,
                                 const QString& name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kLogin, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, kAnswerMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Null without such a display ($DISPLAY unset, or nobody answers).
x11::Connection openDisplay(const QByteArray& display)
{
    return x11::Connection(XOpenDisplay(display.isEmpty() ? nullptr : display.constData()));
}

} // namespace

std::optional<QString> seatSessionClass(const QString& connection)
{
    const QDBusConnection bus = namedSystemBus(connection);
    if (!bus.isConnected())
        return std::nullopt;
    const std::optional<QVariant> active =
        property(bus, QStringLiteral("/org/freedesktop/login1/seat/seat0"), QStringLiteral("org.freedesktop.login1.Seat"),
                 QStringLiteral("ActiveSession"));
    // The property is a structure of session id and object path, which Qt hands over undecoded.
    // Its signature is checked before reading, since the >> operators do not report a mismatch.
    if (!active || !active->canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = active->value<QDBusArgument>();
    if (argument.currentSignature() != QStringLiteral("(so)"))
        return std::nullopt;
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    // No active session: an empty id and the root path.
    if (id.isEmpty() || path.path() == QStringLiteral("/"))
        return std::nullopt;
    const std::optional<QVariant> kind =
        property(bus, path.path(), QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Class"));
    if (!kind || kind->typeId() != QMetaType::QString)
        return std::nullopt;
    return kind->toString();
}

RootPicture readRoot(const QByteArray& display, QSize size)
{
    RootPicture result;
    const x11::Connection connection = openDisplay(display);
    Display* d = connection.get();
    if (!d)
        return result;
    // Xlib's default handler ends the process on an error such as BadMatch. Declared after the
    // connection, the trap is destroyed while the display is still open.
    x11::ErrorTrap trap;
    const int screen = DefaultScreen(d);
    const int width = DisplayWidth(d, screen);
    const int height = DisplayHeight(d, screen);
    // Cleared so that the code reported below belongs to this read, and stays 0 when no image
    // comes back without an X error.
    x11::t_errorCode = 0;
    XImage* image = XGetImage(d, RootWindow(d, screen), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (trap.failed(d) || !image) {
        if (image)
            XDestroyImage(image);
        result.outcome = RootPicture::Outcome::failed;
        result.errorCode = x11::t_errorCode;
        return result;
    }
    // Checked before the copy below, which takes four bytes for each pixel.
    if (!x11::usableImage(image)) {
        XDestroyImage(image);
        result.outcome = RootPicture::Outcome::failed;
        return result;
    }
    QImage whole(width, height, QImage::Format_RGB32);
    // Row by row, because the two images may pad their rows differently: at a width of 1366, 5464
    // bytes are copied, whatever bytes_per_line says.
    for (int y = 0; y < height; ++y)
        std::memcpy(whole.scanLine(y), image->data + qsizetype(y) * image->bytes_per_line, size_t(width) * 4);
    XDestroyImage(image);
    result.outcome = RootPicture::Outcome::read;
    result.image = whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return result;
}

bool rootReadable(const QByteArray& display)
{
    const x11::Connection connection = openDisplay(display);
    Display* d = connection.get();
    if (!d)
        return false;
    x11::ErrorTrap trap;
    // One pixel shows whether the server lets the root be read, without transferring the whole
    // screen.
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    const bool read = !trap.failed(d) && image;
    if (image)
        XDestroyImage(image);
    return read;
}

} // namespace molvik::greeter
