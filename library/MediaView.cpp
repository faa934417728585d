/*
 * Shows one media file in a stack of pages and gives a movie its play, seek and full-screen
 * controls. Being shown opens the movie player or decodes the picture, after which refresh() picks
 * the page; being hidden pauses the movie, detaches the player from the preview and destroys it.
 * The view owns the player, while the preview holds a guarded pointer and redraws its controls
 * when the player reports a change. That ownership sets the order of teardown: the preview has to
 * let go first.
 */
#include "library/MediaView.h"

#include "platform/Look.h"
#include "platform/MoviePlayer.h"
#include "platform/Symbols.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

// A picture scaled to fit, its aspect ratio kept.
class Picture : public QWidget {
public:
    // Keeps a reference, not a copy, so a picture that the owner decodes after construction is
    // what gets painted. The image has to outlive every paint of this widget.
    Picture(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The spare room is split evenly: a 200 by 100 picture in a 100 by 100 widget becomes 100
        // by 50, with 25 pixels above and below.
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, m_image);
    }

private:
    const QImage& m_image;
};

// Whole seconds, the rest cut off: 65999 ms gives 65 s and so "1:05". Minutes are not folded into
// hours, so an hour reads "60:00".
QString clock(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QToolButton* controlButton(const QString& symbol, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(Symbols::icon(symbol, Qt::white));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// --- MoviePreview ---

MoviePreview::MoviePreview(MoviePlayers& movies, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_surface = movies.makeSurface(this);
    m_surface->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_surface, 1);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(30);
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(QColor(0, 0, 0, 150))));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    m_play = controlButton(QStringLiteral("play.fill"), QStringLiteral("Play"), bar);
    m_position = new QSlider(Qt::Horizontal, bar);
    m_position->setAccessibleName(QStringLiteral("Position"));
    m_position->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { background: %1; height: 4px; border-radius: 2px; }"
                                             "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                                             "QSlider::handle:horizontal { background: white; width: 10px; "
                                             "margin: -3px 0; border-radius: 5px; }")
                                  .arg(look::css(look::white(0.25)), look::css(look::coral())));
    m_time = look::label(QString(), bar, 11, QFont::Medium, look::quiet());
    m_time->setMinimumWidth(34);
    m_full = controlButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("Full screen"), bar);
    row->addWidget(m_play);
    row->addWidget(m_position, 1);
    row->addWidget(m_time);
    row->addWidget(m_full);
    column->addWidget(bar);

    connect(m_play, &QAbstractButton::clicked, this, [this] {
        if (!m_player)
            return;
        if (m_player->playing())
            m_player->pause();
        else
            m_player->play();
    });
    // sliderMoved comes from dragging, not from setValue(), so sync() can move the handle without
    // seeking the movie back to the position it has just reported.
    connect(m_position, &QSlider::sliderMoved, this, [this](int value) {
        if (m_player)
            m_player->seek(value);
    });
    connect(m_full, &QAbstractButton::clicked, this, [this] { setFullScreen(!isFullScreen()); });
    sync();
}

MoviePreview::~MoviePreview()
{
    // Leaving the window stops the sound at once, whoever else holds the player.
    if (m_player) {
        m_player->pause();
        // The surface is a child of this widget and goes with it, so the player must stop drawing
        // on it first.
        m_player->setSurface(nullptr);
    }
}

void MoviePreview::setPlayer(MoviePlayer* player)
{
    if (player == m_player)
        return;
    disconnect(m_playerChanged);
    // The old player is detached only while it still draws here; if it has been given another
    // surface since, that one stays.
    if (m_player && m_player->surface() == m_surface)
        m_player->setSurface(nullptr);
    m_player = player;
    if (m_player) {
        m_player->setSurface(m_surface);
        // The connection is kept so that the next call can cut exactly this one; otherwise a
        // replaced player would go on triggering sync().
        m_playerChanged = connect(m_player, &MoviePlayer::changed, this, &MoviePreview::sync);
    }
    sync();
}

