#include "meetings/MeetingViews.h"

#include "meetings/MeetingCenter.h"
#include "platform/Look.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

namespace {
QLabel* whiteLine(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white;"));
    return label;
}

// A view of one line and one centred button under it; returns the button.
QPushButton* lineAndButton(QWidget* view, const QString& line, const QString& button)
{
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(whiteLine(line, view));
    auto* b = new QPushButton(button, view);
    layout->addWidget(b, 0, Qt::AlignHCenter);
    return b;
}
} // namespace

MeetingPanel::MeetingPanel(MeetingCenter& center, QObject* parent) : QObject(parent), m_center(center)
{
    m_panel = look::floatingPanel();
    auto* layout = new QVBoxLayout(m_panel);
    m_text = whiteLine(QStringLiteral("Meeting notes are not available yet."), m_panel);
    layout->addWidget(m_text);
}

MeetingPanel::~MeetingPanel()
{
    delete m_panel;
}

void MeetingPanel::refresh()
{
    const bool show = m_center.display().kind != MeetingDisplay::Kind::hidden;
    if (show && !m_panel->isVisible()) {
        m_panel->adjustSize();
        m_panel->show();
    } else if (!show && m_panel->isVisible()) {
        m_panel->hide();
    }
}

MeetingInProgress::MeetingInProgress(MeetingCenter& center, std::function<void()> hide, QWidget* parent)
    : QWidget(parent), m_center(center), m_hide(std::move(hide))
{
    auto* hideButton =
        lineAndButton(this, QStringLiteral("Meeting recording is not available yet."), QStringLiteral("Hide"));
    connect(hideButton, &QPushButton::clicked, this, [this] {
        if (m_hide)
            m_hide();
    });
}

void MeetingInProgress::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_hide) {
        m_hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

MeetingOptionsButton::MeetingOptionsButton(MeetingCenter& center, QWidget* parent) : QWidget(parent), m_center(center)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(QStringLiteral("Call detection"), this);
    button->setFlat(true);
    button->setToolTip(QStringLiteral("Choose calling apps and calendar suggestions"));
    button->setProperty("symbol", QStringLiteral("phone.badge.waveform"));
    // The options have nothing to offer until call detection is available.
    button->setEnabled(false);
    layout->addWidget(button);
}

MeetingNotesView::MeetingNotesView(MeetingCenter& center, std::optional<QString> source,
                                   std::optional<QString> sourceTitle, QWidget* parent)
    : QWidget(parent), m_center(center), m_source(std::move(source)), m_sourceTitle(std::move(sourceTitle))
{
    look::applyDark(this);
    auto* done = lineAndButton(this, QStringLiteral("Notes are not available yet."), QStringLiteral("Done"));
    connect(done, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
}

} // namespace molvik
