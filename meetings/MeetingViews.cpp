#include "meetings/MeetingViews.h"

#include "meetings/MeetingCenter.h"
#include "meetings/MeetingMeter.h"
#include "meetings/MeetingSession.h"
#include "platform/ActionStyle.h"
#include "platform/Look.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                         .arg(look::css(look::coral())));
    return b;
}

} // namespace

MeetingInProgress::MeetingInProgress(MeetingCenter& center, std::function<void()> hide, QWidget* parent)
    : QWidget(parent), m_center(center), m_hide(std::move(hide))
{
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(17);
    column->addStretch();

    // Before the recording's clock starts.
    m_starting = new QWidget(this);
    auto* starting = new QVBoxLayout(m_starting);
    starting->setSpacing(10);
    auto* spinner = new QProgressBar(m_starting);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 6);
    starting->addWidget(spinner, 0, Qt::AlignHCenter);
    m_activity = look::label(QString(), m_starting, 17, QFont::DemiBold, Qt::white);
    starting->addWidget(m_activity, 0, Qt::AlignHCenter);
    column->addWidget(m_starting, 0, Qt::AlignHCenter);

    // While it runs.
    m_running = new QWidget(this);
    auto* running = new QVBoxLayout(m_running);
    running->setSpacing(17);
    m_meter = new MeetingMeter({meter::kStandardGains.begin(), meter::kStandardGains.end()}, m_running);
    m_meter->setFixedHeight(34);
    m_meter->setMinimumWidth(int(meter::width(meter::kStandardGains.size())) + 1);
    running->addWidget(m_meter, 0, Qt::AlignHCenter);
    m_title = look::label(QString(), m_running, 22, QFont::Bold, Qt::white);
    running->addWidget(m_title, 0, Qt::AlignHCenter);
    auto* controls = new QHBoxLayout;
    // The large controls in the accent: the panel's actions, bigger.
    m_pause = new ActionButton(QString(), ActionStyle{true, 36}, m_running);
    auto* stop = new ActionButton(QStringLiteral("Stop and save"), ActionStyle{true, 36}, m_running);
    m_pause->setFixedWidth(150);
    stop->setFixedWidth(150);
    controls->addWidget(m_pause);
    controls->addWidget(stop);
    running->addLayout(controls);
    column->addWidget(m_running, 0, Qt::AlignHCenter);

    auto* links = new QHBoxLayout;
    links->setSpacing(18);
    auto* notes = linkButton(QStringLiteral("Open meeting notes"), this);
    auto* hideButton = linkButton(QStringLiteral("Hide"), this);
    links->addStretch();
    links->addWidget(notes);
    links->addWidget(hideButton);
    links->addStretch();
    column->addLayout(links);
    column->addStretch();

    connect(m_pause, &QPushButton::clicked, this, [this] { m_center.togglePause(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_center.stop(); });
    connect(notes, &QPushButton::clicked, this, [this] { m_center.viewResult(); });
    connect(hideButton, &QPushButton::clicked, this, [this] {
        if (m_hide)
            m_hide();
    });
    connect(&m_center.session(), &Observable::changed, this, &MeetingInProgress::refresh);
    refresh();
}

void MeetingInProgress::refresh()
{
    const MeetingSession& session = m_center.session();
    const bool started = session.clock().started.has_value();
    const bool paused = session.clock().paused();
    m_starting->setVisible(!started);
    m_running->setVisible(started);
    m_activity->setText(session.activity().value_or(QStringLiteral("Preparing meeting notes…")));
    m_meter->setLevel(session.level());
    m_title->setText(paused ? QStringLiteral("Meeting paused") : QStringLiteral("Recording meeting audio"));
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void MeetingInProgress::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_hide) {
        m_hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MeetingInProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 22, 22);
    p.fillPath(path, look::surface());
}

MeetingNotesView::MeetingNotesView(MeetingCenter& center, std::optional<QString> source,
                                   std::optional<QString> sourceTitle, QWidget* parent)
    : QWidget(parent), m_center(center), m_source(std::move(source)), m_sourceTitle(std::move(sourceTitle))
{
    look::applyDark(this);
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    header->addStretch();
    auto* options = new MeetingOptionsButton(center, this);
    header->addWidget(options);
    layout->addLayout(header);
    auto* line = new QLabel(QStringLiteral("Notes are not available yet."), this);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(line);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    layout->addWidget(done, 0, Qt::AlignHCenter);
    connect(done, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
    // Call detection is not changed while a meeting is recorded or processed.
    auto busy = [options, &session = center.session()] { options->setEnabled(!session.busy()); };
    connect(&center.session(), &Observable::changed, options, busy);
    busy();
}

} // namespace molvik
