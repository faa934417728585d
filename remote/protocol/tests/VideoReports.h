/*
 * Builds the statistics report of a video session from a few settable fields, so tests can check
 * how RemoteVideoSample reads it. report lists the entries and ties them together by id: the
 * stream names its transport and codec, the transport names the selected pair, and the pair names
 * its two candidates. sample passes that report through RemoteVideoSample::from for the same side.
 */
#pragma once

#include "platform/WebRtc.h"
#include "remote/protocol/RemoteVideoSample.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace molvik::test {

// One second of a session's report as the library lists it: the video
// stream linked to its transport, selected pair, candidates and codec; the
// host's also to the receiver's report and the capture.
struct VideoSecond {
    // Chooses the side: a host's streams are outbound-rtp, a viewer's inbound-rtp.
    bool host = true;
    double seconds = 10;
    QVariantMap video;
    QVariantMap pair;
    QVariantMap remote; // host: the receiver's report
    // Already in microseconds, unlike seconds, and used only for the receiver's report, which can
    // thus be older than the rest.
    double reportTimeUs = 0;
    QString local = QStringLiteral("host"), remoteType = QStringLiteral("srflx");
    QString mime = QStringLiteral("video/H264");
    QString stream = QStringLiteral("video-1");

    webrtc::StatisticsReport report() const
    {
        // Works on copies, so report can be called repeatedly. The fixed keys go in last and
        // replace any the test set under the same name.
        QVariantMap v = video;
        v.insert(QStringLiteral("kind"), QStringLiteral("video"));
        v.insert(QStringLiteral("transportId"), QStringLiteral("T"));
        v.insert(QStringLiteral("codecId"), QStringLiteral("C"));
        // Only a host's stream links to RI and MS. Both entries are listed below for a viewer too,
        // but nothing points to them.
        if (host) {
            v.insert(QStringLiteral("remoteId"), QStringLiteral("RI"));
            v.insert(QStringLiteral("mediaSourceId"), QStringLiteral("MS"));
        }
        QVariantMap p = pair;
        p.insert(QStringLiteral("localCandidateId"), QStringLiteral("L"));
        p.insert(QStringLiteral("remoteCandidateId"), QStringLiteral("R"));
        // Seconds to microseconds: the default 10 becomes 10,000,000.
        const double at = seconds * 1e6;
        webrtc::StatisticsReport out;
        // An audio stream first: only the video one counts.
        out.statistics.push_back({QStringLiteral("audio"), host ? QStringLiteral("outbound-rtp") : QStringLiteral("inbound-rtp"),
                                  at, {{QStringLiteral("kind"), QStringLiteral("audio")}}});
        out.statistics.push_back({stream, host ? QStringLiteral("outbound-rtp") : QStringLiteral("inbound-rtp"), at, v});
        out.statistics.push_back({QStringLiteral("T"), QStringLiteral("transport"), at,
                                  {{QStringLiteral("selectedCandidatePairId"), QStringLiteral("P")}}});
        out.statistics.push_back({QStringLiteral("P"), QStringLiteral("candidate-pair"), at, p});
        out.statistics.push_back({QStringLiteral("L"), QStringLiteral("local-candidate"), at,
                                  {{QStringLiteral("candidateType"), local}}});
        out.statistics.push_back({QStringLiteral("R"), QStringLiteral("remote-candidate"), at,
                                  {{QStringLiteral("candidateType"), remoteType}}});
        out.statistics.push_back({QStringLiteral("C"), QStringLiteral("codec"), at, {{QStringLiteral("mimeType"), mime}}});
        out.statistics.push_back({QStringLiteral("RI"), QStringLiteral("remote-inbound-rtp"), reportTimeUs, remote});
        out.statistics.push_back({QStringLiteral("MS"), QStringLiteral("media-source"), at,
                                  {{QStringLiteral("framesPerSecond"), 30.0}}});
        return out;
    }
    remote::RemoteVideoSample sample() const
    {
        const auto made = remote::RemoteVideoSample::from(report(), host);
        // ASSERT_TRUE needs a function returning void, so a failure is recorded here and an empty
        // sample is returned.
        EXPECT_TRUE(made);
        return made.value_or(remote::RemoteVideoSample{});
    }
};

// If a key is repeated, the last value stays.
inline QVariantMap values(std::initializer_list<std::pair<const char*, QVariant>> list)
{
    QVariantMap out;
    for (const auto& [key, value] : list)
        out.insert(QLatin1String(key), value);
    return out;
}

} // namespace molvik::test
