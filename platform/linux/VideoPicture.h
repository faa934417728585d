#pragma once

#include <QImage>

class QVariant;
class QVideoFrame;

namespace molvik {

// A decoded movie frame as an RGB picture, converted on the processor: the
// 8-bit 4:2:0 and RGB layouts decoders give are read directly, so showing a
// movie loads no GPU (or software OpenGL) stack. Other layouts go through
// Qt's own converter. Null for an invalid frame.
QImage pictureOf(const QVideoFrame& frame);

// The picture turned as the movie's orientation asks (its player's
// orientation metadata: "rotate-90", or "flip-rotate-90", mirrored first;
// degrees clockwise), so a movie filmed on its side shows upright, as it
// exports. Unchanged without one.
QImage upright(QImage picture, const QVariant& orientation);

} // namespace molvik
