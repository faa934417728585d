#include "platform/linux/X11ScreenSource.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>

#include <QRegion>

#include <unistd.h>

namespace molvik {

namespace {

const char* const kUnreachable = "The display server can’t be reached.";
const char* const kUnreadable = "The screen can’t be read.";
// How long a new reader waits for other windows to paint what ours covered.
constexpr std::chrono::milliseconds kSettle{150};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

Connection connect()
{
    Connection display(XOpenDisplay(nullptr));
    if (!display)
        throw std::runtime_error(kUnreachable);
    return display;
}

// Xlib reports protocol errors through a process-wide handler; this one
// notes them instead of ending the process.
thread_local bool t_failed = false;
int noteError(Display*, XErrorEvent*)
{
    t_failed = true;
    return 0;
}

// Traps may nest: an inner one's failures count for the outer one too.
struct ErrorTrap {
    ErrorTrap() : previous(XSetErrorHandler(noteError)), outer(t_failed) { t_failed = false; }
    ~ErrorTrap()
    {
        XSetErrorHandler(previous);
        t_failed = outer || t_failed;
    }
    bool failed(Display* display) const
    {
        XSync(display, False);
        return t_failed;
    }
    // Inside a trap: whether the requests that work makes fail, leaving the
    // trap's own state as it was.
    template <typename Work>
    static bool fails(Display* display, Work work)
    {
        const bool before = t_failed;
        t_failed = false;
        work();
        XSync(display, False);
        const bool failed = t_failed;
        t_failed = before;
        return failed;
    }
    int (*previous)(Display*, XErrorEvent*);
    bool outer;
};

// Composite 0.2 (redirection, window pixmaps), Render and XFixes 2 (regions
// as picture clips) on this connection.
bool canCompose(Display* d)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XCompositeQueryExtension(d, &event, &error) || !XCompositeQueryVersion(d, &major, &minor) ||
        (major == 0 && minor < 2))
        return false;
    if (!XRenderQueryExtension(d, &event, &error))
        return false;
    major = minor = 0;
    return XFixesQueryExtension(d, &event, &error) && XFixesQueryVersion(d, &major, &minor) && major >= 2;
}

// A property's data as the server holds it; empty when the window has none.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    Property(Display* d, Window w, Atom name, long length)
    {
        unsigned long after = 0;
        if (XGetWindowProperty(d, w, name, 0, length, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success) {
            type = None;
            data = nullptr;
        }
    }
    ~Property()
    {
        if (data)
            XFree(data);
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    std::optional<unsigned long> first() const
    {
        if (!data || format != 32 || count < 1)
            return std::nullopt;
        return reinterpret_cast<const unsigned long*>(data)[0];
    }
};

QByteArray hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

// Only 24-bit TrueColor in 32-bit pixels has the layout the callers read.
bool usableImage(const XImage* image)
{
    return image && image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
           image->blue_mask == 0xff && image->byte_order == LSBFirst;
}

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

// A segment of shared memory the server writes pictures into.
struct SharedMemory {
    XShmSegmentInfo info{};
    bool attached = false;

    // An image of size in the segment, made big enough for it.
    XImage* attach(Display* d, QSize size)
    {
        const int screen = DefaultScreen(d);
        XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                                        &info, size.width(), size.height());
        if (!image)
            return nullptr;
        info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(image->height), IPC_CREAT | 0600);
        if (info.shmid < 0) {
            XDestroyImage(image);
            return nullptr;
        }
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        ErrorTrap trap;
        const bool mapped = info.shmaddr != reinterpret_cast<char*>(-1);
        attached = mapped && XShmAttach(d, &info) && !trap.failed(d);
        // Marked for removal at once: it goes when both sides detach, even
        // if this process dies.
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (!attached || !usableImage(image)) {
            if (attached)
                XShmDetach(d, &info);
            attached = false;
            if (mapped)
                shmdt(info.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            return nullptr;
        }
        return image;
    }

    // Frees the image made by attach, and the segment.
    void detach(Display* d, XImage* image)
    {
        if (!attached)
            return;
        XShmDetach(d, &info);
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(info.shmaddr);
        attached = false;
    }
};

