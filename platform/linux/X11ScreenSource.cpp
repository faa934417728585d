/*
 * Lists the monitors and reads pictures of a rectangle of the root window, optionally without this
 * process's windows. A grabber keeps one pixel buffer, either shared with the server or its own.
 * Each read drains the pending events, decides from them whether the screen changed, grabs again
 * if so, patches out hidden windows and draws the pointer last. The order matters because the
 * pointer is painted into that same buffer and the pixels beneath it are kept to be put back.
 * Single stills take the same path when windows are to be hidden, and a plain image request
 * otherwise.
 */
#include "platform/linux/X11ScreenSource.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include <sys/ipc.h>
#include <sys/shm.h>

// Last: Xlib's macros.
#include "platform/linux/X11Composer.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

namespace molvik {

namespace {

using namespace x11;

const char* const kUnreadable = "The screen can’t be read.";
// How long a new reader waits for other windows to paint what ours covered.
constexpr std::chrono::milliseconds kSettle{150};

// The name has to equal Qt's name for the screen. Without a GUI application or a match the scale
// is 1, and a ratio such as 0.8 is raised to 1 too.
double scaleOf(const QString& name)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1.0;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return std::max(1.0, screen->devicePixelRatio());
    }
    return 1.0;
}

// The pointer's picture, premultiplied, and where its hot spot is.
struct Pointer {
    // fetchShape() fills in only the size, with the corner at 0,0; drawPointer() works out the
    // place from the hot spot.
    QRect rect; // on the screen
    std::vector<quint32> argb;
};

// Reads one fixed rectangle again and again over its own connection. The picture handed out points
// into the grabber's buffer, so it lasts only until the next read or the grabber's end.
class X11Grabber final : public ScreenGrabber {
public:
    X11Grabber(const QRect& area, bool pointer, bool hide, Window kept)
        : m_area(area), m_pointer(pointer), m_display(connect())
    {
        Display* d = m_display.get();
        m_root = DefaultRootWindow(d);
        int major = 0, minor = 0;
        Bool pixmaps = False;
        // A null result from attach() is no failure: grab() then copies into m_buffer instead.
        if (XShmQueryVersion(d, &major, &minor, &pixmaps))
            m_shared = m_sharedMemory.attach(d, area.size());
        int error = 0;
        if (XDamageQueryExtension(d, &m_damageEvent, &error)) {
            // In this mode the server sends one event when the damage goes from empty to
            // non-empty, then stays silent until the damage is subtracted.
            m_damage = XDamageCreate(d, m_root, XDamageReportNonEmpty);
        }
        // Without XFixes m_fixes stays false, no shape is ever fetched and the pictures come
        // without a pointer.
        if (m_pointer && XFixesQueryExtension(d, &m_fixesEvent, &error)) {
            XFixesSelectCursorInput(d, m_root, XFixesDisplayCursorNotifyMask);
            m_fixes = true;
        }
        if (hide && canCompose(d)) {
            ErrorTrap trap;
            m_composer = std::make_unique<Composer>(d, area, kept, m_damage ? m_damageEvent : 0);
            m_composer->start(kSettle);
            // An X error while the composer starts drops it; the grabber goes on and its pictures
            // then include this process's windows.
            if (trap.failed(d))
                m_composer.reset();
        }
        if (!m_shared)
            m_buffer.resize(size_t(area.width()) * size_t(area.height()));
    }

    ~X11Grabber() override
    {
        Display* d = m_display.get();
        // The composer, the damage and the shared segment all need the connection, which is a
        // member and closes only after this body.
        m_composer.reset();
        if (m_damage)
            XDamageDestroy(d, m_damage);
        if (m_shared)
            m_sharedMemory.detach(d, m_shared);
    }

    QSize size() const override { return m_area.size(); }

