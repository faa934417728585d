// The region picker on a real X display, for tests that drive it with XTest:
// prints "ready" once the overlay has the keyboard, then the answer
// ("answer x y width height" or "answer none"), and exits.
#include "capture/RegionPicker.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>

using namespace molvik;

namespace {

QCoro::Task<> pick(RegionPicker& picker)
{
    const std::optional<QRectF> area = co_await picker.select(QGuiApplication::primaryScreen());
    if (area)
        std::printf("answer %g %g %g %g\n", area->x(), area->y(), area->width(), area->height());
    else
        std::printf("answer none\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    RegionPicker picker;
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&ready]() {
        if (!QGuiApplication::focusWindow())
            return;
        ready.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    ready.start(10);
    pick(picker);
    return app.exec();
}
