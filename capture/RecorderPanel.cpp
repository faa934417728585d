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

void RecorderPanel::update()
{
    const bool show = m_studio.showsRecorder && m_studio.showsRecorder();
    if (show && !m_panel->isVisible()) {
        m_panel->adjustSize();
        m_panel->show();
    } else if (!show && m_panel->isVisible()) {
        m_panel->hide();
    }
}

} // namespace molvik
