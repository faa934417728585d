#pragma once

#include "platform/Observable.h"
#include "voice/VoiceProfile.h"

#include <QString>

namespace molvik {

class UserDefaults;

// The voice settings shared by dictation, the Dictate page and the settings
// page. The application installs one over its user defaults.
class VoicePreferences : public Observable {
    Q_OBJECT
public:
    static inline const QString kLocaleKey = QStringLiteral("voiceLocale");

    explicit VoicePreferences(UserDefaults& defaults, QObject* parent = nullptr);

    // The shared object; until the application installs one, a process-wide
    // object over an empty in-memory store.
    static VoicePreferences& shared();
    static void setShared(VoicePreferences* preferences);

    UserDefaults& defaults() const { return *m_defaults; }

    // The chosen dictation locale, or the current locale when none is chosen.
    QString localeID() const;
    bool preferWhisper() const { return m_preferWhisper; }
    void setPreferWhisper(bool value) { set(m_preferWhisper, value); }
    // Quiet speech: while on, dictation cues are silent.
    bool whisper() const { return m_whisper; }
    void setWhisper(bool value) { set(m_whisper, value); }
    // Writing style: "auto" (by receiving app), "standard", "casual",
    // "formal", "code" or "literal". Not stored yet, like the three below.
    const QString& style() const { return m_style; }
    void setStyle(const QString& value) { set(m_style, value); }
    // Transcript cleanup and spoken lists.
    bool cleanup() const { return m_cleanup; }
    void setCleanup(bool value) { set(m_cleanup, value); }
    // Spoken edit commands may ask the on-device language model.
    bool useModel() const { return m_useModel; }
    void setUseModel(bool value) { set(m_useModel, value); }
    // The vocabulary of the bound profile.
    const VoiceProfile& profile() const { return m_profile; }
    void replace(const VoiceProfile& profile) { set(m_profile, profile); }

private:
    UserDefaults* m_defaults;
    bool m_preferWhisper = false;
    bool m_whisper = false;
    QString m_style = QStringLiteral("auto");
    bool m_cleanup = true;
    bool m_useModel = true;
    VoiceProfile m_profile;
};

} // namespace molvik
