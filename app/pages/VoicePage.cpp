#include "app/pages/VoicePage.h"

#include "voice/Dictation.h"

namespace molvik {

VoicePage::VoicePage(Dictation& voice, QWidget* parent)
    : QuietPage(QStringLiteral("waveform"), QStringLiteral("Dictate"), hint(voice.readiness()), parent)
{
}

} // namespace molvik
