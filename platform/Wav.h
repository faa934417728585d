#pragma once

#include "platform/Audio.h"

#include <QByteArray>

#include <optional>
#include <span>

namespace molvik {

// A WAV image of 16-bit mono samples: the 44-byte header, then the samples
// little-endian.
QByteArray wavImage(std::span<const qint16> samples, int sampleRate);

// Writes that 44-byte header in place, for an image whose samples are
// already laid out behind it.
void writeWavHeader(char* header, quint32 dataSize, int sampleRate);

// The samples of such an image (16-bit integer PCM, any channel count), or
// none with an errno-style code in *code.
std::optional<PcmBuffer> decodeWav(const QByteArray& image, long* code = nullptr);

} // namespace molvik
