#include "platform/linux/QtMoviePlayers.h"

#include "platform/linux/PictureSurface.h"
#include "platform/linux/VideoPicture.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

namespace molvik {

namespace {

// The player's pictures painted by an ordinary widget. A video widget would
// turn the window into an OpenGL one, which on a computer without a GPU
// driver maps a software renderer of some 65 MB that stays for the life of
// the process.
class VideoSurface final : public PictureSurface {
public:
    explicit VideoSurface(QWidget* parent) : PictureSurface(parent)
    {
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            m_frame = frame;
            update();
        });
    }

    QVideoSink* sink() { return &m_sink; }
    // The movie's orientation, from its player's metadata.
    void setOrientation(QVariant orientation)
    {
        m_orientation = std::move(orientation);
        update();
    }
    // Drops the last picture and the decoder's buffer it came in.
    void dropFrame()
    {
        m_frame = QVideoFrame();
        clear();
    }

protected:
    void preparePicture() override
    {
        // Only the newest frame is converted, when it is painted, and its
        // buffer goes back to the decoder at once.
        if (m_frame.isValid()) {
            storePicture(upright(pictureOf(m_frame), m_orientation));
            m_frame = QVideoFrame();
        }
    }

private:
    QVideoSink m_sink;
    QVideoFrame m_frame;
    QVariant m_orientation;
};

class QtMoviePlayer final : public MoviePlayer {
public:
    explicit QtMoviePlayer(const QString& file)
    {
        m_player.setAudioOutput(&m_audio);
        m_player.setSource(QUrl::fromLocalFile(file));
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &MoviePlayer::changed);
        connect(&m_player, &QMediaPlayer::positionChanged, this, &MoviePlayer::changed);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &MoviePlayer::changed);
        connect(&m_player, &QMediaPlayer::metaDataChanged, this, &QtMoviePlayer::orient);
        // A loaded movie shows its first picture: pausing readies it without playing.
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia && m_player.playbackState() == QMediaPlayer::StoppedState)
                m_player.pause();
        });
    }
    ~QtMoviePlayer() override
    {
        m_player.stop();
        setSurface(nullptr);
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
        if (auto* old = dynamic_cast<VideoSurface*>(m_surface.data()); old && old != surface)
            old->dropFrame();
        m_surface = surface;
        auto* video = dynamic_cast<VideoSurface*>(surface);
        m_player.setVideoSink(video ? video->sink() : nullptr);
        orient();
    }
    QWidget* surface() const override { return m_surface; }

private:
    void orient()
    {
        if (auto* video = dynamic_cast<VideoSurface*>(m_surface.data()))
            video->setOrientation(m_player.metaData().value(QMediaMetaData::Orientation));
    }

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
    return new VideoSurface(parent);
}

QImage QtMoviePlayers::picture(const QWidget* surface)
{
    auto* video = dynamic_cast<const VideoSurface*>(surface);
    return video ? video->picture() : QImage();
}

} // namespace molvik
