/*
 * Builds the Capture page once in the constructor and afterwards only rewrites it from the Studio
 * model. A click calls a setter or an action on the model; the model's changed signal then runs
 * refresh(), which reads the state again and puts it into the widgets, so the page keeps no copy
 * of the user's choices. The functions in capturepage turn that state into labels, symbols and the
 * overlay to show. Preview paints the panel beneath the controls, from the model's still or from a
 * shared wallpaper that is made under a mutex because a pool thread may prepare it.
 */
#include "app/pages/CapturePage.h"

#include "app/ActionStyle.h"
#include "app/Studio.h"
#include "capture/CameraViewfinder.h"
#include "capture/CaptureEngine.h"
#include "capture/RecorderControls.h"
#include "health/activity/ActivityWidgets.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>
#include <type_traits>

namespace molvik {

namespace capturepage {

QString displayLabel(const std::optional<DisplayScreen>& display)
{
    return display ? display->name : QStringLiteral("Choose display");
}

// Text is given only for a full-screen capture: a frame of 1920 by 1080 reads “1920 × 1080 px”. An
// area is dragged after the start, so its size is not known yet.
std::optional<QString> sizeText(const std::optional<DisplayScreen>& display, bool region)
{
    if (!display || region)
        return std::nullopt;
    return QStringLiteral("%1 × %2 px").arg(display->frame.width()).arg(display->frame.height());
}

// Both flags are needed: a separate-presenter choice that is still set while the camera is off
// reads “Start recording”.
QString recordLabel(bool camera, bool separatePresenter)
{
    return camera && separatePresenter ? QStringLiteral("Record both angles") : QStringLiteral("Start recording");
}

PreviewButton previewButton(bool shown)
{
    return shown ? PreviewButton{QStringLiteral("Hide snapshot"), QStringLiteral("eye.slash")}
                 : PreviewButton{QStringLiteral("Preview screen"), QStringLiteral("eye")};
}

// The guards come first: no overlay without the camera, outside the idle state, with settings()
// set, or when the recorder is shown and the preview is armed. Past them the armed flag alone
// decides. An armed preview therefore gives the viewfinder only while the recorder is not shown.
Overlay overlay(const Studio& studio)
{
    if (!studio.camera() || !studio.state().isIdle() || studio.settings() ||
        (studio.showsRecorder() && studio.previewArmed()))
        return Overlay::none;
    return studio.previewArmed() ? Overlay::viewfinder : Overlay::showCamera;
}

// Symbol, help and name tell what a click will do, not how things stand: dismissed controls get
// the “Show” set. previewButton() follows the same rule.
ControlsToggle controlsToggle(bool dismissed)
{
    return dismissed ? ControlsToggle{QStringLiteral("menubar.arrow.up.rectangle"),
                                      QStringLiteral("Show recording controls under the camera"),
                                      QStringLiteral("Show recording controls")}
                     : ControlsToggle{QStringLiteral("menubar.rectangle"),
                                      QStringLiteral("Hide recording controls until you start"),
                                      QStringLiteral("Hide recording controls")};
}

// The radii belong to the 15 by 15 outline that ShapeButton draws: 7.5 is half its side and gives
// a circle, 3.375 is 22.5 percent of it, and 0 leaves the corners sharp.
double shapeRadius(CameraShape shape)
{
    switch (shape) {
    case CameraShape::circle: return 7.5;
    case CameraShape::rounded: return 3.375;
    case CameraShape::square: return 0;
    }
    return 0;
}

} // namespace capturepage

namespace {

// In logical pixels. The panel, the height of the options column and the wallpaper's size all
// derive from it, so a change moves the three together.
constexpr QSize kPanel{458, 310};

QFont pixelFont(int px, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// The menu-indicator rule removes Qt's own arrow, because refresh() appends one to the display's
// name as text.
QString capsule(const QColor& fill, int radius, const QColor& text = Qt::white)
{
    return QStringLiteral("QToolButton{background:%1;color:%2;border:none;border-radius:%3px;padding:0 12px}"
                          "QToolButton::menu-indicator{image:none;width:0}")
        .arg(look::css(fill), look::css(text))
        .arg(radius);
}

// The style's radius of 16 is half the fixed height of 32, which makes the ends round. A caller
// that changes the height must set a matching style too, as the “Show camera” button does with 36
// and 18.
QToolButton* pill(const QString& symbol, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFixedHeight(32);
    b->setFont(pixelFont(12, QFont::Medium));
    b->setIconSize(QSize(14, 14));
    b->setIcon(look::symbol(symbol, 14, Qt::white));
    b->setStyleSheet(capsule(QColor(0, 0, 0, 158), 16));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// One of the camera-shape picker's buttons: the shape's outline on a capsule.
class ShapeButton : public QAbstractButton {
public:
    ShapeButton(CameraShape shape, QWidget* parent) : QAbstractButton(parent), m_shape(shape)
    {
        setFixedSize(32, 28);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Camera shape · ") + recorder::shapeName(shape));
        setAccessibleName(recorder::shapeName(shape));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(Color::coral());
            p.drawRoundedRect(QRectF(rect()), 14, 14);
        }
        const double r = capturepage::shapeRadius(m_shape);
        p.setPen(QPen(isChecked() ? QColor(Qt::black) : QColor(Qt::white), 1.6));
        p.setBrush(Qt::NoBrush);
        // The 15 by 15 outline is centred in the button and stroked with a 1.6 pen, half of which
        // would fall outside the path. Path and radius are therefore drawn in by 0.8: a circle
        // becomes a 13.4 square with radius 6.7, still exactly half its side. The max keeps the
        // square's radius at 0 instead of -0.8.
        const QRectF outline(QRectF(rect()).center() - QPointF(7.5, 7.5), QSizeF(15, 15));
        p.drawRoundedRect(outline.adjusted(0.8, 0.8, -0.8, -0.8), std::max(0.0, r - 0.8), std::max(0.0, r - 0.8));
    }

private:
    CameraShape m_shape;
};

// A capsule of a colour behind its children.
class Capsule : public QWidget {
public:
    Capsule(QColor fill, double radius, QWidget* parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        // A negative radius asks for fully round ends, worked out at each paint so that they
        // follow whatever height the layout gives.
        const double r = m_radius < 0 ? height() / 2.0 : m_radius;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }

private:
    QColor m_fill;
    double m_radius;
};

// The small progress indicator while the preview is taken.
class Progress : public QWidget {
public:
    explicit Progress(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(look::white(0.25), 2));
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc thus starts at the top and, the span being negative, runs 100 degrees clockwise.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), 90 * 16, -100 * 16);
    }
};

} // namespace

