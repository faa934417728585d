/*
 * Keeps the floating strip in step with the model through the callbacks in Host. Model
 * announcements and screen changes all lead to schedule(), which queues one update() on the clock.
 * update() asks whether and where the strip belongs, builds the window on first need, then places,
 * shows or hides it and starts the slide. Most Host callbacks may be left empty and are tested
 * before each call.
 */
#include "capture/RecorderPanel.h"

#include "platform/Clock.h"
#include "platform/Look.h"
#include "platform/Observable.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantAnimation>
#include <QWidget>

namespace molvik {

RecorderPanel::RecorderPanel(Host studio, Clock& clock, QObject* parent)
    : QObject(parent), m_studio(std::move(studio)), m_clock(clock)
{
    m_reveal = new QVariantAnimation(this);
    m_reveal->setDuration(kRevealMs);
    m_reveal->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_reveal, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The controls do not exist until build() has run, while the animation is made at once.
        if (m_controls)
            m_controls->move(0, value.toInt());
    });

    for (Observable* model : m_studio.models)
        m_links.push_back(connect(model, &Observable::willChange, this, &RecorderPanel::schedule));
    auto watchScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &RecorderPanel::schedule);
        connect(screen, &QScreen::availableGeometryChanged, this, &RecorderPanel::schedule);
    };
    // Screens already present send no screenAdded, so they are connected here and later ones in
    // the handler below.
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        schedule();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &RecorderPanel::schedule);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &RecorderPanel::schedule);
    // Runs the Host callbacks during construction, so they must already be usable. It comes last
    // because update() needs m_reveal.
    update();
}

void RecorderPanel::build()
{
    if (m_panel)
        return;
    // The compact size at the origin is only a start; update() sets the real frame before showing
    // the window.
    m_panel = look::floatingPanel(kTitle, QRect(QPoint(0, 0), RecorderLayout::kCompact.toSize()));
    // The mirror comes from the engine, the rest from the model.
    auto state = [state = m_studio.state, mirror = m_studio.cameraMirror] {
        RecorderState s = state ? state() : RecorderState{};
        s.mirror = mirror && mirror();
        return s;
    };
    m_controls = new RecorderControls(
        state, m_studio.actions, m_clock,
        RecorderControls::Sources{m_studio.viewfinder, m_studio.cameraMirror, m_studio.countdownIndicator}, m_panel);
}

QWidget* RecorderPanel::panel()
{
    build();
    return m_panel;
}

RecorderControls* RecorderPanel::controls()
{
    build();
    return m_controls;
}

RecorderPanel::~RecorderPanel()
{
    // Cut before the panel goes, so that no model announcement can queue another update during
    // teardown.
    for (const QMetaObject::Connection& link : m_links)
        disconnect(link);
    delete m_panel;
}

void RecorderPanel::schedule()
{
    // A held timer means an update is already queued. update() takes it out first, so a change
    // made while it runs can queue the next one.
    if (m_pending)
        return;
    // Announcements come before the values change; the deferred update
    // reads the new ones.
    m_pending = m_clock.schedule(Duration::zero(), [this] { update(); });
}

std::optional<RecorderLayout> RecorderPanel::layout() const
{
    const bool video = m_studio.showsRecorderCamera && m_studio.showsRecorderCamera();
    std::optional<LayoutScreen> display = m_studio.display ? m_studio.display() : std::nullopt;
    if (m_studio.screens)
        return RecorderLayout::current(m_studio.screens(), std::move(display), video);
    return RecorderLayout::current(std::move(display), video);
}

void RecorderPanel::update()
{
    // The timer may be the one running this call: release it afterwards.
    std::unique_ptr<ClockTimer> done = std::move(m_pending);
    const std::optional<RecorderLayout> place =
        m_studio.showsRecorder && m_studio.showsRecorder() ? layout() : std::nullopt;
    // With nothing to show and no window yet, it returns before build(), so the strip is not
    // created just to stay hidden.
    if (!place && !m_panel) {
        m_reveal->stop();
        Q_EMIT updated();
        return;
    }
    build();
    m_controls->refresh();
    if (!place) {
        if (m_panel->isVisible())
            m_panel->hide();
        m_reveal->stop();
        Q_EMIT updated();
        return;
    }

    const bool video = m_studio.showsRecorderCamera && m_studio.showsRecorderCamera();
    const bool wasVisible = m_panel->isVisible();
    const QRect frame = place->frame.toRect();
    // Must be read before setGeometry(), after which the heights would match and growth would go
    // unnoticed.
    const bool grows = video && m_panel->height() < frame.height();
    if (m_panel->geometry() != frame) {
        m_panel->setGeometry(frame);
        if (video && m_studio.positionCamera)
            m_studio.positionCamera(place->cameraSpot);
    }
    // Appearing and growing with the camera slide in; shrinking or moving a visible strip takes
    // effect without animation.
    if (!wasVisible) {
        m_panel->show();
        m_panel->raise();
        animate();
    } else if (grows) {
        animate();
    }
    Q_EMIT updated();
}

void RecorderPanel::animate()
{
    m_reveal->stop();
    // Puts the controls at their final place first, so an interrupted slide leaves no offset when
    // reduced motion returns early.
    m_controls->move(0, 0);
    if (m_studio.reduceMotion && m_studio.reduceMotion())
        return;
    // The content slides down from 16 above its place inside the window,
    // whose frame is already final.
    m_reveal->setStartValue(-kRevealOffset);
    m_reveal->setEndValue(0);
    m_reveal->start();
}

} // namespace molvik
