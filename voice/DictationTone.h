#pragma once

#include "platform/Audio.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <vector>

namespace molvik {

// The three cue tones, synthesised on demand (nothing cached or stored):
// ready rises, stopped falls, error repeats one low note.
enum class DictationTone { ready, stopped, error };

constexpr std::array<DictationTone, 3> kAllDictationTones{DictationTone::ready, DictationTone::stopped,
                                                          DictationTone::error};

namespace dictationTone {

constexpr int kSampleRate = 48000;
constexpr qsizetype kSamples = 8640; // 0.18 s
// The Bluetooth buffer's silence before the tone: the output's warm-up.
constexpr qsizetype kLeadFrames = 17280; // 0.36 s
constexpr qsizetype kTailFrames = 6720;  // 0.14 s
constexpr qsizetype kBluetoothFrames = kLeadFrames + kSamples + kTailFrames;

// 8640 signed 16-bit samples at 48 kHz, mono.
std::vector<qint16> samples(DictationTone tone);
// The samples as a WAV image for an ordinary player.
QByteArray wav(DictationTone tone);
// Float samples padded with silence for a Bluetooth output, mono at 48 kHz.
std::optional<PcmBuffer> bluetoothBuffer(DictationTone tone);

} // namespace dictationTone

} // namespace molvik
