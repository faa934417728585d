#include "voice/DictationPanel.h"

#include "platform/Look.h"
#include "voice/Dictation.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace molvik {

DictationPanel::DictationPanel(Dictation& voice, std::function<void(bool)> visibilityChanged, QObject* parent)
    : QObject(parent), m_voice(voice), m_visibilityChanged(std::move(visibilityChanged))
{
    m_panel = look::floatingPanel();
    auto* layout = new QVBoxLayout(m_panel);
    m_label = new QLabel(m_panel);
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label);
}

DictationPanel::~DictationPanel()
{
    delete m_panel;
}

void DictationPanel::update(bool show)
{
    const QString feedback = m_voice.fnFeedback().isEmpty() ? m_voice.feedback() : m_voice.fnFeedback();
    m_label->setText(m_voice.phase() == Dictation::Phase::idle && !feedback.isEmpty() ? feedback
                                                                                        : m_voice.activityLabel());
    if (show) {
        if (!m_panel->isVisible()) {
            m_panel->adjustSize();
            m_panel->show();
            if (m_visibilityChanged)
                m_visibilityChanged(true);
        }
        return;
    }
    dismiss();
}

void DictationPanel::dismiss()
{
    if (!m_panel->isVisible())
        return;
    m_panel->hide();
    if (m_visibilityChanged)
        m_visibilityChanged(false);
}

} // namespace molvik
