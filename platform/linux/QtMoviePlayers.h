#pragma once

#include "platform/MoviePlayer.h"

#include <QImage>

namespace molvik {

// Qt Multimedia players (GStreamer on Debian) whose pictures ordinary
// widgets paint.
class QtMoviePlayers final : public MoviePlayers {
public:
    std::unique_ptr<MoviePlayer> open(const QString& file) override;
    QWidget* makeSurface(QWidget* parent) override;
    // The picture a surface of these players shows now; null before the first.
    static QImage picture(const QWidget* surface);
};

} // namespace molvik
