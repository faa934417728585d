#include "platform/linux/QtMoviePlayers.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoWidget>

#include <QPointer>

namespace molvik {

namespace {

class QtMoviePlayer final : public MoviePlayer {
public:
    explicit QtMoviePlayer(const QString& file)
    {
        m_player.setAudioOutput(&m_audio);
        m_player.setSource(QUrl::fromLocalFile(file));
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &MoviePlayer::changed);
        connect(&m_player, &QMediaPlayer::positionChanged, this, &MoviePlayer::changed);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &MoviePlayer::changed);
        // A loaded movie shows its first picture: pausing readies it without playing.
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia && m_player.playbackState() == QMediaPlayer::StoppedState)
                m_player.pause();
        });
    }
    ~QtMoviePlayer() override
    {
        m_player.stop();
        m_player.setVideoOutput(nullptr);
    }

    bool playing() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    void play() override { m_player.play(); }
    void pause() override
    {
        if (playing())
            m_player.pause();
    }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    void seek(qint64 position) override { m_player.setPosition(position); }
    void setSurface(QWidget* surface) override
    {
        m_surface = surface;
        m_player.setVideoOutput(qobject_cast<QVideoWidget*>(surface));
    }
    QWidget* surface() const override { return m_surface; }

private:
    QAudioOutput m_audio;
    QMediaPlayer m_player;
    QPointer<QWidget> m_surface;
};

} // namespace

std::unique_ptr<MoviePlayer> QtMoviePlayers::open(const QString& file)
{
    return std::make_unique<QtMoviePlayer>(file);
}

QWidget* QtMoviePlayers::makeSurface(QWidget* parent)
{
    auto* surface = new QVideoWidget(parent);
    surface->setAspectRatioMode(Qt::KeepAspectRatio);
    return surface;
}

} // namespace molvik
