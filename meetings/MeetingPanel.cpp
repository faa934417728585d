/*
 * Shows the centre's meeting state in a small floating panel. MeetingPanel takes the size from the
 * display kind and the position from the recorder's slot, builds the window when it is first
 * needed, and moves, masks, shows or hides it. Inside it, MeetingControls keeps prebuilt pages;
 * its refresh() picks one and fills it from the centre and its session, and clicks call back into
 * the centre. A ticker updates the clock and meter while a page with a clock is on show. The
 * functions in namespace meeting work out sizes, texts and status values without touching a
 * widget.
 */
#include "meetings/MeetingPanel.h"

#include "capture/RecorderControls.h"
#include "meetings/MeetingMeter.h"
#include "meetings/MeetingSession.h"
#include "platform/Clock.h"
#include "platform/DisplayText.h"
#include "platform/FloatingWindow.h"
#include "platform/Look.h"
#include "platform/Spinner.h"
#include "platform/Symbols.h"
#include "platform/Workspace.h"

#include <QBitmap>
#include <QCheckBox>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace molvik {

namespace meeting {

// Each kind has one fixed size, whatever text it shows, so long texts have to shrink or be cut.
// The switch has no default, which lets a compiler warn about a kind without a size; the last
// return serves values outside the enum.
std::optional<QSize> panelSize(const MeetingDisplay& display)
{
    using K = MeetingDisplay::Kind;
    switch (display.kind) {
    case K::invite: return QSize(382, 166);
    case K::ended: return QSize(366, 144);
    case K::preparing:
    case K::processing:
    case K::result: return QSize(328, 58);
    case K::live: return QSize(308, 56);
    case K::hidden: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QRect> panelFrame(const MeetingDisplay& display, const std::optional<RecorderLayout>& slot)
{
    const std::optional<QSize> size = panelSize(display);
    if (!size || !slot)
        return std::nullopt;
    // Whole pixels: the middle rounds like the strip's own frame does.
    const int x = int(std::lround(slot->frame.center().x() - size->width() / 2.0));
    // The top edge is the slot's, so taller panels grow downward. With the slot's middle at 960,
    // the 328-wide status panel starts at x = 796 and the 382-wide invitation at 769.
    return QRect(QPoint(x, int(std::lround(slot->frame.top()))), *size);
}

QString inviteTitle(MeetingService service, const std::optional<MeetingSuggestion>& suggestion)
{
    if (suggestion)
        return displayText(suggestion->title);
    return title(service) + QStringLiteral(" call detected");
}

QString inviteTooltip(const std::optional<MeetingSuggestion>& suggestion)
{
    if (!suggestion)
        return {};
    QStringList names;
    for (const QString& name : suggestion->attendees)
        names << displayText(name);
    return names.join(QStringLiteral(", "));
}

// Three cases: no suggestion asks the general question, a suggestion without names reports the
// calendar match, and one with names lists them. Attendees "Ann" and "Bo" end the line with
// "Invited: Ann, Bo". The label may cut a long list, and the tooltip built from the same text
// keeps it whole.
QString inviteSubtitle(MeetingService service, const std::optional<MeetingSuggestion>& suggestion)
{
    if (!suggestion)
        return QStringLiteral("Would you like Molvik to take notes?");
    const QString joined = inviteTooltip(suggestion);
    if (joined.isEmpty())
        return title(service) + QStringLiteral(" · Calendar match");
    return title(service) + QStringLiteral(" · Invited: ") + joined;
}

QString pinTooltip(MeetingService service)
{
    return QStringLiteral("Keep this and future prompts for ") + title(service) + QStringLiteral(" open until you respond.");
}

QString endedQuestion(MeetingService service)
{
    return QStringLiteral("Did your ") + title(service) + QStringLiteral(" call end?");
}

QString percent(double fraction)
{
    UErrorCode error = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), error);
    // ICU functions return at once when handed a failed code, so an unusable language tag must not
    // carry its error into the creation below.
    error = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(locale, error));
    // Without a locale format the figure is built by hand: 0.42 becomes "42%".
    if (U_FAILURE(error) || !format)
        return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
    // The percent format multiplies by 100 itself, so it is given the bare fraction.
    format->setMaximumFractionDigits(0);
    icu::UnicodeString out;
    format->format(fraction, out);
    // Both string types hold UTF-16, so the units are copied as they are. The length is passed
    // because ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// Turns the session's figures into what the status page shows. A result ignores progress and
// activity; the other kinds show either a spinner with text or a bar with a percentage.
Status status(MeetingDisplay::Kind kind, double progress, const std::optional<QString>& activity, bool failed,
              const QString& resultTitle)
{
    Status s;
    if (kind == MeetingDisplay::Kind::result) {
        s.symbol = failed ? QStringLiteral("exclamationmark.circle.fill") : QStringLiteral("checkmark.circle.fill");
        s.text = resultTitle;
        s.pill = QStringLiteral("View");
        s.primary = true;
        s.closeName = QStringLiteral("Dismiss");
        return s;
    }
    // std::clamp returns NaN for NaN, since its comparisons are all false, so that case is turned
    // into 0 first.
    const double measured = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    // Zero counts as nothing measured yet and gets the spinner. A progress of 0.42 gives a bar of
    // 0.42, which refresh() sets as 420 of 1000.
    if (measured > 0) {
        s.text = activity.value_or(QStringLiteral("Processing…"));
        // Set together with bar: refresh() reads percent without a check whenever bar has a value.
        s.percent = percent(measured);
        s.bar = measured;
    } else {
        s.spinner = true;
        s.text = activity.value_or(QStringLiteral("Starting audio…"));
    }
    s.pill = QStringLiteral("Notes");
    // While preparing, closeName stays empty, and refresh() hides the close button on an empty
    // name.
    if (kind == MeetingDisplay::Kind::processing) {
        s.closeTooltip = QStringLiteral("Continue in background");
        s.closeName = s.closeTooltip;
    }
    return s;
}

} // namespace meeting