// Puts back what this process's windows cover in an area of the screen, from
// the windows beneath them composed in stacking order on the server (XRender
// over the windows' redirected contents). Lives on the grabber's connection;
// its requests run inside the grabber's error trap, so a window that goes
// away mid-frame costs a rescan, not the recording.
class Composer {
public:
    Composer(Display* d, const QRect& area, Window kept, int damageEvent)
        : m_d(d), m_root(DefaultRootWindow(d)), m_area(area), m_kept(kept), m_damageEvent(damageEvent),
          m_pid(static_cast<unsigned long>(getpid())), m_host(hostName())
    {
        const int screen = DefaultScreen(d);
        m_pidAtom = XInternAtom(d, "_NET_WM_PID", False);
        m_stateAtom = XInternAtom(d, "WM_STATE", False);
        m_backgroundAtoms[0] = XInternAtom(d, "_XROOTPMAP_ID", False);
        m_backgroundAtoms[1] = XInternAtom(d, "ESETROOT_PMAP_ID", False);
        XSelectInput(d, m_root, SubstructureNotifyMask | PropertyChangeMask);
        m_format = XRenderFindVisualFormat(d, DefaultVisual(d, screen));
        m_canvasPixmap = XCreatePixmap(d, m_root, unsigned(area.width()), unsigned(area.height()),
                                       unsigned(DefaultDepth(d, screen)));
        m_canvas = XRenderCreatePicture(d, m_canvasPixmap, m_format, 0, nullptr);
        XRectangle whole{short(area.x()), short(area.y()), ushort(area.width()), ushort(area.height())};
        m_areaRegion = XFixesCreateRegion(d, &whole, 1);
        m_parts = XFixesCreateRegion(d, nullptr, 0);
        m_hiddenRegion = XFixesCreateRegion(d, nullptr, 0);
    }

    ~Composer()
    {
        ErrorTrap trap;
        release();
        if (m_background)
            XRenderFreePicture(m_d, m_background);
        XRenderFreePicture(m_d, m_canvas);
        XFreePixmap(m_d, m_canvasPixmap);
        for (XserverRegion region : {m_areaRegion, m_parts, m_hiddenRegion})
            XFixesDestroyRegion(m_d, region);
        if (m_patch)
            m_patchMemory.detach(m_d, m_patch);
        XCompositeUnredirectSubwindows(m_d, m_root, CompositeRedirectAutomatic);
        trap.failed(m_d);
    }

