/*
 * Feeds byte chunks to MolvikSSHOutput and compares the text, cursor and history it builds, then
 * checks what MolvikSSH and consoleKey hand to the SSH client. No client is started here: the
 * tests look at argument lists, environment entries and key bytes as plain values. The output
 * tests append in a fixed order, because an output object carries unfinished characters and escape
 * sequences from one append to the next. The client tests change the environment of the test
 * process for a moment and put TERM back before checking the result.
 */
#include "remote/mac/ssh/MolvikSSH.h"
#include "remote/mac/ssh/MolvikSSHOutput.h"
#include "remote/mac/ssh/MolvikSSHView.h"
#include "remote/protocol/RemoteMac.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace molvik {
namespace {

// One row of the output table. The chunks go in order into one fresh output, so a row with several
// chunks checks what is carried over between appends.
struct OutputCase {
    const char* name;
    std::vector<QByteArray> chunks;
    QString text;
    // Column in the current line, counted in characters: the two bytes of "é" give 1, and a line
    // feed brings it back to 0.
    int cursor;
};

// Worked row, "erase to end": after "abcdef" the return goes to column 0, ESC[2C moves to 2 and
// ESC[K removes the rest, leaving "ab" with the cursor at 2. In "parameters run together" the
// digits on both sides of the semicolon join, so 1;5 moves 15 columns.
TEST(MolvikSSHOutputTest, EditsTheLineAndDropsOtherSequences)
{
    const QString e = QStringLiteral("é");
    // Some literals are split, as in "\xC2\x9B" "2Kx", because a hex escape swallows every hex
    // digit that follows it. The chunks are built from C strings, so a NUL byte in a row would end
    // its chunk early. Tabs turn into spaces up to the next multiple of 8: from 5 that adds three,
    // from 8 it adds eight.
    const std::vector<OutputCase> cases = {
        {"character split over two chunks", {"\xC3", "\xA9"}, e, 1},
        {"lone 0xFF", {"\xFF", "x"}, QStringLiteral("\uFFFDx"), 2},
        {"unfinished character waits", {"a\xE2\x82"}, QStringLiteral("a"), 1},
        {"unfinished character completes", {"\xE2\x82", "\xAC"}, QStringLiteral("€"), 1},
        {"carriage return overwrites", {"abc\rX"}, QStringLiteral("Xbc"), 1},
        {"backspaces overwrite", {"abc\b\bX"}, QStringLiteral("aXc"), 2},
        {"backspace stops at column 0", {"\b\bX"}, QStringLiteral("X"), 1},
        {"erase to end", {"abcdef\r\x1b[2C\x1b[K"}, QStringLiteral("ab"), 2},
        {"erase the line", {"abcdef\x1b[2K"}, QString(), 0},
        {"erase before cursor is ignored", {"abc\x1b[1K"}, QStringLiteral("abc"), 3},
        {"tab at 0", {"\t"}, QString(8, u' '), 8},
        {"tab at 5", {"abcde\t"}, QStringLiteral("abcde   "), 8},
        {"tab at 8", {"abcdefgh\t"}, QStringLiteral("abcdefgh") + QString(8, u' '), 16},
        {"title ended by bell", {"\x1b]0;title\x07ok"}, QStringLiteral("ok"), 2},
        {"title ended by ESC \\", {"\x1b]0;title\x1b\\ok"}, QStringLiteral("ok"), 2},
        {"title split over chunks", {"\x1b]0;ti", "tle\x1b", "\\ok"}, QStringLiteral("ok"), 2},
        {"colours", {"\x1b[31mword\x1b[0m"}, QStringLiteral("word"), 4},
        {"character set", {"\x1b(B"}, QString(), 0},
        {"keypad mode", {"\x1b="}, QString(), 0},
        {"save cursor", {"\x1b" "7"}, QString(), 0},
        {"private mode with a large number", {"\x1b[?2004h"}, QString(), 0},
        {"C1 CSI is only dropped", {"\xC2\x9B" "2Kx"}, QStringLiteral("2Kx"), 3},
        {"column 0", {"abcde\x1b[0G"}, QStringLiteral("abcde"), 0},
        {"column 1", {"abcde\x1b[1G"}, QStringLiteral("abcde"), 0},
        {"column past the end", {"abcde\x1b[99G"}, QStringLiteral("abcde"), 5},
        {"parameters run together", {"abcdefghijklmnopqrst\r\x1b[1;5C"}, QStringLiteral("abcdefghijklmnopqrst"), 15},
        {"forward stops at the end", {"abc\r\x1b[9C"}, QStringLiteral("abc"), 3},
        {"back", {"abc\x1b[2D"}, QStringLiteral("abc"), 1},
        {"sequence split over chunks", {"ab\x1b", "[", "1D"}, QStringLiteral("ab"), 1},
        {"line feed takes the whole line", {"abc\x1b[2D\n"}, QStringLiteral("abc\n"), 0},
        {"format characters dropped", {"a\xE2\x80\x8B" "b\xEF\xBB\xBF"}, QStringLiteral("ab"), 2},
    };
    for (const OutputCase& c : cases) {
        MolvikSSHOutput output;
        for (const QByteArray& chunk : c.chunks)
            output.append(chunk);
        // The checks do not stop the loop, so the name tells which row failed.
        EXPECT_EQ(output.text(), c.text) << c.name;
        EXPECT_EQ(output.cursor(), c.cursor) << c.name;
    }
}

TEST(MolvikSSHOutputTest, KeepsPartialBytesAndLimitsTheLine)
{
    MolvikSSHOutput output;
    output.append("\xE2\x82");
    EXPECT_TRUE(output.text().isEmpty());
    output.append("\xAC");
    EXPECT_EQ(output.text(), QStringLiteral("€"));

    // A full line refuses further characters: "b" changes neither the size nor the cursor, and the
    // last letter stays 'a'.
    MolvikSSHOutput full;
    full.append(QByteArray(4096, 'a'));
    full.append("b");
    EXPECT_EQ(full.line().size(), 4096u);
    EXPECT_EQ(full.cursor(), 4096);
    EXPECT_EQ(full.lineText().back(), u'a');
    // Overwriting does not make the line longer, so it still works at the limit: the return goes
    // to column 0 and Z replaces the first 'a'.
    full.append("\rZ");
    EXPECT_EQ(full.line().front(), U'Z');
    EXPECT_EQ(full.line().size(), 4096u);

    // The limit falls inside one chunk's run of letters.
    MolvikSSHOutput run;
    // 4000 a's leave room for 96 of the 200 b's. The other 104 and the "é" after them are dropped,
    // so the line ends in 'b'.
    run.append(QByteArray(4000, 'a') + QByteArray(200, 'b') + "\xC3\xA9");
    EXPECT_EQ(run.line().size(), 4096u);
    EXPECT_EQ(run.cursor(), 4096);
    EXPECT_EQ(run.line().back(), U'b');
}

// The cursor counts the emoji as one character, while the caret is a position in a QString, where
// it takes two units. The caret also includes the history in front of the current line.
TEST(MolvikSSHOutputTest, CaretCountsUtf16Units)
{
    MolvikSSHOutput output;
    output.append("x\n");
    // The line holds four characters, and ESC[D without a number moves back one, from 4 to 3. The
    // literal is split so that "bc" is not read as part of the last hex escape.
    output.append("a\xF0\x9F\x98\x80" "bc\x1b[D");
    // history "x\n" (2), then a (1), the emoji (2), b (1) before the cursor.
    EXPECT_EQ(output.cursor(), 3);
    EXPECT_EQ(output.caret(), 2 + 1 + 2 + 1);
}

TEST(MolvikSSHOutputTest, HistoryIsCutBackToWholeLines)
{
    // Three cuts, so a miscount of the history's bytes would show in the later ones.
    MolvikSSHOutput output;
    qsizetype longest = 0;
    int cuts = 0;
    for (int i = 0; cuts < 3; ++i) {
        // Read before the append, so a changed value afterwards means that this very line caused a
        // cut.
        const quint64 dropped = output.dropped();
        const QByteArray line = QByteArray::number(i) + ' ' + QByteArray(90, 'x') + "\xC3\xA9\xF0\x9F\x98\x80\n";
        output.append(line);
        const QByteArray history = output.history().toUtf8();
        longest = std::max(longest, history.size());
        if (output.dropped() == dropped)
            continue;
        ++cuts;
        // Whole lines are removed, so the history seldom lands exactly on kHistoryKept. It may
        // fall short by less than 200 bytes, but must not exceed it.
        EXPECT_LE(history.size(), MolvikSSHOutput::kHistoryKept);
        EXPECT_GT(history.size(), MolvikSSHOutput::kHistoryKept - 200);
        // Begins at the start of a line, ends after one.
        EXPECT_TRUE(QChar(history[0]).isDigit());
        EXPECT_TRUE(history.endsWith("\xC3\xA9\xF0\x9F\x98\x80\n"));
        EXPECT_FALSE(output.history().contains(QChar(0xFFFD)));
    }
    // The longest history seen has to come close to the limit without passing it, which shows that
    // the cuts come neither late nor far too early.
    EXPECT_LE(longest, MolvikSSHOutput::kHistoryLimit);
    EXPECT_GT(longest, MolvikSSHOutput::kHistoryLimit - 200);
}

// The clear falls between "ESC[" and "31m". If it also reset the decoder, the rest of the colour
// sequence would appear as the text "31mhi".
TEST(MolvikSSHOutputTest, ClearingKeepsTheDecoderState)
{
    MolvikSSHOutput output;
    output.append("old\nline\x1b[");
    output.clear();
    EXPECT_TRUE(output.text().isEmpty());
    EXPECT_EQ(output.caret(), 0);
    output.append("31mhi");
    EXPECT_EQ(output.text(), QStringLiteral("hi"));
}

RemoteMac mac(const QString& host, RemoteMacRoute route = RemoteMacRoute::network)
{
    return RemoteMac(QUuid::createUuid(), QStringLiteral("Desk"), host, route);
}

// Everything after "--" is an operand for ssh, so a host cannot be taken for an option. An empty
// user leaves out "-l" altogether, and blanks around a name are trimmed, the no-break space
// included.
TEST(MolvikSSHTest, ArgumentsPutTheHostAfterTheSeparator)
{
    const RemoteMac desk = mac(QStringLiteral("desk.local"));
    EXPECT_EQ(MolvikSSH::arguments(desk, QString()), (QStringList{"--", "desk.local"}));
    EXPECT_EQ(MolvikSSH::arguments(desk, QStringLiteral(" \tme\u00A0")), (QStringList{"-l", "me", "--", "desk.local"}));
    EXPECT_EQ(MolvikSSH::arguments(mac(QStringLiteral("10.0.0.2")), QStringLiteral("_a.b-c")),
              (QStringList{"-l", "_a.b-c", "--", "10.0.0.2"}));

    // These names throw instead of being repaired. A trailing line feed is refused, although a
    // trailing no-break space is trimmed, and the fourth name has 65 characters.
    const struct {
        QString user;
        RemoteMacError::Kind kind;
    } refused[] = {
        {QStringLiteral("-oProxyCommand=x"), RemoteMacError::Kind::invalidUser},
        {QStringLiteral("my name"), RemoteMacError::Kind::invalidUser},
        {QStringLiteral("me@host"), RemoteMacError::Kind::invalidUser},
        {QStringLiteral("a") + QString(64, u'b'), RemoteMacError::Kind::invalidUser},
        {QStringLiteral("me\n"), RemoteMacError::Kind::invalidUser},
    };
    for (const auto& c : refused) {
        // The failure line is reached when nothing was thrown. Going through client() shows that
        // it applies the same user check as arguments().
        try {
            (void)MolvikSSH::client(desk, c.user);
            ADD_FAILURE() << c.user.toStdString();
        } catch (const RemoteMacError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.user.toStdString();
        }
    }
    // 63 characters are accepted, giving the four entries "-l", the name, "--" and the host.
    EXPECT_EQ(MolvikSSH::arguments(desk, QString(63, u'a')).size(), 4);
    // A Mac on the web route gets no argument list; the call throws invalidAddress.
    try {
        (void)MolvikSSH::arguments(mac(QStringLiteral("desk.example.com"), RemoteMacRoute::web), QString());
        ADD_FAILURE();
    } catch (const RemoteMacError& error) {
        EXPECT_EQ(error.kind(), RemoteMacError::Kind::invalidAddress);
    }
}

// The variables are set before client() is called, because it takes over the environment of this
// process at that moment. Undoing them before the checks does not alter the entries already in the
// result.
TEST(MolvikSSHTest, ClientRunsWithADumbTerminalAndNoPasswordPrompt)
{
    const QByteArray term = qgetenv("TERM");
    qputenv("TERM", "xterm-256color");
    qputenv("SSH_ASKPASS_REQUIRE", "force");
    // 0xFF is not valid UTF-8, so this entry survives only if the environment is carried as bytes
    // and not converted to text on the way.
    qputenv("MOLVIK_SSH_KEPT", "\xFF bytes");
    const MolvikSSHProcess client = MolvikSSH::client(mac(QStringLiteral("desk.local")), QStringLiteral("me"));
    qunsetenv("MOLVIK_SSH_KEPT");
    qunsetenv("SSH_ASKPASS_REQUIRE");
    qputenv("TERM", term);
    EXPECT_EQ(client.program, QByteArray("/usr/bin/ssh"));
    EXPECT_EQ(client.arguments, (QStringList{"-o", "BatchMode=yes", "-l", "me", "--", "desk.local"}));
    // A count of exactly one shows that the entry was replaced and not added beside another. With
    // two TERM entries, the reader would decide which one counts.
    EXPECT_EQ(client.environment.count("TERM=dumb"), 1);
    EXPECT_EQ(client.environment.count("SSH_ASKPASS_REQUIRE=never"), 1);
    EXPECT_EQ(client.environment.count("MOLVIK_SSH_KEPT=\xFF bytes"), 1);
    // Looks for the old values separately, since the counts above would not notice them standing
    // next to the new ones.
    for (const QByteArray& variable : client.environment)
        EXPECT_FALSE(variable.startsWith("TERM=xterm") || variable == "SSH_ASKPASS_REQUIRE=force");
}

// The limit of 4096 applies to UTF-8 bytes, not characters: 2048 times "é" is just accepted, and
// one more "a" makes 4097 and is refused. Control characters, line separators and invisible format
// characters refuse the whole text; nothing is stripped out.
TEST(MolvikSSHTest, PasteTakesOneLineOfPlainText)
{
    const struct {
        QString text;
        bool accepted;
    } cases[] = {
        {QStringLiteral("ls -la ~/Projects"), true},
        {QString(4096, u'a'), true},
        {QString(2048, QChar(0xE9)), true}, // 4096 bytes
        {QString(4097, u'a'), false},
        {QString(2048, QChar(0xE9)) + u'a', false},
        {QString(), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("ls\n"), false},
        {QStringLiteral("a\rb"), false},
        {QStringLiteral("a\u0085b"), false},
        {QStringLiteral("a\u2028b"), false},
        {QStringLiteral("a\u2029b"), false},
        {QStringLiteral("a\u200Bb"), false},
        {QStringLiteral("\uFEFFx"), false},
        {QStringLiteral("a\x7f"), false},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> bytes = MolvikSSH::paste(c.text);
        EXPECT_EQ(bytes.has_value(), c.accepted) << c.text.left(20).toStdString();
        if (bytes) {
            // Accepted text comes back unchanged, without a line end added, so a paste does not
            // run the command by itself.
            EXPECT_EQ(*bytes, c.text.toUtf8());
        }
    }
}

// Ctrl with a letter keeps the low five bits of the key code, so C, 0x43, becomes 0x03; this works
// even when the event has no text. Backspace sends 0x7f, not the "\b" in its text. Ctrl+Shift is
// kept for the console's own commands and sends nothing. Alt+E sends the "é" it typed, without an
// escape in front.
TEST(MolvikSSHTest, KeysBecomeTerminalBytes)
{
    using Kind = ConsoleKey::Kind;
    const auto ctrl = Qt::ControlModifier;
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        ConsoleKey expected;
    } cases[] = {
        {Qt::Key_Return, {}, QStringLiteral("\r"), {Kind::send, "\r"}},
        {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), {Kind::send, "\r"}},
        {Qt::Key_Tab, {}, QStringLiteral("\t"), {Kind::send, "\t"}},
        {Qt::Key_Backspace, {}, QStringLiteral("\b"), {Kind::send, "\x7f"}},
        {Qt::Key_Delete, {}, QString(), {Kind::send, "\x1b[3~"}},
        {Qt::Key_Escape, {}, QStringLiteral("\x1b"), {Kind::send, "\x1b"}},
        {Qt::Key_Left, {}, QString(), {Kind::send, "\x1b[D"}},
        {Qt::Key_Right, {}, QString(), {Kind::send, "\x1b[C"}},
        {Qt::Key_Down, {}, QString(), {Kind::send, "\x1b[B"}},
        {Qt::Key_Up, {}, QString(), {Kind::send, "\x1b[A"}},
        {Qt::Key_C, ctrl, QString(), {Kind::send, "\x03"}},
        {Qt::Key_D, ctrl, QStringLiteral("\x04"), {Kind::send, "\x04"}},
        {Qt::Key_A, ctrl, QString(), {Kind::send, "\x01"}},
        {Qt::Key_Z, ctrl, QString(), {Kind::send, "\x1a"}},
        {Qt::Key_BracketLeft, ctrl, QString(), {Kind::send, "\x1b"}},
        {Qt::Key_Space, ctrl, QString(), {Kind::send, QByteArray(1, '\0')}},
        {Qt::Key_C, ctrlShift, QStringLiteral("C"), {Kind::copy, {}}},
        {Qt::Key_V, ctrlShift, QStringLiteral("V"), {Kind::paste, {}}},
        {Qt::Key_A, ctrlShift, QStringLiteral("A"), {Kind::selectAll, {}}},
        {Qt::Key_Left, ctrlShift, QString(), {Kind::toView, {}}},
        {Qt::Key_X, {}, QStringLiteral("x"), {Kind::send, "x"}},
        {Qt::Key_X, Qt::ShiftModifier, QStringLiteral("X"), {Kind::send, "X"}},
        {Qt::Key_E, Qt::AltModifier, QStringLiteral("é"), {Kind::send, "\xC3\xA9"}},
        {Qt::Key_Shift, Qt::ShiftModifier, QString(), {Kind::ignore, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(consoleKey(c.key, c.modifiers, c.text), c.expected) << std::hex << c.key;
}

} // namespace
} // namespace molvik
