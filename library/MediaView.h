#pragma once

#include "platform/MoviePlayer.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QSlider;
class QStackedLayout;

namespace molvik {


// A movie player's picture with its controls: play and pause, the position,
// full screen. It shows whichever player it is given and leaves none
// attached or playing when it goes.
class MoviePreview : public QWidget {
    Q_OBJECT
public:
    MoviePreview(MoviePlayers& movies, QWidget* parent = nullptr);
    ~MoviePreview() override;

    // The same player again changes nothing; another one (or none) takes
    // the picture over.
    void setPlayer(MoviePlayer* player);
    MoviePlayer* player() const { return m_player; }
    QWidget* surface() const { return m_surface; }
    QAbstractButton* playButton() const { return m_play; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();
    void setFullScreen(bool on);

    QWidget* m_surface = nullptr;
    QAbstractButton* m_play = nullptr;
    QSlider* m_position = nullptr;
    QLabel* m_time = nullptr;
    QAbstractButton* m_full = nullptr;
    QPointer<MoviePlayer> m_player;
    QMetaObject::Connection m_playerChanged;
};

// The large preview of the selected capture: a movie in a player, a
// screenshot scaled to fit, or "Local file unavailable" once the file is
// gone. A movie never starts by itself; it pauses when the page opens the
// clip elsewhere and stops when the view leaves the screen.
class MediaView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kUnavailable = QStringLiteral("Local file unavailable");

    MediaView(MoviePlayers* movies, QString file, bool video, bool editing, QWidget* parent = nullptr);
    ~MediaView() override;

    // Looks at the file again and takes the page's editing flag.
    void refresh(bool editing);

    MoviePlayer* player() const { return m_player.get(); }
    MoviePreview* preview() const { return m_preview; }
    const QImage& image() const { return m_image; }
    // What shows: the player, the picture, nothing, or the notice.
    enum class Shown { movie, image, empty, unavailable };
    Shown shown() const { return m_shown; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void show(Shown what);

    MoviePlayers* m_movies;
    QString m_file;
    bool m_video;
    bool m_editing;
    std::unique_ptr<MoviePlayer> m_player;
    QImage m_image;
    QStackedLayout* m_stack = nullptr;
    MoviePreview* m_preview = nullptr;
    QWidget* m_picture = nullptr;
    QWidget* m_blank = nullptr;
    QLabel* m_notice = nullptr;
    Shown m_shown = Shown::empty;
};

} // namespace molvik
