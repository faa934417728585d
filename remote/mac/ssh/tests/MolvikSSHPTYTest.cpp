/*
 * Tests the terminal process, the session that polls it and the sheet that shows it, with a helper
 * program standing in for the ssh client. The first argument given to fake() picks how the helper
 * behaves. Two kinds of time are at work: awaitChild() really waits on the child's descriptors,
 * while the session's polling moves with the manual clock. A test therefore waits for the child
 * first and advances the clock after, or the poll may find nothing new.
 */
#include "remote/mac/ssh/MolvikSSH.h"
#include "remote/mac/ssh/MolvikSSHSession.h"
#include "remote/mac/ssh/MolvikSSHView.h"
#include "remote/protocol/RemoteMac.h"
#include "remote/mac/ssh/tests/AwaitChild.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTextBlock>
#include <QLineEdit>
#include <QScrollBar>
#include <QUuid>

#include <csignal>
#include <poll.h>
#include <system_error>

extern char** environ;

namespace molvik {
namespace {

// Describes a launch of the helper with the test's own environment, copied entry by entry up to
// the null pointer that ends environ.
MolvikSSHProcess fake(const QStringList& arguments)
{
    MolvikSSHProcess process;
    process.program = MOLVIK_SSH_FAKE_CHILD;
    process.arguments = arguments;
    for (char** entry = environ; *entry; ++entry)
        process.environment << QByteArray(*entry);
    return process;
}

using test::awaitChild;

// Returns everything read, including what followed the needle in the same chunk. The search runs
// over the joined text because a needle can be split between two chunks. When the output ends
// first, the result lacks the needle, so callers that depend on it must check.
QByteArray readUntil(MolvikSSHPTY& pty, const QByteArray& needle)
{
    QByteArray seen;
    while (!seen.contains(needle)) {
        awaitChild(pty.master(), pty.pidfd());
        const std::optional<QByteArray> chunk = pty.read();
        if (!chunk)
            break;
        seen += *chunk;
    }
    return seen;
}

// Signal 0 delivers nothing and only checks the id. A zombie still counts as existing, so ESRCH
// means the child has been reaped as well as ended.
bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(MolvikSSHPTYTest, ChildHasTheSlaveOnlyAndNoControllingTerminal)
{
    // Taking the launch from MolvikSSH::client() and replacing only the program lets the helper
    // report on the arguments and environment the real client would get.
    MolvikSSHProcess process =
        MolvikSSH::client(RemoteMac(QUuid::createUuid(), QString(), QStringLiteral("desk.local"), RemoteMacRoute::network),
                          QStringLiteral("me"));
    process.program = MOLVIK_SSH_FAKE_CHILD;
    process.arguments.prepend(QStringLiteral("env"));
    MolvikSSHPTY pty(process);
    const QByteArray said = readUntil(pty, "\n");
    EXPECT_TRUE(said.contains("TERM=dumb ASKPASS=never leader=1 tty=0 fds=3 death=15 size=80x20 args=8")) << said.toStdString();
    // The loop tests whether there is a value, not whether it holds bytes: an empty chunk means
    // nothing to read yet, no value means the end of the output.
    while (pty.read())
        awaitChild(pty.master(), pty.pidfd());
    // The end of its output can come before its exit.
    awaitChild(-1, pty.pidfd());
    EXPECT_FALSE(pty.running());
    EXPECT_EQ(pty.exitStatus(), 0);
}

TEST(MolvikSSHPTYTest, LaunchFailureIsTheSystemsErrorAndLeavesNothing)
{
    MolvikSSHProcess process = fake({});
    process.program = "/nonexistent/ssh";
    try {
        // The error has to come out of the constructor, so reaching the next statement is itself a
        // failure.
        MolvikSSHPTY pty(process);
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // The child that failed to exec was reaped: no child is left to collect.
    EXPECT_LE(::waitpid(-1, nullptr, WNOHANG), 0);
}

TEST(MolvikSSHPTYTest, ReadsSendsAndEndsWithTheStatus)
{
    MolvikSSHPTY pty(fake({QStringLiteral("raw"), QStringLiteral("7")}));
    EXPECT_TRUE(readUntil(pty, "ready\r\n").endsWith("ready\r\n"));
    // The child is alive and silent here, which must read as an empty value and not as the end.
    const std::optional<QByteArray> nothing = pty.read();
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->isEmpty());
    pty.send("hello");
    EXPECT_TRUE(readUntil(pty, "hello").contains("hello"));
    pty.send("q");
    while (pty.read())
        awaitChild(pty.master(), pty.pidfd());
    awaitChild(-1, pty.pidfd());
    EXPECT_FALSE(pty.running());
    EXPECT_EQ(pty.exitStatus(), 7);
    EXPECT_THROW(pty.send("x"), std::system_error);

    // A second close has to pass without throwing. From then on reads report the end and sends
    // fail with EIO, whatever the child's own state was.
    pty.close();
    pty.close();
    EXPECT_FALSE(pty.read().has_value());
    try {
        pty.send("x");
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EIO);
    }
}

TEST(MolvikSSHPTYTest, ReadsAtMostOneChunkAtATime)
{
    MolvikSSHPTY pty(fake({QStringLiteral("flood"), QStringLiteral("200000")}));
    qsizetype total = 0;
    qsizetype largest = 0;
    for (;;) {
        awaitChild(pty.master(), pty.pidfd());
        const std::optional<QByteArray> chunk = pty.read();
        if (!chunk)
            break;
        total += chunk->size();
        largest = std::max(largest, chunk->size());
    }
    // The limit on one read loses nothing: what a read leaves behind comes with a later one, and
    // the pieces add up to the whole.
    EXPECT_EQ(total, 200000);
    EXPECT_LE(largest, MolvikSSHPTY::kChunk);
}

TEST(MolvikSSHPTYTest, QueueKeepsUnwrittenBytesInOrderUpToItsCap)
{
    MolvikSSHPTY pty(fake({QStringLiteral("stall")}));
    readUntil(pty, "ready\r\n");
    QByteArray sent;
    // The child does not read until it is signalled, so the terminal's own buffer fills up. Each
    // block is as large as the queue allows and is sent only while the queue is empty, so none is
    // refused; the first one the terminal cannot take whole leaves its rest in pending().
    for (int block = 0; pty.pending().isEmpty(); ++block) {
        QByteArray bytes(MolvikSSHPTY::kQueueLimit, Qt::Uninitialized);
        // The letter follows the position in the whole stream and the case follows the block:
        // position 27 is 'b' in an even block and 'B' in an odd one. Lost, repeated or swapped
        // stretches then show up in the comparisons.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char('a' + (sent.size() + i) % 26 + (block % 2) * ('A' - 'a'));
        pty.send(bytes);
        sent += bytes;
        ASSERT_LT(block, 1000) << "the terminal never filled";
    }
    // What is not pending has gone to the terminal, so the queue must equal the tail of what was
    // sent. With 300 bytes sent and 100 pending, it is the bytes from 200 on.
    const qsizetype written = sent.size() - pty.pending().size();
    EXPECT_EQ(pty.pending(), sent.sliced(written));

    const QByteArray before = pty.pending();
    // One byte more than the room left must be refused as a whole, leaving the queue as it was,
    // while exactly the room is accepted. If the terminal took nothing of the last block the room
    // is zero, and the accepted send is empty.
    const qsizetype room = MolvikSSHPTY::kQueueLimit - before.size();
    try {
        pty.send(QByteArray(room + 1, 'z'));
        ADD_FAILURE();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EIO);
    }
    EXPECT_EQ(pty.pending(), before);
    // Digits set this last piece apart from the letters before it.
    const QByteArray last(room, '0');
    pty.send(last);
    sent += last;
    // The terminal may have taken a little more meanwhile, from the front.
    EXPECT_LE(pty.pending().size(), MolvikSSHPTY::kQueueLimit);
    EXPECT_EQ(pty.pending(), sent.sliced(sent.size() - pty.pending().size()));

