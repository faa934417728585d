#pragma once

#include "platform/Cancel.h"
#include "platform/OneShot.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>

#include <optional>

class QScreen;
class QWidget;

namespace molvik {

// Lets the user drag out an area of one screen on a full-screen overlay.
// The answer is a rectangle in the screen's own space (origin top-left, in
// logical pixels), with whole-number edges, inside the screen and at least 2
// wide and high; nullopt whenever the user cancels in any way. One call runs
// at a time and each answers exactly once.
class RegionPicker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RegionPicker() override;

    // nullopt at once, showing nothing, when a call is already running, the
    // screen is gone or the token is already cancelled. Cancelling the token
    // or a change of the screens ends the call with nullopt.
    QCoro::Task<std::optional<QRectF>> select(QScreen* screen, CancelToken token = {});

    // Delivers the answer of the running call; later deliveries do nothing.
    void finish(std::optional<QRectF> area);

private:
    void finishLater();

    std::optional<OneShot<std::optional<QRectF>>> m_selection;
    QPointer<QWidget> m_panel;
};

// The decisions of the overlay, apart from the drawing.
namespace region {

// The area of a drag from anchor to point on a view of the given size: the
// spanned rectangle rounded outwards to whole numbers and clipped to the
// view; nullopt when its shorter side is under 2.
std::optional<QRectF> fromDrag(QPointF anchor, QPointF point, QSizeF view);

// "640 × 480 pt"
QString sizeText(const QRectF& area);
inline const QString kPrompt = QStringLiteral("Drag to select an area   ·   Esc to cancel");

// Where the size label is centred: above the area, or below it when the
// area's top is too near the screen's top.
QPointF sizeLabelCentre(const QRectF& area);
// Where the prompt is centred when nothing is selected.
QPointF promptCentre(QSizeF view);

// The label's pill for a text of the given size centred on centre, kept 8
// inside every edge of the view (the left and top edges win in a view too
// small for that).
QRect labelPill(QPointF centre, QSizeF text, QSizeF view);
// The text's top-left corner inside that pill.
QPoint labelTextOrigin(const QRect& pill, QSizeF text);

} // namespace region

} // namespace molvik
