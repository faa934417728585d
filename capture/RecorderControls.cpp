/*
 * Shows the recorder's controls as one panel and passes clicks on. refresh() reads a RecorderState
 * from the m_state callback, has build() lay out new widgets when the form has changed, and lets
 * apply() write texts, colours and icons into them. Buttons and menu entries call a function in
 * m_actions and leave the look to the next refresh(). Two parts work without it: tick() moves the
 * clock text on while recording, and the options menu is filled afresh as it opens. build() nulls
 * the pointers its form has no widget for, and apply() relies on that.
 */
#include "capture/RecorderControls.h"

#include "capture/CameraLayer.h"
#include "capture/CameraMaskView.h"
#include "capture/CameraMirror.h"
#include "capture/CameraPreview.h"
#include "platform/Clock.h"
#include "platform/Look.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

using recorder::Form;
using Stage = RecorderState::Stage;

// build() gives the stack around the spot the same 144 as a literal; the two must stay equal.
constexpr int kSpotSide = 144;

QColor recordingRed(double opacity = 1)
{
    return QColor::fromRgbF(1.0f, 0.38f, 0.31f, static_cast<float>(opacity));
}

QColor background()
{
    return QColor::fromRgbF(0.033f, 0.033f, 0.033f);
}

QColor withAlpha(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: the bright arc
// starts at the top (90) and runs 100 degrees clockwise (negative) over a faint full ring. The
// picture is still; nothing here turns it.
void drawSpinner(QPainter& p, const QPointF& centre, double radius, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(color, 0.25), 2));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 90 * 16, -100 * 16);
    p.restore();
}

QPixmap spinnerPixmap(int side, const QColor& color)
{
    QPixmap pm(side * 2, side * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawSpinner(p, QPointF(side / 2.0, side / 2.0), side / 2.0 - 1.5, color);
    return pm;
}

// The small spinner drawn where something has not arrived yet.
class Spinner : public QWidget {
public:
    explicit Spinner(QColor color, QWidget* parent) : QWidget(parent), m_color(color) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        drawSpinner(p, QRectF(rect()).center(), 6.5, m_color);
    }

private:
    QColor m_color;
};

// The 144-pt camera spot: the live preview while idle, the bubble's mirror
// while recording, else black with a spinner.
class SpotView : public QWidget {
public:
    // Both the preview and the mirror callback may be empty; sync() then finds no layer. Surface
    // and ring are children stacked over this widget's own painting, and both let the mouse
    // through.
    SpotView(CameraPreview* preview, std::function<CameraMirror*()> mirror, QWidget* parent)
        : QWidget(parent), m_preview(preview), m_mirrorSource(std::move(mirror))
    {
        setFixedSize(kSpotSide, kSpotSide);
        m_surface = new CameraSurface(nullptr, m_shape, this);
        m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_surface->setGeometry(rect());
        m_surface->hide();
        m_ring = new Ring(*this);
        if (m_preview)
            connect(m_preview, &Observable::changed, this, &SpotView::sync);
    }
    // Syncs even when both values are unchanged, because the mirror is asked for anew each time
    // and may not be the one of the last call.
    void show(recorder::Spot spot, CameraShape shape)
    {
        m_spot = spot;
        m_shape = shape;
        sync();
    }

protected:
    // The ground beneath the surface, with the spinner added while no layer covers it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        p.fillPath(cameraPath(m_shape, r, 0), m_spot == recorder::Spot::lens ? look::ink() : QColor(Qt::black));
        if (!m_surface->isVisible())
            drawSpinner(p, r.center(), 7, look::white(0.8));
    }

