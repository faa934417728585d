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
    if (volume > 0)
        qCDebug(lcDictationSounds) << "No audio output for dictation sounds";
}

} // namespace molvik