namespace {

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// The capsule button of the panel: black on coral when primary, white on
// white at 12 % otherwise.
class Pill final : public QPushButton {
public:
    Pill(const QString& text, bool primary, QWidget* parent) : QPushButton(text, parent), m_primary(primary)
    {
        // A click works without moving the keyboard focus to the button.
        setFocusPolicy(Qt::NoFocus);
        setFont(systemFont(13, QFont::DemiBold));
        setFixedHeight(32);
        setCursor(Qt::PointingHandCursor);
    }
    // 30 leaves 15 pixels on either side of the centred text: a text 40 wide makes a capsule 70
    // wide.
    QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(text()) + 30, 32); }
    // The same as the preferred size, so a tight layout squeezes the elided labels and not the
    // button's text.
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool primary() const { return m_primary; }
    void setPrimary(bool primary)
    {
        // Called on each refresh of the status page, so an unchanged value must not cause a
        // repaint.
        if (primary == m_primary)
            return;
        m_primary = primary;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isDown() ? 0.75 : 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(m_primary ? look::coral() : look::white(0.12));
        // A radius of half the height makes both ends half circles.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(m_primary ? QColor(Qt::black) : QColor(Qt::white));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_primary;
};

// A button that draws nothing of its own: its children are its label.
class BareButton final : public QPushButton {
public:
    explicit BareButton(QWidget* parent) : QPushButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

// A round button with a symbol on a filled circle.
class RoundButton final : public QPushButton {
public:
    RoundButton(QString symbol, QColor fill, QColor ink, int size, QWidget* parent)
        : QPushButton(parent), m_symbol(std::move(symbol)), m_fill(fill), m_ink(ink)
    {
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(size, size);
        setCursor(Qt::PointingHandCursor);
    }
    void setSymbol(const QString& symbol)
    {
        if (symbol == m_symbol)
            return;
        m_symbol = symbol;
        update();
    }
    const QString& symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isDown() ? 0.75 : 1.0);
        // A fully transparent fill means a bare symbol: no circle is drawn and the glyph is 12
        // instead of 14 pixels. The close button uses this form.
        if (m_fill.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(m_fill);
            p.drawEllipse(QRectF(rect()));
        }
        const int glyph = m_fill.alpha() > 0 ? 14 : 12;
        const QPixmap icon = Symbols::pixmap(m_symbol, glyph, m_ink, devicePixelRatioF());
        // Centres in logical units: a pixmap 28 pixels wide at a ratio of 2 counts as 14. Using
        // its raw width would shift the symbol on scaled screens.
        const QSizeF logical = icon.deviceIndependentSize();
        p.drawPixmap(QPointF((width() - logical.width()) / 2, (height() - logical.height()) / 2), icon);
    }

