#include "remote/mac/RemoteViews.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

RemoteWindows::RemoteWindows(RemoteSession& session, QObject* parent) : QObject(parent), m_session(session) {}

RemoteDashboard::RemoteDashboard(RemoteSession& session, QWidget* parent) : QWidget(parent), m_session(session)
{
    auto* layout = new QVBoxLayout(this);
    auto* line = new QLabel(QStringLiteral("Remote is not available yet."), this);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(line);
}

ThisMacButton::ThisMacButton(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(title, this);
    button->setToolTip(QStringLiteral("Hosting is not available yet."));
    button->setEnabled(false);
    layout->addWidget(button);
}

} // namespace molvik