private:
    // The border drawn over the picture.
    class Ring : public QWidget {
    public:
        // A widget of its own because children paint over their parent: a border drawn by SpotView
        // itself would vanish under the surface.
        explicit Ring(SpotView& spot) : QWidget(&spot), m_spot(spot)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setGeometry(spot.rect());
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            if (m_spot.m_spot == recorder::Spot::waiting)
                return;
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const bool lens = m_spot.m_spot == recorder::Spot::lens;
            const double width = lens ? 1.5 : 1;
            p.setPen(QPen(look::white(lens ? 0.76 : 0.65), width));
            p.setBrush(Qt::NoBrush);
            // Inset by half the pen so the whole stroke falls inside the widget: 0.75 for the lens
            // border, 0.5 for the mirror's.
            p.drawPath(cameraPath(m_spot.m_shape, rect(), width / 2));
        }

    private:
        SpotView& m_spot;
    };

    // Picks the layer for the current spot: the preview's for lens, the mirror's for mirror, and
    // none for waiting or when the source has nothing to give. Without a layer the surface is
    // hidden, which brings out the spinner.
    void sync()
    {
        CameraLayer* layer = nullptr;
        if (m_spot == recorder::Spot::lens && m_preview)
            layer = m_preview->layer();
        CameraMirror* mirror = m_spot == recorder::Spot::mirror && m_mirrorSource ? m_mirrorSource() : nullptr;
        if (mirror)
            layer = &mirror->layer();
        m_surface->update(layer, m_shape);
        m_surface->setVisible(layer != nullptr);
        setAccessibleName(m_spot == recorder::Spot::lens ? QStringLiteral("Live camera preview") : QString());
        update();
        m_ring->raise();
        m_ring->update();
    }

    CameraPreview* m_preview;
    std::function<CameraMirror*()> m_mirrorSource;
    CameraSurface* m_surface = nullptr;
    Ring* m_ring = nullptr;
    recorder::Spot m_spot = recorder::Spot::waiting;
    CameraShape m_shape = CameraShape::circle;
};

// The radius is in pixels; callers pass 17 for controls 34 high, which makes their ends half
// circles.
QString buttonSheet(const QColor& fill, const QColor& text, int radius)
{
    return QStringLiteral("QToolButton{background:%1;color:%2;border:none;border-radius:%3px;padding:0}")
        .arg(look::css(fill), look::css(text))
        .arg(radius);
}

