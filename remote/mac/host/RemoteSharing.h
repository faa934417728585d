#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace molvik {

class RemoteSession;
namespace remote {
class RemoteVoice;
}

// Asks this computer's owner whether a browser guest may view or control
// its display. Its buttons are the only answer from this side.
class BrowserGuestConsent : public QWidget {
    Q_OBJECT
public:
    // displayName: the shared display as the hosting settings name it.
    BrowserGuestConsent(RemoteSession& session, bool canControl, const QString& displayName,
                        QWidget* parent = nullptr);

    static QString requestText(bool control, const QString& displayName);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    RemoteSession& m_session;
};

// The microphone item of the sharing bar: a stop button while the viewer's
// voice is relayed here, the display symbol otherwise.
class RemoteHostMicIndicator : public QWidget {
    Q_OBJECT
public:
    RemoteHostMicIndicator(remote::RemoteVoice& voice, QWidget* parent = nullptr);
    void setName(const QString& name);

private:
    void reread();

    remote::RemoteVoice& m_voice;
    QString m_name;
    QToolButton* m_stop = nullptr;
    QLabel* m_display = nullptr;
};

// The capsule drawn by the sharing bar: toggle, indicator, name and state,
// "End session".
class RemoteSharingBar : public QWidget {
    Q_OBJECT
public:
    RemoteSharingBar(QWidget* indicator, std::function<void()> toggle, std::function<void()> end,
                     QWidget* parent = nullptr);
    void present(const QString& name, const QString& state, bool compact);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* m_toggle = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_state = nullptr;
    QPushButton* m_end = nullptr;
};

// Feeds the sharing bar from the session while another device views or
// controls this computer.
class RemoteSharingStatus : public QWidget {
    Q_OBJECT
public:
    explicit RemoteSharingStatus(RemoteSession& session, QWidget* parent = nullptr);

    bool compact() const { return m_compact; }
    // What the connected party is doing, in one phrase.
    static QString stateText(const RemoteSession& session);

private:
    void reread();

    RemoteSession& m_session;
    bool m_compact = false;
    RemoteHostMicIndicator* m_indicator = nullptr;
    RemoteSharingBar* m_bar = nullptr;
};

} // namespace molvik
