#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

namespace molvik {

// A display's number: a stable 32-bit number derived from its output name
// (the same name gives the same number in every run), 0 without a name.
quint32 displayNumber(const QByteArray& outputName);

// What a monitor's EDID block says of it: the manufacturer's code (the
// three packed letters), product code, serial number and its own name.
struct MonitorIdentity {
    quint32 vendor = 0;
    quint32 model = 0;
    quint32 serial = 0;
    QString name;
    bool operator==(const MonitorIdentity&) const = default;
};
// Nothing (all zero) for a block without the EDID header.
MonitorIdentity readEdid(const QByteArray& edid);

// One display of the screen as the capture code sees it.
struct ScreenDisplay {
    quint32 displayID = 0;
    QString name;
    // Where the display lies in the screen's pixels.
    QRect pixels;
    // Device pixels per point.
    double scale = 1.0;
    bool primary = false;
    // From the monitor's EDID: 0 (and no name) without one.
    quint32 vendor = 0;
    quint32 model = 0;
    quint32 serial = 0;
    QString monitorName = {};
    // Another display shows the same part of the screen.
    bool mirrored = false;
    // The monitors are powered down (DPMS not on).
    bool asleep = false;

    // The display's size in points.
    QSizeF size() const { return QSizeF(pixels.size()) / (scale > 0 ? scale : 1.0); }
    bool operator==(const ScreenDisplay&) const = default;
};

// Reads one area of the screen again and again. Used on one thread only,
// the one that made it.
class ScreenGrabber {
public:
    struct Picture {
        // 32-bit pixels, blue first, the fourth byte unused; stride bytes a row.
        const uchar* pixels = nullptr;
        int stride = 0;
        // False when nothing in the area (or the pointer over it) changed
        // since the last read: the pixels are the previous picture.
        bool changed = true;
    };
    virtual ~ScreenGrabber() = default;
    virtual QSize size() const = 0;
    // Throws when the screen cannot be read any more.
    virtual Picture read() = 0;
};

// The screen to capture: its displays, stills and continuous reading.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Main thread. Throws when the display server cannot be reached.
    virtual std::vector<ScreenDisplay> displays() = 0;
    // A picture of an area (in screen pixels) without the pointer, and
    // without this application's windows where hidesOwnWindows() holds.
    // Safe on any thread; throws when it cannot be read.
    virtual QImage still(const QRect& pixels) = 0;
    // A reader of an area, with the pointer drawn in when asked. Where
    // hidesOwnWindows() holds, this application's windows are left out of
    // its pictures except the window keptWindow (a native window id, 0 for
    // none). Made on the thread that will use it; throws when it cannot be made.
    virtual std::unique_ptr<ScreenGrabber> grabber(const QRect& pixels, bool pointer, quint64 keptWindow) = 0;
    // A reader of an area that shows every window, this application's too
    // (what a remote viewer sees of this computer).
    virtual std::unique_ptr<ScreenGrabber> wholeGrabber(const QRect& pixels, bool pointer)
    {
        return grabber(pixels, pointer, 0);
    }
    // Whether this application's own windows can be left out of a grabber's
    // pictures. Safe on any thread.
    virtual bool hidesOwnWindows() const = 0;
};

} // namespace molvik