    // Gives every top-level window contents of its own (the server still
    // paints the screen from them). What ours covered is painted by its
    // owners once they learn it is exposed: the first picture waits up to
    // settle for each window beneath ours to paint.
    void start(std::chrono::milliseconds settle)
    {
        std::vector<Damage> waiting;
        if (m_damageEvent) {
            const std::vector<Layer> layers = scan();
            bool beneath = false;
            for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
                if (layer->hidden)
                    beneath = true;
                else if (beneath)
                    waiting.push_back(XDamageCreate(m_d, layer->window, XDamageReportNonEmpty));
            }
        }
        // What watching reports at once is not a new painting.
        XSync(m_d, False);
        takeWaiting(waiting, false);
        XCompositeRedirectSubwindows(m_d, m_root, CompositeRedirectAutomatic);
        // Nor is the server filling in a window's background as it exposes it.
        XSync(m_d, False);
        takeWaiting(waiting, false);
        const auto deadline = std::chrono::steady_clock::now() + settle;
        while (!waiting.empty()) {
            XSync(m_d, False);
            takeWaiting(waiting, true);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (waiting.empty() || left.count() <= 0)
                break;
            pollfd connection{ConnectionNumber(m_d), POLLIN, 0};
            poll(&connection, 1, int(left.count()));
        }
        for (Damage damage : waiting)
            XDamageDestroy(m_d, damage);
        m_stale = true;
    }

    // Takes one event; true when it changed what the picture shows.
    bool take(const XEvent& event)
    {
        switch (event.type) {
        case DestroyNotify:
            m_owners.erase(event.xdestroywindow.window);
            m_stale = true;
            return false;
        case ReparentNotify:
            // A frame that gains its client may turn out to be ours.
            m_owners.clear();
            m_stale = true;
            return false;
        case ConfigureNotify: {
            // A window moving or stacked elsewhere, away from ours, is in
            // the screen as read.
            const XConfigureEvent& c = event.xconfigure;
            const QRect to(c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width);
            const bool known = std::any_of(m_layers.begin(), m_layers.end(),
                                           [&](const Layer& layer) { return layer.window == c.window; });
            if (known || m_hidden.intersects(to) || (to.intersects(m_area) && ownerOf(c.window) == Owner::ours))
                m_stale = true;
            return false;
        }
        case MapNotify:
        case UnmapNotify:
        case GravityNotify:
        case CirculateNotify:
            m_stale = true;
            return false;
        case PropertyNotify:
            if (event.xproperty.atom == m_backgroundAtoms[0] || event.xproperty.atom == m_backgroundAtoms[1]) {
                m_backgroundStale = true;
                m_stale = true;
            }
            return false;
        default:
            break;
        }
        if (m_damageEvent && event.type == m_damageEvent + XDamageNotify) {
            const Damage damage = reinterpret_cast<const XDamageNotifyEvent&>(event).damage;
            for (const Layer& layer : m_layers) {
                if (layer.damage == damage) {
                    XDamageSubtract(m_d, damage, None, None);
                    return true;
                }
            }
        }
        return false;
    }

    // Brings the windows up to date after the events taken; true when what
    // the picture shows changed.
    bool refresh()
    {
        if (!m_stale)
            return false;
        m_stale = false;
        const bool background = m_backgroundStale;
        if (m_backgroundStale)
            loadBackground();
        std::vector<Layer> layers = scan();
        if (!background && same(layers, m_layers))
            return false;
        release();
        m_layers = std::move(layers);
        prepare();
        return true;
    }

    // Forgets what it knows of the windows, so the next refresh reads them again.
    void invalidate()
    {
        release();
        XSync(m_d, False);
        m_owners.clear();
        m_stale = true;
        m_hidden = QRegion();
    }

    // Whether the damage on the screen (taken and cleared here) touches the
    // area outside our windows.
    bool shows(Damage screenDamage)
    {
        XDamageSubtract(m_d, screenDamage, None, m_parts);
        XFixesIntersectRegion(m_d, m_parts, m_parts, m_areaRegion);
        XFixesSubtractRegion(m_d, m_parts, m_parts, m_hiddenRegion);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(m_d, m_parts, &count);
        if (rects)
            XFree(rects);
        return count > 0;
    }

    bool hiding() const { return !m_hidden.isEmpty(); }

    // Composes, on the server, what lies beneath our windows.
    void compose()
    {
        if (m_hidden.isEmpty())
            return;
        const QRect box = m_hidden.boundingRect();
        const QPoint to = box.topLeft() - m_area.topLeft();
        XFixesSetPictureClipRegion(m_d, m_canvas, -m_area.x(), -m_area.y(), m_hiddenRegion);
        if (m_background) {
            XRenderComposite(m_d, PictOpSrc, m_background, None, m_canvas, box.x(), box.y(), 0, 0, to.x(), to.y(),
                             unsigned(box.width()), unsigned(box.height()));
        } else {
            const XRenderColor black{0, 0, 0, 0xffff};
            XRenderFillRectangle(m_d, PictOpSrc, m_canvas, &black, to.x(), to.y(), unsigned(box.width()),
                                 unsigned(box.height()));
        }
        for (const Layer& layer : m_layers) {
            if (!layer.picture)
                continue;
            XFixesSetPictureClipRegion(m_d, m_canvas, -m_area.x(), -m_area.y(), layer.clip);
            XRenderComposite(m_d, layer.op, layer.picture, None, m_canvas, 0, 0, 0, 0, layer.inner.x() - m_area.x(),
                             layer.inner.y() - m_area.y(), unsigned(layer.inner.width()),
                             unsigned(layer.inner.height()));
        }
    }

    // Copies what compose() made over our windows in the picture.
    void patch(uchar* pixels, int stride, bool shared)
    {
        if (m_hidden.isEmpty())
            return;
        const QRect box = m_hidden.boundingRect().translated(-m_area.topLeft());
        const uchar* source = nullptr;
        int pitch = 0;
        XImage* read = nullptr;
        if (shared && !m_patch && !m_patchFailed) {
            m_patch = m_patchMemory.attach(m_d, m_area.size());
            m_patchFailed = !m_patch;
        }
        if (m_patch) {
            // A header of the box's size over the segment.
            read = XShmCreateImage(m_d, DefaultVisual(m_d, DefaultScreen(m_d)), DefaultDepth(m_d, DefaultScreen(m_d)),
                                   ZPixmap, m_patchMemory.info.shmaddr, &m_patchMemory.info, unsigned(box.width()),
                                   unsigned(box.height()));
            if (!read || !XShmGetImage(m_d, m_canvasPixmap, read, box.x(), box.y(), AllPlanes)) {
                if (read) {
                    read->data = nullptr;
                    XDestroyImage(read);
                }
                return;
            }
        } else {
            read = XGetImage(m_d, m_canvasPixmap, box.x(), box.y(), unsigned(box.width()), unsigned(box.height()),
                             AllPlanes, ZPixmap);
            if (!read || !usableImage(read)) {
                if (read)
                    XDestroyImage(read);
                return;
            }
        }
        source = reinterpret_cast<const uchar*>(read->data);
        pitch = read->bytes_per_line;
        for (const QRect& rect : m_hidden) {
            const QRect r = rect.translated(-m_area.topLeft());
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(pixels + size_t(y) * size_t(stride) + size_t(r.x()) * 4,
                            source + size_t(y - box.y()) * size_t(pitch) + size_t(r.x() - box.x()) * 4,
                            size_t(r.width()) * 4);
        }
        if (m_patch)
            read->data = nullptr;
        XDestroyImage(read);
    }

