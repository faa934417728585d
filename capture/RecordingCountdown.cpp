#include "capture/RecordingCountdown.h"

#include <QFile>

namespace molvik {

RecordingCountdown::RecordingCountdown(bool, std::optional<QString>) {}

std::optional<QString> RecordingCountdown::defaultURL()
{
    const QString path = QStringLiteral(":/molvik/Countdown.wav");
    if (QFile::exists(path))
        return path;
    return std::nullopt;
}

} // namespace molvik
