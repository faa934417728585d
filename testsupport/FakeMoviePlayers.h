/*
 * Hands out movie players that decode nothing and keep only a play state, a position and a
 * surface. Play, pause and seek change that state and emit changed() at once, and the factory
 * remembers each player it opens while the caller owns it.
 */
#pragma once

#include "platform/MoviePlayer.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace molvik::test {

// A player that only keeps its state; every one made stays listed (null
// once destroyed), so a test can see what became of it.
class FakeMoviePlayer final : public MoviePlayer {
public:
    explicit FakeMoviePlayer(QString file) : file(std::move(file)) {}
    bool playing() const override { return m_playing; }
    void play() override { setPlaying(true); }
    void pause() override
    {
        ++pauses;
        setPlaying(false);
    }
    // Moves only through seek(); playing does not advance it.
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return 4000; }
    void seek(qint64 position) override
    {
        m_position = position;
        Q_EMIT changed();
    }
    void setSurface(QWidget* surface) override
    {
        ++surfaceChanges;
        // The surface is not owned, and the guarded pointer turns null if the widget is destroyed
        // first.
        m_surface = surface;
    }
    QWidget* surface() const override { return m_surface; }

    QString file;
    int pauses = 0;
    int surfaceChanges = 0;

private:
    void setPlaying(bool on)
    {
        // Stored before the signal so listeners read the new state; it is emitted even if nothing
        // changed.
        m_playing = on;
        Q_EMIT changed();
    }
    bool m_playing = false;
    qint64 m_position = 0;
    QPointer<QWidget> m_surface;
};

class FakeMoviePlayers final : public MoviePlayers {
public:
    std::unique_ptr<MoviePlayer> open(const QString& file) override
    {
        auto player = std::make_unique<FakeMoviePlayer>(file);
        made.push_back(player.get());
        return player;
    }
    QWidget* makeSurface(QWidget* parent) override { return new QWidget(parent); }

    std::vector<QPointer<FakeMoviePlayer>> made;
};

} // namespace molvik::test
