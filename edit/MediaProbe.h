#pragma once

#include "edit/Composition.h"

namespace molvik {

// The real probe of the composition: a file opened through MediaInput and
// its video and audio tracks in file order, times at 600 per second.
// Throws MediaError.
ProbedFile probeMedia(const QString& path);

} // namespace molvik
