#include "capture/RecorderPanel.h"

#include "platform/Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace molvik {

RecorderPanel::RecorderPanel(Host studio, QObject* parent) : QObject(parent), m_studio(std::move(studio))
{
    m_panel = look::floatingPanel();
    auto* layout = new QHBoxLayout(m_panel);
    layout->addWidget(new QLabel(QStringLiteral("Recording controls are not available yet."), m_panel));
}

RecorderPanel::~RecorderPanel()
{
    delete m_panel;
}

void RecorderPanel::syncCountdown()
{
    const std::optional<int> digit = m_studio.countdown ? m_studio.countdown() : std::nullopt;
    if (digit == m_digit)
        return;
    m_digit = digit;
    delete m_countdown;
    m_countdown = nullptr;
    if (digit && m_studio.countdownIndicator) {
        m_countdown = m_studio.countdownIndicator(*digit, m_panel);
        static_cast<QBoxLayout*>(m_panel->layout())->insertWidget(0, m_countdown);
    }
    m_panel->adjustSize();
}

void RecorderPanel::update()
{
    syncCountdown();
    const bool show = m_studio.showsRecorder && m_studio.showsRecorder();
    if (show && !m_panel->isVisible()) {
        m_panel->adjustSize();
        m_panel->show();
    } else if (!show && m_panel->isVisible()) {
        m_panel->hide();
    }
}

} // namespace molvik