private:
    QString m_symbol;
    QColor m_fill;
    QColor m_ink;
};

// A round dot of a colour.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(const QColor& color)
    {
        if (color == m_color)
            return;
        m_color = color;
        update();
    }
    const QColor& color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

QLabel* line(const QString& text, QWidget* parent, int size, QFont::Weight weight, const QColor& color)
{
    QLabel* l = look::label(text, parent, size, weight, color);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// One line that never grows the panel: shrunk down to a smallest scale,
// then cut with an ellipsis.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // Records the current font size as the full size, so the font has to be set first and in
    // pixels. A font set by point size reports -1, and elide() then skips the shrinking.
    void setMinimumScale(double scale)
    {
        m_minScale = scale;
        m_size = font().pixelSize();
    }
    // The accessible name takes the whole text, so a screen reader gets what the visible label may
    // cut off.
    void setFull(const QString& text)
    {
        m_full = text;
        setAccessibleName(text);
        elide();
    }
    const QString& full() const { return m_full; }
    // A minimum width of 0 lets the layout make the label narrower than its text, which elide()
    // then fits.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Fits m_full into the present width, first by a smaller font and then by an ellipsis. It
    // starts from the recorded size and the full text each time, so the label grows back when it
    // gets more room.
    void elide()
    {
        const int room = std::max(0, width());
        if (m_minScale < 1 && m_size > 0) {
            QFont f = font();
            // Rounded up so the font stays at or above the scale: 15 × 0.86 = 12.9 gives 13, so
            // sizes 15, 14 and 13 are tried.
            const int smallest = int(std::ceil(m_size * m_minScale));
            int size = m_size;
            for (f.setPixelSize(size); size > smallest && QFontMetrics(f).horizontalAdvance(m_full) > room;
                 f.setPixelSize(--size)) {
            }
            // Setting a font triggers a new layout, so an unchanged size is left alone.
            if (f.pixelSize() != font().pixelSize())
                setFont(f);
        }
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, room));
    }
    QString m_full;
    double m_minScale = 1;
    int m_size = 0;
};

ElidedLabel* elidedLine(QWidget* parent, int size, QFont::Weight weight, const QColor& color)
{
    auto* l = new ElidedLabel(parent);
    // QLabel otherwise guesses the format, and a title that looks like HTML would be rendered as
    // markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(systemFont(size, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    // Ignored makes the layout disregard the text's width; the label gets what its neighbours
    // leave.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

// The members are plain QLabel pointers, so the type is tested here. Calling setText directly on
// an elided label would bypass m_full, and the next resize would bring the old text back.
void setFull(QLabel* label, const QString& text)
{
    if (auto* elided = dynamic_cast<ElidedLabel*>(label))
        elided->setFull(text);
    else if (label->text() != text)
        label->setText(text);
}

// Digits of one width, so a figure does not wobble as it counts.
void steadyDigits(QLabel* label)
{
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Size and weight come from the label's present font, so the label must be styled before this
    // is called.
    mono.setPixelSize(label->font().pixelSize());
    mono.setWeight(label->font().weight());
    label->setFont(mono);
}

QString clockText(const MeetingSession& session, const QDateTime& now)
{
    return recorder::elapsed(session.elapsed(now));
}

} // namespace

MeetingControls::MeetingControls(MeetingCenter& center, Clock& clock, std::optional<QImage> mark, QColor muted,
                                 QColor stopColor, QWidget* parent)
    : QWidget(parent), m_center(center), m_clock(clock), m_mark(std::move(mark)), m_muted(muted), m_stop(stopColor)
{
    // Leaves the area outside the rounded shape drawn in paintEvent unpainted.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(systemFont(13, QFont::Medium));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Highlight, look::coral());
    setPalette(pal);

    // All pages are built before the signals are connected, because refresh() uses their widgets
    // without null checks.
    m_pages = new QStackedLayout(this);
    m_empty = new QWidget(this);
    m_pages->addWidget(m_empty);
    m_pages->addWidget(m_invite = buildInvite());
    m_pages->addWidget(m_ended = buildEnded());
    m_pages->addWidget(m_live = buildLive());
    m_pages->addWidget(m_status = buildStatus());

    connect(&m_center, &Observable::changed, this, &MeetingControls::refresh);
    // The session signals separately from the centre, so progress and pause changes arrive through
    // its own connection.
    connect(&m_center.session(), &Observable::changed, this, &MeetingControls::refresh);
    refresh();
}

