/*
 * Shows one saved computer's SSH shell as a dialog: a read-only text console that turns keys into
 * bytes, inside a sheet whose rows follow the session's state. Keys go through consoleKey() to the
 * console's sendAction and on to the session; nothing typed is put in the document, so what is
 * seen is what came back from the client. A change the session reports runs reread(), which lays
 * the sheet out when the state changed and otherwise leaves new output to presentSoon(), which
 * limits how often the console is redrawn. Hiding the dialog, unless the window system did it,
 * stops the session.
 */
#include "remote/mac/ssh/MolvikSSHView.h"

#include "platform/ActionStyle.h"
#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/Spinner.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace molvik {

// Decides what a key does in the console without touching any state, so event() and
// keyPressEvent() can both ask and get the same answer. The order matters: Ctrl+Shift first, then
// named keys under whatever modifiers remain, then Ctrl with one sign, and last the text the key
// makes.
ConsoleKey consoleKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    using Kind = ConsoleKey::Kind;
    const auto held = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (key) {
        case Qt::Key_C: return {Kind::copy, {}};
        case Qt::Key_V: return {Kind::paste, {}};
        case Qt::Key_A: return {Kind::selectAll, {}};
        default: return {Kind::toView, {}};
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return {Kind::send, QByteArrayLiteral("\r")};
    case Qt::Key_Tab: return {Kind::send, QByteArrayLiteral("\t")};
    case Qt::Key_Backspace: return {Kind::send, QByteArrayLiteral("\x7f")};
    case Qt::Key_Escape: return {Kind::send, QByteArrayLiteral("\x1b")};
    case Qt::Key_Left: return {Kind::send, QByteArrayLiteral("\x1b[D")};
    case Qt::Key_Right: return {Kind::send, QByteArrayLiteral("\x1b[C")};
    case Qt::Key_Down: return {Kind::send, QByteArrayLiteral("\x1b[B")};
    case Qt::Key_Up: return {Kind::send, QByteArrayLiteral("\x1b[A")};
    case Qt::Key_Delete: return {Kind::send, QByteArrayLiteral("\x1b[3~")};
    default: break;
    }
    if (held == Qt::ControlModifier) {
        // Qt's letter keys run in order from A, so Ctrl+C gives 3 and Ctrl+Z gives 26, the control
        // codes a terminal sends for them.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return {Kind::send, QByteArray(1, char(key - Qt::Key_A + 1))};
        switch (key) {
        case Qt::Key_At:
        case Qt::Key_Space:
        case Qt::Key_2: return {Kind::send, QByteArray(1, '\0')};
        case Qt::Key_BracketLeft: return {Kind::send, QByteArrayLiteral("\x1b")};
        case Qt::Key_Backslash: return {Kind::send, QByteArrayLiteral("\x1c")};
        case Qt::Key_BracketRight: return {Kind::send, QByteArrayLiteral("\x1d")};
        case Qt::Key_AsciiCircum:
        case Qt::Key_6: return {Kind::send, QByteArrayLiteral("\x1e")};
        case Qt::Key_Underscore:
        case Qt::Key_Minus: return {Kind::send, QByteArrayLiteral("\x1f")};
        case Qt::Key_Question: return {Kind::send, QByteArrayLiteral("\x7f")};
        default: break;
        }
    }
    if (text.isEmpty())
        return {Kind::ignore, {}};
    return {Kind::send, text.toUtf8()};
}

MolvikSSHConsole::MolvikSSHConsole(QWidget* parent) : QPlainTextEdit(parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    // Kerning and ligatures do nothing for a fixed-width font; scripts that
    // need shaping still get it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    setFont(font);
    setReadOnly(true);
    // setReadOnly() sets the flags to mouse selection only, so they are widened to the keyboard
    // after it and not before.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // The caret drawn is the remote line's; the text view's own would stand
    // at the end of the text.
    setCursorWidth(0);
    setAccessibleName(QStringLiteral("SSH shell"));
    // With the frame's inset (kInset) the text stands 11 px from the border.
    document()->setDocumentMargin(11 - kInset);
    // Every update would be kept for undoing otherwise, for the whole session.
    document()->setUndoRedoEnabled(false);
    // Opaque, so a redraw of the text paints nothing beneath it; the inset
    // keeps its corners inside the frame's rounded ones.
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: white; }"));
    viewport()->setAutoFillBackground(true);
}

