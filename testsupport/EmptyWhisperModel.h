#pragma once

#include <QByteArray>

namespace molvik::test {

// A model file the speech helper loads as an empty model: a multilingual
// header with 8-wide layers, one of each, the mel filters and a few words,
// no weights. It hears nothing, quickly, so runs of the real helper can be
// checked and timed without a real model.
QByteArray emptyWhisperModel();

} // namespace molvik::test
