/*
 * Plays one cue at a time by one of two routes. play stops whatever is under way, then starts an
 * ordinary WAV playback or, when the default output is Bluetooth, the BluetoothCue coroutine,
 * whose buffer leads with silence. Both routes try a failed start once more after a delay and log
 * the second failure. stop cancels both coroutines' tokens and clears the three flags that active
 * reads.
 */
#include "voice/DictationTonePlayer.h"

#include "platform/AudioOutput.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/OneShot.h"
#include "platform/Wav.h"

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcDictationSounds, "DictationSounds")

std::optional<BluetoothOutput> BluetoothOutput::current(const AudioOutput* output)
{
    const auto device = output ? output->defaultOutput() : std::nullopt;
    if (!device || !device->bluetooth)
        return std::nullopt;
    return BluetoothOutput{device->id, device->latency};
}

DictationTonePlayer::DictationTonePlayer(AudioOutput* output, Clock& clock, QObject* parent)
    : QObject(parent), m_output(output), m_clock(clock)
{
}

DictationTonePlayer::~DictationTonePlayer() = default;

bool DictationTonePlayer::active() const
{
    return m_currentPlaying || m_retrying || m_wirelessPlaying;
}

void DictationTonePlayer::play(DictationTone tone, float volume)
{
    stop();
    // Written as a negation so that NaN is turned away too.
    if (!(volume > 0) || !m_output)
        return;
    if (const auto output = BluetoothOutput::current(m_output)) {
        // No ordinary sound as a fallback: it would reach the headset late.
        m_wirelessPlaying = true;
        // The flag is set before this call because the coroutine starts running at once and may
        // finish, and clear it, before returning.
        wireless(tone, volume, *output, m_wireless.token());
        return;
    }
    if (!startPlayer(tone, volume, false))
        startFailed(tone, volume, false);
}

// The first failure gets one retry; the second is logged.
void DictationTonePlayer::startFailed(DictationTone tone, float volume, bool retried)
{
    if (retried) {
        qCCritical(lcDictationSounds, "Dictation sound could not start after retry");
        return;
    }
    m_retrying = true;
    retry(tone, volume, m_retry.token());
}

void DictationTonePlayer::stop()
{
    m_wireless.cancel();
    m_wirelessPlaying = false;
    m_retry.cancel();
    m_retrying = false;
    m_current.reset();
    m_currentPlaying = false;
}

// Returns false with the members untouched when the tone cannot be decoded or the output refuses
// it; the caller then passes the failure to startFailed.
bool DictationTonePlayer::startPlayer(DictationTone tone, float volume, bool retried)
{
    long code = 0;
    const auto image = decodeWav(dictationTone::wav(tone), &code);
    if (!image) {
        qCCritical(lcDictationSounds, "Cannot prepare dictation sound, code %ld", code);
        return false;
    }
    auto playback = m_output->play(*image, volume, &code, QStringLiteral("Dictation cue"));
    if (!playback)
        return false;
    // A finished playback stays in m_current until the next stop; only the flag changes here.
    connect(playback.get(), &AudioPlayback::played, this, [this] { m_currentPlaying = false; });
    // The output gave up on it later (a sound server that did not answer in
    // time): the same as a failed start, and the take never waits for it.
    connect(playback.get(), &AudioPlayback::failed, this, [this, tone, volume, retried] {
        // The playback is emitting this very signal, so it is released and deleted later instead
        // of being destroyed in the middle of its own call.
        m_current.release()->deleteLater();
        m_currentPlaying = false;
        // retried travels with the playback, so a late failure of the second try is logged and
        // does not start a third.
        startFailed(tone, volume, retried);
    });
    m_current = std::move(playback);
    m_currentPlaying = true;
    return true;
}

QCoro::Task<> DictationTonePlayer::retry(DictationTone tone, float volume, CancelToken token)
{
    const bool waited = co_await m_clock.sleep(kRetryDelay, token);
    // After a cancellation m_retrying is not touched, since stop has already cleared it and a
    // newer retry may own it.
    if (!waited || token.cancelled())
        co_return;
    m_retrying = false;
    if (!startPlayer(tone, volume, true))
        startFailed(tone, volume, true);
}

