/*
 * Draws the dictation plate, which drops from the top edge of its panel and shows either a live
 * take or a fixed result. Plain functions turn a snapshot of the controller into texts, and a
 * progress number into geometry; the widget puts both on screen. Each change signal runs refresh,
 * which updates the labels and may start the mark's hop, while retarget starts a clock timer whose
 * step moves m_progress. That number drives placeContent and paintEvent, which swap the contents
 * between real widgets and a scaled picture. The voice and the clock are held by reference and
 * must outlive the widget.
 */
#include "voice/DictationIndicator.h"

#include "platform/Clock.h"
#include "platform/HoldKey.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "voice/SpeechMeter.h"
#include "voice/VoicePreferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace molvik {

IndicatorState indicatorState(const Dictation& voice)
{
    IndicatorState s;
    s.phase = voice.phase();
    s.commanding = voice.commanding();
    s.destinationLabel = voice.destinationLabel();
    s.elapsedSeconds = voice.elapsedSeconds();
    s.usingFn = voice.usingFn();
    s.rawSpeech = voice.rawSpeech();
    s.text = voice.text();
    s.stopReason = voice.stopReason();
    s.whisper = voice.preferences().whisper();
    s.activityLabel = voice.activityLabel();
    return s;
}

namespace indicator {

// Step response of a damped spring. With kEntry the damping ratio is 0.7, so the value passes 1 by
// about 0.046 before coming back; kExit has ratio 1 and approaches 1 without passing it.
double Spring::value(double t) const
{
    if (t <= 0)
        return 0;
    const double w0 = 2 * std::numbers::pi / duration;
    // The clamp keeps zeta between 0.01 and 1: there is always some damping, so the motion dies
    // out, and the overdamped case needs no formula.
    const double zeta = 1 - std::clamp(bounce, 0.0, 0.99);
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
    }
    // Critical damping has its own form, since wd would be 0 above and divide by zero.
    return 1 - std::exp(-w0 * t) * (1 + w0 * t);
}

// Searches in 1 ms steps, giving up at 5 s. The second sample, 50 ms later, keeps a bouncing
// spring that is just crossing 1 from being taken for one at rest.
double Spring::settleTime() const
{
    double t = 0;
    // The envelope falls monotonically, so the first quiet millisecond after
    // a full period is where it stays quiet.
    while (t < 5 && (t < duration || std::abs(1 - value(t)) > 1e-3 || std::abs(1 - value(t + 0.05)) > 1e-3))
        t += 0.001;
    return t;
}

bool listening(const IndicatorState& s, const std::optional<QString>& result)
{
    // A result wins over the phase, so a plate built with one never counts as listening, even if
    // the controller starts a new take.
    return !result && s.phase == Dictation::Phase::listening;
}

QString mode(const IndicatorState& s)
{
    if (s.commanding)
        return QStringLiteral("Command");
    return s.whisper ? QStringLiteral("Whisper") : QStringLiteral("Listening");
}

QString heading(const IndicatorState& s)
{
    // True from 1740 s on, the same second at which DictationClock::label switches to the
    // countdown, so the words and the number change together.
    if (s.elapsedSeconds > DictationClock::kWarningSeconds - 1)
        return QStringLiteral("Stopping in");
    if (s.commanding)
        return QStringLiteral("Command");
    if (s.destinationLabel)
        return *s.destinationLabel;
    return mode(s);
}

QString headingAccessibleName(const IndicatorState& s)
{
    if (s.elapsedSeconds > DictationClock::kWarningSeconds - 1)
        return QStringLiteral("Stopping in");
    // Unlike the visible heading, this keeps the mode in front of the destination, so a listener
    // hears both.
    return s.destinationLabel ? mode(s) + QLatin1Char(' ') + *s.destinationLabel : mode(s);
}

std::optional<QString> transcript(const IndicatorState& s, const std::optional<QString>& result)
{
    if (result || s.phase != Dictation::Phase::listening)
        return std::nullopt;
    const QString& words = s.usingFn ? s.rawSpeech : s.text;
    if (words.isEmpty())
        return std::nullopt;
    return words;
}

QString placeholder()
{
    return QStringLiteral("Release to finish · ") + QString::number(DictationClock::kLimitSeconds / 60) +
           QStringLiteral(" min") + QStringLiteral(" max");
}

