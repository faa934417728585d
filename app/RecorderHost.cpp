/*
 * Connects the recording controls to the Studio without giving them its type. recorderState()
 * copies the model's current values into a plain snapshot, which the panel fetches through
 * host.state; choices made in the panel travel back through host.actions. These callbacks hold a
 * guarded pointer, so after the model is gone they return defaults or do nothing.
 */
#include "app/RecorderHost.h"

#include "app/CountdownIndicator.h"
#include "app/Studio.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace molvik {

namespace {

// Mapped by name, so the two enums need not keep the same order or values. A new kind needs its
// own case here, otherwise it reads as idle.
RecorderState::Stage stage(const Studio::State& state)
{
    switch (state.kind()) {
    case Studio::State::Kind::countdown: return RecorderState::Stage::countdown;
    case Studio::State::Kind::idle: return RecorderState::Stage::idle;
    case Studio::State::Kind::preparing: return RecorderState::Stage::preparing;
    case Studio::State::Kind::recording: return RecorderState::Stage::recording;
    case Studio::State::Kind::saving: return RecorderState::Stage::saving;
    }
    return RecorderState::Stage::idle;
}

} // namespace

RecorderState recorderState(const Studio& studio)
{
    RecorderState s;
    s.stage = stage(studio.state());
    s.count = studio.state().count();
    s.camera = studio.camera();
    s.mic = studio.mic();
    s.micMuted = studio.micMuted();
    s.sound = studio.sound();
    s.isolation = studio.isolation();
    s.cameraShape = studio.cameraShape();
    s.region = studio.region();
    s.separatePresenter = studio.separatePresenter();
    s.delay = studio.delay();
    s.countdownSound = studio.countdownSound();
    s.previewArmed = studio.previewArmed();
    s.previewing = studio.previewing();
    s.started = studio.started();
    // Only the number and the name of each screen are copied; the geometry of the chosen one goes
    // through host.display.
    for (const DisplayScreen& screen : studio.screens())
        s.screens.push_back({screen.displayID, screen.name});
    s.displayID = studio.displayID();
    return s;
}

RecorderPanel::Host recorderHost(Studio& studio)
{
    // The model outlives the panel in the application; a guard keeps a
    // late call harmless anyway.
    QPointer<Studio> model(&studio);
    // Wraps a function on Studio into a guarded callback. The variadic inner lambda lets one
    // helper serve actions with or without an argument: setCamera called with true checks the
    // model, then runs s.setCamera(true). The wrapper returns nothing, so callbacks with a result
    // test the model themselves.
    auto with = [model](auto fn) {
        return [model, fn](auto... args) {
            if (model)
                fn(*model, args...);
        };
    };
    RecorderPanel::Host host;
    host.state = [model] { return model ? recorderState(*model) : RecorderState{}; };
    host.showsRecorder = [model] { return model && model->showsRecorder(); };
    host.showsRecorderCamera = [model] { return model && model->showsRecorderCamera(); };
    host.display = [model]() -> std::optional<LayoutScreen> {
        // A missing model and a model without a display both end as no screen.
        const std::optional<DisplayScreen> display = model ? model->display() : std::nullopt;
        if (!display)
            return std::nullopt;
        LayoutScreen screen;
        screen.frame = display->frame;
        screen.visibleFrame = display->visibleFrame;
        screen.builtIn = builtInOutput(display->name);
        return screen;
    };
    // Designated initializers must follow the order in which the members are declared, so a new
    // action goes in at its declared place.
    host.actions = {
        .capture = with([](Studio& s, bool movie) { s.capture(movie); }),
        .stop = with([](Studio& s) { s.stop(); }),
        .toggleMicrophone = with([](Studio& s) { s.toggleMicrophone(); }),
        .setCamera = with([](Studio& s, bool on) { s.setCamera(on); }),
        .setSound = with([](Studio& s, bool on) { s.setSound(on); }),
        .setIsolation = with([](Studio& s, bool on) { s.setIsolation(on); }),
        .setCameraShape = with([](Studio& s, CameraShape shape) { s.setCameraShape(shape); }),
        .setRegion = with([](Studio& s, bool on) { s.setRegion(on); }),
        .setSeparatePresenter = with([](Studio& s, bool on) { s.setSeparatePresenter(on); }),
        .setDelay = with([](Studio& s, bool on) { s.setDelay(on); }),
        .setCountdownSound = with([](Studio& s, bool on) { s.setCountdownSound(on); }),
        .chooseDisplay = with([](Studio& s, quint32 id) {
            // The still belongs to the previous display and is dropped with it. One still being
            // taken is discarded by previewTask(), which compares the display number again.
            s.setDisplayID(id);
            s.setPreview(std::nullopt);
        }),
        .hideControls = with([](Studio& s) { s.setControlsDismissed(true); }),
        .resetCameraPosition = with([](Studio& s) { s.engine().resetCameraPosition(); }),
    };
    host.positionCamera = with([](Studio& s, const QRectF& spot) { s.engine().positionCamera(spot); });
    host.cameraMirror = [model]() -> CameraMirror* { return model ? model->engine().cameraMirror() : nullptr; };
    host.countdownIndicator = [](int digit, QWidget* parent) -> QWidget* { return new CountdownIndicator(digit, parent); };
    // The viewfinder and the models are taken by address right now, not through the guard, so the
    // studio must outlive their use.
    host.viewfinder = &studio.viewfinder();
    host.models = {&studio, &studio.engine()};
    return host;
}

} // namespace molvik