QCoro::Task<> DictationTonePlayer::wireless(DictationTone tone, float volume, BluetoothOutput output,
                                            CancelToken token)
{
    co_await BluetoothCue::play(*m_output, m_clock, tone, volume, output, token);
    // A cancelled cue leaves the flag to stop, or to the newer cue that has set it again.
    if (!token.cancelled())
        m_wirelessPlaying = false;
}

namespace BluetoothCue {

// Code 0 is reserved for an interruption during warm-up, which is why render turns a failure code
// of 0 into -1.
PlaybackError::PlaybackError(long code)
    : std::runtime_error(code == 0 ? "interrupted during warm-up" : "output did not start"), m_code(code)
{
}

namespace {

// Compares the device alone; a changed latency does not matter here.
bool stillCurrent(const AudioOutput& output, const BluetoothOutput& on)
{
    const auto now = BluetoothOutput::current(&output);
    return now && now->id == on.id;
}

} // namespace

QCoro::Task<> play(AudioOutput& output, Clock& clock, DictationTone tone, float volume, BluetoothOutput on,
                   CancelToken token)
{
    const auto buffer = dictationTone::bluetoothBuffer(tone);
    if (!buffer)
        co_return;
    for (int attempt = 1;; ++attempt) {
        // Checked before each attempt, so a headset that went away during the retry delay ends the
        // cue quietly instead of sending it to another output.
        if (token.cancelled() || !stillCurrent(output, on))
            co_return;
        long failure = -1;
        try {
            co_await render(output, clock, *buffer, volume, on, token);
            co_return;
        } catch (const PlaybackError& error) {
            // Only the code is taken out of the handler, because C++ does not allow co_await
            // inside a catch block and the retry has to sleep.
            failure = error.code();
        }
        if (token.cancelled())
            co_return;
        // The second failure is logged and ends here, so playback errors do not travel on to the
        // caller.
        if (attempt == 2) {
            qCCritical(lcDictationSounds, "Bluetooth cue could not start, code %ld", failure);
            co_return;
        }
        const bool waited = co_await clock.sleep(kRetryDelay, token);
        if (!waited)
            co_return;
    }
}

QCoro::Task<> render(AudioOutput& output, Clock& clock, PcmBuffer buffer, float volume, BluetoothOutput on,
                     CancelToken token)
{
    if (token.cancelled() || !stillCurrent(output, on))
        co_return;
    long code = 0;
    std::unique_ptr<AudioPlayback> playback = output.play(buffer, volume, &code, QStringLiteral("Dictation cue"));
    if (!playback)
        throw PlaybackError(code == 0 ? -1 : code);
    const Duration started = clock.now();

    // The first of: played, reconfigured, the time-out, or the end (cancelled).
    OneShot<std::optional<Event>> first;
    QObject::connect(playback.get(), &AudioPlayback::played, playback.get(), [first]() mutable {
        first.settle(Event::played);
    });
    QObject::connect(playback.get(), &AudioPlayback::reconfigured, playback.get(), [first]() mutable {
        first.settle(Event::reconfigured);
    });
    // Captured by reference, which holds because it lives in the coroutine frame and
    // playback.reset() below removes the connection before the frame ends.
    long refused = 0;
    QObject::connect(playback.get(), &AudioPlayback::failed, playback.get(), [first, &refused](long code) mutable {
        refused = code == 0 ? -1 : code;
        first.settle(Event::failed);
    });
    const auto timeout = clock.schedule(kTimeout, [first]() mutable { first.settle(Event::timeout); });
    // Cancellation settles with an empty value, to tell it apart from the real events.
    const int cancelId = token.onCancel([first]() mutable { first.settle(std::nullopt); });

    const std::optional<Event> event = co_await first.wait();
    // The callback and the timer are withdrawn whichever event came first, and the playback is
    // dropped with them.
    token.forget(cancelId);
    timeout->cancel();
    playback.reset();
    if (!event)
        co_return;
    // Tested ahead of the warm-up time, so an early failure keeps its own code instead of being
    // reported as 0.
    if (*event == Event::failed)
        throw PlaybackError(refused);
    // Any ending this early, even played, means the tone itself was not reached, so play gets an
    // error and may try again. A reconfiguration after the warm-up ends the cue without a repeat.
    if (toSeconds(clock.now() - started) < kWarmUpSeconds)
        throw PlaybackError(0);
    if (*event == Event::timeout)
        qCCritical(lcDictationSounds, "Bluetooth cue timed out");
}

} // namespace BluetoothCue

} // namespace molvik
