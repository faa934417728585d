/*
 * Holds the groundwork for the X11 code: opening connections, noting X errors, probing extensions
 * and keeping an image in memory shared with the server. Errors are recorded per thread instead of
 * ending the process. A successful attach() has to be matched by detach() while the connection is
 * open.
 */
#include "platform/linux/X11Support.h"

#include <stdexcept>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>

namespace molvik::x11 {

// Xlib calls the handler in the thread that reads the error, so one reader doesn't see another's
// failures.
thread_local bool t_failed = false;
thread_local int t_errorCode = 0;

Connection connect()
{
    Connection display(XOpenDisplay(nullptr));
    if (!display)
        throw std::runtime_error(kUnreachable);
    return display;
}

int noteError(Display*, XErrorEvent* error)
{
    t_failed = true;
    t_errorCode = error ? int(error->error_code) : 0;
    return 0;
}

// Version 0.1 of Composite is refused, while 0.2, 0.4 or 1.0 pass.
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

QByteArray hostName()
{
    // Zero-filled and one byte longer than what is asked for, so a cut-off name still ends in a
    // zero.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QByteArray(name);
}

bool usableImage(const XImage* image)
{
    return image && image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
           image->blue_mask == 0xff && image->byte_order == LSBFirst;
}

// The image keeps a pointer to info, so this object must stay where it is while the image is in
// use.
XImage* SharedMemory::attach(Display* d, QSize size)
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
    // The server may refuse the segment only after XShmAttach has returned, so the trap is asked
    // as well.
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
        // The pixels belong to the segment, so the image lets go of them before it is destroyed.
        image->data = nullptr;
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

void SharedMemory::detach(Display* d, XImage* image)
{
    // Makes a second call, or one after a failed attach, do nothing.
    if (!attached)
        return;
    XShmDetach(d, &info);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(info.shmaddr);
    attached = false;
}

} // namespace molvik::x11