    // Once the child reads, the queue drains on the next reads, in order.
    ::kill(pty.pid(), SIGUSR1);
    QByteArray echoed;
    // Nothing is sent in this loop, so the queued bytes can only leave through the work read()
    // does. The child has to stay alive until the last one is back.
    while (echoed.size() < sent.size()) {
        awaitChild(pty.master(), pty.pidfd());
        const std::optional<QByteArray> chunk = pty.read();
        ASSERT_TRUE(chunk.has_value());
        echoed += *chunk;
    }
    EXPECT_TRUE(pty.pending().isEmpty());
    EXPECT_EQ(echoed, sent);
}

TEST(MolvikSSHPTYTest, ClosingTerminatesAndReapsWithoutWaiting)
{
    // Declared outside the block because the terminal object is destroyed before the check.
    pid_t pid = -1;
    {
        MolvikSSHPTY pty(fake({QStringLiteral("cooked"), QStringLiteral("wait")}));
        pid = pty.pid();
        readUntil(pty, "Password:");
        EXPECT_TRUE(pty.running());
        pty.close();
    }
    // Closing returns before the child is necessarily gone, so the event loop is run until it has
    // been reaped.
    EXPECT_TRUE(test::pumpUntil([&] { return gone(pid); })) << "the child was left running or a zombie";
}

