/*
 * Plays each movie in a child process and shows its decoded pictures in a widget of this process.
 * Commands go to the child's standard input as text lines, and a movie::Reader turns its standard
 * output into states and pictures. Every picture is answered with "next", while a state that
 * differs from the last one raises changed(). The player also watches its surface for resizes, so
 * that the helper knows the size in device pixels.
 */
#include "platform/linux/HelperMoviePlayers.h"

#include "platform/Log.h"
#include "platform/linux/MovieProtocol.h"
#include "platform/linux/PictureSurface.h"

#include <QEvent>
#include <QPointer>
#include <QProcess>

namespace molvik {

namespace {

MOLVIK_LOGGING_CATEGORY(lcMovies, "movies")

class HelperSurface final : public PictureSurface {
public:
    using PictureSurface::PictureSurface;
};

class HelperMoviePlayer final : public MoviePlayer {
public:
    HelperMoviePlayer(const QString& program, const QString& file)
    {
        // The helper's complaints go where ours do.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &HelperMoviePlayer::read);
        connect(&m_process, &QProcess::finished, this, &HelperMoviePlayer::ended);
        // QProcess emits no finished() when the program could not be started, so that one error is
        // routed to ended() here. A crash does emit finished().
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                ended();
        });
        m_process.start(program, {file});
    }
    ~HelperMoviePlayer() override
    {
        // Comes first, so that the kill below cannot run ended() and emit changed() from a player
        // being destroyed.
        m_process.disconnect(this);
        setSurface(nullptr);
        // Nothing of the movie is kept: the helper goes at once.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            // Blocks the calling thread for two seconds at most.
            m_process.waitForFinished(2000);
        }
    }

    bool playing() const override { return m_state.playing; }
    void play() override { say("play"); }
    void pause() override
    {
        if (m_state.playing)
            say("pause");
    }
    qint64 position() const override { return m_state.position; }
    qint64 duration() const override { return m_state.duration; }
    void seek(qint64 position) override
    {
        // Shown at once; the helper's next report confirms it.
        m_state.position = std::max<qint64>(0, position);
        say("seek " + QByteArray::number(m_state.position));
        Q_EMIT changed();
    }
    void setSurface(QWidget* surface) override
    {
        if (m_surface == surface)
            return;
        if (m_surface) {
            m_surface->removeEventFilter(this);
            m_surface->clear();
        }
        // A widget that makeSurface() did not create counts as no surface.
        m_surface = dynamic_cast<HelperSurface*>(surface);
        if (m_surface)
            m_surface->installEventFilter(this);
        sendSize();
    }
    QWidget* surface() const override { return m_surface; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_surface && event->type() == QEvent::Resize)
            sendSize();
        return false;
    }

private:
    // Once the process has stopped, commands are dropped silently.
    void say(const QByteArray& line)
    {
        if (m_process.state() != QProcess::NotRunning)
            m_process.write(line + '\n');
    }

    void sendSize()
    {
        QSize size;
        // A 400x300 widget at a pixel ratio of 2 gives "size 800 600". Without a surface the size
        // stays invalid, and a helper that had a size is sent "size -1 -1".
        if (m_surface)
            size = m_surface->size() * m_surface->devicePixelRatioF();
        if (size == m_sentSize)
            return;
        m_sentSize = size;
        say("size " + QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height()));
    }

    void read()
    {
        m_reader.append(m_process.readAllStandardOutput());
        // One read may bring several states; they are folded into a single changed() after the
        // loop.
        bool stateChanged = false;
        while (auto record = m_reader.next()) {
            if (auto* state = std::get_if<movie::State>(&*record)) {
                stateChanged = stateChanged || !(*state == m_state);
                m_state = *state;
            } else {
                if (m_surface)
                    m_surface->setPicture(std::get<QImage>(std::move(*record)));
                // Sent even when no surface took the picture, so each picture gets its answer.
                say("next");
            }
        }
        if (m_reader.failed()) {
            qCWarning(lcMovies) << "the movie helper sent a malformed record; it is stopped";
            // The kill leads to finished() and so to ended(), which clears the playing flag.
            m_process.kill();
        }
        if (stateChanged)
            Q_EMIT changed();
    }

    // Position and duration keep their last values; only a movie that was playing causes a signal.
    void ended()
    {
        if (!m_state.playing)
            return;
        m_state.playing = false;
        Q_EMIT changed();
    }

    QProcess m_process;
    movie::Reader m_reader;
    movie::State m_state;
    QPointer<HelperSurface> m_surface;
    QSize m_sentSize;
};

} // namespace

std::unique_ptr<MoviePlayer> HelperMoviePlayers::open(const QString& file)
{
    return std::make_unique<HelperMoviePlayer>(m_program, file);
}

QWidget* HelperMoviePlayers::makeSurface(QWidget* parent)
{
    return new HelperSurface(parent);
}

QImage HelperMoviePlayers::picture(const QWidget* surface)
{
    auto* pictures = dynamic_cast<const HelperSurface*>(surface);
    return pictures ? pictures->picture() : QImage();
}

} // namespace molvik
