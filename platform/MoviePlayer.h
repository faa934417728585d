#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

namespace molvik {

// One movie file, loaded but never started by itself: the user starts it.
class MoviePlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool playing() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Milliseconds; the duration is 0 until the file is read.
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual void seek(qint64 position) = 0;
    // Draws the picture into a surface made by the same backend; null
    // draws it nowhere.
    virtual void setSurface(QWidget* surface) = 0;
    virtual QWidget* surface() const = 0;

Q_SIGNALS:
    // Playing, position or duration changed.
    void changed();
};

// Makes players and the surfaces they draw into.
class MoviePlayers {
public:
    virtual ~MoviePlayers() = default;
    virtual std::unique_ptr<MoviePlayer> open(const QString& file) = 0;
    // A widget that shows a player's picture whole, letterboxed.
    virtual QWidget* makeSurface(QWidget* parent) = 0;
};

} // namespace molvik
