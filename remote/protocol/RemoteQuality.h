#pragma once

#include <QString>

#include <optional>

namespace molvik::remote {

// One second of link figures of a live session; every figure is absent
// when it cannot be computed. Equal field by field, so equal seconds
// publish nothing new.
struct RemoteQuality {
    enum class Route { unknown, direct, relay };

    std::optional<double> roundTripMilliseconds;
    std::optional<double> framesPerSecond;
    std::optional<double> megabitsPerSecond;
    std::optional<double> packetLossPercent;
    Route route = Route::unknown;
    std::optional<QString> codec;
    std::optional<double> jitterMilliseconds;
    std::optional<double> droppedFramesPerSecond;
    std::optional<double> decodeMillisecondsPerFrame;
    std::optional<double> videoBufferMilliseconds;
    std::optional<double> sendQueueMilliseconds;

    bool operator==(const RemoteQuality&) const = default;
};

} // namespace molvik::remote