void MoviePreview::sync()
{
    const bool playing = m_player && m_player->playing();
    m_play->setIcon(Symbols::icon(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), Qt::white));
    m_play->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_play->setAccessibleName(m_play->toolTip());
    m_play->setEnabled(m_player);
    const qint64 duration = m_player ? m_player->duration() : 0;
    const qint64 position = m_player ? m_player->position() : 0;
    // The range comes before the value because a slider clamps its value to the range.
    // Milliseconds are capped at INT_MAX, as a slider holds int.
    m_position->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
    // During a drag the handle belongs to the user; a report from the player would pull it away.
    if (!m_position->isSliderDown())
        m_position->setValue(int(std::min<qint64>(position, INT_MAX)));
    m_position->setEnabled(duration > 0);
    m_time->setText(clock(position));
}

void MoviePreview::setFullScreen(bool on)
{
    // The preview leaves its window for the whole screen and comes back.
    if (on == isFullScreen())
        return;
    // The Window flag makes the child a top-level window, which it must be to fill the screen.
    // Changing the flag hides the widget, so one of the show calls has to follow.
    setWindowFlag(Qt::Window, on);
    if (on)
        showFullScreen();
    else
        showNormal();
}

void MoviePreview::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        setFullScreen(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- MediaView ---

MediaView::MediaView(MoviePlayers* movies, QString file, bool video, bool editing, QWidget* parent)
    : QWidget(parent), m_movies(movies), m_file(std::move(file)), m_video(video), m_editing(editing)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    if (m_movies && m_video) {
        m_preview = new MoviePreview(*m_movies, this);
        m_stack->addWidget(m_preview);
    }
    m_picture = new Picture(m_image, this);
    m_stack->addWidget(m_picture);
    m_blank = new QWidget(this);
    m_stack->addWidget(m_blank);
    m_notice = look::label(kUnavailable, this, 13, QFont::Normal, look::quiet());
    m_notice->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_notice);
    // m_editing already equals editing, so this pauses nothing and only picks the first page; a
    // picture is still undecoded and gets the blank one.
    refresh(editing);
}

MediaView::~MediaView()
{
    // The preview lets go of the player before the player goes.
    delete m_preview;
    m_preview = nullptr;
}

void MediaView::refresh(bool editing)
{
    // Only the change to editing pauses; a repeated refresh with the same flag leaves a movie
    // running that the user has started again.
    if (editing != m_editing) {
        m_editing = editing;
        if (editing && m_player)
            m_player->pause();
    }
    // A missing file wins over a picture already decoded or a movie already open.
    if (!QFileInfo::exists(m_file))
        show(Shown::unavailable);
    else if (m_video)
        show(m_preview ? Shown::movie : Shown::empty);
    else
        show(m_image.isNull() ? Shown::empty : Shown::image);
}

void MediaView::show(Shown what)
{
    m_shown = what;
    switch (what) {
    case Shown::movie: m_stack->setCurrentWidget(m_preview); break;
    case Shown::image: m_stack->setCurrentWidget(m_picture); break;
    case Shown::empty: m_stack->setCurrentWidget(m_blank); break;
    case Shown::unavailable: m_stack->setCurrentWidget(m_notice); break;
    }
}

void MediaView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored; player and picture are kept through those.
    if (event->spontaneous())
        return;
    // Made on coming on screen, whether or not the file is there.
    if (m_video) {
        if (m_movies && !m_player) {
            m_player = m_movies->open(m_file);
            // m_preview exists here because the constructor makes it under the same condition: a
            // movie, with m_movies set.
            m_preview->setPlayer(m_player.get());
        }
    } else if (m_image.isNull()) {
        QImageReader reader(m_file);
        // Applies the orientation stored in the file. A failed read leaves the image null, so the
        // blank page shows and the next show event tries again.
        reader.setAutoTransform(true);
        m_image = reader.read();
    }
    refresh(m_editing);
}

void MediaView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous() || !m_player)
        return;
    m_player->pause();
    // Detached before it is destroyed, so the preview drops its connection and resets its controls
    // while the player still exists.
    m_preview->setPlayer(nullptr);
    m_player.reset();
}

} // namespace molvik
