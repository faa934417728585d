#pragma once

#include "remote/mac/ssh/MolvikSSHSession.h"
#include "remote/protocol/RemoteMac.h"

#include <QDialog>
#include <QPlainTextEdit>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace molvik {

class ActionButton;
class Clock;

// What a key does in the console while it is live. Ctrl with a letter sends
// its control byte as terminals do, so copying and pasting are Ctrl+Shift+C
// and Ctrl+Shift+V; other Ctrl+Shift keys belong to the text view.
struct ConsoleKey {
    enum class Kind { toView, send, copy, paste, selectAll, ignore };
    Kind kind = Kind::toView;
    QByteArray bytes;
    bool operator==(const ConsoleKey&) const = default;
};
ConsoleKey consoleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

// The shell's text, appended to rather than replaced, with a yellow caret
// where the remote line's cursor stands; keys and pastes become bytes for
// the shell while it is live.
class MolvikSSHConsole : public QPlainTextEdit {
    Q_OBJECT
public:
    // From the frame's edge, clear of its 12 px rounded corners and border.
    static constexpr int kInset = 5;

    explicit MolvikSSHConsole(QWidget* parent = nullptr);

    std::function<void(QByteArray)> sendAction;
    std::function<void()> invalidPaste;

    // Shows the output; live while the shell takes typing.
    void present(const MolvikSSHOutput& output, bool live);
    bool live() const { return m_live; }
    // Types the clipboard's text when it is one plain line.
    void pasteFromClipboard();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showText(const MolvikSSHOutput& output);

    bool m_live = false;
    std::optional<qsizetype> m_caret;
    // What the document holds: the history as of the last update, where it
    // stood in the output's life, and the current line after it.
    QString m_history;
    QString m_line;
    quint64 m_dropped = 0;
    quint64 m_rewrites = 0;
};

// The SSH sheet for one computer reached by address.
class MolvikSSHView : public QDialog {
    Q_OBJECT
public:
    static inline const QString kNoTerminal = QStringLiteral("Couldn’t find a terminal.");
    // How often a stream of output is shown, and a flood: a stream that
    // brought at least kFloodBytes since it was last shown.
    static constexpr Duration kConsoleInterval = std::chrono::milliseconds(100);
    static constexpr Duration kFloodInterval = std::chrono::milliseconds(200);
    static constexpr quint64 kFloodBytes = 32768;

    MolvikSSHView(const RemoteMac& mac, Clock& clock, QWidget* parent = nullptr,
                  MolvikSSHSession::MakeClient makeClient = &MolvikSSH::client);
    ~MolvikSSHView() override;

    MolvikSSHSession& session() { return m_session; }
    MolvikSSHConsole* console() const { return m_console; }
    // The typed account name.
    QLineEdit* userField() const { return m_user; }
    // Opens a terminal running the client for the same computer.
    void openTerminal();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reread();
    void presentNow();
    void presentSoon();

    RemoteMac m_mac;
    Clock& m_clock;
    MolvikSSHSession m_session;
    std::optional<Duration> m_lastPresent;
    Duration m_presentInterval = kConsoleInterval;
    quint64 m_receivedAtPresent = 0;
    std::unique_ptr<ClockTimer> m_presentLater;
    // running, ready, opened and the issue, as last laid out.
    std::optional<std::tuple<bool, bool, bool, std::optional<QString>>> m_shown;
    Rereading m_rereading;
    QLabel* m_name = nullptr;
    QLabel* m_host = nullptr;
    QPushButton* m_headerButton = nullptr;
    QFrame* m_consoleFrame = nullptr;
    MolvikSSHConsole* m_console = nullptr;
    QLabel* m_issue = nullptr;
    QWidget* m_connecting = nullptr;
    QWidget* m_readyRow = nullptr;
    QWidget* m_ended = nullptr;
    QWidget* m_endedLabel = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_user = nullptr;
    ActionButton* m_connect = nullptr;
};

} // namespace molvik
