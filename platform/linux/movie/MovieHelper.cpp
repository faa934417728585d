// molvik-movie: plays one movie file for the application, which shows its
// pictures. Decoding and sound run here so that their libraries and buffers
// never stay in the long-running application. It ends when its input closes.

#include "platform/Files.h"
#include "platform/linux/MovieProtocol.h"
#include "platform/linux/VideoPicture.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QSocketNotifier>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace molvik;

namespace {

// Ties the player to two pipes: commands arrive as text lines on standard input, and states and
// pictures leave encoded on standard output. Pictures go one at a time. A frame is sent at once if
// none is in flight, otherwise it waits and newer frames replace it until the application answers
// with "next". So a slow reader skips pictures instead of piling them up.
class Helper : public QObject {
public:
    explicit Helper(const QString& file)
    {
        m_player.setAudioOutput(&m_audio);
        m_player.setVideoSink(&m_sink);
        m_player.setSource(QUrl::fromLocalFile(file));
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &Helper::sendState);
        connect(&m_player, &QMediaPlayer::positionChanged, this, &Helper::sendState);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &Helper::sendState);
        // A loaded movie shows its first picture: pausing readies it without playing.
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            // Only a stopped player is paused, so a movie already told to play goes on playing.
            if (status == QMediaPlayer::LoadedMedia && m_player.playbackState() == QMediaPlayer::StoppedState)
                m_player.pause();
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [](QMediaPlayer::Error, const QString& text) {
            std::fprintf(stderr, "molvik-movie: %s\n", qPrintable(text));
        });
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, &Helper::framed);
        connect(&m_input, &QSocketNotifier::activated, this, &Helper::readInput);
    }

private:
    void sendState()
    {
        const movie::State state{m_player.playbackState() == QMediaPlayer::PlayingState, m_player.position(),
                                 m_player.duration()};
        // Three signals lead here and may report the same values, so repeats are dropped. The
        // initial m_sent has a position of -1, which makes the first real state differ.
        if (state == m_sent)
            return;
        m_sent = state;
        send(movie::encode(state));
    }

    void framed(const QVideoFrame& frame)
    {
        // Nothing is kept until a "size" command has given a size that isn't empty.
        if (m_wanted.isEmpty() || !frame.isValid())
            return;
        // Only the newest picture waits; the application takes one at a time.
        m_waiting = frame;
        if (!m_inFlight)
            sendPicture();
    }

    void sendPicture()
    {
        if (!m_waiting.isValid() || m_wanted.isEmpty())
            return;
        QImage picture = upright(pictureOf(m_waiting), m_player.metaData().value(QMediaMetaData::Orientation));
        m_waiting = QVideoFrame();
        // m_inFlight is still false here, so a frame that gave no picture doesn't hold up the next
        // one.
        if (picture.isNull())
            return;
        // Pictures are only ever made smaller: 1920x1080 for a wanted 1280x1000 becomes 1280x720,
        // while 640x360 goes out as it is.
        if (picture.width() > m_wanted.width() || picture.height() > m_wanted.height())
            picture = picture.scaled(m_wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_inFlight = true;
        send(movie::encode(picture));
    }

    void send(const QByteArray& bytes)
    {
        // When the output can't be written, nobody is left to show the movie, so the helper ends
        // normally.
        if (!writeAll(STDOUT_FILENO, bytes.constData(), bytes.size()))
            QCoreApplication::exit(0);
    }

    void readInput()
    {
        char bytes[4096];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        // An interrupted read took nothing, and the notifier fires again while input is waiting.
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            // A closed pipe stays readable, so the notifier would keep firing until the loop ends.
            m_input.setEnabled(false);
            m_player.stop();
            QCoreApplication::exit(0);
            return;
        }
        // A read may end in the middle of a command: "seek 12" waits here until "00\n" arrives and
        // makes it a seek to 1200 ms.
        m_line.append(bytes, n);
        qsizetype end;
        while ((end = m_line.indexOf('\n')) >= 0) {
            command(m_line.left(end));
            m_line.remove(0, end + 1);
        }
        // Only an unfinished line is left at this point. Dropping it when it grows past 4096 bytes
        // bounds the buffer.
        if (m_line.size() > 4096)
            m_line.clear();
    }

    // Unknown verbs, wrong word counts and numbers that don't parse are ignored without an answer.
    void command(const QByteArray& line)
    {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray& verb = words.value(0);
        if (verb == "play") {
            m_player.play();
        } else if (verb == "pause") {
            if (m_player.playbackState() == QMediaPlayer::PlayingState)
                m_player.pause();
        } else if (verb == "seek" && words.size() == 2) {
            bool ok = false;
            const qint64 at = words[1].toLongLong(&ok);
            if (ok && at >= 0)
                m_player.setPosition(at);
        } else if (verb == "size" && words.size() == 3) {
            bool w = false, h = false;
            const int width = words[1].toInt(&w), height = words[2].toInt(&h);
            // Zero is allowed and means that no pictures are wanted; sound and states go on.
            // Values out of range leave the earlier size in force.
            if (w && h && width >= 0 && height >= 0 && width <= 16384 && height <= 16384)
                m_wanted = QSize(width, height);
            if (m_wanted.isEmpty())
                m_waiting = QVideoFrame();
        } else if (verb == "next") {
            // Cleared first, so that if no picture is waiting the next frame is sent as soon as it
            // comes.
            m_inFlight = false;
            sendPicture();
        }
    }

    QAudioOutput m_audio;
    QMediaPlayer m_player;
    QVideoSink m_sink;
    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_line;
    QSize m_wanted;
    QVideoFrame m_waiting;
    bool m_inFlight = false;
    movie::State m_sent{false, -1, -1};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: molvik-movie FILE\n");
        return 2;
    }
    // Created after the application object and so destroyed before it, since the player and the
    // notifier need Qt's application while they live.
    Helper helper(arguments[1]);
    return app.exec();
}