// Every call makes a new id, so two results are different computers with the same name and
// address.
RemoteMac desk()
{
    return RemoteMac(QUuid::createUuid(), QStringLiteral("Desk"), QStringLiteral("desk.local"), RemoteMacRoute::network);
}

class MolvikSSHSessionTest : public ::testing::Test {
protected:
    test::ManualClock clock;
    QStringList childArguments;
    // The lambda reads childArguments at the time of each connect, which is why start() sets them
    // first. The result of arguments() is dropped, but the call matters: it refuses a bad account
    // name before a child is started. The session is declared last so that it is destroyed before
    // the clock and arguments it uses.
    MolvikSSHSession session{clock, [this](const RemoteMac& mac, const QString& user) {
                                 (void)MolvikSSH::arguments(mac, user);
                                 return fake(childArguments);
                             }};

    void start(const QStringList& arguments, const QString& user = QString())
    {
        childArguments = arguments;
        session.connect(desk(), user);
    }
    template <typename Done> bool runUntil(Done done) { return test::runSessionUntil(session, clock, done); }
    bool shows(const char* text) { return session.output().text().contains(QLatin1String(text)); }
};

TEST_F(MolvikSSHSessionTest, RawShellIsReadyAndItsExitStatusIsShown)
{
    const struct {
        const char* status;
        std::optional<QString> issue;
    } cases[] = {{"7", MolvikSSHSession::exitedWith(7)}, {"0", std::nullopt}};
    // Both runs use the same session, so the second also shows that the message of the first does
    // not carry over. Status 0 is an ordinary end and leaves no issue.
    for (const auto& c : cases) {
        start({QStringLiteral("raw"), QLatin1String(c.status)});
        EXPECT_TRUE(session.running());
        EXPECT_TRUE(session.opened());
        ASSERT_TRUE(runUntil([&] { return session.ready() && shows("ready"); }));
        session.send("echo");
        ASSERT_TRUE(runUntil([&] { return shows("echo"); }));
        session.send("q");
        ASSERT_TRUE(runUntil([&] { return !session.running(); }));
        EXPECT_EQ(session.issue(), c.issue) << c.status;
        EXPECT_FALSE(session.ready());
        EXPECT_TRUE(shows("ready\nechoq")) << "the last text stays";
    }
}

TEST_F(MolvikSSHSessionTest, EchoingTerminalIsNeverReadyAndTakesNoTyping)
{
    start({QStringLiteral("cooked"), QStringLiteral("wait")});
    ASSERT_TRUE(runUntil([&] { return shows("Password:"); }));
    // Several polls go by so that a session that turned ready late would be caught.
    clock.advance(MolvikSSHSession::kPollInterval * 4);
    EXPECT_FALSE(session.ready());
    // Typing before the session is ready is dropped, not kept for later. This terminal echoes, so
    // anything that got through would appear in the output after the next polls.
    session.send("secret\r");
    session.send("\x03");
    EXPECT_TRUE(session.terminal()->pending().isEmpty());
    clock.advance(MolvikSSHSession::kPollInterval * 4);
    EXPECT_FALSE(shows("secret"));

    // Cancel while connecting: ended, without a message.
    const pid_t pid = session.terminal()->pid();
    session.stop();
    EXPECT_FALSE(session.running());
    // opened() tells that a child was started, not that one is running, so it stays true after the
    // stop.
    EXPECT_TRUE(session.opened());
    EXPECT_FALSE(session.issue().has_value());
    EXPECT_TRUE(test::pumpUntil([&] { return gone(pid); }));
}

