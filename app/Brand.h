#pragma once

#include <QByteArray>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <optional>

namespace molvik {

// The brand: the word mark that the main window's header shows, and the
// bird mark of the status menu and the floating panels. Both images are
// drawn once, on first use, from the bird outline below.
class Brand : public QWidget {
    Q_OBJECT
public:
    // The logo view's frame, in points.
    static constexpr int logoWidth = 165;
    static constexpr int logoHeight = 55;

    // The logo view over the application's word mark, drawn at a scale
    // about its centre (the frame shrinks with it).
    explicit Brand(QWidget* parent = nullptr, qreal scale = 1.0);
    // The same over a given image; without one it shows the bold name.
    Brand(std::optional<QImage> logo, QWidget* parent, qreal scale = 1.0);

    // The word mark: the bird beside the name, 165 × 55 points at twice
    // the pixel density.
    static const std::optional<QImage>& logo();
    // The bird mark in coral, 22 × 18 points at four times the density.
    static const std::optional<QImage>& bird();
    // The bird's outline in a 22 × 18 box, origin top left, to be filled
    // with the odd-even rule: body, eye and wing strokes cut out, and the
    // lens beside it.
    static QPainterPath birdPath();

    // The application's icon as an SVG document, 64 units a side: the coral
    // bird on an ink square with rounded corners. The installed icon files
    // are drawn from it.
    static QByteArray iconSvg();
    // The icon drawn as a square image, side pixels wide.
    static QImage iconImage(int side);

    bool showsImage() const { return m_logo.has_value(); }
    qreal scale() const { return m_scale; }
    // The text drawn when there is no image.
    static QString fallbackText() { return QStringLiteral("Molvik"); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> m_logo;
    qreal m_scale = 1.0;
};

} // namespace molvik
