/*
 * Derives what the recording controls show from one RecorderState: the strip's form, its texts,
 * the main button, the toggles and the menu rows. The functions keep nothing between calls, so a
 * display stays current only if they are called again with a fresh state. The stage decides most
 * answers and the device flags refine them. Smaller rules feed larger ones: expanded() settles
 * form(), activeMic() drives microphone(), elapsed() formats clock().
 */
#include "capture/RecorderControls.h"

#include <cmath>
#include <cstdint>

namespace molvik::recorder {

using Stage = RecorderState::Stage;

bool expanded(const RecorderState& s)
{
    // While idle the camera also needs previewArmed to open the tall form; preparing, countdown
    // and recording need only the camera.
    return s.camera && s.stage != Stage::saving && (s.stage != Stage::idle || s.previewArmed);
}

bool activeMic(const RecorderState& s)
{
    return s.mic && !(s.stage == Stage::recording && s.micMuted);
}

Form form(const RecorderState& s)
{
    // Tested first because expanded() is also false while saving, which would otherwise come out
    // as compact.
    if (s.stage == Stage::saving)
        return Form::saving;
    return expanded(s) ? Form::tall : Form::compact;
}

QString elapsed(double seconds)
{
    // Truncation drops the fraction and the clamp turns negatives into zero, so a start time later
    // than now reads 00:00.
    const std::int64_t s = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::trunc(seconds)));
    // Hours appear only from 3600 on: 3599 gives 59:59, 3600 gives 1:00:00 and 3725 gives 1:02:05.
    if (s > 3599)
        return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                                 static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

QString status(const RecorderState& s)
{
    switch (s.stage) {
    case Stage::recording: return QStringLiteral("REC");
    case Stage::idle: return QStringLiteral("READY");
    case Stage::preparing:
    case Stage::saving: return QStringLiteral("WAIT");
    case Stage::countdown: return QStringLiteral("START");
    }
    return {};
}

QString clock(const RecorderState& s, const QDateTime& now)
{
    switch (s.stage) {
    case Stage::countdown: return {};
    case Stage::recording:
        // An unset start time counts as zero; otherwise milliseconds become seconds, so 61999 ms
        // shows as 01:01.
        return elapsed(s.started.isValid() ? static_cast<double>(s.started.msecsTo(now)) / 1000.0 : 0.0);
    default: return QStringLiteral("00:00");
    }
}

QString saving(const RecorderState& s)
{
    return s.isolation && s.mic ? QStringLiteral("Isolating voice and saving…") : QStringLiteral("Saving recording…");
}

Primary primary(const RecorderState& s)
{
    Primary p;
    switch (s.stage) {
    case Stage::idle:
        p = {"record.circle", "Record", "Start screen recording", Fill::coral, true, false, true, Act::record};
        break;
    case Stage::countdown:
        p = {"xmark", "Cancel", "Cancel countdown", Fill::dim, false, false, true, Act::cancel};
        break;
    case Stage::preparing:
    case Stage::saving:
        // The saving row has no button; while preparing a spinner stands in.
        p = {{}, {}, "Start screen recording", Fill::coral, true, true, false, Act::none};
        break;
    case Stage::recording:
        p = {"stop.fill", "Stop", "Stop and save", Fill::red, true, false, true, Act::stop};
        break;
    }
    // Runs after the switch so that it overrides the stage's choice; label and action stay as they
    // were.
    if (s.previewing)
        p.enabled = false;
    return p;
}

Control microphone(const RecorderState& s)
{
    const bool recording = s.stage == Stage::recording;
    const bool active = activeMic(s);
    Control c;
    c.symbol = active ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash.fill");
    c.on = active;
    c.muted = recording && s.micMuted;
    // During a recording the button can only mute, so it needs mic. With mic and micMuted both
    // set, that stage gives muted true, on false and enabled true.
    c.enabled = s.stage == Stage::idle || (recording && s.mic);
    // The missing microphone is tested before active, because active is false in both cases and
    // the text would offer to unmute an input that was off.
    if (recording)
        c.help = !s.mic ? QStringLiteral("Microphone was off at start")
                 : active ? QStringLiteral("Mute microphone")
                          : QStringLiteral("Unmute microphone");
    else
        c.help = active ? QStringLiteral("Turn microphone off") : QStringLiteral("Turn microphone on");
    return c;
}

