#include "voice/DictationTonePlayer.h"

#include "platform/Log.h"

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcDictationSounds, "DictationSounds")

std::optional<BluetoothOutput> BluetoothOutput::current()
{
    return std::nullopt;
}

void DictationTonePlayer::play(DictationTone, float volume)
{
    stop();
    if (volume <= 0)
        return;
    qCDebug(lcDictationSounds) << "No audio output for dictation sounds";
}

void DictationTonePlayer::stop()
{
    m_active = false;
}

} // namespace molvik
