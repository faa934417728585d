#pragma once

#include "capture/CameraShape.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

namespace molvik {

class CameraMirror;
class CameraPreview;
class Clock;
class ClockTimer;

// What the recording controls read of the central model and the engine, taken
// at once on every redraw.
struct RecorderState {
    enum class Stage { countdown, idle, preparing, recording, saving };
    struct Screen {
        quint32 displayID = 0;
        QString name;
        bool operator==(const Screen&) const = default;
    };

    Stage stage = Stage::idle;
    // The countdown's digit.
    int count = 0;
    bool camera = false;
    bool mic = true;
    bool micMuted = false;
    bool sound = false;
    bool isolation = true;
    CameraShape cameraShape = CameraShape::circle;
    bool region = false;
    bool separatePresenter = false;
    bool delay = true;
    bool countdownSound = true;
    bool previewArmed = false;
    bool previewing = false;
    QDateTime started;
    std::vector<Screen> screens;
    quint32 displayID = 0;
    // The running recording's camera bubble has published its mirror.
    bool mirror = false;
};

// What the recording controls show and offer, decided from the state alone.
namespace recorder {

enum class Form { saving, tall, compact };

// The tall form with the camera spot; the model's showsRecorderCamera.
bool expanded(const RecorderState& s);
bool activeMic(const RecorderState& s);
Form form(const RecorderState& s);

// "mm:ss", or "h:mm:ss" from an hour on; negative counts as 0.
QString elapsed(double seconds);
// The tall form's status pill: "REC", "READY", "WAIT" or "START".
QString status(const RecorderState& s);
// The clock's text; empty during the countdown, which shows its digit.
QString clock(const RecorderState& s, const QDateTime& now);
QString saving(const RecorderState& s);

enum class Fill { coral, dim, red };
enum class Act { record, cancel, stop, none };
struct Primary {
    QString symbol;
    QString label;
    QString help;
    Fill fill = Fill::coral;
    bool darkText = true;
    bool spinner = false;
    bool enabled = true;
    Act action = Act::none;
    bool operator==(const Primary&) const = default;
};
Primary primary(const RecorderState& s);

// A circular switch.
struct Control {
    QString symbol;
    QString help;
    bool on = false;
    bool enabled = false;
    bool muted = false;
    bool operator==(const Control&) const = default;
};
Control microphone(const RecorderState& s);
Control cameraSwitch(const RecorderState& s);
Control systemAudio(const RecorderState& s);
// During a countdown or recording with the camera on the camera switch
// becomes the shape menu.
bool cameraMenu(const RecorderState& s);

struct Isolation {
    bool on = false;
    bool enabled = false;
    // Drawn half transparent.
    bool dimmed = false;
    QString help;
    bool operator==(const Isolation&) const = default;
};
Isolation isolation(const RecorderState& s);

QString shapeSymbol(CameraShape shape);
QString shapeName(CameraShape shape);

enum class Option {
    display,
    capture,
    cameraMode,
    systemAudio,
    countdown,
    countdownSound,
    separator,
    cameraShape,
    isolation,
    resetCamera,
    screenshot,
    hideControls,
};
struct OptionEntry {
    Option option;
    QString title;
    bool enabled = true;
    bool operator==(const OptionEntry&) const = default;
};
// The options menu's entries, top to bottom, only those shown now.
std::vector<OptionEntry> options(const RecorderState& s);

enum class Spot { lens, mirror, waiting };
Spot cameraArea(const RecorderState& s);

} // namespace recorder

// The content of the recording controls strip: clock, record/stop button,
// switches, options menu and, in the tall form, the camera spot. It holds no
// state: refresh() re-reads the state and redraws; every action goes back to
// the model.
class RecorderControls : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(bool movie)> capture;
        std::function<void()> stop;
        std::function<void()> toggleMicrophone;
        std::function<void(bool)> setCamera;
        std::function<void(bool)> setSound;
        std::function<void(bool)> setIsolation;
        std::function<void(CameraShape)> setCameraShape;
        std::function<void(bool)> setRegion;
        std::function<void(bool)> setSeparatePresenter;
        std::function<void(bool)> setDelay;
        std::function<void(bool)> setCountdownSound;
        // Sets the display and drops the still preview of the old one.
        std::function<void(quint32)> chooseDisplay;
        std::function<void()> hideControls;
        std::function<void()> resetCameraPosition;
    };
    // The shell's countdown view for a digit.
    using CountdownView = std::function<QWidget*(int digit, QWidget* parent)>;
    // Where the pictures come from.
    struct Sources {
        // The live preview shown while idle.
        CameraPreview* viewfinder = nullptr;
        // The running recording's camera mirror, if any.
        std::function<CameraMirror*()> mirror;
        CountdownView countdown;
    };

    RecorderControls(std::function<RecorderState()> state, Actions actions, Clock& clock, Sources sources,
                     QWidget* parent = nullptr);
    ~RecorderControls() override;

    static QString elapsed(double seconds) { return recorder::elapsed(seconds); }

    // Re-reads the state and rebuilds what changed.
    void refresh();

    recorder::Form shownForm() const { return m_form; }
    QToolButton* primaryButton() const { return m_primary; }
    QToolButton* microphoneButton() const { return m_mic; }
    QToolButton* cameraButton() const { return m_camera; }
    QToolButton* systemAudioButton() const { return m_sound; }
    QToolButton* isolationButton() const { return m_isolation; }
    QToolButton* optionsButton() const { return m_options; }
    QLabel* clockLabel() const { return m_clock; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* savingLabel() const { return m_saving; }
    QWidget* countdownView() const { return m_countdown; }
    QWidget* cameraSpot() const { return m_spot; }
    // The options menu as it stands; rebuilt on every opening.
    QMenu* optionsMenu() const { return m_menu; }
    void rebuildOptions();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build(recorder::Form form);
    void apply(const RecorderState& s);
    void tick();

    std::function<RecorderState()> m_state;
    Actions m_actions;
    Clock& m_clockSource;
    Sources m_sources;
    recorder::Form m_form = recorder::Form::compact;
    bool m_built = false;
    std::optional<int> m_digit;
    std::unique_ptr<ClockTimer> m_ticker;

    QWidget* m_content = nullptr;
    QHBoxLayout* m_timeRow = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_pill = nullptr;
    QLabel* m_clock = nullptr;
    QWidget* m_countdown = nullptr;
    QLabel* m_saving = nullptr;
    QWidget* m_spot = nullptr;
    QToolButton* m_primary = nullptr;
    QToolButton* m_mic = nullptr;
    QToolButton* m_camera = nullptr;
    QToolButton* m_sound = nullptr;
    QToolButton* m_isolation = nullptr;
    QToolButton* m_options = nullptr;
    QMenu* m_menu = nullptr;
    QMenu* m_shapeMenu = nullptr;
};

} // namespace molvik
