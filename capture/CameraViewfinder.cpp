/*
 * Shows the camera picture, or a busy indicator while there is none, on a dark rounded face with a
 * white edge, a shadow and an off button. What is visible follows from two inputs, the preview's
 * layer and m_shape, and sync() carries both to the child widgets. It runs at the end of
 * construction, on the preview's changed signal and after a new shape. The children are stacked in
 * order of creation: picture, starting column, edge, button. The preview is held by reference, so
 * it must outlive its use here.
 */
#include "capture/CameraViewfinder.h"

#include "capture/CameraMaskView.h"
#include "capture/CameraPreview.h"
#include "platform/Look.h"

#include <QGraphicsDropShadowEffect>
#include <algorithm>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

// Room for the shadow around the face.
constexpr int kMargin = 12;
// Halved for the style sheet's corner radius: 22 / 2 = 11 makes the button round.
constexpr int kButton = 22;

} // namespace

// The white edge, over the picture.
class CameraViewfinder::Border : public QWidget {
public:
    explicit Border(CameraViewfinder& owner) : QWidget(&owner), m_owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on its path, so a path 1 inside the face puts the 2-point stroke
        // wholly within it. The radius shrinks along, 60 to 59 on a 118-point square, and the
        // square shape's 0 - 1 is held at 0.
        const qreal radius = std::max<qreal>(0, cornerRadius(m_owner.m_shape) - 1);
        QPen pen(QColor::fromRgbF(1, 1, 1, 0.92));
        pen.setWidthF(2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(m_owner.face().adjusted(1, 1, -1, -1), radius, radius);
    }

private:
    CameraViewfinder& m_owner;
};

// In points, for a face of kSide: 60 is half of 120, which turns the rounded rectangle into a
// circle. The fill and the edge both take their radius from here.
qreal CameraViewfinder::cornerRadius(CameraShape shape)
{
    switch (shape) {
    case CameraShape::circle: return 60;
    case CameraShape::rounded: return 27;
    case CameraShape::square: return 0;
    }
    return 0;
}

CameraViewfinder::CameraViewfinder(CameraPreview& preview, CameraShape shape, std::function<void()> turnOff,
                                   QWidget* parent)
    : QWidget(parent), m_preview(preview), m_shape(shape), m_turnOff(std::move(turnOff))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());

    // Starts without a layer; the sync() that ends the constructor hands over the current one.
    m_surface = new CameraSurface(nullptr, shape, this);
    m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_surface->setGeometry(kMargin, kMargin, kSide, kSide);

    m_starting = new QWidget(this);
    m_starting->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(m_starting);
    column->setSpacing(7);
    column->addStretch();
    auto* spinner = new QProgressBar(m_starting);
    // An empty range makes QProgressBar show a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(32, 6);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* caption = look::label(QStringLiteral("Starting…"), m_starting, 11, QFont::Normal, Qt::white);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    column->addStretch();
    m_starting->setGeometry(kMargin, kMargin, kSide, kSide);

    m_border = new Border(*this);
    m_border->setGeometry(rect());

    // The effect works from the painted alpha of the widget and its children, so the shadow takes
    // the outline of the rounded fill, not of the square window area.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 77));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);

    // Created after the edge and raised, so the full-size Border doesn't cover it.
    m_off = new QToolButton(this);
    m_off->raise();
    m_off->setToolTip(QStringLiteral("Turn camera off"));
    m_off->setAccessibleName(QStringLiteral("Turn camera off"));
    m_off->setIcon(QIcon(look::symbol(QStringLiteral("xmark"), 10, Qt::white)));
    m_off->setIconSize(QSize(10, 10));
    m_off->setFixedSize(kButton, kButton);
    m_off->setCursor(Qt::PointingHandCursor);
    m_off->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: %3px; }")
                             .arg(look::css(look::ink()), look::css(look::white(0.35)))
                             .arg(kButton / 2));
    // Centred on the face's top-trailing corner region, inside the shadow margin.
    m_off->move(kMargin + kSide - kButton, kMargin);
    // An empty turnOff is allowed; calling an empty std::function would throw.
    connect(m_off, &QToolButton::clicked, this, [this] {
        if (m_turnOff)
            m_turnOff();
    });
    connect(&m_preview, &Observable::changed, this, &CameraViewfinder::sync);
    sync();
}

QSize CameraViewfinder::sizeHint() const { return {kSide + 2 * kMargin, kSide + 2 * kMargin}; }

QRectF CameraViewfinder::face() const { return QRectF(kMargin, kMargin, kSide, kSide); }

bool CameraViewfinder::showsLive() const { return m_preview.layer() != nullptr; }

void CameraViewfinder::setShape(CameraShape shape)
{
    if (shape == m_shape)
        return;
    m_shape = shape;
    sync();
}

// Reads the layer afresh on each call, so repeated calls do no harm. Picture and starting column
// are shown in turn, never together.
void CameraViewfinder::sync()
{
    const bool live = showsLive();
    m_surface->update(m_preview.layer(), m_shape);
    m_surface->setVisible(live);
    m_starting->setVisible(!live);
    setAccessibleName(live ? QStringLiteral("Live camera preview") : QStringLiteral("Starting camera"));
    m_border->update();
    update();
}

// Painted beneath the children, so this dark face is the backdrop of the starting column.
void CameraViewfinder::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = cornerRadius(m_shape);
    QPainterPath outline;
    outline.addRoundedRect(face(), radius, radius);
    p.fillPath(outline, look::ink());
}

} // namespace molvik
