#include "remote/mac/RemoteViews.h"

#include "platform/DisplayText.h"
#include "remote/protocol/RemoteSession.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

RemoteWindows::RemoteWindows(RemoteSession& session, QObject* parent) : QObject(parent), m_session(session) {}

RemoteDashboard::RemoteDashboard(RemoteSession& session, QWidget* parent) : QWidget(parent), m_session(session)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* line = new QLabel(QStringLiteral("Remote is not available yet."), this);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(line);
    // The session's own sentence about its connection (the service's text
    // among them), as plain text.
    m_issue = new QLabel(this);
    m_issue->setObjectName(QStringLiteral("remoteIssue"));
    m_issue->setTextFormat(Qt::PlainText);
    m_issue->setWordWrap(true);
    m_issue->setAlignment(Qt::AlignCenter);
    m_issue->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 161);"));
    layout->addWidget(m_issue);
    layout->addStretch();
    QObject::connect(&m_session, &Observable::changed, this, &RemoteDashboard::reread);
    reread();
}

void RemoteDashboard::reread()
{
    const std::optional<QString>& issue = m_session.issue();
    m_issue->setText(issue ? displayText(*issue) : QString());
    m_issue->setVisible(issue.has_value());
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
