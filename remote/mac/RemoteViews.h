#pragma once

#include <QObject>
#include <QWidget>

class QLabel;

namespace molvik {

class RemoteSession;

// Owns the consent prompt, the sharing bar and the viewer windows of the
// session. None of them can appear while the session is offline.
class RemoteWindows : public QObject {
    Q_OBJECT
public:
    explicit RemoteWindows(RemoteSession& session, QObject* parent = nullptr);
    RemoteSession& session() const { return m_session; }

private:
    RemoteSession& m_session;
};

// The Remote tool's page.
class RemoteDashboard : public QWidget {
    Q_OBJECT
public:
    explicit RemoteDashboard(RemoteSession& session, QWidget* parent = nullptr);

private:
    void reread();

    RemoteSession& m_session;
    QLabel* m_issue = nullptr;
};

// "This computer…": the set-up of this machine for hosting.
class ThisMacButton : public QWidget {
    Q_OBJECT
public:
    explicit ThisMacButton(const QString& title, QWidget* parent = nullptr);
    bool presenting() const { return m_presenting; }

private:
    bool m_presenting = false;
};

} // namespace molvik
