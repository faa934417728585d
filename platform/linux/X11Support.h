#pragma once

// What the X11 backends share: connections of their own, traps for protocol
// errors, window properties and pictures through shared memory. Xlib's
// macros (None, Bool, Status) clash with other headers: include this last.

#include <QByteArray>
#include <QSize>

#include <memory>
#include <optional>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace molvik::x11 {

inline const char* const kUnreachable = "The display server can’t be reached.";

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

// A connection to $DISPLAY; throws kUnreachable.
Connection connect();

// Xlib reports protocol errors through a process-wide handler; this one
// notes them, on the thread that made the request, instead of ending the
// process.
extern thread_local bool t_failed;
// The error code of the last error noted on this thread.
extern thread_local int t_errorCode;
int noteError(Display*, XErrorEvent*);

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
bool canCompose(Display* d);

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

QByteArray hostName();

// Only 24-bit TrueColor in 32-bit pixels has the layout the callers read.
bool usableImage(const XImage* image);

// A segment of shared memory the server writes pictures into.
struct SharedMemory {
    XShmSegmentInfo info{};
    bool attached = false;

    // An image of size in the segment, made big enough for it.
    XImage* attach(Display* d, QSize size);
    // Frees the image made by attach, and the segment.
    void detach(Display* d, XImage* image);
};

} // namespace molvik::x11
