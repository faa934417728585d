#include "app/pages/VoicePage.h"

#include "voice/Dictation.h"

namespace molvik {

VoicePage::VoicePage(Dictation&, QWidget* parent)
    : QuietPage(QStringLiteral("waveform"), QStringLiteral("Dictate"), Dictation::kUnavailable, parent)
{
}

} // namespace molvik