std::optional<SecondRow> secondRow(const IndicatorState& s, const std::optional<QString>& result)
{
    if (result)
        return std::nullopt;
    if (listening(s, result)) {
        if (auto words = transcript(s, result))
            return SecondRow{*words, false, *words};
        return SecondRow{placeholder(), true, QStringLiteral("Release %1 to finish").arg(holdKeyLabel())};
    }
    // Only a stop by the limit gets this row, because the user did not end the take; other ways of
    // finishing leave the header alone.
    if (s.phase == Dictation::Phase::finishing && s.stopReason == DictationClock::Stop::limit)
        return SecondRow{QStringLiteral("Finishing transcript…"), true, QStringLiteral("Finishing transcript…")};
    return std::nullopt;
}

bool showsMeter(const IndicatorState& s, const std::optional<QString>& result)
{
    return listening(s, result);
}

bool shown(bool retract, bool appeared, bool animatesIn, bool reduceMotion)
{
    // Retract beats everything. Without it, a plate that animates in counts as hidden until its
    // first show event, unless motion is reduced.
    return !retract && (appeared || !animatesIn || reduceMotion);
}

// Without a camera, progress 0.5 gives a frame 197 wide and 34 high with invisible contents; at 1
// it is 340 by 68.
Drop drop(double progress, std::optional<qreal> cameraWidth)
{
    const double p = std::clamp(progress, 0.0, 1.0);
    const double base = cameraWidth.value_or(54);
    const double h = cameraWidth ? 76 : 68;
    const double width = base + p * (kWidth - base);
    // Height uses the unclamped progress, so the spring's overshoot stretches the plate, to about
    // 71 at 1.046, while the width stops at 340. The cap keeps it inside the panel.
    const double height = std::min(std::max(progress, 0.0) * h, kPanelHeight);
    // Contents start to fade in at 0.74 and are half opaque at 0.87, so they are not seen squeezed
    // into a tiny plate.
    return {QRectF((kWidth - width) / 2, 0, width, height), std::max(0.0, (p - 0.74) / 0.26), p};
}

namespace {
// A quarter-circle corner at c between the current point and next.
void corner(QPainterPath& path, QPointF c, QPointF next, qreal r)
{
    const QPointF from = path.currentPosition();
    // Moves from a towards b by at most the distance between them, so a short edge shrinks the
    // corner instead of overshooting; equal points return a and avoid dividing by zero.
    auto towards = [](QPointF a, QPointF b, qreal d) {
        const QPointF v = b - a;
        const qreal len = std::hypot(v.x(), v.y());
        return len > 0 ? a + v * (std::min(d, len) / len) : a;
    };
    const QPointF t1 = towards(c, from, r);
    const QPointF t2 = towards(c, next, r);
    // Share of the way from each tangent point to the corner at which the cubic's handles sit,
    // giving a close match to a quarter circle.
    constexpr qreal k = 0.5523;
    path.lineTo(t1);
    path.cubicTo(t1 + (c - t1) * k, t2 + (c - t2) * k, t2);
}
} // namespace

QPainterPath shell(const QRectF& rect, std::optional<qreal> cameraWidth)
{
    QPainterPath path;
    const qreal w = rect.width();
    const qreal h = rect.height();
    if (w <= 0 || h <= 0)
        return path;
    if (!cameraWidth) {
        path.addRoundedRect(rect, 26, 26);
        return path;
    }
    const qreal c = *cameraWidth;
    // With a camera width of 200 and a 340 by 76 frame: lip 8, r 24, half 100, so the neck runs
    // from x 70 to 270 and each flare is 14.4 wide.
    const qreal lip = std::min(h / 3, 8.0);
    const qreal r = std::max(0.0, std::min({w / 4, (h - lip) / 2, 24.0}));
    // The neck gives way before the corners do: half never reaches into the last r at either side,
    // which keeps L - r from going negative.
    const qreal half = std::max(0.0, std::min(w / 2 - r, c / 2));
    const qreal mid = w / 2;
    const qreal L = mid - half;
    const qreal R = mid + half;
    // Ends the flare before the corner begins, or the outline would double back on itself.
    const qreal f = std::min(1.8 * lip, std::max(L - r, 0.0));
    const QPointF o = rect.topLeft();
    auto at = [o](qreal x, qreal y) { return o + QPointF(x, y); };
    // Runs from the left end of the neck down to the lip, around the body through the bottom, and
    // back up to the right end. The subpath is left open so that no edge is stroked across the
    // neck; filling and clipping close it implicitly.
    path.moveTo(at(L, 0));
    path.cubicTo(at(L - 0.25 * f, lip), at(L - 0.65 * f, lip), at(L - f, lip));
    corner(path, at(0, lip), at(0, h), r);
    corner(path, at(0, h), at(w, h), r);
    corner(path, at(w, h), at(w, lip), r);
    corner(path, at(w, lip), at(R, lip), r);
    path.lineTo(at(R + f, lip));
    path.cubicTo(at(R + 0.65 * f, lip), at(R + 0.25 * f, lip), at(R, 0));
    return path;
}

