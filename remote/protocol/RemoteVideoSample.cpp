/*
 * Turns WebRTC statistics reports into link and playback figures. from() picks the first video
 * stream of this side's direction and follows the ids stored in it to the transport, candidate
 * pair, codec and receiver report, while quality() subtracts an earlier sample to get rates and
 * averages. The small helpers pass absence along, so one missing value blanks the figures built on
 * it and leaves the others standing. Nothing is kept between calls: the caller holds on to the
 * previous sample and passes it in.
 */
#include "remote/protocol/RemoteVideoSample.h"

#include <cmath>

namespace molvik::remote {

namespace {

using webrtc::Statistic;
using webrtc::StatisticsReport;

// The key's value when it holds the given type; invalid otherwise.
QVariant typed(const Statistic* statistic, const char* key, QMetaType::Type type)
{
    // A null statistic yields an invalid value, which lets lookups be chained without a check at
    // each link. The type must match exactly and nothing is converted, so a number stored as text
    // counts as absent.
    const QVariant value = statistic ? statistic->values.value(QLatin1String(key)) : QVariant();
    return value.typeId() == type ? value : QVariant();
}

std::optional<double> number(const Statistic* statistic, const char* key)
{
    const QVariant value = typed(statistic, key, QMetaType::Double);
    if (!value.isValid() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> text(const Statistic* statistic, const char* key)
{
    const QVariant value = typed(statistic, key, QMetaType::QString);
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Follows an id stored in one statistic to the statistic it names. Null in gives null out, so a
// broken chain ends as absent fields.
const Statistic* linked(const StatisticsReport& report, const Statistic* statistic, const char* key)
{
    const auto id = text(statistic, key);
    return id ? report.find(*id) : nullptr;
}

// current − previous, for a counter that did not go backwards.
std::optional<double> difference(std::optional<double> current, std::optional<double> previous)
{
    // A smaller value means the counter started over: 500 then 480 gives none, not −20. Equal
    // values give 0, which is a valid reading.
    if (!current || !previous || *previous > *current)
        return std::nullopt;
    const double d = *current - *previous;
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Average milliseconds per item from a total in seconds: 0.12 s over 30 frames is 4 ms. A count of
// zero gives none, so an idle interval has no average.
std::optional<double> delay(std::optional<double> total, std::optional<double> count)
{
    if (!total || !count || *count <= 0)
        return std::nullopt;
    const double ms = *total / *count * 1000;
    return std::isfinite(ms) && ms >= 0 ? std::optional<double>(ms) : std::nullopt;
}

std::optional<double> milliseconds(std::optional<double> seconds)
{
    if (!seconds || *seconds < 0)
        return std::nullopt;
    return *seconds * 1000;
}

} // namespace

std::optional<QString> RemoteVideoSample::codecName(const std::optional<QString>& mimeType)
{
    if (!mimeType)
        return std::nullopt;
    const QString lower = mimeType->toLower();
    static const std::pair<const char*, const char*> names[] = {
        {"video/h264", "H.264"}, {"video/h265", "H.265"}, {"video/vp8", "VP8"}, {"video/vp9", "VP9"}, {"video/av1", "AV1"},
    };
    for (const auto& [mime, name] : names) {
        // The whole lowered string has to match, so "video/rtx" gives none.
        if (lower == QLatin1String(mime))
            return QLatin1String(name);
    }
    return std::nullopt;
}

std::optional<RemoteVideoSample> RemoteVideoSample::from(const StatisticsReport& report, bool host)
{
    const QString direction = host ? QStringLiteral("outbound-rtp") : QStringLiteral("inbound-rtp");
    const Statistic* video = nullptr;
    for (const Statistic& statistic : report.statistics) {
        // Audio streams share the RTP type, so the kind must be checked as well.
        if (statistic.type == direction && text(&statistic, "kind") == u"video") {
            video = &statistic;
            break;
        }
    }
    if (!video)
        return std::nullopt;
    const Statistic* transport = linked(report, video, "transportId");
    const Statistic* pair = linked(report, transport, "selectedCandidatePairId");
    // The receiver's report on the host's outbound stream, source of the loss and the fallback
    // round trip below.
    const Statistic* remote = host ? linked(report, video, "remoteId") : nullptr;

    RemoteVideoSample sample;
    sample.stream = video->id;
    // Microseconds to seconds, the unit in which quality() checks the sample distance.
    sample.seconds = video->timestampUs / 1'000'000;
    sample.bytes = number(video, host ? "bytesSent" : "bytesReceived");
    sample.frames = number(video, host ? "framesSent" : "framesDecoded");
    sample.rtt = number(pair, "currentRoundTripTime");
    if (!sample.rtt && host)
        sample.rtt = number(remote, "roundTripTime");
    sample.packets = number(video, host ? "packetsSent" : "packetsReceived");
    sample.availableBitrate = number(pair, "availableOutgoingBitrate");
    // An absent reason compares unequal and reads as not limited.
    sample.bandwidthLimited = text(video, "qualityLimitationReason") == u"bandwidth";
    sample.route = RemoteQuality::routeOf(text(linked(report, pair, "localCandidateId"), "candidateType"),
                                          text(linked(report, pair, "remoteCandidateId"), "candidateType"));
    sample.codec = codecName(text(linked(report, video, "codecId"), "mimeType"));
    if (host) {
        sample.reportedLoss = number(remote, "fractionLost");
        // Lets quality() tell a fresh receiver report from one already seen in the previous
        // sample.
        if (remote && std::isfinite(remote->timestampUs))
            sample.reportTime = remote->timestampUs;
        sample.totalSendDelay = number(video, "totalPacketSendDelay");
        sample.sourceFPS = number(linked(report, video, "mediaSourceId"), "framesPerSecond");
    } else {
        // The viewer counts lost packets itself. The host leaves this absent, which sends
        // quality() to the receiver's reported fraction instead.
        sample.lost = number(video, "packetsLost");
        sample.jitter = number(video, "jitter");
        sample.droppedFrames = number(video, "framesDropped");
        sample.totalDecodeTime = number(video, "totalDecodeTime");
        sample.totalBufferDelay = number(video, "jitterBufferDelay");
        sample.emittedFrames = number(video, "jitterBufferEmittedCount");
    }
    return sample;
}

RemoteQuality RemoteVideoSample::quality(const std::optional<RemoteVideoSample>& previous) const
{
    RemoteQuality quality;
    quality.roundTripMilliseconds = milliseconds(rtt);
    quality.jitterMilliseconds = milliseconds(jitter);
    quality.route = route;
    quality.codec = codec;
    // Counters of another stream have nothing in common with these, so no difference is taken.
    if (!previous || previous->stream != stream)
        return quality;
    const double dt = seconds - previous->seconds;
    // Written as a negation so that a NaN interval is rejected too. It also keeps dt away from
    // zero for the divisions below.
    if (!(dt >= 0.25 && dt <= 4))
        return quality;

    const auto dPackets = difference(packets, previous->packets);
    const auto dLost = difference(lost, previous->lost);
    // Loss is the lost share of all packets expected: 95 received and 5 lost give 5 %. Below 20
    // packets one loss would weigh too much, so the figure stays absent.
    if (dPackets && dLost && *dPackets + *dLost >= 20) {
        quality.packetLossPercent = *dLost / (*dPackets + *dLost) * 100;
    } else if (dPackets && *dPackets >= 20 && reportedLoss
               && *reportedLoss >= 0 && *reportedLoss <= 1 && reportTime
               && *reportTime > previous->reportTime.value_or(0)) {
        // The receiver's own figure, only from a report newer than the last.
        quality.packetLossPercent = *reportedLoss * 100;
    }
    const auto dFrames = difference(frames, previous->frames);
    if (dFrames)
        quality.framesPerSecond = *dFrames / dt;
    // 125,000 bytes make a megabit: 1,250,000 bytes in one second are 10 Mbit/s.
    if (const auto dBytes = difference(bytes, previous->bytes))
        quality.megabitsPerSecond = *dBytes / dt / 125'000;
    if (const auto dDropped = difference(droppedFrames, previous->droppedFrames))
        quality.droppedFramesPerSecond = *dDropped / dt;
    quality.decodeMillisecondsPerFrame = delay(difference(totalDecodeTime, previous->totalDecodeTime), dFrames);
    // The buffer delay is a sum over frames that left the buffer, so it is divided by those and
    // not by the decoded ones.
    quality.videoBufferMilliseconds =
        delay(difference(totalBufferDelay, previous->totalBufferDelay), difference(emittedFrames, previous->emittedFrames));
    // Only the host fills totalSendDelay, and there dPackets counts sent packets, so this is the
    // mean wait per packet.
    quality.sendQueueMilliseconds = delay(difference(totalSendDelay, previous->totalSendDelay), dPackets);
    return quality;
}

} // namespace molvik::remote