TEST_F(MolvikSSHSessionTest, EndBeforeReadyIsTheShellFailure)
{
    start({QStringLiteral("deny")});
    ASSERT_TRUE(runUntil([&] { return !session.running(); }));
    // An end before the session was ready gives this one message, while the client's own words
    // stay readable in the output.
    EXPECT_EQ(session.issue(), MolvikSSHSession::kShellFailed);
    EXPECT_TRUE(shows("Permission denied"));
}

TEST_F(MolvikSSHSessionTest, StatusThatFollowsTheEndOfOutputIsAwaited)
{
    start({QStringLiteral("hangup"), QStringLiteral("255"), QStringLiteral("500")});
    ASSERT_TRUE(runUntil([&] { return session.ready(); }));
    session.send("x");
    ASSERT_TRUE(runUntil([&] { return shows("bye"); }));
    MolvikSSHPTY* terminal = session.terminal();
    // The child has closed its side and sleeps before it exits.
    pollfd hangup{terminal->master(), 0, 0};
    // No events are asked for, yet poll reports a hang-up all the same. Output still waiting to be
    // read therefore cannot end the wait early.
    ASSERT_EQ(::poll(&hangup, 1, 10000), 1);
    ASSERT_TRUE(hangup.revents & POLLHUP);
    // This poll can find the end of the output but no status yet. The session must keep running,
    // or the 255 expected below would be lost.
    clock.advance(MolvikSSHSession::kPollInterval);
    EXPECT_TRUE(session.running());
    EXPECT_FALSE(session.issue().has_value());
    awaitChild(-1, terminal->pidfd());
    clock.advance(MolvikSSHSession::kPollInterval);
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.issue(), MolvikSSHSession::exitedWith(255));
}

TEST_F(MolvikSSHSessionTest, ChildStillRunningTwoSecondsAfterTheEndIsAQuietEnd)
{
    start({QStringLiteral("hangup"), QStringLiteral("255"), QStringLiteral("60000")});
    ASSERT_TRUE(runUntil([&] { return session.ready(); }));
    session.send("x");
    ASSERT_TRUE(runUntil([&] { return shows("bye"); }));
    const pid_t pid = session.terminal()->pid();
    pollfd hangup{session.terminal()->master(), 0, 0};
    ASSERT_EQ(::poll(&hangup, 1, 10000), 1);
    // The first step stops two polls short of the limit and the next adds three, ending one poll
    // past it. These seconds pass on the manual clock alone, so the child is still asleep when
    // they are up.
    clock.advance(MolvikSSHSession::kExitWait - MolvikSSHSession::kPollInterval * 2);
    EXPECT_TRUE(session.running());
    clock.advance(MolvikSSHSession::kPollInterval * 3);
    EXPECT_FALSE(session.running());
    // No status was ever collected, so there is nothing to report, and the child must not be left
    // behind.
    EXPECT_FALSE(session.issue().has_value());
    EXPECT_TRUE(test::pumpUntil([&] { return gone(pid); }));
}

TEST_F(MolvikSSHSessionTest, FullQueueEndsTheSessionWithTheSendMessage)
{
    start({QStringLiteral("stall")});
    ASSERT_TRUE(runUntil([&] { return session.ready(); }));
    // Once the terminal stops taking whole blocks, the rest stays queued, and another full block
    // no longer fits under the limit. The session answers that refusal by ending.
    const QByteArray block(MolvikSSHPTY::kQueueLimit, 'x');
    for (int i = 0; i < 1000 && session.running(); ++i)
        session.send(block);
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.issue(), MolvikSSHSession::kSendFailed);
}