private:
    enum class Owner { other, ours, kept };

    // A top-level window that matters to the picture: ours (left out), or
    // another beneath or over ours (composed where ours are).
    struct Layer {
        Window window = 0;
        QRect outer; // on the screen, border included
        QRect inner; // its contents
        bool hidden = false;
        Visual* visual = nullptr;
        Picture picture = 0;
        int op = PictOpSrc;
        XserverRegion clip = 0;
        Damage damage = 0;
    };

    static bool same(const std::vector<Layer>& a, const std::vector<Layer>& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Layer& x, const Layer& y) {
            return x.window == y.window && x.outer == y.outer && x.inner == y.inner && x.hidden == y.hidden;
        });
    }

    // Takes the events queued; a report of one of the damages waited for
    // ends its wait when painted is set.
    void takeWaiting(std::vector<Damage>& waiting, bool painted)
    {
        while (XPending(m_d) > 0) {
            XEvent event;
            XNextEvent(m_d, &event);
            if (event.type != m_damageEvent + XDamageNotify) {
                take(event);
                continue;
            }
            const Damage damage = reinterpret_cast<const XDamageNotifyEvent&>(event).damage;
            const auto found = std::find(waiting.begin(), waiting.end(), damage);
            if (found == waiting.end())
                continue;
            XDamageSubtract(m_d, damage, None, None);
            if (painted) {
                XDamageDestroy(m_d, damage);
                waiting.erase(found);
            }
        }
    }

    bool isOurs(Window w)
    {
        if (Property(m_d, w, m_pidAtom, 1).first() != m_pid)
            return false;
        const Property machine(m_d, w, XA_WM_CLIENT_MACHINE, 64);
        return !machine.data || m_host.isEmpty() ||
               QByteArray(reinterpret_cast<const char*>(machine.data), int(machine.count)) == m_host;
    }

    // The client window in a top-level one (the window manager's frame holds
    // it), found by its WM_STATE; none for a window without a client.
    Window clientOf(Window w, int depth)
    {
        if (Property(m_d, w, m_stateAtom, 1).type != None)
            return w;
        if (depth == 3)
            return 0;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_d, w, &root, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned i = count; i-- > 0 && !found;)
            found = clientOf(children[i], depth + 1);
        if (children)
            XFree(children);
        return found;
    }

    Owner ownerOf(Window top)
    {
        const auto known = m_owners.find(top);
        if (known != m_owners.end())
            return known->second;
        const Window client = clientOf(top, 0);
        const bool ours = (client && isOurs(client)) || (client != top && isOurs(top));
        const bool kept = ours && m_kept && (client == m_kept || top == m_kept);
        const Owner owner = kept ? Owner::kept : ours ? Owner::ours : Owner::other;
        m_owners.emplace(top, owner);
        return owner;
    }

    // The top-level windows that matter, bottom to top, and where ours lie.
    std::vector<Layer> scan()
    {
        std::vector<Layer> viewable;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_d, m_root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a{};
                if (!XGetWindowAttributes(m_d, children[i], &a) || a.map_state != IsViewable ||
                    a.c_class != InputOutput)
                    continue;
                Layer layer;
                layer.window = children[i];
                layer.outer = QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
                layer.inner = QRect(a.x + a.border_width, a.y + a.border_width, a.width, a.height);
                layer.visual = a.visual;
                if (!layer.outer.intersects(m_area))
                    continue;
                layer.hidden = ownerOf(layer.window) == Owner::ours;
                viewable.push_back(layer);
            }
            if (children)
                XFree(children);
        }
        QRegion hidden;
        for (const Layer& layer : viewable) {
            if (layer.hidden)
                hidden += layer.outer & m_area;
        }
        m_scanned = hidden;
        std::vector<Layer> layers;
        for (const Layer& layer : viewable) {
            if (layer.hidden || hidden.intersects(layer.outer))
                layers.push_back(layer);
        }
        return layers;
    }

    // Makes what composing needs for the layers just scanned.
    void prepare()
    {
        m_hidden = m_scanned;
        std::vector<XRectangle> rects;
        for (const QRect& r : m_hidden)
            rects.push_back({short(r.x()), short(r.y()), ushort(r.width()), ushort(r.height())});
        XFixesSetRegion(m_d, m_hiddenRegion, rects.data(), int(rects.size()));
        for (Layer& layer : m_layers) {
            if (layer.hidden)
                continue;
            XRenderPictFormat* format = XRenderFindVisualFormat(m_d, layer.visual);
            // Only a redirected window has contents of its own; one the
            // server leaves alone (the compositing overlay) shows the screen
            // as composed, ours included.
            const bool unredirected = ErrorTrap::fails(m_d, [&] {
                const Pixmap pixmap = XCompositeNameWindowPixmap(m_d, layer.window);
                XFreePixmap(m_d, pixmap);
            });
            if (!format || unredirected)
                continue;
            XRenderPictureAttributes attributes{};
            attributes.subwindow_mode = IncludeInferiors;
            layer.picture = XRenderCreatePicture(m_d, layer.window, format, CPSubwindowMode, &attributes);
            layer.op = format->type == PictTypeDirect && format->direct.alphaMask ? PictOpOver : PictOpSrc;
            // Where it shows over our windows, in its own shape.
            layer.clip = XFixesCreateRegionFromWindow(m_d, layer.window, WindowRegionBounding);
            XFixesTranslateRegion(m_d, layer.clip, layer.inner.x(), layer.inner.y());
            XFixesIntersectRegion(m_d, layer.clip, layer.clip, m_hiddenRegion);
            if (m_damageEvent)
                layer.damage = XDamageCreate(m_d, layer.window, XDamageReportNonEmpty);
        }
    }

    void release()
    {
        for (const Layer& layer : m_layers) {
            if (layer.picture)
                XRenderFreePicture(m_d, layer.picture);
            if (layer.clip)
                XFixesDestroyRegion(m_d, layer.clip);
            if (layer.damage)
                XDamageDestroy(m_d, layer.damage);
        }
        m_layers.clear();
    }

    // The desktop's background picture, when the desktop names one.
    void loadBackground()
    {
        m_backgroundStale = false;
        if (m_background)
            XRenderFreePicture(m_d, m_background);
        m_background = 0;
        for (Atom atom : m_backgroundAtoms) {
            const std::optional<unsigned long> pixmap = Property(m_d, m_root, atom, 1).first();
            if (!pixmap || !*pixmap)
                continue;
            XRenderPictureAttributes attributes{};
            attributes.repeat = RepeatNormal;
            Picture picture = 0;
            if (!ErrorTrap::fails(m_d, [&] {
                    picture = XRenderCreatePicture(m_d, Pixmap(*pixmap), m_format, CPRepeat, &attributes);
                })) {
                m_background = picture;
                return;
            }
        }
    }

    Display* m_d;
    Window m_root;
    QRect m_area;
    Window m_kept;
    int m_damageEvent;
    unsigned long m_pid;
    QByteArray m_host;
    Atom m_pidAtom = None;
    Atom m_stateAtom = None;
    Atom m_backgroundAtoms[2] = {None, None};
    XRenderPictFormat* m_format = nullptr;
    Pixmap m_canvasPixmap = 0;
    Picture m_canvas = 0;
    Picture m_background = 0;
    XserverRegion m_areaRegion = 0;
    XserverRegion m_parts = 0;
    XserverRegion m_hiddenRegion = 0;
    std::unordered_map<Window, Owner> m_owners;
    std::vector<Layer> m_layers;
    QRegion m_scanned;
    QRegion m_hidden;
    bool m_stale = true;
    bool m_backgroundStale = true;
    SharedMemory m_patchMemory;
    XImage* m_patch = nullptr;
    bool m_patchFailed = false;
};

