#include "capture/RecorderPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace molvik {

RecorderPanel::RecorderPanel(Host studio, QObject* parent) : QObject(parent), m_studio(std::move(studio))
{
    m_panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setObjectName(QStringLiteral("recorderPanel"));
    m_panel->setStyleSheet(QStringLiteral("#recorderPanel { background: rgb(9,10,14); } QLabel { color: white; }"));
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