// The caret is repainted even when showText() finds the text unchanged, since a carriage return or
// a cursor movement from the remote side can move it without changing a character.
void MolvikSSHConsole::present(const MolvikSSHOutput& output, bool live)
{
    if (live && !m_live) {
        QPointer<MolvikSSHConsole> self(this);
        // The sheet calls this before it makes the console frame visible, so the focus is asked
        // for on the next turn of the event loop. It is asked for only when the session turns
        // live: later output does not pull it off a button.
        QTimer::singleShot(0, this, [self] {
            if (self && self->window())
                self->setFocus(Qt::OtherFocusReason);
        });
    }
    m_live = live;
    m_caret = live ? std::optional<qsizetype>(output.caret()) : std::nullopt;
    viewport()->update();
    showText(output);
}

// Brings the document to the history plus the current line by editing only its two ends when it
// can, and by setting the whole text again when it cannot. m_history, m_line and the two counts
// record what the document holds, so they must be updated with it.
void MolvikSSHConsole::showText(const MolvikSSHOutput& output)
{
    const QString& history = output.history();
    const QString line = output.lineText();
    // Appending is right only when the document still holds the front of
    // this history, less what the output has cut since.
    const quint64 cut = output.dropped() - m_dropped;
    qsizetype keptHistory = 0;
    // cut is unsigned and wraps when the output's count went back, as after a reconnect that
    // followed a trim, so the two counts are compared before cut is used.
    bool appends = output.rewrites() == m_rewrites && output.dropped() >= m_dropped && cut <= quint64(m_history.size());
    if (appends) {
        keptHistory = m_history.size() - qsizetype(cut);
        // Equal counts are not enough, because a reconnect starts a fresh output whose counts are
        // zero again. With 100 units held and 30 dropped since, 70 are kept: the first 70 of the
        // new history must equal units 30 to 99 of the old.
        appends = history.size() >= keptHistory &&
                  QStringView(history).first(keptHistory) == QStringView(m_history).sliced(qsizetype(cut));
    }
    if (!appends)
        keptHistory = 0;
    if (appends && cut == 0 && keptHistory == history.size() && line == m_line)
        return;

    QScrollBar* bar = verticalScrollBar();
    // Read before the edit, which changes the range: a view that stood at the end follows new
    // output, one scrolled back stays put.
    const bool atBottom = bar->value() >= bar->maximum();
    const int scrolled = bar->value();
    const QTextCursor selected = textCursor();
    const qsizetype selectionStart = selected.selectionStart();
    const qsizetype selectionEnd = selected.selectionEnd();

    if (appends) {
        QTextCursor edit(document());
        edit.beginEditBlock();
        if (cut > 0) {
            edit.setPosition(0);
            edit.setPosition(int(cut), QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }
        // Positions count after the removal: with 30 of 100 units gone the old current line starts
        // at 70, and everything from there is replaced by the new finished lines and the new
        // current line. Adding to the old line would not do, as a carriage return or an erase may
        // have rewritten it.
        edit.setPosition(int(keptHistory));
        edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        edit.insertText(history.sliced(keptHistory) + line);
        edit.endEditBlock();
    } else {
        setPlainText(history + line);
    }
    m_history = history;
    m_line = line;
    m_dropped = output.dropped();
    m_rewrites = output.rewrites();

    const qsizetype length = document()->characterCount() - 1;
    // The selection is put back only if it still fits in the text. setTextCursor() may scroll to
    // show the cursor, so the old scroll value is set after it; with a selection the view does not
    // follow new output, even from the bottom.
    if (selectionEnd - selectionStart >= 1 && selectionEnd <= length) {
        QTextCursor again(document());
        again.setPosition(int(selectionStart));
        again.setPosition(int(selectionEnd), QTextCursor::KeepAnchor);
        setTextCursor(again);
        bar->setValue(scrolled);
    } else if (atBottom) {
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(scrolled);
    }
}

// Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress, which is handled here
// directly because the base class would use Tab to move the focus. Keys of kind ignore are claimed
// too, so F5 does not reach the window while the session is live.
bool MolvikSSHConsole::event(QEvent* event)
{
    const auto type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && m_live) {
        auto* key = static_cast<QKeyEvent*>(event);
        const ConsoleKey action = consoleKey(key->key(), key->modifiers(), key->text());
        if (action.kind != ConsoleKey::Kind::toView) {
            // Ours before any shortcut of the window, Tab before focus moves.
            if (type == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            keyPressEvent(key);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void MolvikSSHConsole::keyPressEvent(QKeyEvent* event)
{
    const ConsoleKey action = consoleKey(event->key(), event->modifiers(), event->text());
    // Comes before the live test so that text can still be copied after the session has ended.
    if (action.kind == ConsoleKey::Kind::copy) {
        copy();
        event->accept();
        return;
    }
    if (!m_live || !sendAction || action.kind == ConsoleKey::Kind::toView) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    switch (action.kind) {
    case ConsoleKey::Kind::paste: pasteFromClipboard(); return;
    case ConsoleKey::Kind::selectAll: selectAll(); return;
    case ConsoleKey::Kind::send: {
        // Dropping any selection and going to the end lets showText() follow the reply and
        // paintEvent() draw the caret, both of which a selection holds off.
        moveCursor(QTextCursor::End);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        sendAction(action.bytes);
        return;
    }
    default: return;
    }
}

void MolvikSSHConsole::pasteFromClipboard()
{
    if (!m_live || !sendAction)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    if (const std::optional<QByteArray> bytes = MolvikSSH::paste(text)) {
        sendAction(*bytes);
        return;
    }
    if (invalidPaste)
        invalidPaste();
}

void MolvikSSHConsole::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    // The caret counts the same UTF-16 units as document positions: after a history of two letters
    // and a line feed, a cursor one column into the line is at 3 + 1 = 4. A place past the end is
    // skipped, since setPosition() could not go there.
    if (!m_caret || !hasFocus() || textCursor().hasSelection() || *m_caret > document()->characterCount() - 1)
        return;
    QTextCursor at(document());
    at.setPosition(int(*m_caret));
    const QRect place = cursorRect(at);
    QPainter painter(viewport());
    painter.fillRect(QRect(place.left(), place.top(), 2, place.height()), QColor(255, 214, 10));
}

namespace {

QPushButton* plainButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    // A push button in a dialog is auto-default by itself, and Return in the username field could
    // then press it as well as Connect.
    button->setAutoDefault(false);
    return button;
}

} // namespace

MolvikSSHView::MolvikSSHView(const RemoteMac& mac, Clock& clock, QWidget* parent,
                             MolvikSSHSession::MakeClient makeClient)
    : QDialog(parent), m_mac(mac), m_clock(clock), m_session(clock, std::move(makeClient))
{
    setWindowTitle(QStringLiteral("SSH"));
    setWindowModality(Qt::WindowModal);
    look::applyDark(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(look::symbol(QStringLiteral("terminal"), 22, look::coral()));
    icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 11px;").arg(look::css(look::surface())));
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_name = look::label(QString(), this, 15, QFont::DemiBold, Qt::white);
    m_host = look::label(QString(), this, 13, QFont::Normal, look::quiet());
    for (QLabel* text : {m_name, m_host}) {
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titles->addWidget(text);
    }
    header->addLayout(titles, 1);
    m_headerButton = plainButton(QString(), this);
    header->addWidget(m_headerButton);
    stack->addLayout(header);

    m_consoleFrame = new QFrame(this);
    m_consoleFrame->setObjectName(QStringLiteral("sshConsoleFrame"));
    m_consoleFrame->setFixedHeight(326);
    m_consoleFrame->setStyleSheet(QStringLiteral("#sshConsoleFrame { background: black; border: 1px solid %1; "
                                                 "border-radius: 12px; }")
                                      .arg(look::css(look::rule())));
    auto* frameLayout = new QVBoxLayout(m_consoleFrame);
    frameLayout->setContentsMargins(MolvikSSHConsole::kInset, MolvikSSHConsole::kInset, MolvikSSHConsole::kInset,
                                    MolvikSSHConsole::kInset);
    m_console = new MolvikSSHConsole(m_consoleFrame);
    frameLayout->addWidget(m_console);
    stack->addWidget(m_consoleFrame);
    m_console->sendAction = [this](const QByteArray& bytes) { m_session.send(bytes); };
    m_console->invalidPaste = [this] { m_session.setIssue(MolvikSSHSession::kInvalidPaste); };

    m_issue = look::label(QString(), this, 13, QFont::Normal, look::coral(), true);
    stack->addWidget(m_issue);

    m_connecting = new QWidget(this);
    auto* connectingRow = new QHBoxLayout(m_connecting);
    connectingRow->setContentsMargins(0, 0, 0, 0);
    connectingRow->addWidget(new Spinner(clock, m_connecting));
    connectingRow->addWidget(look::label(QStringLiteral("Connecting…"), m_connecting, 13, QFont::Normal, look::quiet()));
    connectingRow->addStretch();
    stack->addWidget(m_connecting);

    m_readyRow = new QWidget(this);
    auto* readyRow = new QHBoxLayout(m_readyRow);
    readyRow->setContentsMargins(0, 0, 0, 0);
    readyRow->addWidget(look::label(QStringLiteral("Interactive shell · Ctrl+C to interrupt"), m_readyRow, 13,
                                    QFont::Normal, look::quiet()));
    readyRow->addStretch();
    auto* clear = plainButton(QStringLiteral("Clear"), m_readyRow);
    auto* interrupt = plainButton(QStringLiteral("Interrupt"), m_readyRow);
    readyRow->addWidget(clear);
    readyRow->addWidget(interrupt);
    stack->addWidget(m_readyRow);
    QObject::connect(clear, &QPushButton::clicked, this, [this] { m_session.clear(); });
    QObject::connect(interrupt, &QPushButton::clicked, this, [this] { m_session.send(QByteArrayLiteral("\x03")); });

    m_ended = new QWidget(this);
    auto* ended = new QVBoxLayout(m_ended);
    ended->setContentsMargins(0, 0, 0, 0);
    ended->setSpacing(16);
    m_endedLabel = new QWidget(m_ended);
    auto* endedRow = new QHBoxLayout(m_endedLabel);
    endedRow->setContentsMargins(0, 0, 0, 0);
    auto* stopIcon = new QLabel(m_endedLabel);
    stopIcon->setPixmap(look::symbol(QStringLiteral("stop.circle"), 14, look::quiet()));
    endedRow->addWidget(stopIcon);
    endedRow->addWidget(look::label(QStringLiteral("Session ended"), m_endedLabel, 13, QFont::Normal, look::quiet()));
    endedRow->addStretch();
    ended->addWidget(m_endedLabel);
    m_user = new QLineEdit(m_ended);
    m_user->setPlaceholderText(QStringLiteral("SSH username (optional)"));
    m_user->setMinimumHeight(30);
    ended->addWidget(m_user);
    m_hint = look::label(
        QStringLiteral("Use your SSH key or agent. Open a terminal for a first connection or to sign in with a password."),
        m_ended, 13, QFont::Normal, look::quiet(), true);
    ended->addWidget(m_hint);
    auto* actions = new QHBoxLayout;
    auto* terminal = plainButton(QStringLiteral("Connect in Terminal…"), m_ended);
    terminal->setFlat(true);
    actions->addWidget(terminal);
    actions->addStretch();
    m_connect = new ActionButton(QStringLiteral("Connect"), ActionStyle{true, 35}, m_ended);
    m_connect->setFixedWidth(115);
    actions->addWidget(m_connect);
    ended->addLayout(actions);
    stack->addWidget(m_ended);
    stack->addStretch();

    QObject::connect(terminal, &QPushButton::clicked, this, &MolvikSSHView::openTerminal);
    QObject::connect(m_connect, &QPushButton::clicked, this, [this] { m_session.connect(m_mac, m_user->text()); });
    QObject::connect(m_user, &QLineEdit::returnPressed, m_connect, &QPushButton::click);
    // While a session runs the button only ends it, and the sheet stays open with its text; a
    // second press then closes the sheet.
    QObject::connect(m_headerButton, &QPushButton::clicked, this, [this] {
        if (m_session.running())
            m_session.stop();
        else
            reject();
    });
    QObject::connect(&m_session, &Observable::changed, this, [this] { m_rereading.run([this] { reread(); }); });
    reread();
}

MolvikSSHView::~MolvikSSHView()
{
    m_session.stop();
}

void MolvikSSHView::reread()
{
    const bool running = m_session.running();
    const bool ready = m_session.ready();
    const bool opened = m_session.opened();
    const std::optional<QString>& issue = m_session.issue();
    // Most changes are new output: the rest of the sheet is laid out again
    // only when its state or message changed.
    const auto shown = std::make_tuple(running, ready, opened, issue);
    if (m_shown == shown) {
        presentSoon();
        return;
    }
    m_shown = shown;
    // A change of state does not wait for the interval: the last output before an ending is shown
    // at once, and the caret goes away with it.
    presentNow();
    const int width = opened ? 744 : 484;
    setFixedWidth(width);
    // The title is set before the room is worked out, because the button's width depends on it.
    // With the console open that leaves 744 - 44 - 40 - 24 = 636 px less the button; without it,
    // 376 less the button.
    m_headerButton->setText(running ? (ready ? QStringLiteral("Disconnect") : QStringLiteral("Cancel"))
                                    : QStringLiteral("Close"));
    // Both lines are cut in the middle to the room beside the icon and button.
    const int room = width - 2 * 22 - 40 - 2 * 12 - m_headerButton->sizeHint().width();
    m_name->setText(m_name->fontMetrics().elidedText(displayText(m_mac.name()), Qt::ElideMiddle, room));
    m_host->setText(
        m_host->fontMetrics().elidedText(QStringLiteral("SSH · ") + displayText(m_mac.host()), Qt::ElideMiddle, room));
    m_consoleFrame->setVisible(opened);
    m_issue->setText(issue ? *issue : QString());
    m_issue->setVisible(issue.has_value());
    // Running and ready pick exactly one of these three rows. The opened flag stays set after the
    // first successful launch, so a failed first attempt keeps the narrow sheet with its hint,
    // while an ended session keeps the console and offers to reconnect.
    m_connecting->setVisible(running && !ready);
    m_readyRow->setVisible(running && ready);
    m_ended->setVisible(!running);
    m_endedLabel->setVisible(opened);
    m_hint->setVisible(!opened);
    m_connect->setText(opened ? QStringLiteral("Reconnect") : QStringLiteral("Connect"));
    adjustSize();
}

void MolvikSSHView::presentNow()
{
    // Text that comes faster than anyone reads it costs the same to show
    // whatever it adds, so a flood is shown half as often.
    const quint64 received = m_session.received();
    // Only what came since the last showing counts, so the pace returns to normal once the flood
    // ends. The session's count does not start over on a reconnect, so the difference cannot wrap.
    m_presentInterval = received - m_receivedAtPresent >= kFloodBytes ? kFloodInterval : kConsoleInterval;
    m_receivedAtPresent = received;
    m_lastPresent = m_clock.now();
    m_console->present(m_session.output(), m_session.ready());
}

// One showing already waiting is enough: it reads the session's output when it runs, so bytes that
// came meanwhile are in it.
void MolvikSSHView::presentSoon()
{
    // A stream of output is shown a few times a second: each showing costs a
    // layout and a paint, whatever it adds. Output after a pause shows at once.
    if (m_presentLater && m_presentLater->active())
        return;
    const Duration now = m_clock.now();
    if (!m_lastPresent || now >= *m_lastPresent + m_presentInterval) {
        presentNow();
        return;
    }
    m_presentLater = m_clock.schedule(*m_lastPresent + m_presentInterval - now, [this] { presentNow(); });
}

// Hands the connection to a terminal window, where the client can ask for a password or about an
// unknown computer. A failure leaves the sheet open with a message.
void MolvikSSHView::openTerminal()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (program.isEmpty()) {
        m_session.setIssue(kNoTerminal);
        return;
    }
    QStringList arguments;
    try {
        arguments = MolvikSSH::arguments(m_mac, m_user->text());
    } catch (const RemoteMacError& error) {
        m_session.setIssue(error.errorDescription());
        return;
    }
    // An argument list, never a command line: nothing here is read by a shell.
    QProcess launcher;
    launcher.setProgram(program);
    // The terminal runs what follows -e: the client, then -l and the account name if one was
    // given, then -- and the host.
    launcher.setArguments(QStringList{QStringLiteral("-e"), QString::fromLatin1(MolvikSSH::kClient)} + arguments);
    if (!launcher.startDetached()) {
        m_session.setIssue(launcher.errorString());
        return;
    }
    accept();
}

void MolvikSSHView::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the sheet only when nothing runs; a live console takes it
    // before it gets here.
    if (event->key() == Qt::Key_Escape && m_session.running()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// accept() and reject() both hide the dialog and so end the client here; a window hidden by the
// window system keeps its session.
void MolvikSSHView::hideEvent(QHideEvent* event)
{
    // Closed, not minimised.
    if (!event->spontaneous())
        m_session.stop();
    QDialog::hideEvent(event);
}

} // namespace molvik