double lift(double seconds)
{
    // Smoothstep, flat at both ends, so the hop starts, turns and lands without a jerk. It rises
    // for 0.12 s and falls for 0.2 s: 0.06 s and 0.22 s both give 0.5.
    auto ease = [](double u) { return u * u * (3 - 2 * u); };
    if (seconds <= 0 || seconds >= 0.32)
        return 0;
    if (seconds < 0.12)
        return ease(seconds / 0.12);
    return 1 - ease((seconds - 0.12) / 0.2);
}

} // namespace indicator

namespace {

// Must not be shorter than the time after which indicator::lift returns 0, or the timer stops with
// the mark still in the air.
constexpr double kHopSeconds = 0.32;
constexpr auto kFrame = std::chrono::milliseconds(16);

QFont plateFont(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QLabel* textLabel(QWidget* parent, int pixelSize, QFont::Weight weight, const QColor& color)
{
    auto* label = new QLabel(parent);
    // Transcripts and application names are shown literally; automatic detection could read
    // something like <b> as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(plateFont(pixelSize, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// One line that keeps its end visible: the newest words of a transcript.
class HeadElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text)
    {
        m_full = text;
        refit();
    }
    const QString& fullText() const { return m_full; }
    // A hint of zero width lets the layout alone set the width. Otherwise a long transcript would
    // ask for more room than the plate has.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    void refit()
    {
        // Works from m_full every time, never from the shown text, so a wider label gets back
        // words cut off earlier. Line breaks become spaces to stay on one row.
        QString line = m_full;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        setText(fontMetrics().elidedText(line, Qt::ElideLeft, std::max(0, width())));
    }
    QString m_full;
};

// The mark, rotated and lifted by the hop.
class MarkView : public QWidget {
public:
    MarkView(QImage image, std::function<double()> lift, QWidget* parent)
        : QWidget(parent), m_image(std::move(image)), m_lift(std::move(lift))
    {
        setFixedSize(46, 36);
        setAccessibleName(QStringLiteral("Molvik"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // The lift is fetched during painting, so a plain update() is enough to advance the hop.
        const double v = m_lift();
        const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted);
        // The origin goes to the widget's centre and the image is drawn around it, so the turn is
        // about its middle. At full lift that is 3 px up and 4 degrees anticlockwise.
        p.translate(width() / 2.0, height() / 2.0 - 3 * v);
        p.rotate(-4 * v);
        p.drawImage(target, m_image);
    }

private:
    QImage m_image;
    std::function<double()> m_lift;
};

QImage fallbackMark()
{
    return Symbols::pixmap(QStringLiteral("waveform"), 36, Color::coral(), 3).toImage();
}

} // namespace

DictationIndicator::DictationIndicator(Dictation& voice, Clock& clock, Inputs inputs, QWidget* parent)
    : QWidget(parent), m_voice(voice), m_clock(clock), m_inputs(std::move(inputs))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The panel is 12 px taller than the contents, which leaves room for the overshoot and for the
    // lip under a camera.
    setFixedSize(int(indicator::kWidth), int(indicator::kPanelHeight));
    setAccessibleName(QStringLiteral("Molvik dictation"));

    m_content = new QWidget(this);
    m_content->setFixedSize(int(indicator::kWidth), int(indicator::kPlateHeight));
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(19, 0, 19, 0);
    row->setSpacing(13);

