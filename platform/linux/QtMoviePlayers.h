#pragma once

#include "platform/MoviePlayer.h"

namespace molvik {

// Qt Multimedia players (GStreamer on Debian) drawing into video widgets.
class QtMoviePlayers final : public MoviePlayers {
public:
    std::unique_ptr<MoviePlayer> open(const QString& file) override;
    QWidget* makeSurface(QWidget* parent) override;
};

} // namespace molvik
