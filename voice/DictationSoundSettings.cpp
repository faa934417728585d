/*
 * Reads the cue switch and volume from the stored settings, substituting defaults.
 */
#include "voice/DictationSoundSettings.h"

#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace molvik {

DictationSoundSettings DictationSoundSettings::load(const UserDefaults& defaults)
{
    DictationSoundSettings s;
    s.enabled = defaults.boolean(kEnabledKey).value_or(true);
    const auto volume = defaults.real(kVolumeKey);
    // A stored 1.7 becomes 1.0, but infinity becomes the default 0.4.
    s.volume = (volume && std::isfinite(*volume)) ? std::clamp(*volume, 0.0, 1.0) : kDefaultVolume;
    return s;
}

} // namespace molvik