    // A mark that is given but null also falls back to the drawn symbol.
    const QImage markImage = m_inputs.mark && !m_inputs.mark->isNull() ? *m_inputs.mark : fallbackMark();
    m_markView = new MarkView(markImage, [this] { return liftValue(); }, m_content);
    row->addWidget(m_markView, 0, Qt::AlignVCenter);

    // The outcome: its text and, when offered, Copy.
    auto* outcome = new QWidget(m_content);
    auto* outcomeRow = new QHBoxLayout(outcome);
    outcomeRow->setContentsMargins(0, 0, 0, 0);
    outcomeRow->setSpacing(13);
    m_outcome = textLabel(outcome, 13, QFont::Medium, Qt::white);
    m_outcome->setWordWrap(true);
    // Room for two lines of text; a longer result is cut off instead of pushing the plate's
    // height.
    m_outcome->setMaximumHeight(2 * m_outcome->fontMetrics().lineSpacing() + 2);
    m_outcome->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    outcomeRow->addWidget(m_outcome, 1);
    m_copy = new QPushButton(QStringLiteral("Copy"), outcome);
    m_copy->setAccessibleName(QStringLiteral("Copy dictation"));
    m_copy->setFont(plateFont(13, QFont::DemiBold));
    m_copy->setFixedHeight(30);
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setFocusPolicy(Qt::NoFocus);
    m_copy->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; border: none;"
                                         " border-radius: 15px; padding: 0 12px; }")
                              .arg(Color::coral().name()));
    m_copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Looks the action up at click time, so setCopyAction can replace it without reconnecting.
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_inputs.copyAction)
            m_inputs.copyAction();
    });
    outcomeRow->addWidget(m_copy, 0, Qt::AlignVCenter);
    row->addWidget(outcome, 1);
    // This and m_live exclude each other. The result is set at construction only, so the choice
    // holds for the widget's life.
    outcome->setVisible(m_inputs.result.has_value());

    // The live state: header with the clock and meter, then the words.
    m_live = new QWidget(m_content);
    auto* column = new QVBoxLayout(m_live);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addStretch(1);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    m_heading = textLabel(m_live, 14, QFont::DemiBold, Qt::white);
    header->addWidget(m_heading);
    m_clockLabel = textLabel(m_live, 13, QFont::DemiBold, Color::coral());
    // Room for the widest time, so the meter does not shift as digits change.
    m_clockLabel->setMinimumWidth(m_clockLabel->fontMetrics().horizontalAdvance(QStringLiteral("00:00")));
    header->addWidget(m_clockLabel);
    header->addStretch(1);
    header->addSpacing(2);
    m_meter = new SpeechMeter(voice.waveform(), clock, 16, std::nullopt, m_live);
    m_meter->setReduceMotion(m_inputs.reduceMotion);
    header->addWidget(m_meter, 0, Qt::AlignVCenter);
    column->addLayout(header);
    // Has to stay a HeadElidedLabel: refresh and secondRowText cast m_second to it unchecked.
    m_second = new HeadElidedLabel(m_live);
    m_second->setTextFormat(Qt::PlainText);
    m_second->setFont(plateFont(13, QFont::Normal));
    column->addWidget(m_second);
    column->addStretch(1);
    row->addWidget(m_live, 1);
    m_live->setVisible(!m_inputs.result);

    m_outcome->setText(m_inputs.result.value_or(QString()));
    // Passes the members by value, so they are copied before being assigned back. It also sets the
    // button's visibility and takes the first recovery snapshot, which refresh below compares
    // against.
    setCopyAction(m_inputs.copyAction, m_inputs.dismissRecovery);

    // m_appeared is still false here, so a plate that animates in starts at 0 and waits for
    // showEvent; one that does not starts fully out.
    const bool isShown = indicator::shown(m_inputs.retract, m_appeared, m_inputs.animatesIn, m_inputs.reduceMotion);
    m_progress = m_from = m_target = isShown ? 1 : 0;
    placeContent();

    connect(&voice, &Observable::changed, this, &DictationIndicator::refresh);
    refresh();
}

// Defined here because the header only forward-declares ClockTimer, which the unique_ptr members
// need complete to delete.
DictationIndicator::~DictationIndicator() = default;

void DictationIndicator::setAnimatesIn(bool value)
{
    m_inputs.animatesIn = value;
    retarget();
}

