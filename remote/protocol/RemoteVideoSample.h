#pragma once

#include "platform/WebRtc.h"
#include "remote/protocol/RemoteQuality.h"

#include <QString>

#include <optional>

namespace molvik::remote {

// The cumulative counters of the session's video stream in one statistics
// report: the host reads its outbound stream, the viewer its inbound one.
// A value that is missing, of another type or not finite stays absent.
struct RemoteVideoSample {
    QString stream;
    double seconds = 0;
    std::optional<double> bytes;
    std::optional<double> frames;
    std::optional<double> rtt; // seconds
    std::optional<double> packets;
    std::optional<double> lost;
    std::optional<double> reportedLoss; // fraction 0…1
    std::optional<double> reportTime;   // microseconds
    std::optional<double> availableBitrate;
    bool bandwidthLimited = false;
    RemoteQuality::Route route = RemoteQuality::Route::unknown;
    std::optional<QString> codec;
    std::optional<double> jitter; // seconds
    std::optional<double> droppedFrames;
    std::optional<double> totalDecodeTime;  // seconds
    std::optional<double> totalBufferDelay; // seconds
    std::optional<double> emittedFrames;
    std::optional<double> totalSendDelay; // seconds
    std::optional<double> sourceFPS;

    // None when the report has no video RTP statistic of this side's direction.
    static std::optional<RemoteVideoSample> from(const webrtc::StatisticsReport& report, bool host);

    // Rates need the previous sample of the same stream 0.25 to 4 s earlier;
    // otherwise only round trip, jitter, route and codec are known.
    RemoteQuality quality(const std::optional<RemoteVideoSample>& previous) const;

    // "video/H264" → "H.264"; none for anything not a video codec we name.
    static std::optional<QString> codecName(const std::optional<QString>& mimeType);
};

} // namespace molvik::remote
