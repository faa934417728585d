#pragma once

#include <QString>

#include <optional>

namespace molvik::remote {

// One second of link figures of a live session; every figure is absent
// when it cannot be computed. Equal field by field, so equal seconds
// publish nothing new.
struct RemoteQuality {
    enum class Route { unknown, direct, relay };
    enum class Health { unknown, good, fair, poor };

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

    // Four grades; an absent round trip or loss counts as none, the video
    // buffer only counts when known.
    Health health() const
    {
        const double rtt = roundTripMilliseconds.value_or(0);
        const double loss = packetLossPercent.value_or(0);
        const auto buffer = videoBufferMilliseconds;
        if ((buffer && *buffer >= 250) || rtt >= 220 || loss >= 5)
            return Health::poor;
        if ((buffer && *buffer >= 150) || rtt >= 100 || loss >= 1.5)
            return Health::fair;
        if (roundTripMilliseconds || packetLossPercent)
            return Health::good;
        return Health::unknown;
    }
    bool videoDelayed() const { return videoBufferMilliseconds && *videoBufferMilliseconds >= 250; }

    // From the candidate types of the selected pair.
    static Route routeOf(const std::optional<QString>& local, const std::optional<QString>& remote)
    {
        if (local == u"relay" || remote == u"relay")
            return Route::relay;
        const auto direct = [](const std::optional<QString>& type) {
            return type && (*type == u"host" || *type == u"srflx" || *type == u"prflx");
        };
        return direct(local) && direct(remote) ? Route::direct : Route::unknown;
    }
};

} // namespace molvik::remote