MeetingControls::~MeetingControls() = default;

// Makes a new label per call, since the invitation and the ended page each need their own.
QLabel* MeetingControls::mark(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(38, 32);
    l->setAlignment(Qt::AlignCenter);
    if (m_mark && !m_mark->isNull()) {
        // Renders at twice the size or more even on an unscaled screen: at ratio 1 the image is
        // fitted into 76 × 64 pixels and then marked as ratio 2, so it still takes up at most 38 ×
        // 32. A square image ends up 32 × 32.
        const qreal ratio = devicePixelRatioF() > 1 ? devicePixelRatioF() : 2.0;
        QImage fitted = m_mark->scaled(QSize(38, 32) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fitted.setDevicePixelRatio(ratio);
        l->setPixmap(QPixmap::fromImage(fitted));
        l->setAccessibleName(QString());
        l->setProperty("symbol", QString());
    } else {
        l->setPixmap(Symbols::pixmap(QStringLiteral("waveform"), 22, look::coral()));
        l->setProperty("symbol", QStringLiteral("waveform"));
    }
    return l;
}

QWidget* MeetingControls::buildInvite()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(11);
    // This stretch and the one at the end of the column centre the content vertically in the fixed
    // panel height.
    column->addStretch();

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(mark(page));
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    m_inviteTitle = elidedLine(page, 16, QFont::DemiBold, Qt::white);
    m_inviteSubtitle = elidedLine(page, 13, QFont::Medium, m_muted);
    words->addWidget(m_inviteTitle);
    words->addWidget(m_inviteSubtitle);
    head->addLayout(words, 1);
    column->addLayout(head);

    QLabel* consent = line(
        QStringLiteral("Get everyone’s consent first. Molvik records your microphone and sound from other apps."), page,
        12, QFont::Normal, m_muted);
    consent->setWordWrap(true);
    column->addWidget(consent);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_pin = new QCheckBox(QStringLiteral("Always ask"), page);
    m_pin->setFocusPolicy(Qt::NoFocus);
    m_pin->setFont(systemFont(12, QFont::Normal));
    row->addWidget(m_pin);
    row->addStretch();
    auto* skip = new Pill(QStringLiteral("Skip"), false, page);
    auto* start = new Pill(QStringLiteral("Start notes"), true, page);
    row->addWidget(skip);
    row->addWidget(start);
    column->addLayout(row);
    column->addStretch();

    // clicked fires for the user alone, so the setChecked in refresh() does not pin or unpin a
    // service.
    connect(m_pin, &QCheckBox::clicked, this, [this](bool on) {
        // The page is built once and reused for different services, so the service is read from
        // the centre at the click. The kind is checked because the display may have moved on since
        // the page was drawn.
        if (m_center.display().kind == MeetingDisplay::Kind::invite)
            m_center.setPinned(on, m_center.display().service);
    });
    connect(skip, &QPushButton::clicked, this, [this] { m_center.skip(); });
    connect(start, &QPushButton::clicked, this, [this] {
        // The same check as for the pin: without it a late click could start notes for a display
        // that is no longer an invitation.
        if (m_center.display().kind == MeetingDisplay::Kind::invite)
            m_center.accept(m_center.display().service);
    });
    return page;
}