TEST_F(MolvikSSHSessionTest, FailedConnectsChangeOnlyTheIssue)
{
    // The space makes the name invalid, so the connect fails before the helper is launched and the
    // sheet has nothing to open for.
    start({QStringLiteral("raw"), QStringLiteral("0")}, QStringLiteral("my name"));
    EXPECT_EQ(session.issue(), RemoteMacError(RemoteMacError::Kind::invalidUser).errorDescription());
    EXPECT_FALSE(session.opened());
    EXPECT_EQ(session.terminal(), nullptr);

    // Here the name is fine and the launch itself fails; the issue is then the system's own text
    // for the error.
    MolvikSSHSession missing(clock, [](const RemoteMac&, const QString&) {
        MolvikSSHProcess process = fake({});
        process.program = "/nonexistent/ssh";
        return process;
    });
    missing.connect(desk(), QString());
    EXPECT_EQ(missing.issue(), QString::fromLocal8Bit(std::generic_category().message(ENOENT)));
    EXPECT_FALSE(missing.running());
}

TEST_F(MolvikSSHSessionTest, ReconnectStartsWithAnEmptyConsole)
{
    start({QStringLiteral("raw"), QStringLiteral("0")});
    ASSERT_TRUE(runUntil([&] { return shows("ready"); }));
    session.stop();
    EXPECT_TRUE(shows("ready"));
    // This child does not print "ready", so finding that word after the connect would mean old
    // text was kept.
    childArguments = {QStringLiteral("cooked"), QStringLiteral("wait")};
    session.connect(desk(), QString());
    EXPECT_FALSE(shows("ready"));
    session.stop();
}

// The sheet over a session with a fake child: its states, the console's
// typing and text, and the terminal it hands over to.
class MolvikSSHViewTest : public ::testing::Test {
protected:
    test::ManualClock clock;
    QStringList childArguments{QStringLiteral("raw"), QStringLiteral("0")};
    // Declared after the clock it refers to and the arguments its lambda reads at each connect.
    MolvikSSHView view{desk(), clock, nullptr, [this](const RemoteMac&, const QString&) { return fake(childArguments); }};

    // The console shows a stream a few times a second: each look lets that
    // much time pass first.
    template <typename Done> bool runUntil(Done done)
    {
        return test::runSessionUntil(view.session(), clock, [&] {
            clock.advance(MolvikSSHView::kConsoleInterval);
            return done();
        });
    }
    // Delivers the press straight to the console and returns once it is handled, so the result
    // does not depend on which widget has the focus.
    void key(int key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(view.console(), &press);
    }
};

