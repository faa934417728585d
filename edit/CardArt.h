#pragma once

#include "edit/EditPlan.h"
#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QCoroTask>
#include <QColor>
#include <QImage>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class Clock;

// Stills of what the engine will draw, without rendering a movie: the
// opening card of a text, or a style's background art when the text is
// empty. Drawn with the engine's own artwork and frame function, so the
// preview matches the movie. Any thread; none when drawing fails.
namespace cardart {
// Identifies a drawing: style, title and orientation joined without
// separators ("tourMy tourfalse").
QString key(EditStyle style, const QString& title, bool portrait);
// The card at 0.86 s, scaled by 0.44 (845 × 476 landscape).
std::optional<QImage> card(EditStyle style, const QString& title, bool portrait);
// Backdrop and decoration at 1760 × 992, scaled by 0.2 (352 × 199).
std::optional<QImage> thumbnail(EditStyle style);
// card() for a title, thumbnail() for an empty one.
std::optional<QImage> picture(EditStyle style, const QString& title, bool portrait);

inline constexpr double kCardScale = 0.44;
inline constexpr double kThumbnailScale = 0.2;
} // namespace cardart

// One preview's picture. A new key waits 0.1 s on the continuous clock,
// then draws off the main thread; a newer key or the model going away in
// the meantime drops that drawing. The last picture stays until the next
// one arrives. Main thread only; going away waits for a drawing under way,
// since text drawn on a worker must not outlive the application.
class CardArt : public Observable {
    Q_OBJECT
public:
    // Runs on a worker thread.
    using Draw = std::function<std::optional<QImage>(EditStyle, QString, bool)>;
    static constexpr std::chrono::milliseconds kWait{100};

    explicit CardArt(Clock& clock, Draw draw = cardart::picture, QObject* parent = nullptr);
    ~CardArt() override;

    void show(EditStyle style, const QString& title, bool portrait);
    const QString& key() const { return m_key; }
    const std::optional<QImage>& frame() const { return m_frame; }

private:
    QCoro::Task<> drawing(EditStyle style, QString title, bool portrait, CancelToken cancel);

    Clock& m_clock;
    Draw m_draw;
    QString m_key;
    bool m_shown = false;
    std::optional<QImage> m_frame;
    // Cancelled by each new key; its tokens from before stay cancelled.
    CancelSource m_current;
    // Destroyed first, waiting for what it runs.
    QThreadPool m_drawings;
};

// A black box with the picture fitted inside, aspect kept.
class CardArtView : public QWidget {
    Q_OBJECT
public:
    CardArtView(CardArt& art, QWidget* parent = nullptr);
    CardArt& art() const { return m_art; }
    // Rounded corners, and a border of that width drawn inside them.
    void setCorners(double radius, double borderWidth = 0);
    void setBorder(const QColor& colour);
    const QColor& border() const { return m_border; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardArt& m_art;
    double m_radius = 0;
    double m_borderWidth = 0;
    QColor m_border = Qt::transparent;
};

} // namespace molvik
