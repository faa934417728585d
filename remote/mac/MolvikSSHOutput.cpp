/*
 * Turns the byte stream of a terminal into plain text: finished lines in a history and one line
 * still being edited under a cursor. Each chunk is decoded as far as its characters are whole,
 * then fed one character at a time through a state machine that acts on a few cursor and erase
 * sequences and swallows the others. State, parameter and leftover bytes persist between chunks,
 * so a sequence or character may be split anywhere. The cursor stays between zero and the line's
 * length, which writing and erasing rely on.
 */
#include "remote/mac/MolvikSSHOutput.h"

#include <QChar>
#include <QList>

#include <algorithm>

namespace molvik {

namespace {

// Lets the history's size be kept by adding up lines as they finish, without encoding the whole
// text each time.
qsizetype utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool controlOrFormat(char32_t c)
{
    // Nearly all output is ASCII, whose only such characters are C0 and DEL.
    if (c < 0x80)
        return c < 0x20 || c == 0x7F;
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Where the bytes that make whole characters end: an unfinished character
// at the end waits for the next chunk.
qsizetype completeEnd(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    // A UTF-8 character has at most four bytes, so its lead byte is among the last four. For "a"
    // E2 82, E2 at index 1 announces three bytes but only two are there, so the result is 1 and
    // both wait.
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80 && byte <= 0xBF)
            continue;
        const qsizetype announced = byte < 0xC2 ? 1 : byte <= 0xDF ? 2 : byte <= 0xEF ? 3 : 4;
        return i + announced > size ? i : size;
    }
    // Reached with no bytes, or when only continuation bytes were seen; waiting could not complete
    // those, so they go to the decoder.
    return size;
}

} // namespace

void MolvikSSHOutput::append(QByteArrayView chunk)
{
    m_partial.append(chunk);
    const qsizetype cut = completeEnd(m_partial);
    const QString decoded = QString::fromUtf8(QByteArrayView(m_partial).first(cut));
    m_partial.remove(0, cut);
    // Whole code points rather than UTF-16 units, so that each character takes one place in m_line
    // and one cursor step.
    for (const char32_t scalar : decoded.toUcs4())
        consume(scalar);
    trimHistory();
}

void MolvikSSHOutput::clear()
{
    // The parser state and an unfinished character are kept, so a sequence already begun still
    // ends correctly in the next chunk.
    m_history.clear();
    m_historyBytes = 0;
    m_line.clear();
    m_cursor = 0;
    ++m_rewrites;
}

QString MolvikSSHOutput::lineText() const
{
    return QString::fromUcs4(m_line.data(), qsizetype(m_line.size()));
}

qsizetype MolvikSSHOutput::caret() const
{
    qsizetype units = m_history.size();
    // The cursor counts code points but the caret counts UTF-16 units: after "a" and U+1F600 the
    // cursor is 2 and adds 3.
    for (qsizetype i = 0; i < m_cursor; ++i)
        units += m_line[size_t(i)] > 0xFFFF ? 2 : 1;
    return units;
}

void MolvikSSHOutput::consume(char32_t c)
{
    switch (m_state) {
    case State::text:
        switch (c) {
        case 0x08: m_cursor = std::max<qsizetype>(m_cursor - 1, 0); return;
        case 0x09:
            // The count is fixed before put() moves the cursor: at column 3 it is 5, at column 8
            // it is 8.
            for (qsizetype n = 8 - m_cursor % 8; n > 0; --n)
                put(U' ');
            return;
        case 0x0A:
            // The whole line is kept wherever the cursor stands, so the carriage return of a CR LF
            // pair loses no text.
            for (const char32_t s : m_line)
                m_historyBytes += utf8Length(s);
            m_history += lineText();
            m_history += u'\n';
            ++m_historyBytes;
            m_line.clear();
            m_cursor = 0;
            return;
        case 0x0D: m_cursor = 0; return;
        case 0x1B: m_state = State::escape; return;
        default:
            if (!controlOrFormat(c))
                put(c);
            return;
        }
    case State::escape:
        switch (c) {
        case U'P':
        case U'X':
        case U']':
        case U'^':
        case U'_': m_state = State::string; return;
        case U'(':
        case U')': m_state = State::charset; return;
        case U'[':
            m_parameter = 0;
            m_state = State::csi;
            return;
        // The character after ESC is swallowed too, which drops two-character sequences whole.
        default: m_state = State::text; return;
        }
    case State::csi:
        if (c >= U'0' && c <= U'9') {
            // Capped at every digit, so a long run of digits cannot grow the number without bound.
            m_parameter = std::min(m_parameter * 10 + int(c - U'0'), kParameterLimit);
        } else if (c >= 0x40 && c <= 0x7E) {
            finalByte(c);
            m_state = State::text;
        }
        return;
    case State::string:
        if (c == 0x1B)
            m_state = State::stringEscape;
        else if (c == 0x07)
            m_state = State::text;
        return;
    // Only ESC followed by a backslash ends the string here; another character returns to skipping
    // it.
    case State::stringEscape: m_state = c == U'\\' ? State::text : State::string; return;
    case State::charset: m_state = State::text; return;
    }
}

void MolvikSSHOutput::finalByte(char32_t final)
{
    const qsizetype length = qsizetype(m_line.size());
    // For movement a missing or zero count means one. Column and erase use the raw parameter,
    // where zero has its own meaning.
    const int n = std::max(m_parameter, 1);
    switch (final) {
    case U'C': m_cursor = std::min(m_cursor + n, length); break;
    case U'D': m_cursor = std::max<qsizetype>(m_cursor - n, 0); break;
    // Columns count from one in the sequence and from zero here: 5 gives cursor 4, and a missing
    // parameter gives 0.
    case U'G': m_cursor = std::clamp<qsizetype>(m_parameter - 1, 0, length); break;
    case U'K':
        if (m_parameter == 0) {
            m_line.resize(size_t(m_cursor));
        } else if (m_parameter == 2) {
            m_line.clear();
            // With the line empty, a cursor left further right would index past its end in put().
            m_cursor = 0;
        }
        break;
    default: break;
    }
}

void MolvikSSHOutput::put(char32_t c)
{
    // At the limit further characters are dropped and the cursor stays, so the line never grows
    // beyond kLineLimit.
    if (m_cursor >= kLineLimit)
        return;
    if (m_cursor == qsizetype(m_line.size()))
        m_line.push_back(c);
    else
        m_line[size_t(m_cursor)] = c;
    ++m_cursor;
}

void MolvikSSHOutput::trimHistory()
{
    if (m_historyBytes <= kHistoryLimit)
        return;
    // A character cut at the start becomes U+FFFD; the kept part then begins
    // after its first line feed, so such a piece goes with it.
    QString kept = QString::fromUtf8(m_history.toUtf8().right(kHistoryKept));
    const qsizetype feed = kept.indexOf(u'\n');
    if (feed >= 0) {
        kept.remove(0, feed + 1);
        // Counted in UTF-16 units, like caret(), and taken before m_history is replaced: a
        // position in the old text moves back by exactly this much.
        m_dropped += quint64(m_history.size() - kept.size());
    } else {
        ++m_rewrites;
    }
    m_history = std::move(kept);
    m_historyBytes = m_history.toUtf8().size();
}

} // namespace molvik
