#pragma once

#include <QImage>
#include <QWidget>

namespace molvik {

// Paints a movie's newest picture whole, letterboxed on black.
class PictureSurface : public QWidget {
public:
    explicit PictureSurface(QWidget* parent);

    void setPicture(QImage picture);
    // Drops the picture, and with it the memory it holds.
    void clear() { setPicture(QImage()); }
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Lets a subclass make the picture just before it is painted.
    virtual void preparePicture() {}
    void storePicture(QImage picture) { m_picture = std::move(picture); }

private:
    QImage m_picture;
};

} // namespace molvik