// The pointer's picture, premultiplied, and where its hot spot is.
struct Pointer {
    QRect rect; // on the screen
    std::vector<quint32> argb;
};

class X11Grabber final : public ScreenGrabber {
public:
    X11Grabber(const QRect& area, bool pointer, bool hide, Window kept)
        : m_area(area), m_pointer(pointer), m_display(connect())
    {
        Display* d = m_display.get();
        m_root = DefaultRootWindow(d);
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (XShmQueryVersion(d, &major, &minor, &pixmaps))
            m_shared = m_sharedMemory.attach(d, area.size());
        int error = 0;
        if (XDamageQueryExtension(d, &m_damageEvent, &error)) {
            m_damage = XDamageCreate(d, m_root, XDamageReportNonEmpty);
        }
        if (m_pointer && XFixesQueryExtension(d, &m_fixesEvent, &error)) {
            XFixesSelectCursorInput(d, m_root, XFixesDisplayCursorNotifyMask);
            m_fixes = true;
        }
        if (hide && canCompose(d)) {
            ErrorTrap trap;
            m_composer = std::make_unique<Composer>(d, area, kept, m_damage ? m_damageEvent : 0);
            m_composer->start(kSettle);
            if (trap.failed(d))
                m_composer.reset();
        }
        if (!m_shared)
            m_buffer.resize(size_t(area.width()) * size_t(area.height()));
    }

