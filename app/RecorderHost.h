#pragma once

#include "capture/RecorderPanel.h"

namespace molvik {

class Studio;

// The user's own setting that stands in for the desktop's reduce-motion
// preference: the recording controls appear without sliding in.
inline const QString kReduceMotionKey = QStringLiteral("reduceMotion");

// What the recording controls read of the central model, taken now.
RecorderState recorderState(const Studio& studio);
// The recording controls strip over the central model and its engine.
RecorderPanel::Host recorderHost(Studio& studio);

} // namespace molvik