    Picture read() override
    {
        Display* d = m_display.get();
        // Without Damage nothing tells whether the screen changed, so each read has to grab again.
        bool dirty = m_first || !m_damage;
        bool pointerDirty = m_first;
        bool screenDamaged = m_first;
        m_first = false;
        // Everything the server did before this read has reported its events.
        XSync(d, False);
        {
            // What goes wrong while the windows are followed costs a rescan.
            std::optional<ErrorTrap> trap;
            if (m_composer)
                trap.emplace();
            // Extension events are numbered from a base the server assigns. Damage on the root is
            // told apart by its id, and whatever is neither that nor a pointer change is offered
            // to the composer. pointerDirty is set directly, so a new shape seen in the second
            // drain counts as well.
            const auto takeEvents = [&](bool& changed, bool& damaged) {
                while (XPending(d) > 0) {
                    XEvent event;
                    XNextEvent(d, &event);
                    if (m_damage && event.type == m_damageEvent + XDamageNotify &&
                        reinterpret_cast<const XDamageNotifyEvent&>(event).damage == m_damage)
                        damaged = true;
                    else if (m_fixes && event.type == m_fixesEvent + XFixesCursorNotify)
                        pointerDirty = true;
                    else if (m_composer && m_composer->take(event))
                        changed = true;
                }
            };
            takeEvents(dirty, screenDamaged);
            if (m_composer) {
                if (m_composer->refresh())
                    dirty = true;
                // Changes that only our windows cover leave the picture as it was.
                if (screenDamaged && m_damage && m_composer->shows(m_damage))
                    dirty = true;
                if (dirty) {
                    m_composer->compose();
                    // What the server reported until now is in the read
                    // that follows (new windows' damage among it).
                    XSync(d, False);
                    bool later = false, laterDamage = false;
                    takeEvents(later, laterDamage);
                    // Emptying the damage lets the next change raise a new event.
                    if (laterDamage)
                        XDamageSubtract(d, m_damage, None, None);
                }
                if (trap->failed(d))
                    m_composer->invalidate();
            } else if (screenDamaged) {
                dirty = true;
            }
        }
        Picture picture;
        // When nothing changed, the caller still gets the pixels of the earlier grab, marked as
        // unchanged.
        picture.changed = false;
        if (dirty) {
            // Cleared before the read, so a change during it is noticed next time.
            if (m_damage && !m_composer)
                XDamageSubtract(d, m_damage, 0, 0);
            grab();
            // Patching comes before the pointer is drawn, so the patch can't paint over it and the
            // pixels saved under it are the patched ones.
            if (m_composer && m_composer->hiding()) {
                ErrorTrap trap;
                m_composer->patch(pixels(), stride(), m_shared != nullptr);
                if (trap.failed(d))
                    m_composer->invalidate();
            }
            // The new grab has overwritten the drawn pointer. Putting back the pixels saved
            // earlier would now stamp old content into a new picture.
            m_drawn.reset();
            picture.changed = true;
        }
        if (m_pointer && drawPointer(pointerDirty, dirty))
            picture.changed = true;
        picture.pixels = pixels();
        picture.stride = stride();
        return picture;
    }

    // Whether this grabber leaves our windows out.
    bool hiding() const { return m_composer != nullptr; }

private:
    void grab()
    {
        Display* d = m_display.get();
        ErrorTrap trap;
        if (m_shared) {
            // A rectangle that no longer lies inside the root window, as after a change to a
            // smaller resolution, is an X error and ends in the exception.
            if (!XShmGetImage(d, m_root, m_shared, m_area.x(), m_area.y(), AllPlanes) || trap.failed(d))
                throw std::runtime_error(kUnreadable);
            return;
        }
        // A server without shared memory (a remote display): the slow way.
        XImage* image = XGetImage(d, m_root, m_area.x(), m_area.y(), unsigned(m_area.width()),
                                  unsigned(m_area.height()), AllPlanes, ZPixmap);
        if (!image || trap.failed(d) || !usableImage(image)) {
            if (image)
                XDestroyImage(image);
            throw std::runtime_error(kUnreadable);
        }
        // Copied row by row, since the server's rows may be padded while m_buffer's rows are
        // exactly width times 4 bytes.
        for (int y = 0; y < m_area.height(); ++y)
            std::memcpy(&m_buffer[size_t(y) * size_t(m_area.width())], image->data + y * image->bytes_per_line,
                        size_t(m_area.width()) * 4);
        XDestroyImage(image);
    }

