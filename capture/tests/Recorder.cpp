// Records the main display of $DISPLAY into a movie, in a process of its own:
//   capture_recorder OUTPUT [SECONDS] [--sound] [--controls]
// Without SECONDS it records until it is killed. Prints "recording" once the
// movie has started, "second N" after each second, and "saved" at the end.
// With --controls the recording controls strip is on screen throughout, and
// "controls X Y W H" (its frame on the screen) follows "second 1".
#include "capture/CaptureEngine.h"
#include "capture/CaptureProblem.h"
#include "capture/RecorderPanel.h"
#include "platform/linux/PulseSystemSound.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/X11ScreenSource.h"

#include <QApplication>
#include <QCoroTask>
#include <QWidget>
#include <QWindow>


#include <cstdio>
#include <memory>
#include <string_view>
#include <optional>

using namespace molvik;

namespace {

// Runs its action once, from the event loop, after the window it watches is
// first exposed.
class FirstExpose final : public QObject {
public:
    explicit FirstExpose(std::function<void()> then) : m_then(std::move(then)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_then && static_cast<QWindow*>(watched)->isExposed())
            QMetaObject::invokeMethod(this, std::exchange(m_then, {}), Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> m_then;
};

QCoro::Task<> record(CaptureEngine& engine, Clock& clock, QString output, int seconds, bool sound,
                     RecorderPanel* controls)
{
    try {
        co_await engine.refresh();
        const std::function<QCoro::Task<>()> noCountdown;
        co_await engine.start(engine.displays().front(), std::nullopt, false, false, sound, output, std::nullopt,
                              false, CameraShape::circle, noCountdown);
        std::printf("recording\n");
        std::fflush(stdout);
        for (int second = 1; seconds <= 0 || second <= seconds; ++second) {
            co_await clock.sleep(std::chrono::seconds(1));
            std::printf("second %d\n", second);
            if (controls && second == 1) {
                const QRect at = controls->panel()->frameGeometry();
                std::printf("controls %d %d %d %d\n", at.x(), at.y(), at.width(), at.height());
            }
            std::fflush(stdout);
        }
        co_await engine.stop();
        std::printf("saved\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool withControls = false;
    for (int i = 1; i < argc; ++i)
        withControls = withControls || std::string_view(argv[i]) == "--controls";
    std::unique_ptr<QCoreApplication> application;
    if (withControls)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QStringList args = app.arguments();
    args.removeAll(QStringLiteral("--controls"));
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: capture_recorder OUTPUT [SECONDS] [--sound]\n");
        return 2;
    }
    const int seconds = args.size() > 2 ? args[2].toInt() : 0;
    const bool sound = args.contains(QStringLiteral("--sound"));
    SystemClock clock;
    X11ScreenSource screen;
    PulseSystemSound pulse;
    CaptureEngine engine(clock);
    engine.setSystem({&screen, &pulse, nullptr, {}, {}});
    engine.prepareSession = [](RecordingSession& session) {
        session.onFirstFrame = [](Duration at) {
            std::printf("first frame %lld\n", static_cast<long long>(at.count()));
            std::fflush(stdout);
        };
    };
    engine.onFailure = [](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "interrupted: %s\n", e.what());
        }
        QCoreApplication::exit(1);
    };
    std::unique_ptr<RecorderPanel> controls;
    if (withControls) {
        RecorderPanel::Host host;
        host.state = [] {
            RecorderState state;
            state.stage = RecorderState::Stage::recording;
            return state;
        };
        host.showsRecorder = [] { return true; };
        host.showsRecorderCamera = [] { return false; };
        host.reduceMotion = [] { return true; };
        controls = std::make_unique<RecorderPanel>(host, clock);
        controls->update();
    }
    // Started inside the event loop, so an early failure can end it.
    std::optional<QCoro::Task<>> task;
    const std::function<void()> begin = [&] {
        task.emplace(record(engine, clock, args[1], seconds, sound, controls.get()));
    };
    // Without Composite the controls are in the movie from its first
    // picture: the take starts once they are on the screen, painted and
    // drawn by the X server, however long a busy machine takes to map them.
    std::unique_ptr<FirstExpose> exposed;
    if (QWindow* window = controls ? controls->panel()->windowHandle() : nullptr) {
        exposed = std::make_unique<FirstExpose>([&, panel = controls->panel()] {
            panel->repaint();
            // A round trip: the server has drawn what was sent before it.
            QGuiApplication::sync();
            begin();
        });
        window->installEventFilter(exposed.get());
    } else {
        QMetaObject::invokeMethod(&app, begin, Qt::QueuedConnection);
    }
    return app.exec();
}