QWidget* MeetingControls::buildEnded()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(19, 0, 19, 0);
    column->setSpacing(12);
    column->addStretch();

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(mark(page));
    m_question = elidedLine(page, 15, QFont::DemiBold, Qt::white);
    // The cast holds because elidedLine made the label just above, with its font already set. A
    // long service name shrinks the question from 15 to 13 pixels before it is cut.
    static_cast<ElidedLabel*>(m_question)->setMinimumScale(0.86);
    head->addWidget(m_question, 1);
    m_endedClock = line(QString(), page, 15, QFont::DemiBold, look::coral());
    steadyDigits(m_endedClock);
    head->addWidget(m_endedClock);
    column->addLayout(head);

    column->addWidget(
        line(QStringLiteral("Recording paused. Finish to create your notes."), page, 13, QFont::Normal, m_muted));

    auto* row = new QHBoxLayout;
    auto* resume = new Pill(QStringLiteral("Resume"), false, page);
    auto* finish = new Pill(QStringLiteral("Finish notes"), true, page);
    row->addWidget(resume);
    row->addStretch();
    row->addWidget(finish);
    column->addLayout(row);
    column->addStretch();

    // The same toggle as the live page's pause button, so it resumes only if the recording is
    // paused while this page shows.
    connect(resume, &QPushButton::clicked, this, [this] { m_center.togglePause(); });
    connect(finish, &QPushButton::clicked, this, [this] { m_center.stop(); });
    return page;
}