    // The buffer of the last grab, writable although the method is const: the patch and the
    // pointer are painted in place.
    uchar* pixels() const
    {
        return m_shared ? reinterpret_cast<uchar*>(m_shared->data)
                        : reinterpret_cast<uchar*>(const_cast<quint32*>(m_buffer.data()));
    }
    int stride() const { return m_shared ? m_shared->bytes_per_line : m_area.width() * 4; }

    // Draws the pointer over the picture; true when the picture changed.
    bool drawPointer(bool shapeChanged, bool regrabbed)
    {
        Display* d = m_display.get();
        // If no new shape can be fetched, the former one stays in use.
        if (shapeChanged || !m_shape)
            fetchShape();
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, m_root, &rootReturn, &child, &x, &y, &wx, &wy, &mask) || !m_shape)
            return restore();
        // Places the shape relative to the grabbed area. With the pointer at x 1000, a hot spot 4
        // pixels in and an area starting at 960, the left edge is 1000 - 4 - 960 = 36.
        const QRect at(x - m_hotX - m_area.x(), y - m_hotY - m_area.y(), m_shape->rect.width(),
                       m_shape->rect.height());
        // Same place, same shape and no new grab: the pointer in the buffer is still right.
        if (!regrabbed && !shapeChanged && m_drawn && m_drawn->rect == at)
            return false;
        // The old pointer has to go before the pixels for the new place are saved, or a piece of
        // it would be saved along with them.
        const bool wasDrawn = restore();
        const QRect clipped = at & QRect(QPoint(0, 0), m_area.size());
        // The pointer lies wholly outside the area, so the picture changed only if an old pointer
        // was removed or the screen was grabbed anew.
        if (clipped.isEmpty())
            return wasDrawn || regrabbed;
        // Keep what lies under the pointer to put back before it moves.
        Saved saved{at, clipped, {}};
        saved.under.resize(size_t(clipped.width()) * size_t(clipped.height()));
        uchar* base = pixels();
        const int rowBytes = stride();
        for (int row = 0; row < clipped.height(); ++row) {
            auto* line = reinterpret_cast<quint32*>(base + (clipped.y() + row) * rowBytes) + clipped.x();
            std::memcpy(&saved.under[size_t(row) * size_t(clipped.width())], line, size_t(clipped.width()) * 4);
            // Skips the part of the shape cut off at the top and left. With at.y() at -3 the clip
            // starts at 0, so the first source row is 0 - (-3) = 3.
            const quint32* source = &m_shape->argb[size_t(clipped.y() - at.y() + row) * size_t(at.width())] +
                                    (clipped.x() - at.x());
            for (int col = 0; col < clipped.width(); ++col)
                line[col] = blend(source[col], line[col]);
        }
        m_drawn = std::move(saved);
        return true;
    }

    // Puts back what the pointer covered; true when there was something.
    bool restore()
    {
        if (!m_drawn)
            return false;
        uchar* base = pixels();
        const QRect& r = m_drawn->clipped;
        for (int row = 0; row < r.height(); ++row)
            std::memcpy(reinterpret_cast<quint32*>(base + (r.y() + row) * stride()) + r.x(),
                        &m_drawn->under[size_t(row) * size_t(r.width())], size_t(r.width()) * 4);
        m_drawn.reset();
        return true;
    }

    // Lays a premultiplied pixel over an opaque one: each channel is the upper value plus the
    // lower one weighted by 255 - alpha, with 127 added to round to nearest. For 0x80404040 over
    // white, keep is 127, the lower part is (255 * 127 + 127) / 255 = 127, and the channel becomes
    // 64 + 127 = 191.
    static quint32 blend(quint32 over, quint32 under)
    {
        const quint32 alpha = over >> 24;
        if (alpha == 0xff)
            return over;
        // Only a pixel with no colour at all is skipped. With alpha 0 and some colour, the colour
        // is added to what lies beneath.
        if (alpha == 0 && (over & 0xffffff) == 0)
            return under;
        const quint32 keep = 255 - alpha;
        quint32 out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const quint32 channel = ((over >> shift) & 0xff) + (((under >> shift) & 0xff) * keep + 127) / 255;
            // Such added colour can pass 255: 32 over 240 gives 272, which would spill into the
            // next channel if it weren't cut off.
            out |= std::min<quint32>(channel, 255) << shift;
        }
        return out;
    }

    void fetchShape()
    {
        if (!m_fixes)
            return;
        XFixesCursorImage* image = XFixesGetCursorImage(m_display.get());
        if (!image)
            return;
        Pointer shape;
        shape.rect = QRect(0, 0, image->width, image->height);
        shape.argb.resize(size_t(image->width) * size_t(image->height));
        // XFixes hands each pixel in an unsigned long.
        for (size_t i = 0; i < shape.argb.size(); ++i)
            shape.argb[i] = quint32(image->pixels[i]);
        m_hotX = image->xhot;
        m_hotY = image->yhot;
        XFree(image);
        m_shape = std::move(shape);
    }

    // What is needed to undo one drawn pointer: rect is its full place, compared to see whether it
    // moved, clipped the part inside the area, and under the pixels of that part, packed without
    // row padding.
    struct Saved {
        QRect rect;
        QRect clipped;
        std::vector<quint32> under;
    };

    QRect m_area;
    bool m_pointer;
    // Members are destroyed in reverse order, so the connection outlives the composer that works
    // on it.
    Connection m_display;
    Window m_root = 0;
    SharedMemory m_sharedMemory;
    // Null means that the pixels live in m_buffer.
    XImage* m_shared = nullptr;
    std::vector<quint32> m_buffer;
    int m_damageEvent = 0;
    Damage m_damage = 0;
    int m_fixesEvent = 0;
    bool m_fixes = false;
    bool m_first = true;
    std::optional<Pointer> m_shape;
    int m_hotX = 0;
    int m_hotY = 0;
    std::optional<Saved> m_drawn;
    std::unique_ptr<Composer> m_composer;
};

} // namespace

