#pragma once

#include <QRect>
#include <QRegion>

#include <chrono>
#include <unordered_map>
#include <vector>

// Last: Xlib's macros.
#include "platform/linux/X11Support.h"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

namespace molvik::x11 {

// Puts back what this process's windows cover in an area of the screen, from
// the windows beneath them composed in stacking order on the server (XRender
// over the windows' redirected contents). Lives on the grabber's connection;
// its requests run inside the grabber's error trap, so a window that goes
// away mid-frame costs a rescan, not the recording.
class Composer {
public:
    Composer(Display* d, const QRect& area, Window kept, int damageEvent);
    ~Composer();

    // Gives every top-level window contents of its own (the server still
    // paints the screen from them). What ours covered is painted by its
    // owners once they learn it is exposed: the first picture waits up to
    // settle for each window beneath ours to paint.
    void start(std::chrono::milliseconds settle);

    // Takes one event; true when it changed what the picture shows.
    bool take(const XEvent& event);

    // Brings the windows up to date after the events taken; true when what
    // the picture shows changed.
    bool refresh();

    // Forgets what it knows of the windows, so the next refresh reads them again.
    void invalidate();

    // Whether the damage on the screen (taken and cleared here) touches the
    // area outside our windows.
    bool shows(Damage screenDamage);

    bool hiding() const { return !m_hidden.isEmpty(); }

    // Composes, on the server, what lies beneath our windows.
    void compose();

    // Copies what compose() made over our windows in the picture.
    void patch(uchar* pixels, int stride, bool shared);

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

    static bool same(const std::vector<Layer>& a, const std::vector<Layer>& b);

    // Takes the events queued; a report of one of the damages waited for
    // ends its wait when painted is set.
    void takeWaiting(std::vector<Damage>& waiting, bool painted);

    bool isOurs(Window w);

    // The client window in a top-level one (the window manager's frame holds
    // it), found by its WM_STATE; none for a window without a client.
    Window clientOf(Window w, int depth);

    Owner ownerOf(Window top);

    // The top-level windows that matter, bottom to top, and where ours lie.
    std::vector<Layer> scan();

    // Makes what composing needs for the layers just scanned.
    void prepare();

    void release();

    // The desktop's background picture, when the desktop names one.
    void loadBackground();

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

} // namespace molvik::x11