QWidget* MeetingControls::buildLive()
{
    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addStretch();

    m_clockButton = new BareButton(page);
    m_clockButton->setToolTip(QStringLiteral("Open meeting notes"));
    m_clockButton->setAccessibleName(QStringLiteral("Open meeting notes"));
    m_clockButton->setMinimumWidth(74);
    auto* label = new QHBoxLayout(m_clockButton);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(8);
    auto* dot = new Dot(m_clockButton);
    m_dot = dot;
    m_liveClock = line(QString(), m_clockButton, 15, QFont::DemiBold, Qt::white);
    steadyDigits(m_liveClock);
    // The clock and the dot lie on top of the button and would otherwise receive the mouse; this
    // lets their clicks reach it.
    m_liveClock->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(dot);
    label->addWidget(m_liveClock);
    label->addStretch();
    row->addWidget(m_clockButton);

    m_paused = line(QStringLiteral("Paused"), page, 12, QFont::DemiBold, look::coral());
    // As wide as the meter below. refresh() shows one of the two at a time, so the buttons beside
    // them stay where they are when recording pauses.
    m_paused->setFixedWidth(70);
    row->addWidget(m_paused);
    m_meter = new MeetingMeter({meter::kStandardGains.begin(), meter::kStandardGains.end()}, page);
    // Holds the whole row of bars, 65.5 wide, and the tallest bar, 28 high.
    m_meter->setFixedSize(70, 30);
    row->addWidget(m_meter);

    // Tooltip and accessible name are left to refresh(), which sets them with the symbol each time
    // the live page is refreshed.
    auto* pause = new RoundButton(QStringLiteral("pause.fill"), look::white(0.13), Qt::white, 34, page);
    m_pause = pause;
    row->addWidget(pause);
    auto* stop = new RoundButton(QStringLiteral("stop.fill"), m_stop, Qt::black, 34, page);
    stop->setToolTip(QStringLiteral("Stop and save"));
    stop->setAccessibleName(QStringLiteral("Stop and save"));
    row->addWidget(stop);
    row->addStretch();

    connect(m_clockButton, &QPushButton::clicked, this, [this] { m_center.viewResult(); });
    connect(pause, &QPushButton::clicked, this, [this] { m_center.togglePause(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_center.stop(); });
    return page;
}

// Builds both forms of the status row side by side: a single line of text, and a column with text,
// percentage and bar. refresh() makes one of the two visible.
QWidget* MeetingControls::buildStatus()
{
    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(12);

    m_statusSymbol = new QLabel(page);
    m_statusSymbol->setFixedSize(20, 20);
    row->addWidget(m_statusSymbol);
    m_spinner = new Spinner(m_clock, page);
    row->addWidget(m_spinner);
    m_statusText = elidedLine(page, 13, QFont::Medium, Qt::white);
    row->addWidget(m_statusText, 1);

    m_barColumn = new QWidget(page);
    auto* column = new QVBoxLayout(m_barColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* words = new QHBoxLayout;
    m_barText = elidedLine(m_barColumn, 13, QFont::Medium, Qt::white);
    words->addWidget(m_barText, 1);
    m_percent = line(QString(), m_barColumn, 13, QFont::Medium, Qt::white);
    steadyDigits(m_percent);
    words->addWidget(m_percent);
    column->addLayout(words);
    m_bar = new QProgressBar(m_barColumn);
    // A range of 1000 moves the bar in tenths of a percent, finer than the whole percent in the
    // text.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                        "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                             .arg(look::css(look::white(0.15)), look::css(look::coral())));
    column->addWidget(m_bar);
    row->addWidget(m_barColumn, 1);

    m_statusPill = new Pill(QStringLiteral("Notes"), false, page);
    row->addWidget(m_statusPill);
    auto* close = new RoundButton(QStringLiteral("xmark"), Qt::transparent, look::white(0.7), 20, page);
    // Replaces the square size from the constructor with a taller area to click. refresh() later
    // adjusts the width alone.
    close->setFixedSize(20, 30);
    m_close = close;
    row->addWidget(close);

    connect(m_statusPill, &QPushButton::clicked, this, [this] { m_center.viewResult(); });
    connect(close, &QPushButton::clicked, this, [this] {
        // Decides by the display at the time of the click. The kinds without a close button fall
        // through to the default and do nothing.
        switch (m_center.display().kind) {
        case MeetingDisplay::Kind::processing: m_center.dismissProgress(); break;
        case MeetingDisplay::Kind::result:
            // Only a result that is still showing: a late click hides nothing else.
            m_center.setDisplay(MeetingDisplay::hidden());
            // This is a callback object of the centre and may be empty, so it is tested before the
            // call; the constructor connects to the Observable signal instead.
            if (m_center.changed)
                m_center.changed();
            break;
        default: break;
        }
    });
    return page;
}

void MeetingControls::setReduceMotion(bool reduce)
{
    m_meter->setReduceMotion(reduce);
}

// Runs every 500 ms while a clock is shown, and once straight from refresh(). Both clocks get the
// text, whichever page is in front, and comparing first saves a needless layout.
void MeetingControls::tick()
{
    const MeetingSession& session = m_center.session();
    const QString text = clockText(session, m_clock.wallNow());
    if (m_liveClock->text() != text)
        m_liveClock->setText(text);
    if (m_endedClock->text() != text)
        m_endedClock->setText(text);
    m_meter->setLevel(session.level());
}

// Brings the widgets in line with the centre and can run at any time and repeatedly: it works from
// the present state and not from what changed. Both signals, the constructor and
// MeetingPanel::place() call it.
void MeetingControls::refresh()
{
    using K = MeetingDisplay::Kind;
    const MeetingDisplay display = m_center.display();
    const MeetingSession& session = m_center.session();
    // Stays the choice for the hidden kind, so no earlier page remains in front.
    QWidget* page = m_empty;
    switch (display.kind) {
    case K::invite: {
        page = m_invite;
        const std::optional<MeetingSuggestion> suggestion = m_center.suggestion();
        setFull(m_inviteTitle, meeting::inviteTitle(display.service, suggestion));
        setFull(m_inviteSubtitle, meeting::inviteSubtitle(display.service, suggestion));
        m_inviteSubtitle->setToolTip(meeting::inviteTooltip(suggestion));
        m_pin->setChecked(m_center.pinned().contains(display.service));
        m_pin->setToolTip(meeting::pinTooltip(display.service));
        break;
    }
    case K::ended:
        page = m_ended;
        setFull(m_question, meeting::endedQuestion(display.service));
        break;
    case K::live: {
        page = m_live;
        const bool paused = session.clock().paused();
        // The static casts here and below rely on the types that buildLive and buildStatus create.
        // Changing a widget's class there means changing the cast too.
        static_cast<Dot*>(m_dot)->setColor(paused ? look::coral() : m_stop);
        m_paused->setVisible(paused);
        m_meter->setVisible(!paused);
        auto* pause = static_cast<RoundButton*>(m_pause);
        pause->setSymbol(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
        const QString tip = paused ? QStringLiteral("Resume recording") : QStringLiteral("Pause recording");
        pause->setToolTip(tip);
        pause->setAccessibleName(tip);
        break;
    }
    case K::preparing:
    case K::processing:
    case K::result: {
        page = m_status;
        // A message on the session is what counts as failure and selects the exclamation mark.
        const meeting::Status s = meeting::status(display.kind, session.progress(), session.activity(),
                                                  session.message().has_value(), m_center.resultTitle());
        m_statusSymbol->setVisible(!s.symbol.isEmpty());
        // The property records which symbol the label already holds, so the pixmap is made again
        // only when the symbol changes.
        if (!s.symbol.isEmpty() && m_statusSymbol->property("symbol").toString() != s.symbol) {
            m_statusSymbol->setPixmap(Symbols::pixmap(s.symbol, 20, look::coral()));
            m_statusSymbol->setProperty("symbol", s.symbol);
        }
        m_spinner->setVisible(s.spinner);
        // The plain line and the bar column are opposites: one is hidden whenever the other shows.
        m_statusText->setVisible(!s.bar);
        m_barColumn->setVisible(s.bar.has_value());
        if (s.bar) {
            setFull(m_barText, s.text);
            m_percent->setText(*s.percent);
            // A fraction of 0.4266 becomes 427 of 1000.
            m_bar->setValue(int(std::lround(*s.bar * 1000)));
        } else {
            setFull(m_statusText, s.text);
        }
        m_statusPill->setText(s.pill);
        m_close->setVisible(!s.closeName.isEmpty());
        m_close->setToolTip(s.closeTooltip);
        m_close->setAccessibleName(s.closeName);
        // The result's close button is a little wider than processing's.
        m_close->setFixedWidth(display.kind == K::result ? 20 : 18);
        static_cast<Pill*>(m_statusPill)->setPrimary(s.primary);
        break;
    }
    case K::hidden: break;
    }
    if (m_pages->currentWidget() != page)
        m_pages->setCurrentWidget(page);

    const bool clockShown = display.kind == K::live || display.kind == K::ended;
    // An existing ticker is kept, also when the display goes from live to ended. Starting a new
    // one on each refresh would restart the 500 ms wait, and frequent changes could hold the clock
    // back.
    if (clockShown && !m_ticker) {
        m_ticker = m_clock.every(500ms, [this] { tick(); });
    } else if (!clockShown) {
        m_ticker.reset();
    }
    // Fills in the time and level at once; otherwise the page could show an old clock for up to
    // half a second.
    if (clockShown)
        tick();
}

void MeetingControls::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen one pixel wide is centred on its path, so the half-pixel inset places the line on
    // whole pixels inside the widget. The radius drops by the same 0.5 to keep the corners
    // parallel to the fill.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), meeting::kCornerRadius, meeting::kCornerRadius);
    p.fillPath(path, QColor::fromRgbF(0.055f, 0.055f, 0.055f));
    p.setPen(QPen(look::white(0.14), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, meeting::kCornerRadius - 0.5, meeting::kCornerRadius - 0.5);
}

// Sets up the slide and the watches on screens and workspaces but builds no window. It makes no
// connection to the centre, so a new display state reaches the window through a call of refresh().
MeetingPanel::MeetingPanel(MeetingCenter& center, Clock& clock, Options options, QObject* parent)
    : QObject(parent), m_center(center), m_clock(clock), m_options(std::move(options))
{
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(meeting::kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The controls do not exist until build() has run.
        if (m_controls)
            m_controls->move(0, value.toInt());
    });

    // Workspaces and screens: the panel follows the slot wherever it goes.
    QPointer<MeetingPanel> weak(this);
    // The workspace watch takes a plain function without a receiver object, so the weak pointer
    // keeps a late call from reaching a destroyed panel.
    auto again = [weak] {
        if (weak)
            weak->refresh();
    };
    m_workspaces = watchWorkspace(again);
    auto watchScreen = [this, again](QScreen* screen) {
        // The connections are kept so that the destructor can cut them before it takes the window
        // down.
        m_links.push_back(connect(screen, &QScreen::geometryChanged, this, again));
        m_links.push_back(connect(screen, &QScreen::availableGeometryChanged, this, again));
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    // A screen plugged in later gets the same two watches as those present at the start, and the
    // panel is placed again because the slot may have moved.
    m_links.push_back(connect(qApp, &QGuiApplication::screenAdded, this, [watchScreen, again](QScreen* screen) {
        watchScreen(screen);
        again();
    }));
    m_links.push_back(connect(qApp, &QGuiApplication::screenRemoved, this, again));
    m_links.push_back(connect(qApp, &QGuiApplication::primaryScreenChanged, this, again));
}

void MeetingPanel::build()
{
    if (m_panel)
        return;
    // Starts with an empty rectangle. The first real frame then differs in size, which makes
    // place() size the controls and cut the mask.
    m_panel = look::floatingPanel(kTitle, QRect(0, 0, 0, 0));
    m_controls = new MeetingControls(m_center, m_clock, m_options.mark, QColor::fromRgbF(0.72f, 0.72f, 0.72f),
                                     QColor::fromRgbF(1.0f, 0.39f, 0.3f), m_panel);
}

// Builds the window if needed, so asking for it creates it even while the display is hidden.
QWidget* MeetingPanel::panel()
{
    build();
    return m_panel;
}

MeetingControls* MeetingPanel::controls()
{
    build();
    return m_controls;
}

// Connections and the workspace watch go first, so that no screen change calls refresh() during
// the teardown. Deleting the panel also deletes the controls, which are its child.
MeetingPanel::~MeetingPanel()
{
    for (const QMetaObject::Connection& link : m_links)
        disconnect(link);
    m_workspaces.reset();
    delete m_panel;
}

// The screens option, when set, supplies the screens; otherwise the layout finds them itself.
std::optional<RecorderLayout> MeetingPanel::slot() const
{
    if (m_options.screens)
        return RecorderLayout::current(m_options.screens(), std::nullopt, false);
    return RecorderLayout::current(std::nullopt, false);
}

void MeetingPanel::reshape()
{
    // The window takes the rounded outline itself, so its corners show what
    // lies beneath with or without a compositor.
    QBitmap bits(m_panel->size());
    // color0 is outside the mask and color1 inside, so everything starts cut away and the shape
    // drawn below is what remains.
    bits.fill(Qt::color0);
    QPainter p(&bits);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::color1, 1));
    p.setBrush(Qt::color1);
    // The pen extends the shape by a pixel to the right and bottom, so the rectangle is one
    // smaller: a width of 308 covers pixels 0 to 307.
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(m_panel->size())).adjusted(0, 0, -1, -1), meeting::kCornerRadius,
                      meeting::kCornerRadius);
    // The painter must be finished before the bitmap is used as a mask.
    p.end();
    m_panel->setMask(bits);
}