    ~X11Grabber() override
    {
        Display* d = m_display.get();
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
        picture.changed = false;
        if (dirty) {
            // Cleared before the read, so a change during it is noticed next time.
            if (m_damage && !m_composer)
                XDamageSubtract(d, m_damage, 0, 0);
            grab();
            if (m_composer && m_composer->hiding()) {
                ErrorTrap trap;
                m_composer->patch(pixels(), stride(), m_shared != nullptr);
                if (trap.failed(d))
                    m_composer->invalidate();
            }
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
        for (int y = 0; y < m_area.height(); ++y)
            std::memcpy(&m_buffer[size_t(y) * size_t(m_area.width())], image->data + y * image->bytes_per_line,
                        size_t(m_area.width()) * 4);
        XDestroyImage(image);
    }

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
        if (shapeChanged || !m_shape)
            fetchShape();
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, m_root, &rootReturn, &child, &x, &y, &wx, &wy, &mask) || !m_shape)
            return restore();
        const QRect at(x - m_hotX - m_area.x(), y - m_hotY - m_area.y(), m_shape->rect.width(),
                       m_shape->rect.height());
        if (!regrabbed && !shapeChanged && m_drawn && m_drawn->rect == at)
            return false;
        const bool wasDrawn = restore();
        const QRect clipped = at & QRect(QPoint(0, 0), m_area.size());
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

    static quint32 blend(quint32 over, quint32 under)
    {
        const quint32 alpha = over >> 24;
        if (alpha == 0xff)
            return over;
        if (alpha == 0 && (over & 0xffffff) == 0)
            return under;
        const quint32 keep = 255 - alpha;
        quint32 out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const quint32 channel = ((over >> shift) & 0xff) + (((under >> shift) & 0xff) * keep + 127) / 255;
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

    struct Saved {
        QRect rect;
        QRect clipped;
        std::vector<quint32> under;
    };

    QRect m_area;
    bool m_pointer;
    Connection m_display;
    Window m_root = 0;
    SharedMemory m_sharedMemory;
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

std::vector<ScreenDisplay> X11ScreenSource::displays()
{
    Connection connection = connect();
    Display* d = connection.get();
    const Window root = DefaultRootWindow(d);
    std::vector<ScreenDisplay> result;
    int event = 0, error = 0;
    if (XRRQueryExtension(d, &event, &error)) {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
        const RROutput primary = XRRGetOutputPrimary(d, root);
        for (int i = 0; resources && i < resources->noutput; ++i) {
            XRROutputInfo* output = XRRGetOutputInfo(d, resources, resources->outputs[i]);
            if (output && output->connection == RR_Connected && output->crtc) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, resources, output->crtc);
                if (crtc && crtc->width > 0 && crtc->height > 0) {
                    ScreenDisplay display;
                    const QByteArray name(output->name, output->nameLen);
                    display.name = QString::fromUtf8(name);
                    display.displayID = displayNumber(name);
                    display.pixels = QRect(crtc->x, crtc->y, int(crtc->width), int(crtc->height));
                    display.scale = scaleOf(display.name);
                    display.primary = resources->outputs[i] == primary;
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
    return result;
}

QImage X11ScreenSource::still(const QRect& pixels)
{
    if (hidesOwnWindows()) {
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

bool X11ScreenSource::hidesOwnWindows() const
{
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
