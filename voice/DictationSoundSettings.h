#pragma once

#include <QString>

namespace molvik {

class UserDefaults;

// The dictation cue settings.
struct DictationSoundSettings {
    static inline const QString kEnabledKey = QStringLiteral("dictationSounds");
    static inline const QString kVolumeKey = QStringLiteral("dictationVolume");
    static constexpr double kDefaultVolume = 0.4;

    bool enabled = true;
    double volume = kDefaultVolume;

    bool operator==(const DictationSoundSettings&) const = default;

    // Never fails: a missing or mistyped value reads as its default.
    static DictationSoundSettings load(const UserDefaults& defaults);
};

} // namespace molvik
