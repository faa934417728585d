#pragma once

#include "platform/MoviePlayer.h"

#include <QImage>
#include <QString>

namespace molvik {

// Players that decode and play in a helper process (molvik-movie), one per
// movie, and hand their pictures to ordinary widgets here. The decoders,
// the sound output and their buffers go with the process when the player
// goes, instead of staying in the application for the rest of the day.
class HelperMoviePlayers final : public MoviePlayers {
public:
    explicit HelperMoviePlayers(QString program) : m_program(std::move(program)) {}
    std::unique_ptr<MoviePlayer> open(const QString& file) override;
    QWidget* makeSurface(QWidget* parent) override;
    // The picture a surface of these players shows now; null before the first.
    static QImage picture(const QWidget* surface);

private:
    QString m_program;
};

} // namespace molvik