// The signal comes after placing, so a listener finds the panel's final geometry and visibility.
void MeetingPanel::refresh()
{
    place();
    Q_EMIT refreshed();
}

// Brings the window in line with the display. Without a frame it hides the window, with one it
// moves or resizes it, and only a window that was hidden goes through the showing steps at the
// end.
void MeetingPanel::place()
{
    const MeetingDisplay display = m_center.display();
    const std::optional<QRect> frame =
        display.kind == MeetingDisplay::Kind::hidden ? std::nullopt : meeting::panelFrame(display, slot());
    // With nothing to show and no window yet, none is created.
    if (!frame && !m_panel) {
        m_slide->stop();
        return;
    }
    build();
    // Done before the window is shown, so that it appears with the right page already filled in.
    m_controls->refresh();
    if (!frame) {
        if (m_panel->isVisible())
            m_panel->hide();
        m_slide->stop();
        return;
    }
    // Read before show() below, as it decides whether this is a new showing or a mere move.
    const bool wasVisible = m_panel->isVisible();
    if (m_panel->geometry() != *frame) {
        const bool resized = m_panel->size() != frame->size();
        m_panel->setGeometry(*frame);
        if (resized) {
            // Keeps the current vertical offset, so a resize during the slide does not make the
            // content jump.
            m_controls->setGeometry(QRect(QPoint(0, m_controls->y()), frame->size()));
            reshape();
        }
    }
    // A visible panel that changes its kind or place does not slide in again.
    if (wasVisible)
        return;
    // The setting is optional and asked at each showing, so a change made while the panel is
    // visible counts from the next one.
    const bool still = m_options.reduceMotion && m_options.reduceMotion();
    m_controls->setReduceMotion(still);
    m_controls->move(0, 0);
    // Marked again before each showing: the window manager reads the
    // states when the window is mapped.
    floatOnEveryWorkspace(m_panel);
    m_panel->show();
    m_panel->raise();
    if (still)
        return;
    m_slide->stop();
    // The content slides, not the window: it starts at minus the offset and comes to rest at 0,
    // while the window keeps its place and clips whatever lies outside.
    m_slide->setStartValue(-meeting::kSlideOffset);
    m_slide->setEndValue(0);
    m_slide->start();
}

} // namespace molvik
