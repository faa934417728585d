/*
 * Rebuilds what the screen would show in one area without the application's own windows, except a
 * kept one, and writes it over pixels the caller holds. start() has the server redirect the
 * top-level windows, so covered ones have contents to read. Events go through take(), which marks
 * the scene stale or reports a repainted layer. refresh() then rescans the windows and remakes the
 * layers, compose() paints background and layers onto an off-screen canvas, and patch() copies the
 * hidden parts into the caller's buffer. compose() and patch() work from the region refresh() last
 * set, so that order matters.
 */
#include "platform/linux/X11Composer.h"

#include <algorithm>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

namespace molvik::x11 {

Composer::Composer(Display* d, const QRect& area, Window kept, int damageEvent)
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
    // The canvas covers the area alone, so a root position becomes a canvas one by subtracting the
    // area's corner. The regions below stay in root coordinates.
    m_canvasPixmap = XCreatePixmap(d, m_root, unsigned(area.width()), unsigned(area.height()),
                                   unsigned(DefaultDepth(d, screen)));
    m_canvas = XRenderCreatePicture(d, m_canvasPixmap, m_format, 0, nullptr);
    XRectangle whole{short(area.x()), short(area.y()), ushort(area.width()), ushort(area.height())};
    m_areaRegion = XFixesCreateRegion(d, &whole, 1);
    m_parts = XFixesCreateRegion(d, nullptr, 0);
    m_hiddenRegion = XFixesCreateRegion(d, nullptr, 0);
}

Composer::~Composer()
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

void Composer::start(std::chrono::milliseconds settle)
{
    std::vector<Damage> waiting;
    if (m_damageEvent) {
        const std::vector<Layer> layers = scan();
        bool beneath = false;
        // Layers run from the lowest up, so this walks down from the top. Only windows beneath one
        // of ours are awaited, since their covered parts need a repaint: with A, ours, B from the
        // bottom, A alone.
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
    // Waits until each awaited window has painted once or the settle time is up.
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

// True only when a layer's contents changed, which needs compose() but no new scan. Changes of
// structure return false and set m_stale for refresh() to act on.
bool Composer::take(const XEvent& event)
{
    switch (event.type) {
    case DestroyNotify:
        // The server may give the same id to a new window, so the remembered owner must go.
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
                // Emptied so the next painting is reported; a damage that is already non-empty
                // stays silent.
                XDamageSubtract(m_d, damage, None, None);
                return true;
            }
        }
    }
    return false;
}

// True when the layers were remade, so the canvas needs composing again. An unchanged scan with an
// unchanged background keeps the pictures and damages it has.
bool Composer::refresh()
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

// Drops what was learnt of the windows. With m_hidden empty, compose() and patch() do nothing
// until a refresh() finds our windows again.
void Composer::invalidate()
{
    release();
    XSync(m_d, False);
    m_owners.clear();
    m_stale = true;
    m_hidden = QRegion();
}

// Tells whether the damage touches the area outside our hidden windows. It is moved into m_parts,
// which empties the damage object, then cut to the area and less the hidden region; a change
// inside the hidden windows alone gives false.
bool Composer::shows(Damage screenDamage)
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

void Composer::compose()
{
    if (m_hidden.isEmpty())
        return;
    const QRect box = m_hidden.boundingRect();
    const QPoint to = box.topLeft() - m_area.topLeft();
    // The offset moves the region from root to canvas coordinates: with the area at x 1920, a
    // window at 2000 lands at 80.
    XFixesSetPictureClipRegion(m_d, m_canvas, -m_area.x(), -m_area.y(), m_hiddenRegion);
    if (m_background) {
        // Read from the box's root position, so a tiled background keeps its place on the screen.
        XRenderComposite(m_d, PictOpSrc, m_background, None, m_canvas, box.x(), box.y(), 0, 0, to.x(), to.y(),
                         unsigned(box.width()), unsigned(box.height()));
    } else {
        const XRenderColor black{0, 0, 0, 0xffff};
        XRenderFillRectangle(m_d, PictOpSrc, m_canvas, &black, to.x(), to.y(), unsigned(box.width()),
                             unsigned(box.height()));
    }
    // Lowest first, so higher windows cover lower ones.
    for (const Layer& layer : m_layers) {
        if (!layer.picture)
            continue;
        XFixesSetPictureClipRegion(m_d, m_canvas, -m_area.x(), -m_area.y(), layer.clip);
        XRenderComposite(m_d, layer.op, layer.picture, None, m_canvas, 0, 0, 0, 0, layer.inner.x() - m_area.x(),
                         layer.inner.y() - m_area.y(), unsigned(layer.inner.width()),
                         unsigned(layer.inner.height()));
    }
}

