#pragma once

#include "capture/RecorderControls.h"
#include "capture/RecorderLayout.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;
class QWidget;

namespace molvik {

class CameraMirror;
class CameraPreview;
class Clock;
class ClockTimer;
class Observable;

// The floating recording-controls strip at the top of a screen. It decides
// when the strip is on screen, where it stands and how large it is, slides it
// into view, and keeps a running camera bubble on the strip's camera spot.
class RecorderPanel : public QObject {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Molvik recording controls");
    static constexpr int kRevealOffset = 16;
    static constexpr int kRevealMs = 180;

    // What the strip needs of the central model, installed by it.
    struct Host {
        std::function<RecorderState()> state;
        std::function<bool()> showsRecorder;
        std::function<bool()> showsRecorderCamera;
        // The screen of the display chosen for recording, if any.
        std::function<std::optional<LayoutScreen>()> display;
        // The screens to place the strip on; empty: this session's.
        std::function<std::vector<LayoutScreen>()> screens;
        // The user's reduce-motion setting: no slide-in.
        std::function<bool()> reduceMotion;
        // Hands the camera spot to the running recording's camera bubble.
        std::function<void(const QRectF& spot)> positionCamera;
        RecorderControls::Actions actions;
        RecorderControls::CountdownView countdownIndicator;
        CameraPreview* viewfinder = nullptr;
        // The running recording's camera mirror, if any.
        std::function<CameraMirror*()> cameraMirror;
        // Models whose change announcements bring the strip up to date.
        std::vector<Observable*> models;
    };

    RecorderPanel(Host studio, Clock& clock, QObject* parent = nullptr);
    ~RecorderPanel() override;

    // The strip and its controls, made when first asked for or shown: most
    // runs never record.
    QWidget* panel();
    RecorderControls* controls();
    // The slide-in, running while the strip comes into view or grows.
    QVariantAnimation* reveal() const { return m_reveal; }
    // Brings the strip in line with the model now.
    void update();

Q_SIGNALS:
    // After every update().
    void updated();

private:
    // Requests one deferred update(); a burst of changes gives one.
    void schedule();
    std::optional<RecorderLayout> layout() const;
    void animate();
    void build();

    Host m_studio;
    Clock& m_clock;
    QWidget* m_panel = nullptr;
    RecorderControls* m_controls = nullptr;
    QVariantAnimation* m_reveal = nullptr;
    std::unique_ptr<ClockTimer> m_pending;
    std::vector<QMetaObject::Connection> m_links;
};

} // namespace molvik