namespace {

// Returns the monitor's raw identification block, or nothing if the property is missing or of
// another type.
QByteArray edidOf(Display* d, RROutput output)
{
    // With True the atom is only looked up, not created; None means that no output can have such a
    // property.
    const Atom name = XInternAtom(d, "EDID", True);
    if (name == None)
        return {};
    unsigned char* data = nullptr;
    int format = 0;
    unsigned long count = 0, after = 0;
    Atom type = None;
    QByteArray edid;
    // The length counts 32-bit units, so at most 128 * 4 = 512 bytes are read.
    if (XRRGetOutputProperty(d, output, name, 0, 128, False, False, AnyPropertyType, &type, &format, &count, &after,
                             &data) == Success &&
        data && format == 8 && type == XA_INTEGER)
        edid = QByteArray(reinterpret_cast<const char*>(data), int(count));
    if (data)
        XFree(data);
    return edid;
}

// The monitors are powered down (the screen's DPMS level is not On).
bool monitorsAsleep(Display* d)
{
    int event = 0, error = 0;
    if (!DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d))
        return false;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    if (!DPMSInfo(d, &level, &enabled))
        return false;
    // The level counts only while DPMS is enabled. A query that fails above is taken as awake.
    return enabled && level != DPMSModeOn;
}

} // namespace