TEST_F(MolvikSSHViewTest, SheetFollowsTheSessionAndTypesOnlyWhenReady)
{
    view.show();
    EXPECT_EQ(view.width(), 484);
    childArguments = {QStringLiteral("cooked"), QStringLiteral("wait")};
    view.session().connect(desk(), QString());
    // The sheet widens as soon as the child is started, before it has printed anything.
    EXPECT_EQ(view.width(), 744);
    ASSERT_TRUE(runUntil([&] { return view.console()->toPlainText().contains(u"Password:"); }));
    // The console is not live yet, so even the interrupt key must not put a byte in the queue.
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(view.session().terminal()->pending().isEmpty());
    // Escape neither closes the sheet nor reaches the shell while connecting.
    key(Qt::Key_Escape);
    EXPECT_TRUE(view.isVisible());
    view.session().stop();

    childArguments = {QStringLiteral("raw"), QStringLiteral("0")};
    view.session().connect(desk(), QString());
    ASSERT_TRUE(runUntil([&] { return view.session().ready() && view.console()->toPlainText().contains(u"ready"); }));
    EXPECT_TRUE(view.console()->live());
    key(Qt::Key_H, {}, QStringLiteral("h"));
    key(Qt::Key_I, {}, QStringLiteral("i"));
    key(Qt::Key_Return, {}, QStringLiteral("\r"));
    ASSERT_TRUE(runUntil([&] { return view.console()->toPlainText().contains(u"hi"); }));

    // A line break in a paste would act as Return in the shell, so such text is refused with a
    // message. The next good paste clears that message.
    QGuiApplication::clipboard()->setText(QStringLiteral("two\nlines"));
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.session().issue(), MolvikSSHSession::kInvalidPaste);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(view.session().issue().has_value());
    ASSERT_TRUE(runUntil([&] { return view.console()->toPlainText().contains(u"pasted"); }));

    // Escape is typed into the live shell; q ends it.
    key(Qt::Key_Escape, {}, QStringLiteral("\x1b"));
    EXPECT_TRUE(view.isVisible());
    key(Qt::Key_Q, {}, QStringLiteral("q"));
    ASSERT_TRUE(runUntil([&] { return !view.session().running(); }));
    // The sheet stays wide after the end so that the last output can still be read. With the shell
    // gone, Escape goes back to closing the sheet.
    EXPECT_EQ(view.width(), 744);
    EXPECT_FALSE(view.console()->live());
    EXPECT_TRUE(view.console()->toPlainText().contains(u"pasted"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
}

TEST_F(MolvikSSHViewTest, StreamIsShownAFewTimesASecondAndAPausedEchoAtOnce)
{
    view.session().connect(desk(), QString());
    ASSERT_TRUE(runUntil([&] { return view.session().ready() && view.console()->toPlainText().contains(u"ready"); }));
    MolvikSSHPTY* terminal = view.session().terminal();
    // Types one key, really waits for the child to echo it, then lets the session poll once. The
    // member is called through this because the parameter hides its name.
    const auto echoOf = [&](int key, const QString& text) {
        this->key(key, {}, text);
        awaitChild(terminal->master(), terminal->pidfd());
        clock.advance(MolvikSSHSession::kPollInterval);
    };
    clock.advance(MolvikSSHView::kConsoleInterval); // a pause
    echoOf(Qt::Key_A, QStringLiteral("a"));
    EXPECT_TRUE(view.console()->toPlainText().endsWith(u"\na"));
    // This echo comes one poll after the last showing, inside the interval. The session already
    // holds "ab" while the console still ends in "a", until the delayed showing runs.
    echoOf(Qt::Key_B, QStringLiteral("b"));
    EXPECT_TRUE(view.session().output().text().endsWith(u"ab"));
    EXPECT_FALSE(view.console()->toPlainText().endsWith(u"ab"));
    clock.advance(MolvikSSHView::kConsoleInterval);
    EXPECT_TRUE(view.console()->toPlainText().endsWith(u"ab"));
}

TEST_F(MolvikSSHViewTest, FloodIsShownHalfAsOftenAndWhole)
{
    childArguments = {QStringLiteral("flood"), QStringLiteral("600000")};
    view.session().connect(desk(), QString());
    // Each showing: when, and how much had been read by then.
    std::vector<std::pair<Duration, quint64>> shown;
    // The document's revision changes with each edit, so a new number after a turn marks a
    // showing.
    int revision = view.console()->document()->revision();
    for (int turn = 0; turn < 4000 && view.session().terminal(); ++turn) {
        awaitChild(view.session().terminal()->master(), view.session().terminal()->pidfd());
        clock.advance(MolvikSSHSession::kPollInterval);
        if (view.console()->document()->revision() != revision) {
            revision = view.console()->document()->revision();
            shown.emplace_back(clock.now(), view.session().received());
        }
    }
    ASSERT_FALSE(view.session().running());
    EXPECT_EQ(view.session().received(), 600000u);
    // The last showing is the end's, at once.
    int floods = 0;
    // What a showing brought decides the least gap to the next one, so each step needs a neighbour
    // on both sides. The gap before the last showing is left out because the end does not wait:
    // with five showings, i is 1 and 2, and the gap from 3 to 4 is not checked.
    for (size_t i = 1; i + 2 < shown.size(); ++i) {
        const bool flood = shown[i].second - shown[i - 1].second >= MolvikSSHView::kFloodBytes;
        floods += flood ? 1 : 0;
        EXPECT_GE(shown[i + 1].first - shown[i].first,
                  flood ? MolvikSSHView::kFloodInterval : MolvikSSHView::kConsoleInterval)
            << i;
    }
    EXPECT_GT(floods, 0);
    // The end shows at once, all of what is kept, in order.
    EXPECT_EQ(view.console()->toPlainText(), view.session().output().text());
    EXPECT_TRUE(view.console()->toPlainText().endsWith(QString(79, u'x') + u'\n'));
}

TEST_F(MolvikSSHViewTest, ConsoleAppendsAndKeepsASelection)
{
    // The console is fed directly; the sheet's session is not connected, so it has no output of
    // its own to mix in.
    MolvikSSHConsole* console = view.console();
    console->resize(400, 120);
    MolvikSSHOutput output;
    output.append("first line\nsecond");
    console->present(output, false);
    EXPECT_EQ(console->toPlainText(), QStringLiteral("first line\nsecond"));
    const QTextBlock firstBlock = console->document()->firstBlock();

    QTextCursor select(console->document());
    select.setPosition(0);
    select.setPosition(5, QTextCursor::KeepAnchor);
    console->setTextCursor(select);
    // The carriage return goes back to the start of "second", which is overwritten in place. Only
    // the unfinished line may change; replacing the whole text would lose the selection and the
    // first block.
    output.append("\rSECOND\nthird\n");
    console->present(output, false);
    EXPECT_EQ(console->toPlainText(), QStringLiteral("first line\nSECOND\nthird\n"));
    // Appended: the first line is the same block as before.
    EXPECT_EQ(console->document()->firstBlock(), firstBlock);
    EXPECT_EQ(console->textCursor().selectedText(), QStringLiteral("first"));

    // A cut history drops lines from the front; a new output starts over.
    for (int i = 0; output.dropped() == 0; ++i)
        output.append(QByteArray(100, 'a' + i % 26) + '\n');
    console->present(output, false);
    EXPECT_EQ(console->toPlainText(), output.text());
    console->present(MolvikSSHOutput(), false);
    EXPECT_TRUE(console->toPlainText().isEmpty());
}

TEST_F(MolvikSSHViewTest, ConsoleFollowsNewOutputOnlyFromTheBottom)
{
    MolvikSSHConsole* console = view.console();
    console->resize(400, 120);
    MolvikSSHOutput output;
    // Far more lines than fit in 120 pixels, so the bar has a range to move in.
    for (int i = 0; i < 50; ++i)
        output.append("line\n");
    console->present(output, false);
    QScrollBar* bar = console->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    output.append("more\n");
    console->present(output, false);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Away from the bottom someone is reading older lines, and new output must not move them.
    bar->setValue(3);
    output.append("more\n");
    console->present(output, false);
    EXPECT_EQ(bar->value(), 3);
}

TEST_F(MolvikSSHViewTest, TerminalGetsTheClientAsAnArgumentList)
{
    // With an empty folder as the whole PATH, no terminal of the machine can be found or started
    // by the test. The old value is kept to be put back.
    const QByteArray path = qgetenv("PATH");
    test::TempFolder bin;
    qputenv("PATH", bin.path().toLocal8Bit());
    view.userField()->setText(QStringLiteral(" me "));
    view.openTerminal();
    EXPECT_EQ(view.session().issue(), MolvikSSHView::kNoTerminal);

    const QString record = bin.file(QStringLiteral("args"));
    // Stands in for the terminal and writes each argument on a line of its own, which would reveal
    // arguments joined or split on the way. arg() fills in %1 and leaves printf's %s alone.
    bin.write(QStringLiteral("x-terminal-emulator"),
              QStringLiteral("#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > %1\n").arg(record).toUtf8());
    QFile::setPermissions(bin.file(QStringLiteral("x-terminal-emulator")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    view.show();
    view.openTerminal();
    qputenv("PATH", path);
    EXPECT_FALSE(view.isVisible());
    // The record exists before it is complete, so the wait is for its last line and not for the
    // file.
    ASSERT_TRUE(test::waitUntil([&] { return test::TempFolder::read(record).endsWith("desk.local\n"); }));
    // The spaces around the name are gone, and "--" ends the options so that the address cannot be
    // taken for one.
    EXPECT_EQ(test::TempFolder::read(record), QByteArray("-e\n/usr/bin/ssh\n-l\nme\n--\ndesk.local\n"));
}

} // namespace
} // namespace molvik
