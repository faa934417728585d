/*
 * A controllable peer link for session tests, with no real connection behind it. Calls are counted
 * or recorded in public fields, and other public fields decide what the next call answers. Its
 * coroutines finish without suspending, so a caller has its answer at once. The clock and the
 * count of closes belong to the test and must outlive the peer.
 */
#pragma once

#include "platform/Clock.h"
#include "remote/protocol/RemotePeer.h"
#include "remote/protocol/RemoteSession.h"

#include <QList>

namespace molvik::test {

using namespace std::chrono_literals;

// A peer link the test drives: it reports what the session asked of it, and
// the test calls its callbacks as the link would.
class FakePeer final : public remote::RemotePeer {
public:
    FakePeer(const remote::PeerSetup& setup, Clock& clock, int& closes) : setup(setup), m_clock(clock), m_closes(closes)
    {
    }
    QCoro::Task<bool> offer() override
    {
        ++offers;
        // The description goes out before the task completes, so whoever awaits the offer finds it
        // already sent.
        send(remote::Description{QStringLiteral("offer"), QStringLiteral("v=0")}, std::nullopt);
        co_return true;
    }
    QCoro::Task<bool> receive(std::optional<remote::Description>, std::optional<remote::Candidate>) override
    {
        ++received;
        // The arguments are dropped; a test sets receiveWorks to false to make the link refuse
        // them.
        co_return receiveWorks;
    }
    QCoro::Task<bool> renew(std::vector<remote::Relay>) override
    {
        ++renewals;
        co_return renewWorks;
    }
    void close() override { ++m_closes; }
    // The two sides differ here: a host has a video sink and no probe, a viewer the reverse.
    bool hasVideoSink() const override { return setup.host; }
    bool hasProbe() const override { return !setup.host; }
    // Empty until the first frame(). After that it is a point on the continuous clock, not a
    // length of time: frame() at 10 s gives 16 s, and stale() at 12 s moves it to 12 s.
    std::optional<std::chrono::nanoseconds> frameExpires() const override { return m_expires; }
    void sendEvent(const QJsonObject& event, bool) override { events << event; }
    QCoro::Task<std::optional<remote::RemoteQuality>> sampleQuality() override
    {
        ++samples;
        if (samplesOutside)
            ++*samplesOutside;
        co_return std::optional<remote::RemoteQuality>(nextQuality);
    }
    bool sendVoice(const QByteArray& bytes, bool audio) override
    {
        voiceSent << std::pair(bytes, audio);
        return true;
    }
    bool sendAppMessage(const QByteArray& bytes) override
    {
        appsSent << bytes;
        return true;
    }
    RemoteSession::FrameSink videoSink() const override
    {
        if (!setup.host)
            return {};
        // The sink captures this, so it must not be called once the peer is gone. It is made in a
        // const method, which is why framesIn is mutable.
        return [this](const webrtc::VideoFrame&) { ++framesIn; };
    }
    // A frame is rendered now.
    void frame() { m_expires = m_clock.continuousNow() + 6s; }
    // The latest frame's freshness runs out now.
    void stale() { m_expires = m_clock.continuousNow(); }

    remote::PeerSetup setup;
    int offers = 0;
    int received = 0;
    int renewals = 0;
    int samples = 0;
    // Counted also here, which outlives the peer.
    int* samplesOutside = nullptr;
    mutable int framesIn = 0;
    std::optional<remote::RemoteQuality> nextQuality;
    QList<std::pair<QByteArray, bool>> voiceSent;
    QList<QByteArray> appsSent;
    bool receiveWorks = true;
    bool renewWorks = true;
    QList<QJsonObject> events;

private:
    Clock& m_clock;
    std::optional<std::chrono::nanoseconds> m_expires;
    int& m_closes;
};

// A display start that succeeds at once: no value means no issue. The sink and the failure
// callback are dropped, so neither is ever called.
inline QCoro::Task<std::optional<RemoteHostIssue>> displayStarts(bool, RemoteSession::FrameSink, RemoteSession::CaptureFailed)
{
    co_return std::nullopt;
}

} // namespace molvik::test