// Needs pixels to hold the whole area at four bytes a pixel, stride bytes a row, and compose() to
// have run.
void Composer::patch(uchar* pixels, int stride, bool shared)
{
    if (m_hidden.isEmpty())
        return;
    const QRect box = m_hidden.boundingRect().translated(-m_area.topLeft());
    const uchar* source = nullptr;
    int pitch = 0;
    XImage* read = nullptr;
    // Attached on first use and kept. After one failure it is not tried again and XGetImage serves
    // instead.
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
                // The pixels belong to the segment, not to this image header.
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
        // Only the hidden rectangles are copied, not the box around them, so the pixels between
        // stay as they were. With the box at canvas x 80, a rectangle at 90 is read from byte 40
        // of a row and written at byte 360.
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

// Order counts too, so restacked windows make a difference.
bool Composer::same(const std::vector<Layer>& a, const std::vector<Layer>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Layer& x, const Layer& y) {
        return x.window == y.window && x.outer == y.outer && x.inner == y.inner && x.hidden == y.hidden;
    });
}

// Takes the events already here without blocking. Those that are not damage still go to take(), so
// a change of structure during start() is not lost. For an awaited window, painted false only
// rearms its damage; true ends the wait for it.
void Composer::takeWaiting(std::vector<Damage>& waiting, bool painted)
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

// A process id is unique only on its own machine, so a remote client with the same number is told
// apart by host name. If either name is missing, the id alone decides.
bool Composer::isOurs(Window w)
{
    if (Property(m_d, w, m_pidAtom, 1).first() != m_pid)
        return false;
    const Property machine(m_d, w, XA_WM_CLIENT_MACHINE, 64);
    return !machine.data || m_host.isEmpty() ||
           QByteArray(reinterpret_cast<const char*>(machine.data), int(machine.count)) == m_host;
}

// Finds the client window inside a window manager's frame: the one carrying WM_STATE, w itself or
// up to three levels beneath, topmost child first. 0 when none is found.
Window Composer::clientOf(Window w, int depth)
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

// Remembered per window, as finding out takes several round trips; take() forgets entries when
// windows are destroyed or reparented. Without a client the top window itself is asked.
Composer::Owner Composer::ownerOf(Window top)
{
    const auto known = m_owners.find(top);
    if (known != m_owners.end())
        return known->second;
    const Window client = clientOf(top, 0);
    const bool ours = (client && isOurs(client)) || (client != top && isOurs(top));
    // The kept window is ours too, but scan() does not hide it, so it is painted like another
    // program's.
    const bool kept = ours && m_kept && (client == m_kept || top == m_kept);
    const Owner owner = kept ? Owner::kept : ours ? Owner::ours : Owner::other;
    m_owners.emplace(top, owner);
    return owner;
}

std::vector<Composer::Layer> Composer::scan()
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
    // The hidden region must be whole before the second pass: another window matters only where it
    // meets ours, whether it lies above or beneath.
    QRegion hidden;
    for (const Layer& layer : viewable) {
        if (layer.hidden)
            hidden += layer.outer & m_area;
    }
    // Held apart from m_hidden until prepare(), so m_hidden keeps matching m_layers when refresh()
    // finds nothing new.
    m_scanned = hidden;
    std::vector<Layer> layers;
    for (const Layer& layer : viewable) {
        if (layer.hidden || hidden.intersects(layer.outer))
            layers.push_back(layer);
    }
    return layers;
}

void Composer::prepare()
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
        // Blended only where the visual has alpha; otherwise a plain copy.
        layer.op = format->type == PictTypeDirect && format->direct.alphaMask ? PictOpOver : PictOpSrc;
        // Where it shows over our windows, in its own shape.
        layer.clip = XFixesCreateRegionFromWindow(m_d, layer.window, WindowRegionBounding);
        // The shape comes relative to the window's inner corner, so it is moved to root
        // coordinates before being cut to the hidden region.
        XFixesTranslateRegion(m_d, layer.clip, layer.inner.x(), layer.inner.y());
        XFixesIntersectRegion(m_d, layer.clip, layer.clip, m_hiddenRegion);
        if (m_damageEvent)
            layer.damage = XDamageCreate(m_d, layer.window, XDamageReportNonEmpty);
    }
}

// Frees what prepare() made; ids left at 0 are passed over.
void Composer::release()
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

void Composer::loadBackground()
{
    m_backgroundStale = false;
    if (m_background)
        XRenderFreePicture(m_d, m_background);
    m_background = 0;
    // The first property naming a usable pixmap wins; with none, compose() paints black.
    for (Atom atom : m_backgroundAtoms) {
        const std::optional<unsigned long> pixmap = Property(m_d, m_root, atom, 1).first();
        if (!pixmap || !*pixmap)
            continue;
        XRenderPictureAttributes attributes{};
        attributes.repeat = RepeatNormal;
        Picture picture = 0;
        // The property can outlast its pixmap, so creating the picture may fail.
        if (!ErrorTrap::fails(m_d, [&] {
                picture = XRenderCreatePicture(m_d, Pixmap(*pixmap), m_format, CPRepeat, &attributes);
            })) {
            m_background = picture;
            return;
        }
    }
}

} // namespace molvik::x11
