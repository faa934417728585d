#pragma once

#include "capture/RecorderPanel.h"

namespace molvik {

class Studio;

// What the recording controls read of the central model, taken now.
RecorderState recorderState(const Studio& studio);
// The recording controls strip over the central model and its engine; the
// desktop's reduce-motion preference is the caller's to add.
RecorderPanel::Host recorderHost(Studio& studio);

} // namespace molvik
