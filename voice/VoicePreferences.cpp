#include "voice/VoicePreferences.h"

#include "platform/UserDefaults.h"

#include <QLocale>

namespace molvik {

namespace {
VoicePreferences* g_shared = nullptr;
} // namespace

VoicePreferences::VoicePreferences(UserDefaults& defaults, QObject* parent) : Observable(parent), m_defaults(&defaults)
{
}

VoicePreferences& VoicePreferences::shared()
{
    if (g_shared)
        return *g_shared;
    static MemoryDefaults fallbackDefaults;
    static VoicePreferences fallback(fallbackDefaults);
    return fallback;
}

void VoicePreferences::setShared(VoicePreferences* preferences)
{
    g_shared = preferences;
}

QString VoicePreferences::localeID() const
{
    const auto chosen = m_defaults->string(kLocaleKey).value_or(QString());
    return chosen.isEmpty() ? QLocale().name() : chosen;
}

} // namespace molvik