// Without a focus policy a click leaves the keyboard focus where it was.
QToolButton* circleButton(QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setFixedSize(34, 34);
    b->setIconSize(QSize(16, 16));
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Muted wins over on, and on over off, so a muted control is red even when c.on is set. The
// symbol's name is kept as a property because the finished icon does not carry it.
void styleControl(QToolButton* b, const recorder::Control& c)
{
    const QColor fg = c.muted ? recordingRed() : c.on ? look::white(1) : look::quiet();
    const QColor bg = c.muted ? recordingRed(0.23) : c.on ? look::white(0.16) : look::white(0.075);
    b->setIcon(look::symbol(c.symbol, 16, fg));
    look::restyle(b, buttonSheet(bg, fg, 17));
    b->setToolTip(c.help);
    b->setAccessibleName(c.help);
    b->setEnabled(c.enabled);
    b->setProperty("symbol", c.symbol);
    b->setChecked(c.on);
}

QFont pixelFont(int px, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// Exclusive choices, checked at the current one.
template <typename T>
void addChoices(QMenu* sub, const std::vector<std::pair<QString, T>>& choices, const T& current,
                std::function<void(T)> choose)
{
    // An action group is exclusive by default, so checking one entry unchecks the others.
    auto* group = new QActionGroup(sub);
    for (const auto& [label, value] : choices) {
        QAction* a = sub->addAction(label);
        a->setCheckable(true);
        a->setChecked(value == current);
        group->addAction(a);
        // A copy for the lambda, which runs after the caller's list of choices is gone.
        const T v = value;
        // The user's choice sends triggered, setChecked does not, so filling the menu calls
        // nobody.
        QObject::connect(a, &QAction::triggered, sub, [choose, v] {
            if (choose)
                choose(v);
        });
    }
}

// A picker as a submenu.
template <typename T>
void addPicker(QMenu* menu, const QString& title, const std::vector<std::pair<QString, T>>& choices, const T& current,
               std::function<void(T)> choose)
{
    addChoices<T>(menu->addMenu(title), choices, current, std::move(choose));
}

void addToggle(QMenu* menu, const QString& title, bool value, bool enabled, std::function<void(bool)> set)
{
    QAction* a = menu->addAction(title);
    a->setCheckable(true);
    a->setChecked(value);
    a->setEnabled(enabled);
    // The action has already flipped its check when triggered fires, so on is the new value
    // wanted.
    QObject::connect(a, &QAction::triggered, menu, [set](bool on) {
        if (set)
            set(on);
    });
}

void addButton(QMenu* menu, const QString& title, std::function<void()> act)
{
    QObject::connect(menu->addAction(title), &QAction::triggered, menu, [act] {
        if (act)
            act();
    });
}

// The three shapes with their names and symbols.
void addShapes(QMenu* menu, CameraShape current, std::function<void(CameraShape)> choose)
{
    std::vector<std::pair<QString, CameraShape>> choices;
    for (CameraShape shape : kCameraShapes)
        choices.emplace_back(recorder::shapeName(shape), shape);
    addChoices<CameraShape>(menu, choices, current, std::move(choose));
    // The menu may hold other entries before the shapes, so they are counted from the end: with a
    // section heading and three shapes, 4 - 3 + 0 = 1 is the first shape. Both loops follow the
    // order of kCameraShapes, which pairs each icon with its label.
    const QList<QAction*> actions = menu->actions();
    for (qsizetype i = 0; i < qsizetype(kCameraShapes.size()); ++i) {
        const CameraShape shape = kCameraShapes[size_t(i)];
        actions[actions.size() - qsizetype(kCameraShapes.size()) + i]->setIcon(
            look::symbol(recorder::shapeSymbol(shape), 14, look::white(1)));
    }
}

} // namespace

// Calls the state callback through refresh() before returning, so a callback that is given must
// work by then. Both menus are made first, since build() and apply() attach them to buttons.
RecorderControls::RecorderControls(std::function<RecorderState()> state, Actions actions, Clock& clock,
                                   Sources sources, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_actions(std::move(actions)), m_clockSource(clock),
      m_sources(std::move(sources))
{
    // Lets what lies behind the panel show at the corners that paintEvent() leaves unpainted.
    setAttribute(Qt::WA_TranslucentBackground);
    m_menu = new QMenu(this);
    m_shapeMenu = new QMenu(this);
    connect(m_menu, &QMenu::aboutToShow, this, &RecorderControls::rebuildOptions);
    refresh();
}

RecorderControls::~RecorderControls() = default;

// Makes the widgets of one form and connects them, but leaves what depends on the state to
// apply(), which refresh() calls right after.
void RecorderControls::build(Form form)
{
    // The old form may hold the button whose click brought us here.
    if (m_content) {
        // Deletion waits for the event loop, so the old content is hidden now to keep it from
        // showing through the new.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_form = form;
    m_built = true;
    // The old widgets die with their content, so no pointer to them may survive: apply() would
    // otherwise delete or restyle a dead one. With m_digit empty, a running countdown gets its
    // view made again in the new form.
    m_digit.reset();
    m_countdown = nullptr;
    m_saving = nullptr;
    m_spot = nullptr;
    m_primary = m_mic = m_camera = m_sound = m_isolation = m_options = nullptr;
    m_status = m_clock = nullptr;
    m_pill = nullptr;
    m_timeRow = nullptr;

    const QSizeF size = form == Form::tall ? QSizeF(346, 212) : QSizeF(342, 56);
    setFixedSize(size.toSize());
    m_content->setGeometry(rect());

    // This form has no buttons and no clock. The other widget pointers stay null, which is why
    // apply() returns early for it and tick() checks m_clock.
    if (form == Form::saving) {
        auto* row = new QHBoxLayout(m_content);
        row->setSpacing(10);
        row->addStretch();
        row->addWidget(new Spinner(look::white(0.9), m_content));
        m_saving = look::label({}, m_content, 13, QFont::Medium, look::white(1));
        row->addWidget(m_saving);
        row->addStretch();
        m_content->show();
        return;
    }

    const bool tall = form == Form::tall;
    // The clock column: the status pill (tall only) over the time.
    auto* clockColumn = new QWidget(m_content);
    auto* column = new QVBoxLayout(clockColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addStretch();
    if (tall) {
        m_pill = new QWidget(clockColumn);
        auto* pill = new QHBoxLayout(m_pill);
        pill->setContentsMargins(0, 0, 0, 0);
        pill->setSpacing(5);
        auto* dot = new QLabel(m_pill);
        // apply() finds the dot by this name to recolour it.
        dot->setObjectName(QStringLiteral("dot"));
        dot->setFixedSize(6, 6);
        pill->addWidget(dot);
        m_status = look::label({}, m_pill, 10, QFont::Bold, look::white(0.75));
        QFont f = m_status->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        m_status->setFont(f);
        pill->addWidget(m_status);
        pill->addStretch();
        column->addWidget(m_pill);
    }
    auto* timeHolder = new QWidget(clockColumn);
    m_timeRow = new QHBoxLayout(timeHolder);
    m_timeRow->setContentsMargins(0, 0, 0, 0);
    m_clock = new QLabel(timeHolder);
    m_clock->setTextFormat(Qt::PlainText);
    QFont clockFont = pixelFont(tall ? 18 : 15, QFont::DemiBold);
    clockFont.setStyleHint(QFont::SansSerif);
    m_clock->setFont(clockFont);
    m_timeRow->addWidget(m_clock);
    m_timeRow->addStretch();
    column->addWidget(timeHolder);
    column->addStretch();
    // The fixed width keeps the neighbours still while the time's text changes or a countdown
    // digit takes its place.
    clockColumn->setFixedWidth(tall ? 89 : 66);

    m_primary = new QToolButton(m_content);
    m_primary->setFixedSize(80, 34);
    m_primary->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_primary->setIconSize(QSize(14, 14));
    m_primary->setFont(pixelFont(12, QFont::Bold));
    m_primary->setFocusPolicy(Qt::NoFocus);
    // Reads the state at the click, not the one last drawn, so the action fits what the recorder
    // is doing now. Cancel and stop share one callback.
    connect(m_primary, &QToolButton::clicked, this, [this] {
        switch (recorder::primary(m_state()).action) {
        case recorder::Act::record:
            if (m_actions.capture)
                m_actions.capture(true);
            break;
        case recorder::Act::cancel:
        case recorder::Act::stop:
            if (m_actions.stop)
                m_actions.stop();
            break;
        case recorder::Act::none: break;
        }
    });

    m_mic = circleButton(m_content);
    connect(m_mic, &QToolButton::clicked, this, [this] {
        if (m_actions.toggleMicrophone)
            m_actions.toggleMicrophone();
    });
    m_camera = circleButton(m_content);
    // The button has two roles. While cameraMenu() holds, apply() gives it the menu of shapes, and
    // a click must not switch the camera as well.
    connect(m_camera, &QToolButton::clicked, this, [this] {
        const RecorderState s = m_state();
        if (!recorder::cameraMenu(s) && m_actions.setCamera)
            m_actions.setCamera(!s.camera);
    });
    m_isolation = new QToolButton(m_content);
    m_isolation->setFocusPolicy(Qt::NoFocus);
    m_isolation->setFixedSize(tall ? 138 : 34, 34);
    m_isolation->setIconSize(QSize(16, 16));
    m_isolation->setAccessibleName(QStringLiteral("Voice Isolation"));
    if (tall) {
        m_isolation->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_isolation->setText(QStringLiteral("Voice Isolation"));
        m_isolation->setFont(pixelFont(12, QFont::DemiBold));
    }
    // Asks for the opposite of the present state; the button's look follows at the next refresh().
    connect(m_isolation, &QToolButton::clicked, this, [this] {
        if (m_actions.setIsolation)
            m_actions.setIsolation(!m_state().isolation);
    });
    m_options = circleButton(m_content);
    m_options->setMenu(m_menu);
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setIcon(look::symbol(QStringLiteral("ellipsis"), 16, look::white(1)));
    look::restyle(m_options, buttonSheet(look::white(0.10), look::white(1), 17) +
                                 QStringLiteral("QToolButton::menu-indicator{image:none;width:0}"));
    m_options->setToolTip(QStringLiteral("Recording options"));
    m_options->setAccessibleName(QStringLiteral("Recording options"));

    // The widths come to 66 + 4 × 34 + 80 = 282, and five gaps of 6 make 312 of the 342, so the
    // stretches leave 15 on either side. A wider button would soon use that up. m_sound and m_spot
    // stay null in this form.
    if (!tall) {
        auto* row = new QHBoxLayout(m_content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addStretch();
        for (QWidget* w : std::initializer_list<QWidget*>{clockColumn, m_mic, m_camera, m_isolation, m_options,
                                                          m_primary})
            row->addWidget(w);
        row->addStretch();
        m_content->show();
        return;
    }

    // Tall: a 144-pt stack with the clock and button behind the camera spot,
    // then the row of switches; the stack's top is the camera spot's top.
    m_sound = circleButton(m_content);
    connect(m_sound, &QToolButton::clicked, this, [this] {
        if (m_actions.setSound)
            m_actions.setSound(!m_state().sound);
    });
    auto* stack = new QWidget(m_content);
    // From the top, 10 of margin, 144 of stack, 10 of gap and 34 of switches make 198 of the
    // panel's 212, leaving 14 below.
    stack->setGeometry(0, 10, 346, 144);
    auto* back = new QHBoxLayout(stack);
    back->setContentsMargins(8, 0, 8, 0);
    back->setSpacing(0);
    clockColumn->setParent(stack);
    back->addWidget(clockColumn);
    back->addStretch();
    auto* primaryHolder = new QWidget(stack);
    // As wide as the clock column, so both sides match: with the margin of 8 each takes 97. The
    // spot spans 101 to 245 of 346 and so stays 4 clear of either.
    primaryHolder->setFixedWidth(89);
    auto* holder = new QHBoxLayout(primaryHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    m_primary->setParent(primaryHolder);
    holder->addWidget(m_primary, 0, Qt::AlignCenter);
    back->addWidget(primaryHolder);
    // Placed by hand, outside the layout, over the middle that the stretch leaves free.
    m_spot = new SpotView(m_sources.viewfinder, m_sources.mirror, stack);
    m_spot->move((346 - kSpotSide) / 2, 0);
    m_spot->raise();

    auto* controls = new QWidget(m_content);
    controls->setGeometry(0, 10 + 144 + 10, 346, 34);
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    // Four circles of 34, the isolation button's 138 and four gaps of 8 take 306 of the 346,
    // centred by the stretches.
    for (QWidget* w : std::initializer_list<QWidget*>{m_mic, m_camera, m_sound, m_isolation, m_options}) {
        w->setParent(controls);
        row->addWidget(w);
    }
    row->addStretch();
    m_content->show();
}

// To be called after a change of state. While the form stays the same the widgets are kept, so an
// open menu or a pressed button is not torn down by an update.
void RecorderControls::refresh()
{
    const RecorderState s = m_state ? m_state() : RecorderState{};
    const Form f = recorder::form(s);
    if (!m_built || f != m_form)
        build(f);
    apply(s);
}

// Writes the whole look from s. What it remembers between calls is the digit shown and the pending
// tick, so repeating it with the same state gives the same panel.
void RecorderControls::apply(const RecorderState& s)
{
    if (m_form == Form::saving) {
        m_ticker.reset();
        m_saving->setText(recorder::saving(s));
        return;
    }

    if (m_status) {
        m_status->setText(recorder::status(s));
        const QColor dot = s.stage == Stage::recording ? recordingRed() : look::coral();
        look::restyle(m_pill->findChild<QLabel*>(QStringLiteral("dot")),
                      QStringLiteral("background:%1;border-radius:3px").arg(look::css(dot)));
    }

    // The time: the countdown's digit view, else the clock text.
    const std::optional<int> digit = s.stage == Stage::countdown ? std::optional<int>(s.count) : std::nullopt;
    // The view is replaced only when the digit changes: from 3 to 2 the old one is deleted and a
    // new one made, from 1 to no countdown it is just deleted, and a second refresh() at 2 leaves
    // it alone.
    if (digit != m_digit) {
        delete m_countdown;
        m_countdown = nullptr;
        m_digit = digit;
        if (digit) {
            m_countdown = m_sources.countdown ? m_sources.countdown(*digit, m_clock->parentWidget())
                                          : look::label(QString::number(*digit), m_clock->parentWidget(), 15,
                                                        QFont::DemiBold, look::white(1));
            m_timeRow->insertWidget(0, m_countdown);
        }
    }
    // The clock stays in the row but hidden, so it can return as soon as the digit goes.
    m_clock->setVisible(!digit);
    m_clock->setText(recorder::clock(s, m_clockSource.wallNow()));
    // An update during recording finds the pending tick and starts no second one; leaving the
    // stage drops it.
    if (s.stage == Stage::recording && !m_ticker)
        tick();
    else if (s.stage != Stage::recording)
        m_ticker.reset();

    const recorder::Primary p = recorder::primary(s);
    const QColor text = p.darkText ? QColor(Qt::black) : look::white(1);
    const QColor fill = p.fill == recorder::Fill::coral ? look::coral()
                        : p.fill == recorder::Fill::red ? recordingRed()
                                                        : look::white(0.14);
    m_primary->setText(p.label);
    // The spinner stands alone on the button, so the style below hides the label, though its text
    // is still set.
    m_primary->setIcon(p.spinner ? QIcon(spinnerPixmap(14, text)) : QIcon(look::symbol(p.symbol, 14, text)));
    m_primary->setToolButtonStyle(p.spinner ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    look::restyle(m_primary, buttonSheet(fill, text, 17));
    m_primary->setToolTip(p.help);
    m_primary->setEnabled(p.enabled);
    m_primary->setProperty("symbol", p.symbol);

    styleControl(m_mic, recorder::microphone(s));
    // The same button is a menu or a switch depending on the state. Each branch sets or clears the
    // menu, the pop-up mode and the accessible description, so nothing of the other role is left
    // over.
    if (recorder::cameraMenu(s)) {
        const QString symbol = recorder::shapeSymbol(s.cameraShape);
        const QString name = recorder::shapeName(s.cameraShape);
        m_camera->setMenu(m_shapeMenu);
        m_camera->setPopupMode(QToolButton::InstantPopup);
        m_camera->setIcon(look::symbol(symbol, 16, look::white(1)));
        look::restyle(m_camera, buttonSheet(look::white(0.14), look::white(1), 17) +
                                    QStringLiteral("QToolButton::menu-indicator{image:none;width:0}"));
        m_camera->setToolTip(QStringLiteral("Camera shape · ") + name);
        m_camera->setAccessibleName(QStringLiteral("Camera shape"));
        m_camera->setAccessibleDescription(name);
        m_camera->setProperty("symbol", symbol);
        // Needed because styleControl() may have disabled the button while it was a switch.
        m_camera->setEnabled(true);
        // Left alone while open, so a change elsewhere never empties it under the pointer.
        if (!m_shapeMenu->isVisible()) {
            m_shapeMenu->clear();
            m_shapeMenu->addSection(QStringLiteral("Camera shape"));
            addShapes(m_shapeMenu, s.cameraShape, m_actions.setCameraShape);
        }
    } else {
        m_camera->setPopupMode(QToolButton::DelayedPopup);
        m_camera->setMenu(nullptr);
        styleControl(m_camera, recorder::cameraSwitch(s));
        m_camera->setAccessibleDescription({});
    }
    if (m_sound)
        styleControl(m_sound, recorder::systemAudio(s));

    // Dimming is done by scaling the alpha of both colours: the off state's 0.82 foreground
    // becomes 0.369 at an opacity of 0.45. It is separate from enabled, which is set on its own
    // below.
    const recorder::Isolation iso = recorder::isolation(s);
    const QColor isoFg = iso.on ? look::coral() : look::white(0.82);
    const QColor isoBg = iso.on ? withAlpha(look::coral(), 0.21) : look::white(0.105);
    const double opacity = iso.dimmed ? 0.45 : 1;
    m_isolation->setIcon(look::symbol(QStringLiteral("waveform"), 16, withAlpha(isoFg, isoFg.alphaF() * opacity)));
    look::restyle(m_isolation, buttonSheet(withAlpha(isoBg, isoBg.alphaF() * opacity),
                                           withAlpha(isoFg, isoFg.alphaF() * opacity), 17));
    m_isolation->setToolTip(iso.help);
    m_isolation->setAccessibleDescription(iso.on ? QStringLiteral("On") : QStringLiteral("Off"));
    m_isolation->setEnabled(iso.enabled);
    m_isolation->setChecked(iso.on);

    // The cast holds because build() stores nothing but a SpotView or null in m_spot.
    if (auto* spot = static_cast<SpotView*>(m_spot))
        spot->show(recorder::cameraArea(s), s.cameraShape);
}

// Updates the clock text and schedules itself again, one call at a time, without going through
// refresh().
void RecorderControls::tick()
{
    const RecorderState s = m_state();
    // The stage is read anew, so a tick that comes after recording has ended stops the chain
    // instead of renewing it.
    if (s.stage != Stage::recording || !m_clock) {
        m_ticker.reset();
        return;
    }
    m_clock->setText(recorder::clock(s, m_clockSource.wallNow()));
    // Fire on the whole seconds since the start, so the text turns over on time.
    const qint64 ms = s.started.isValid() ? s.started.msecsTo(m_clockSource.wallNow()) : 0;
    // The time left to the next whole second: 3250 ms gives 750, and exactly 4000 gives 1000,
    // never 0, so it can't fire in a tight loop. Adding 1000 before the second remainder covers a
    // wall clock set back before the start: -300 ms gives 300.
    const qint64 wait = 1000 - ((ms % 1000) + 1000) % 1000;
    m_ticker = m_clockSource.schedule(std::chrono::milliseconds(wait), [this] { tick(); });
}

// Runs just before the menu opens, so it shows the state of that moment, and later updates leave
// the open menu alone. recorder::options() decides which entries appear and in what order.
void RecorderControls::rebuildOptions()
{
    const RecorderState s = m_state();
    m_menu->clear();
    for (const recorder::OptionEntry& e : recorder::options(s)) {
        switch (e.option) {
        case recorder::Option::display: {
            // The ID is the value and the name merely the label, so two screens of the same name
            // remain separate choices.
            std::vector<std::pair<QString, quint32>> screens;
            for (const RecorderState::Screen& screen : s.screens)
                screens.emplace_back(screen.name, screen.displayID);
            addPicker<quint32>(m_menu, e.title, screens, s.displayID, m_actions.chooseDisplay);
            break;
        }
        case recorder::Option::capture:
            // A yes-or-no setting offered as two named choices: false stands for the full screen,
            // true for an area, and setRegion gets the one picked.
            addPicker<bool>(m_menu, e.title, {{QStringLiteral("Full screen"), false}, {QStringLiteral("Select area"), true}},
                            s.region, m_actions.setRegion);
            break;
        case recorder::Option::cameraMode:
            addPicker<bool>(m_menu, e.title,
                            {{QStringLiteral("Camera bubble"), false}, {QStringLiteral("Separate presenter"), true}},
                            s.separatePresenter, m_actions.setSeparatePresenter);
            break;
        case recorder::Option::systemAudio: addToggle(m_menu, e.title, s.sound, true, m_actions.setSound); break;
        case recorder::Option::countdown: addToggle(m_menu, e.title, s.delay, true, m_actions.setDelay); break;
        case recorder::Option::countdownSound:
            addToggle(m_menu, e.title, s.countdownSound, e.enabled, m_actions.setCountdownSound);
            break;
        case recorder::Option::separator: m_menu->addSeparator(); break;
        case recorder::Option::cameraShape:
            addShapes(m_menu->addMenu(e.title), s.cameraShape, m_actions.setCameraShape);
            break;
        case recorder::Option::isolation:
            addToggle(m_menu, e.title, s.isolation, e.enabled, m_actions.setIsolation);
            break;
        case recorder::Option::resetCamera: addButton(m_menu, e.title, m_actions.resetCameraPosition); break;
        case recorder::Option::screenshot:
            // The primary button calls the same capture callback with true to record; false here
            // asks for the screenshot.
            addButton(m_menu, e.title, [this] {
                if (m_actions.capture)
                    m_actions.capture(false);
            });
            break;
        case recorder::Option::hideControls: addButton(m_menu, e.title, m_actions.hideControls); break;
        }
    }
}

// Paints the rounded panel itself, as the translucent window has no background of its own.
void RecorderControls::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath path;
    path.addRoundedRect(r, 26, 26);
    p.fillPath(path, background());
    p.setPen(QPen(look::white(0.13), 0.75));
    // The outline is moved in by half of its 0.75 pen, and its radius shrinks to match, so the
    // stroke stays within the filled shape and is not cut at the edges.
    p.drawPath([&] {
        QPainterPath inner;
        inner.addRoundedRect(r.adjusted(0.375, 0.375, -0.375, -0.375), 25.6, 25.6);
        return inner;
    }());
}

} // namespace molvik