// Returns at least one display, exactly as the code after the loop needs it. Throws if the X
// server can't be reached.
std::vector<ScreenDisplay> X11ScreenSource::displays()
{
    Connection connection = connect();
    Display* d = connection.get();
    const Window root = DefaultRootWindow(d);
    std::vector<ScreenDisplay> result;
    int event = 0, error = 0;
    if (XRRQueryExtension(d, &event, &error)) {
        // Takes the configuration the server already knows, without making it probe the outputs.
        // The result may be null, hence the check in the loop.
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
        const RROutput primary = XRRGetOutputPrimary(d, root);
        for (int i = 0; resources && i < resources->noutput; ++i) {
            XRROutputInfo* output = XRRGetOutputInfo(d, resources, resources->outputs[i]);
            // An output without a CRTC has a monitor plugged in but shows nothing, so it is left
            // out.
            if (output && output->connection == RR_Connected && output->crtc) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc);
                if (crtc && crtc->width > 0 && crtc->height > 0) {
                    ScreenDisplay display;
                    const QByteArray name(output->name, output->nameLen);
                    display.name = QString::fromUtf8(name);
                    display.displayID = displayNumber(name);
                    // These are root window coordinates, the same ones still() and the grabbers
                    // read with.
                    display.pixels = QRect(crtc->x, crtc->y, int(crtc->width), int(crtc->height));
                    display.scale = scaleOf(display.name);
                    display.primary = resources->outputs[i] == primary;
                    const MonitorIdentity monitor = readEdid(edidOf(d, resources->outputs[i]));
                    display.vendor = monitor.vendor;
                    display.model = monitor.model;
                    display.serial = monitor.serial;
                    display.monitorName = monitor.name;
                    result.push_back(display);
                }
                if (crtc)
                    XRRFreeCrtcInfo(crtc);
            }
            if (output)
                XRRFreeOutputInfo(output);
        }
        if (resources)
            XRRFreeScreenResources(resources);
    }
    if (result.empty()) {
        // No RandR outputs: the whole screen is one display.
        const int screen = DefaultScreen(d);
        ScreenDisplay display;
        display.name = QString::fromUtf8(DisplayString(d));
        display.displayID = displayNumber(display.name.toUtf8());
        display.pixels = QRect(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen));
        display.scale = scaleOf(display.name);
        display.primary = true;
        result.push_back(display);
    }
    // Without a primary output the first one counts as the main display.
    if (std::none_of(result.begin(), result.end(), [](const ScreenDisplay& s) { return s.primary; }))
        result.front().primary = true;
    // Outputs on one rectangle of the screen show the same picture.
    const bool asleep = monitorsAsleep(d);
    for (ScreenDisplay& display : result) {
        display.asleep = asleep;
        // The count includes the display itself. Two outputs both at 0,0 with 1920x1080 count 2
        // and are both mirrored; a display on its own counts 1.
        display.mirrored = std::count_if(result.begin(), result.end(), [&](const ScreenDisplay& other) {
                               return other.pixels == display.pixels;
                           }) > 1;
    }
    return result;
}

QImage X11ScreenSource::still(const QRect& pixels)
{
    if (hidesOwnWindows()) {
        // The grabber lives to the end of this block, because the picture points into its buffer
        // until the rows are copied.
        X11Grabber grabber(pixels, false, true, 0);
        const ScreenGrabber::Picture picture = grabber.read();
        QImage result(pixels.size(), QImage::Format_RGB32);
        for (int y = 0; y < pixels.height(); ++y)
            std::memcpy(result.scanLine(y), picture.pixels + size_t(y) * size_t(picture.stride),
                        size_t(pixels.width()) * 4);
        return result;
    }
    Connection connection = connect();
    Display* d = connection.get();
    ErrorTrap trap;
    XImage* image = XGetImage(d, DefaultRootWindow(d), pixels.x(), pixels.y(), unsigned(pixels.width()),
                              unsigned(pixels.height()), AllPlanes, ZPixmap);
    // The rows are copied unconverted into an RGB32 image, so any other pixel layout has to be
    // refused here.
    if (!image || trap.failed(d) || !usableImage(image)) {
        if (image)
            XDestroyImage(image);
        throw std::runtime_error(kUnreadable);
    }
    QImage result(pixels.size(), QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(result.scanLine(y), image->data + y * image->bytes_per_line, size_t(pixels.width()) * 4);
    XDestroyImage(image);
    return result;
}

std::unique_ptr<ScreenGrabber> X11ScreenSource::grabber(const QRect& pixels, bool pointer, quint64 keptWindow)
{
    return std::make_unique<X11Grabber>(pixels, pointer, hidesOwnWindows(), Window(keptWindow));
}

std::unique_ptr<ScreenGrabber> X11ScreenSource::wholeGrabber(const QRect& pixels, bool pointer)
{
    // Nothing is hidden here, so this process's windows stay in the picture and there is no window
    // to name as kept.
    return std::make_unique<X11Grabber>(pixels, pointer, false, None);
}

bool X11ScreenSource::hidesOwnWindows() const
{
    // Asked once per source, even when several threads call at the same time. The exception is
    // caught inside, so a server that can't be reached settles the answer as false instead of
    // leaving the question open.
    std::call_once(m_probed, [this] {
        try {
            Connection connection = connect();
            m_hides = canCompose(connection.get());
        } catch (const std::exception&) {
            m_hides = false;
        }
    });
    return m_hides;
}

} // namespace molvik
