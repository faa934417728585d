/*
 * Decides which cues of a session sound, and when. begin fixes the volume and the headset in use;
 * without a volume, later cues stay silent. cue filters by the last accepted tone, then plays at
 * once or starts waitForHeadset, which polls until the headset is back or gives up. m_wait lets a
 * newer cue or session cancel a wait.
 */
#include "voice/DictationSounds.h"

#include "platform/AudioInput.h"

#include <cmath>

namespace molvik {

std::optional<BluetoothOutput> DictationRoute::headset(const AudioInput* input, const AudioOutput* output)
{
    const auto microphone = input ? input->defaultInput() : std::nullopt;
    if (!microphone || !microphone->bluetooth)
        return std::nullopt;
    return BluetoothOutput::current(output);
}

DictationSounds::DictationSounds(Clock& clock, std::unique_ptr<DictationTonePlayer> player, Headset headset,
                                 Play play, QObject* parent)
    : QObject(parent), m_clock(clock), m_player(std::move(player)), m_headset(std::move(headset)),
      m_play(std::move(play))
{
    if (!m_headset)
        m_headset = [] { return std::optional<BluetoothOutput>(); };
    if (!m_play)
        m_play = [this](DictationTone tone, float volume) { m_player->play(tone, volume); };
}

DictationSounds::~DictationSounds() = default;

void DictationSounds::cancelPending()
{
    m_wait.cancel();
    m_pending = false;
}

void DictationSounds::begin(bool fn, bool whisper, const DictationSoundSettings& settings)
{
    cancelPending();
    m_player->stop();
    if (fn && settings.enabled && !whisper && std::isfinite(settings.volume) && settings.volume > 0) {
        m_volume = float(std::min(settings.volume, 1.0));
        m_initialOutput = m_headset();
    } else {
        m_volume.reset();
        m_initialOutput.reset();
    }
    m_last.reset();
    m_stoppedAt.reset();
}

void DictationSounds::cue(DictationTone tone, Duration now)
{
    if (!m_volume)
        return;
    switch (tone) {
    case DictationTone::ready:
        if (m_last)
            return;
        break;
    case DictationTone::stopped:
        // Needs ready as the last accepted tone, which rules out a stop without a start, a second
        // stop and a stop after an error.
        if (m_last != DictationTone::ready)
            return;
        m_stoppedAt = now;
        break;
    case DictationTone::error: {
        if (m_last == DictationTone::error)
            return;
        // Not right on top of the stop cue; a headset needs longer to switch back.
        const auto quiet = m_initialOutput ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(800);
        // With a headset and a stop at 10.0 s, an error at 11.2 s is dropped and one at 11.5 s
        // sounds. Dropping leaves m_last alone, so a later error can still get through.
        if (m_stoppedAt && now - *m_stoppedAt < quiet)
            return;
        break;
    }
    }
    const auto previous = m_last;
    m_last = tone;
    cancelPending();
    // Only the first cue after ready has to wait for the headset; an error after the stop plays at
    // once.
    if (!m_initialOutput || previous != DictationTone::ready) {
        m_play(tone, *m_volume);
        return;
    }
    m_player->stop();
    m_pending = true;
    // m_pending is set beforehand because the coroutine starts running inside this call and may
    // clear it right away.
    waitForHeadset(tone, *m_volume, *m_initialOutput, m_wait.token());
}

QCoro::Task<> DictationSounds::waitForHeadset(DictationTone tone, float volume, BluetoothOutput initial,
                                              CancelToken token)
{
    using namespace std::chrono;
    const Duration start = m_clock.now();
    for (;;) {
        if (token.cancelled())
            co_return;
        const auto current = m_headset();
        const Duration elapsed = m_clock.now() - start;
        bool play = false;
        if (!current) {
            if (elapsed >= 550ms)
                break;
        } else if (current->id != initial.id) {
            // Another output has taken over, so the cue is given up without a sound.
            break;
        } else if (elapsed >= 550ms) {
            play = true;
        } else if (!current->latency || !initial.latency) {
            play = elapsed >= 350ms;
        } else {
            // Latencies of 0.180 and 0.186 match after 200 ms; without a match, the 550 ms branch
            // plays anyway.
            play = elapsed >= 200ms && std::fabs(*current->latency - *initial.latency) < 0.012;
        }
        if (play) {
            m_pending = false;
            m_play(tone, volume);
            co_return;
        }
        const bool waited = co_await m_clock.sleep(kPoll, token);
        // m_pending is left alone on cancellation: cancelPending has cleared it, and a newer wait
        // may have set it again.
        if (!waited)
            co_return;
    }
    m_pending = false;
}

} // namespace molvik
