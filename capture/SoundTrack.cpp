/*
 * Lays stamped sound chunks end to end in a sink, at frame positions counted from the first
 * picture. add() holds chunks until start() sets the origin and replays them in order of arrival
 * through place(); later chunks go there directly. Sound and silence both reach the sink through
 * put(), which keeps the count and cuts at the end.
 */
#include "capture/SoundTrack.h"

#include "capture/SoundPlacement.h"

#include <algorithm>

namespace molvik {

SoundTrack::SoundTrack(int rate, int channels, Sink sink) : m_rate(rate), m_channels(channels), m_sink(std::move(sink))
{
}

long long SoundTrack::frameAt(Duration at) const
{
    const long long ns = (at - *m_origin).count();
    // Rounded to the nearest frame, either side of the origin.
    const long long scaled = ns * m_rate;
    return scaled >= 0 ? (scaled + 500000000) / 1000000000 : -((-scaled + 500000000) / 1000000000);
}

void SoundTrack::add(Duration at, const float* samples, long long frames)
{
    if (frames <= 0)
        return;
    if (m_origin) {
        place(at, samples, frames);
        return;
    }
    m_held.push_back({at, std::vector<float>(samples, samples + frames * m_channels)});
    while (m_held.size() > 1 && at - m_held.front().at > kHeld)
        m_held.pop_front();
}

void SoundTrack::start(Duration origin)
{
    if (m_origin)
        return;
    m_origin = origin;
    std::deque<Held> held = std::move(m_held);
    m_held.clear();
    for (const Held& chunk : held)
        place(chunk.at, chunk.samples.data(), (long long)(chunk.samples.size()) / m_channels);
}

void SoundTrack::end(Duration at)
{
    if (!m_origin || m_end)
        return;
    // An end before the origin counts as 0, so complete() is true at once.
    m_end = std::max(0LL, frameAt(at));
}

void SoundTrack::fill()
{
    if (m_end && m_written < *m_end)
        put(nullptr, *m_end - m_written);
}

void SoundTrack::place(Duration at, const float* samples, long long frames)
{
    const long long target = frameAt(at);
    // Nothing is written before the first picture, so the first chunk that
    // reaches it goes exactly where it belongs.
    const long long tolerance = m_written == 0 ? 0 : kTolerance.count() * m_rate / 1000000000;
    // At 48000 frames a second the tolerance is 480: with 1000 written, a chunk for 1480 simply
    // follows, while one for 1481 gets 481 frames of silence first.
    const SoundStep step = soundStep(target, m_written, frames, tolerance);
    if (step.silence > 0)
        put(nullptr, step.silence);
    if (step.skip < frames)
        put(samples + step.skip * m_channels, frames - step.skip);
}

void SoundTrack::put(const float* samples, long long frames)
{
    if (m_end)
        frames = std::min(frames, *m_end - m_written);
    if (frames <= 0)
        return;
    m_sink(samples, frames);
    m_written += frames;
}

} // namespace molvik
