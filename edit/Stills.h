#pragma once

#include "platform/media/VideoDecoder.h"

#include <QString>

#include <functional>
#include <vector>

namespace molvik::stills {

// The pictures of a movie's first video track at these times (seconds of
// the file, rising), each upright and fitted into largest × largest, taken
// within tolerance before and after each time (0: exactly). cancelled() is
// asked before each picture, and the file opened only for the first.
// Throws EditCancelled and the file's MediaError. Blocking.
void grab(const QString& path, const std::vector<double>& times, int largest, double tolerance,
          const std::function<bool()>& cancelled, const std::function<void(const VideoFrame&)>& take);

} // namespace molvik::stills