Control cameraSwitch(const RecorderState& s)
{
    const bool idle = s.stage == Stage::idle;
    // The values fill Control by position, so reordering its members would change their meaning
    // here and in systemAudio().
    return {s.camera ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill"),
            !idle      ? QStringLiteral("Choose the camera before recording")
            : s.camera ? QStringLiteral("Turn camera off")
                       : QStringLiteral("Turn camera on"),
            s.camera, idle, false};
}

Control systemAudio(const RecorderState& s)
{
    const bool idle = s.stage == Stage::idle;
    return {s.sound ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash.fill"),
            !idle     ? QStringLiteral("Choose system audio before recording")
            : s.sound ? QStringLiteral("Turn system audio off")
                      : QStringLiteral("Turn system audio on"),
            s.sound, idle, false};
}

bool cameraMenu(const RecorderState& s)
{
    return s.camera && (s.stage == Stage::recording || s.stage == Stage::countdown);
}

Isolation isolation(const RecorderState& s)
{
    Isolation i;
    i.on = s.isolation && s.mic;
    // In a countdown with the microphone on, the control is disabled yet not dimmed, since dimmed
    // follows the microphone alone.
    i.enabled = s.mic && (s.stage == Stage::idle || s.stage == Stage::recording);
    i.dimmed = !s.mic;
    i.help = s.mic ? QStringLiteral("Voice Isolation ") + (i.on ? QStringLiteral("on") : QStringLiteral("off")) +
                         QStringLiteral(" · Applies to the entire microphone track when you save")
                   : QStringLiteral("Turn on the microphone first");
    return i;
}

QString shapeSymbol(CameraShape shape)
{
    switch (shape) {
    case CameraShape::circle: return QStringLiteral("circle");
    case CameraShape::rounded: return QStringLiteral("app");
    case CameraShape::square: return QStringLiteral("square");
    }
    return {};
}

QString shapeName(CameraShape shape)
{
    switch (shape) {
    case CameraShape::circle: return QStringLiteral("Circle");
    case CameraShape::rounded: return QStringLiteral("Rounded square");
    case CameraShape::square: return QStringLiteral("Square");
    }
    return {};
}

std::vector<OptionEntry> options(const RecorderState& s)
{
    const bool idle = s.stage == Stage::idle;
    std::vector<OptionEntry> out;
    if (idle) {
        out.push_back({Option::display, QStringLiteral("Display")});
        out.push_back({Option::capture, QStringLiteral("Capture")});
        if (s.camera)
            out.push_back({Option::cameraMode, QStringLiteral("Camera")});
        out.push_back({Option::systemAudio, QStringLiteral("System audio")});
        out.push_back({Option::countdown, QStringLiteral("Three-second countdown")});
        // The third value is the row's enabled flag, as in the isolation row below; here it
        // follows delay.
        out.push_back({Option::countdownSound, QStringLiteral("Countdown sound"), s.delay});
        out.push_back({Option::separator, {}});
    }
    if (s.camera)
        out.push_back({Option::cameraShape, QStringLiteral("Camera shape")});
    out.push_back({Option::isolation, QStringLiteral("Voice Isolation on save"), isolation(s).enabled});
    // Recording with the camera on and separatePresenter off yields three rows: shape, isolation
    // and reset.
    if (!idle && s.camera && !s.separatePresenter)
        out.push_back({Option::resetCamera, QStringLiteral("Reset camera position")});
    if (idle) {
        out.push_back({Option::separator, {}});
        out.push_back({Option::screenshot, QStringLiteral("Take screenshot")});
        out.push_back({Option::hideControls, QStringLiteral("Hide top controls")});
    }
    return out;
}

Spot cameraArea(const RecorderState& s)
{
    // Idle wins even over an existing mirror; in the other stages waiting fills the spot until
    // mirror is true.
    if (s.stage == Stage::idle)
        return Spot::lens;
    return s.mirror ? Spot::mirror : Spot::waiting;
}

} // namespace molvik::recorder