// The framed preview: black, the screen's still or the wallpaper, and the
// area hint when an area will be chosen.
class CapturePage::Preview : public QWidget {
public:
    Preview(Studio& studio, QWidget* parent) : QWidget(parent), m_studio(studio) { setFixedSize(kPanel); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r = rect();
        QPainterPath frame;
        frame.addRoundedRect(r, 18, 18);
        // Holds for the black ground, the picture and the area hint, so a picture that fills the
        // frame is cut to the rounded corners.
        p.setClipPath(frame);
        p.fillRect(r, Qt::black);
        const std::optional<QImage>& still = m_studio.preview();
        // Both branches are const references, so no picture is copied. The wallpaper is asked for
        // at this widget's own pixel ratio, and may be null if it could not be read; the panel
        // then stays black.
        const QImage& image = still ? *still : CapturePage::wallpaper(devicePixelRatioF());
        if (!image.isNull()) {
            // The still is fitted; the wallpaper fills the frame.
            const QSizeF size = QSizeF(image.size()).scaled(
                r.size(), still ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
            // A 1920 by 1080 still is fitted to 458 by about 257.6, which leaves some 26 pixels of
            // black above and below. Wallpaper is scaled the other way, to cover the frame, and
            // the overhang is clipped.
            p.drawImage(QRectF(r.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
        }
        if (m_studio.region()) {
            const QRectF hint(r.center() - QPointF(150, 85), QSizeF(300, 170));
            // Drawn in by half the 1.5 pen, with the radius going from 8 to 7.25, so that the
            // dashes stay within the filled box.
            const QRectF inside = hint.adjusted(0.75, 0.75, -0.75, -0.75);
            QPainterPath box;
            box.addRoundedRect(hint, 8, 8);
            p.fillPath(box, QColor(0, 0, 0, 56));
            QPen dash(Qt::white, 1.5);
            // Dash lengths are measured in pen widths, hence the division: 6 / 1.5 is 4 widths, a
            // dash of 6 pixels, followed by a gap of 4.
            dash.setDashPattern({6 / 1.5, 4 / 1.5});
            p.setPen(dash);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(inside, 7.25, 7.25);
            p.setFont(pixelFont(13, QFont::Medium));
            p.drawText(hint, Qt::AlignCenter, QStringLiteral("Drag to select after you start"));
        }
        // The clip ends before the border, or its smooth outer edge would be cut. Half a pixel
        // inwards, the 1-pixel pen covers whole pixels along the straight sides.
        p.setClipping(false);
        p.setPen(QPen(Color::rule(), 1));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 17.5, 17.5);
    }

private:
    Studio& m_studio;
};

namespace {

// Calls an action with what a signal carries, or without it when the action
// takes only the model (clicked's checked, say).
template <typename Action, typename... Args>
void act(const Action& action, Studio& studio, Args&&... args)
{
    // The choice must be made at compile time, as the branch not taken would often not compile.
    // For clicked(bool), the microphone's action takes a bool and receives it, while the snapshot
    // action takes only the model and the flag is dropped.
    if constexpr (std::is_invocable_v<const Action&, Studio&, Args...>)
        action(studio, std::forward<Args>(args)...);
    else
        action(studio);
}

// Kept at the size the panel draws it, not the picture's own: a tray
// program holds it all day. Made on the main thread or, once, by the start's
// pool task.
std::mutex wallpaperLock;
// Null until a first read succeeds. It is replaced only with wallpaperLock held.
QImage scaledWallpaper;

// The caller must hold wallpaperLock. It is not taken here, since both callers have it already and
// a std::mutex cannot be locked twice by one thread.
void makeWallpaper(qreal devicePixelRatio)
{
    // In device pixels: a ratio of 2 gives 916 by 620, and 1.25 gives 572.5 by 387.5, rounded to
    // 573 by 388.
    const QSize size = (QSizeF(kPanel) * devicePixelRatio).toSize();
    if (!scaledWallpaper.isNull() && scaledWallpaper.size() == size)
        return;
    // Read as PNG without guessing: a guess loads every image plugin.
    QImageReader reader(QStringLiteral(":/molvik/Daybreak.png"), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    // A failed read leaves the earlier picture, if any, in place, and the next call tries again.
    if (image.isNull())
        return;
    // Expanding makes one side fit and lets the other run over; the copy then cuts the middle out
    // at exactly the wanted size, which the check for an existing picture relies on. At ratio 1 a
    // 1920 by 1080 picture becomes 551 by 310 and loses 46 columns on the left and 47 on the
    // right.
    QImage scaled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    scaled = scaled.copy(QRect(QPoint((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2), size));
    scaled.setDevicePixelRatio(devicePixelRatio);
    scaledWallpaper = std::move(scaled);
}

} // namespace

// The reference outlives the lock, so calls belong on the main thread: one from elsewhere with
// another ratio would replace the picture while it is being painted. Windows with different ratios
// share the single slot, and each change of ratio scales the picture anew.
const QImage& CapturePage::wallpaper(qreal devicePixelRatio)
{
    std::lock_guard guard(wallpaperLock);
    makeWallpaper(devicePixelRatio);
    return scaledWallpaper;
}

void CapturePage::prepareWallpaper(qreal devicePixelRatio)
{
    // Only when none is made yet: the main thread may be drawing the one it
    // has.
    std::lock_guard guard(wallpaperLock);
    if (scaledWallpaper.isNull())
        makeWallpaper(devicePixelRatio);
}

CapturePage::CapturePage(Studio& studio, QWidget* parent) : QWidget(parent), m_studio(studio)
{
    QPointer<Studio> model(&studio);
    // Makes a slot out of an action on the model. The wrapper takes whatever the signal carries
    // and leaves it to act() to pass it on or drop it. Through the QPointer, a click that comes
    // after the model is gone does nothing.
    auto with = [model](auto fn) {
        return [model, fn](auto&&... args) {
            if (model)
                act(fn, *model, args...);
        };
    };

    auto* page = new QHBoxLayout(this);
    page->setSpacing(26);
    page->addStretch();

    // --- The preview panel and what lies over it ---
    m_panel = new Preview(studio, this);
    page->addWidget(m_panel, 0, Qt::AlignVCenter);

    // This layout is set on the panel itself, so the controls lie over what Preview paints.
    auto* controls = new QVBoxLayout(m_panel);
    controls->setContentsMargins(16, 16, 16, 16);
    controls->setSpacing(0);
    auto* top = new QHBoxLayout;
    m_display = pill(QStringLiteral("display"), m_panel);
    m_display->setPopupMode(QToolButton::InstantPopup);
    m_displayMenu = new QMenu(m_display);
    m_display->setMenu(m_displayMenu);
    // Filled just before it opens, so that the list and the check mark match the model's screens
    // at that moment.
    connect(m_displayMenu, &QMenu::aboutToShow, this, &CapturePage::rebuildDisplayMenu);
    top->addWidget(m_display);
    top->addStretch();
    m_controlsToggle = new QToolButton(m_panel);
    m_controlsToggle->setFixedSize(32, 32);
    m_controlsToggle->setIconSize(QSize(16, 16));
    m_controlsToggle->setStyleSheet(
        QStringLiteral("QToolButton{background:rgba(0,0,0,0.62);border:none;border-radius:16px}"));
    m_controlsToggle->setCursor(Qt::PointingHandCursor);
    connect(m_controlsToggle, &QToolButton::clicked, this,
            with([](Studio& s) { s.setControlsDismissed(!s.controlsDismissed()); }));
    top->addWidget(m_controlsToggle);
    controls->addLayout(top);
    controls->addStretch();

    m_overlay = new QWidget(m_panel);
    auto* overlay = new QHBoxLayout(m_overlay);
    overlay->setContentsMargins(2, 0, 0, 0);
    m_showCamera = pill(QStringLiteral("video.fill"), m_overlay);
    m_showCamera->setText(QStringLiteral("Show camera"));
    m_showCamera->setFixedHeight(36);
    // The replace looks for the padding text inside the string from capsule(). If the padding is
    // changed there, it must be changed here as well, or this button silently keeps the common
    // one.
    m_showCamera->setStyleSheet(capsule(QColor(0, 0, 0, 166), 18).replace("0 12px", "10px"));
    connect(static_cast<QToolButton*>(m_showCamera), &QToolButton::clicked, this,
            with([](Studio& s) { s.setCamera(true); }));
    overlay->addWidget(m_showCamera, 0, Qt::AlignLeft | Qt::AlignBottom);
    controls->addWidget(m_overlay, 0, Qt::AlignLeft);
    // Comes to 14: with the bottom margin of 16 and a bar as high as a 32-pixel pill, the overlay
    // ends 62 above the panel's lower edge.
    controls->addSpacing(62 - 16 - 32);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    m_preview = pill(QStringLiteral("eye"), m_panel);
    connect(m_preview, &QToolButton::clicked, this, with([](Studio& s) { s.snapshot(); }));
    bar->addWidget(m_preview);
    auto* shapes = new Capsule(QColor(0, 0, 0, 179), -1, m_panel);
    m_shapes = shapes;
    m_shapes->setAccessibleName(QStringLiteral("Camera shape"));
    auto* shapeRow = new QHBoxLayout(m_shapes);
    shapeRow->setContentsMargins(3, 3, 3, 3);
    shapeRow->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        auto* b = new ShapeButton(kCameraShapes[i], m_shapes);
        m_shapeButtons[i] = b;
        const CameraShape shape = kCameraShapes[i];
        connect(b, &QAbstractButton::clicked, this, with([shape](Studio& s) { s.setCameraShape(shape); }));
        shapeRow->addWidget(b);
    }
    bar->addStretch();
    bar->addWidget(m_shapes);
    bar->addStretch();
    m_progress = new Progress(m_panel);
    bar->addWidget(m_progress);
    m_size = look::label({}, m_panel, 12, QFont::Medium, look::white(0.85));
    bar->addWidget(m_size);
    controls->addLayout(bar);

    // --- The options column ---
    auto* columnHolder = new QWidget(this);
    columnHolder->setFixedSize(270, kPanel.height());
    auto* column = new QVBoxLayout(columnHolder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* chooser = new Capsule(QColor(0, 0, 0, 87), 12, columnHolder);
    auto* chooserRow = new QHBoxLayout(chooser);
    chooserRow->setContentsMargins(4, 4, 4, 4);
    chooserRow->setSpacing(4);
    for (bool region : {false, true}) {
        auto* b = new QToolButton(chooser);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setText(region ? QStringLiteral("Select area") : QStringLiteral("Full screen"));
        // The symbol's name is kept on the button because refresh() draws the icon again in
        // another colour whenever the selection changes. The option rows' icons do the same.
        b->setProperty("symbol", region ? QStringLiteral("viewfinder") : QStringLiteral("rectangle.inset.filled"));
        b->setFont(pixelFont(13, QFont::DemiBold));
        b->setIconSize(QSize(15, 15));
        b->setFixedHeight(34);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QToolButton::clicked, this, with([region](Studio& s) { s.setRegion(region); }));
        chooserRow->addWidget(b);
        (region ? m_selectArea : m_fullScreen) = b;
    }
    column->addWidget(chooser);
    column->addStretch();

    // Makes one row and adds it to the column, so the order of the calls is the order on screen.
    // icon and sw are references to the page's members and are set here for refresh() to use. The
    // switch has no text of its own, so the title becomes its accessible name.
    auto optionRow = [&](const QString& symbol, const QString& title, QLabel*& icon, QAbstractButton*& sw) {
        auto* row = new QWidget(columnHolder);
        row->setFixedHeight(42);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 0, 4, 0);
        h->setSpacing(10);
        icon = new QLabel(row);
        icon->setFixedWidth(21);
        icon->setProperty("symbol", symbol);
        h->addWidget(icon);
        h->addWidget(look::label(title, row, 14, QFont::Medium, Qt::white));
        h->addStretch();
        sw = new activity::Switch(QString(), row);
        sw->setAccessibleName(title);
        h->addWidget(sw);
        column->addWidget(row);
    };
    optionRow(QStringLiteral("mic"), QStringLiteral("Microphone"), m_micIcon, m_micSwitch);
    // Connected to clicked, not toggled: refresh() calls setChecked(), which emits toggled, and
    // writing the model's state into the switch must not call the model again.
    connect(m_micSwitch, &QAbstractButton::clicked, this, with([](Studio& s, bool on) { s.setMic(on); }));

    // The camera row: a picker of the camera mode when on, else a button
    // that turns the camera on.
    auto* cameraRow = new QWidget(columnHolder);
    cameraRow->setFixedHeight(42);
    auto* cameraLine = new QHBoxLayout(cameraRow);
    cameraLine->setContentsMargins(4, 0, 4, 0);
    cameraLine->setSpacing(8);
    m_cameraOn = new QWidget(cameraRow);
    auto* on = new QHBoxLayout(m_cameraOn);
    on->setContentsMargins(0, 0, 0, 0);
    on->setSpacing(8);
    auto* videoOn = new QLabel(m_cameraOn);
    videoOn->setFixedWidth(21);
    videoOn->setPixmap(look::symbol(QStringLiteral("video"), 17, Color::coral()));
    on->addWidget(videoOn);
    auto* presenter = new QComboBox(m_cameraOn);
    presenter->addItem(QStringLiteral("Camera bubble"), false);
    presenter->addItem(QStringLiteral("Separate presenter"), true);
    presenter->setAccessibleName(QStringLiteral("Camera"));
    presenter->setToolTip(
        QStringLiteral("Separate presenter saves both angles locally for editing. Automatic upload is skipped."));
    // activated comes only from the user's choice, so setCurrentIndex() in refresh() does not come
    // back here. Index 1 is “Separate presenter” because it is added second.
    connect(presenter, qOverload<int>(&QComboBox::activated), this,
            with([](Studio& s, int index) { s.setSeparatePresenter(index == 1); }));
    m_presenter = presenter;
    on->addWidget(presenter);
    on->addStretch();
    cameraLine->addWidget(m_cameraOn, 1);
    // A flat button holding the row's icon and title, so they line up with
    // the other rows; the labels pass their clicks on to it.
    auto* off = new QPushButton(cameraRow);
    m_cameraOff = off;
    off->setFlat(true);
    off->setToolTip(QStringLiteral("Show your live camera preview"));
    off->setAccessibleName(QStringLiteral("Camera"));
    off->setFixedHeight(42);
    off->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    off->setCursor(Qt::PointingHandCursor);
    off->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none}"));
    auto* offRow = new QHBoxLayout(off);
    offRow->setContentsMargins(0, 0, 0, 0);
    offRow->setSpacing(10);
    auto* videoOff = new QLabel(off);
    videoOff->setFixedWidth(21);
    videoOff->setPixmap(look::symbol(QStringLiteral("video"), 17, Color::quiet()));
    offRow->addWidget(videoOff);
    offRow->addWidget(look::label(QStringLiteral("Camera"), off, 14, QFont::Medium, Qt::white));
    offRow->addStretch();
    // Must come after both labels are made, since findChildren() finds only what already exists.
    for (QLabel* l : off->findChildren<QLabel*>())
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(off, &QPushButton::clicked, this, with([](Studio& s) { s.setCamera(true); }));
    // Both forms of the row have stretch 1, and refresh() shows exactly one of them, which then
    // fills the line up to the switch.
    cameraLine->addWidget(m_cameraOff, 1);
    m_cameraSwitch = new activity::Switch(QString(), cameraRow);
    m_cameraSwitch->setAccessibleName(QStringLiteral("Camera"));
    // Written out instead of using with(), because refresh() has to run even if the model refuses
    // and nothing changes: by then the click has already flipped the switch.
    connect(m_cameraSwitch, &QAbstractButton::clicked, this, [this, model](bool value) {
        if (model)
            model->setCamera(value);
        // Without camera access the model keeps the camera off: so does the switch.
        refresh();
    });
    cameraLine->addWidget(m_cameraSwitch);
    column->addWidget(cameraRow);

    optionRow(QStringLiteral("speaker.wave.2"), QStringLiteral("System audio"), m_soundIcon, m_soundSwitch);
    connect(m_soundSwitch, &QAbstractButton::clicked, this, with([](Studio& s, bool on) { s.setSound(on); }));
    column->addStretch();

    // Said where the screen cannot leave our windows out of a recording.
    m_ownWindows = look::label(QStringLiteral("Recording controls will show in the video."), columnHolder, 12,
                               QFont::Medium, Color::quiet());
    m_ownWindows->setWordWrap(true);
    m_ownWindows->setToolTip(QStringLiteral("This desktop can’t leave Molvik’s windows out of a recording: it "
                                            "needs the display server’s Composite and Render extensions."));
    column->addWidget(m_ownWindows);
    column->addSpacing(10);

    m_record = new ActionButton(QStringLiteral("Start recording"), ActionStyle{true, 45}, columnHolder);
    m_record->setIcon(look::symbol(QStringLiteral("record.circle"), 16, Qt::black));
    m_record->setIconSize(QSize(16, 16));
    m_record->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    connect(m_record, &QPushButton::clicked, this, with([](Studio& s) { s.capture(true); }));
    column->addWidget(m_record);
    column->addSpacing(10);
    m_screenshot = new ActionButton(QStringLiteral("Take screenshot"), ActionStyle{false, 42}, columnHolder);
    m_screenshot->setIcon(look::symbol(QStringLiteral("camera.viewfinder"), 16, Qt::white));
    m_screenshot->setIconSize(QSize(16, 16));
    m_screenshot->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(m_screenshot, &QPushButton::clicked, this, with([](Studio& s) { s.capture(false); }));
    column->addWidget(m_screenshot);

    page->addWidget(columnHolder, 0, Qt::AlignVCenter);
    page->addStretch();

    connect(&studio, &Observable::changed, this, &CapturePage::refresh);
    // Later runs come from the changed signal. This first one fills in the texts, icons and check
    // marks that the constructor left to refresh().
    refresh();
}

CapturePage::~CapturePage() = default;

QAbstractButton* CapturePage::shapeButton(CameraShape shape) const
{
    // Works only while kCameraShapes lists the shapes in the order of their enum values, as the
    // constructor fills the buttons in the array's order.
    return m_shapeButtons[static_cast<int>(shape)];
}

void CapturePage::rebuildDisplayMenu()
{
    m_displayMenu->clear();
    auto* group = new QActionGroup(m_displayMenu);
    QPointer<Studio> model(&m_studio);
    for (const DisplayScreen& screen : m_studio.screens()) {
        QAction* a = m_displayMenu->addAction(screen.name);
        a->setCheckable(true);
        a->setChecked(screen.displayID == m_studio.displayID());
        group->addAction(a);
        // The id is copied for the handler, which runs after the loop's reference to the screen
        // has gone.
        const quint32 id = screen.displayID;
        connect(a, &QAction::triggered, this, [model, id] {
            if (!model)
                return;
            model->setDisplayID(id);
            // The still shows the display chosen before. Without it the panel falls back to the
            // wallpaper and the button offers “Preview screen” again.
            model->setPreview(std::nullopt);
        });
    }
}

// Brings every part that depends on the model up to date, whatever changed, so it has to give the
// same result when run twice. It must not call the model's setters directly: their changed signal
// would lead straight back here.
void CapturePage::refresh()
{
    Studio& s = m_studio;
    const std::optional<DisplayScreen> display = s.display();

    m_display->setText(capturepage::displayLabel(display) + QStringLiteral("  ⌄"));
    m_display->setProperty("label", capturepage::displayLabel(display));

    const capturepage::PreviewButton preview = capturepage::previewButton(s.preview().has_value());
    m_preview->setText(preview.text);
    m_preview->setIcon(look::symbol(preview.symbol, 14, Qt::white));
    // Off while a still is being taken, so the button cannot ask for a second one meanwhile.
    m_preview->setEnabled(!s.previewing());
    m_shapes->setVisible(s.camera());
    for (int i = 0; i < 3; ++i) {
        m_shapeButtons[i]->setChecked(kCameraShapes[i] == s.cameraShape());
        m_shapeButtons[i]->update();
    }
    m_progress->setVisible(s.previewing());
    const std::optional<QString> size = capturepage::sizeText(display, s.region());
    m_size->setVisible(size.has_value());
    m_size->setText(size.value_or(QString()));

    const capturepage::ControlsToggle toggle = capturepage::controlsToggle(s.controlsDismissed());
    m_controlsToggle->setIcon(look::symbol(toggle.symbol, 16, Qt::white));
    m_controlsToggle->setToolTip(toggle.help);
    m_controlsToggle->setAccessibleName(toggle.name);
    m_controlsToggle->setProperty("symbol", toggle.symbol);

    // The camera overlay: the viewfinder once armed, else an offer to show it.
    const capturepage::Overlay overlay = capturepage::overlay(s);
    m_overlay->setVisible(overlay != capturepage::Overlay::none);
    m_showCamera->setVisible(overlay == capturepage::Overlay::showCamera);
    if (overlay == capturepage::Overlay::viewfinder) {
        // Made on the first refresh that needs it and kept over later ones, which only update its
        // shape.
        if (!m_viewfinder) {
            QPointer<Studio> model(&s);
            m_viewfinder = new CameraViewfinder(s.viewfinder(), s.cameraShape(), [model] {
                // Outside the idle state the viewfinder's turn-off button does nothing, so the
                // camera is not dropped in the middle of a capture.
                if (model && model->state().isIdle())
                    model->setCamera(false);
            }, m_overlay);
            m_overlay->layout()->addWidget(m_viewfinder);
        }
        m_viewfinder->setShape(s.cameraShape());
    } else if (m_viewfinder) {
        // Its own turn-off button may be what brought us here.
        m_viewfinder->hide();
        // The button's handler may still be on the stack: it sets the camera off, the model
        // signals the change, and refresh() arrives here. An immediate delete would free the
        // viewfinder under its own code. With the pointer cleared, the next armed preview builds a
        // new one even before the old is gone.
        m_viewfinder->deleteLater();
        m_viewfinder = nullptr;
    }
    // Preview reads the still and the area flag only while painting, so a change shows only after
    // a repaint is asked for.
    m_panel->update();

    for (QAbstractButton* b : {m_fullScreen, m_selectArea}) {
        // Compares two truths. With region() false, “Full screen” gives false == false and is
        // selected, while “Select area” gives true == false and is not; with region() true it is
        // the reverse.
        const bool selected = (b == m_selectArea) == s.region();
        const QColor text = selected ? QColor(Qt::white) : Color::quiet();
        b->setChecked(selected);
        b->setIcon(look::symbol(b->property("symbol").toString(), 15, text));
        look::restyle(b, QStringLiteral("QToolButton{border:none;border-radius:9px;color:%1;background:%2}")
                             .arg(look::css(text), look::css(selected ? look::white(0.14) : QColor(Qt::transparent))));
    }
    auto optionIcon = [](QLabel* icon, bool on) {
        icon->setPixmap(look::symbol(icon->property("symbol").toString(), 17, on ? Color::coral() : Color::quiet()));
    };
    m_micSwitch->setChecked(s.mic());
    optionIcon(m_micIcon, s.mic());
    m_soundSwitch->setChecked(s.sound());
    optionIcon(m_soundIcon, s.sound());
    m_cameraOn->setVisible(s.camera());
    m_cameraOff->setVisible(!s.camera());
    m_cameraSwitch->setChecked(s.camera());
    // The index follows the order in which the constructor added the items: 0 for the bubble, 1
    // for the separate presenter.
    static_cast<QComboBox*>(m_presenter)->setCurrentIndex(s.separatePresenter() ? 1 : 0);

    m_record->setText(capturepage::recordLabel(s.camera(), s.separatePresenter()));
    m_ownWindows->setVisible(!s.engine().hidesOwnWindows());
}

} // namespace molvik