void DictationIndicator::setRetract(bool value)
{
    m_inputs.retract = value;
    retarget();
}

void DictationIndicator::setCameraWidth(std::optional<qreal> value)
{
    m_inputs.cameraWidth = value;
    placeContent();
    update();
}

void DictationIndicator::setCopyAction(std::function<void()> action, std::function<void()> dismissRecovery)
{
    m_inputs.copyAction = std::move(action);
    m_inputs.dismissRecovery = std::move(dismissRecovery);
    m_copy->setVisible(bool(m_inputs.copyAction));
    // Without a copy action there is no snapshot, so refresh never calls dismissRecovery; with
    // one, watching starts afresh from the current state.
    m_recovery.reset();
    if (m_inputs.copyAction)
        m_recovery = Recovery{m_voice.fnRecovery(), m_voice.phase(), m_voice.fnOffersCopy()};
}

QString DictationIndicator::headerText() const
{
    if (m_inputs.result)
        return m_outcome->text();
    // isHidden tells whether the label itself was hidden. isVisible would also be false while the
    // plate moves and its contents are hidden.
    if (!m_clockLabel->isHidden())
        return m_heading->text() + QLatin1Char(' ') + m_clockLabel->text();
    return m_heading->text();
}

QString DictationIndicator::secondRowText() const
{
    if (m_second->isHidden())
        return {};
    return static_cast<HeadElidedLabel*>(m_second)->fullText();
}

double DictationIndicator::liftValue() const
{
    const bool animate = indicator::listening(indicatorState(m_voice), m_inputs.result) && !m_inputs.reduceMotion;
    if (!animate || !m_hopStart)
        return 0;
    // m_hopStart stays set after the hop; lift gives 0 for late times, so the mark remains at
    // rest.
    return indicator::lift(toSeconds(m_clock.now() - *m_hopStart));
}

void DictationIndicator::refresh()
{
    const IndicatorState s = indicatorState(m_voice);
    const std::optional<QString>& result = m_inputs.result;

    // A plate with a result skips the live part, but still runs the recovery check below.
    if (!result) {
        const bool isListening = indicator::listening(s, result);
        if (isListening) {
            m_heading->setText(indicator::heading(s));
            m_heading->setAccessibleName(indicator::headingAccessibleName(s));
            m_clockLabel->setText(DictationClock::label(s.elapsedSeconds));
        } else {
            m_heading->setText(s.activityLabel);
            m_heading->setAccessibleName(s.activityLabel);
        }
        m_clockLabel->setVisible(isListening);
        m_meter->setVisible(indicator::showsMeter(s, result));
        if (auto second = indicator::secondRow(s, result)) {
            auto* label = static_cast<HeadElidedLabel*>(m_second);
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, second->quiet ? Color::quiet() : QColor(Qt::white));
            label->setPalette(p);
            label->setFullText(second->text);
            label->setAccessibleName(second->accessibleName);
            label->show();
        } else {
            m_second->hide();
        }

        // One hop per start of listening, the first value included.
        if (isListening && !m_wasListening && !m_inputs.reduceMotion) {
            m_hopStart = m_clock.now();
            m_hop = m_clock.every(kFrame, [this] {
                // Repaints before testing the end, so the last tick also draws the mark back at
                // rest.
                m_markView->update();
                if (m_hopStart && toSeconds(m_clock.now() - *m_hopStart) >= kHopSeconds)
                    m_hop.reset();
            });
        }
        // Recorded even when reduced motion skipped the hop, so that only a new start counts as a
        // start.
        m_wasListening = isListening;
    }

    if (m_recovery) {
        const Recovery now{m_voice.fnRecovery(), m_voice.phase(), m_voice.fnOffersCopy()};
        if (now != *m_recovery) {
            // Stored before the call is queued, so one change dismisses once, however many signals
            // follow it.
            m_recovery = now;
            // After the change has settled, as a redraw would see it: a Copy
            // that itself changed the state has replaced this plate by then.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Read when the queued call runs, so a callback replaced in the meantime is
                    // the one used. With this as context, the call is dropped if the widget is
                    // destroyed first.
                    if (m_inputs.dismissRecovery)
                        m_inputs.dismissRecovery();
                },
                Qt::QueuedConnection);
        }
    }
}

void DictationIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show starts the entry; hiding and showing again leaves the progress as it
    // was.
    if (!m_appeared) {
        m_appeared = true;
        retarget();
    }
}

void DictationIndicator::retarget()
{
    const double target =
        indicator::shown(m_inputs.retract, m_appeared, m_inputs.animatesIn, m_inputs.reduceMotion) ? 1 : 0;
    if (m_inputs.reduceMotion) {
        m_animation.reset();
        m_progress = m_from = m_target = target;
        placeContent();
        update();
        return;
    }
    // Already there or on the way: restarting would set the spring's time back to zero and stall
    // the motion.
    if (target == m_target && (m_animation || m_progress == target))
        return;
    m_target = target;
    // Starts from where the plate is now, so a retract at 0.6 runs from 0.6 to 0 without a jump.
    m_from = m_progress;
    m_spring = m_inputs.retract ? indicator::kExit : indicator::kEntry;
    m_animationStart = m_clock.now();
    m_animation = m_clock.every(kFrame, [this] { step(); });
}

void DictationIndicator::step()
{
    const double t = toSeconds(m_clock.now() - m_animationStart);
    if (t >= m_spring.settleTime()) {
        // Lands exactly on the target. The spring only comes close, and a scale of 0.9995 would
        // leave the contents drawn as a picture.
        m_progress = m_target;
        m_animation.reset();
    } else {
        m_progress = m_from + (m_target - m_from) * m_spring.value(t);
    }
    placeContent();
    update();
}

void DictationIndicator::placeContent()
{
    const indicator::Drop d = indicator::drop(m_progress, m_inputs.cameraWidth);
    // The live widgets stand in the plate once it is fully out; while it
    // moves, a picture of them is drawn scaled instead.
    const bool live = d.contentScale >= 1;
    // Anchored to the bottom edge, so the contents ride along with the overshoot. At rest they sit
    // at y 0, or at y 8, just below the lip, with a camera.
    m_content->move(0, int(std::lround(d.frame.bottom() - indicator::kPlateHeight)));
    m_content->setVisible(live);
}

void DictationIndicator::paintEvent(QPaintEvent*)
{
    const indicator::Drop d = indicator::drop(m_progress, m_inputs.cameraWidth);
    if (d.frame.height() <= 0 || d.frame.width() <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = indicator::shell(d.frame, m_inputs.cameraWidth);
    // Stays set to the end of the painting, so the gradient and picture keep to the outline, and
    // only the inner half of the 1.5 px edge shows.
    p.setClipPath(outline);

    QLinearGradient fill(d.frame.topLeft(), d.frame.bottomLeft());
    fill.setColorAt(0, Qt::black);
    fill.setColorAt(1, QColor::fromRgbF(0.045f, 0.045f, 0.045f));
    p.fillRect(d.frame, fill);

    // The picture stands in only while the real widgets are hidden, and is not grabbed while it
    // would be fully transparent.
    if (!m_content->isVisible() && d.contentOpacity > 0) {
        const QPixmap picture = m_content->grab();
        const QPointF bottomCentre(d.frame.center().x(), d.frame.bottom());
        p.save();
        p.setOpacity(d.contentOpacity);
        // Scaling about the bottom centre keeps the picture on the plate's lower edge. At 0.87 it
        // is 296 by 59, against a frame of 303 by 59 without a camera.
        p.translate(bottomCentre);
        p.scale(d.contentScale, d.contentScale);
        p.drawPixmap(QPointF(-indicator::kWidth / 2, -indicator::kPlateHeight), picture);
        p.restore();
    }

    // Read afresh at each paint, so the lower edge turns coral while listening and goes back to
    // faint white afterwards.
    const bool isListening = indicator::listening(indicatorState(m_voice), m_inputs.result);
    QLinearGradient edge(d.frame.topLeft(), d.frame.bottomLeft());
    QColor top = Qt::white;
    top.setAlphaF(0.2f);
    QColor bottom = isListening ? Color::coral() : QColor(Qt::white);
    bottom.setAlphaF(isListening ? 0.56f : 0.24f);
    edge.setColorAt(0, top);
    edge.setColorAt(1, bottom);
    p.setPen(QPen(QBrush(edge), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

} // namespace molvik
