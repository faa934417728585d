#pragma once

#include <QImage>

class QVideoFrame;

namespace molvik {

// A decoded movie frame as an RGB picture, converted on the processor: the
// 8-bit 4:2:0 and RGB layouts decoders give are read directly, so showing a
// movie loads no GPU (or software OpenGL) stack. Other layouts go through
// Qt's own converter. Null for an invalid frame.
QImage pictureOf(const QVideoFrame& frame);

} // namespace molvik
