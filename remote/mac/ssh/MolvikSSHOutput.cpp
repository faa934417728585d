#include "remote/mac/ssh/MolvikSSHOutput.h"

#include <QChar>

#include <algorithm>

namespace molvik {

namespace {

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
qsizetype completeEnd(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80 && byte <= 0xBF)
            continue;
        const qsizetype announced = byte < 0xC2 ? 1 : byte <= 0xDF ? 2 : byte <= 0xEF ? 3 : 4;
        return i + announced > size ? i : size;
    }
    return size;
}

bool printableAscii(char16_t unit)
{
    return unit >= 0x20 && unit < 0x7F;
}

} // namespace

void MolvikSSHOutput::append(QByteArrayView chunk)
{
    QString decoded;
    if (m_partial.isEmpty()) {
        // Most chunks end on a whole character: no copy of the bytes first.
        const qsizetype cut = completeEnd(chunk);
        decoded = QString::fromUtf8(chunk.first(cut));
        m_partial = chunk.sliced(cut).toByteArray();
    } else {
        m_partial.append(chunk);
        const qsizetype cut = completeEnd(m_partial);
        decoded = QString::fromUtf8(QByteArrayView(m_partial).first(cut));
        m_partial.remove(0, cut);
    }
    // The decoder leaves no lone surrogate: invalid bytes became U+FFFD.
    const char16_t* at = reinterpret_cast<const char16_t*>(decoded.constData());
    const char16_t* const end = at + decoded.size();
    while (at < end) {
        // A run of printable ASCII written at the end of the line is copied
        // whole; everything else goes one scalar at a time.
        if (m_state == State::text && m_cursor == qsizetype(m_line.size()) && m_cursor < kLineLimit &&
            printableAscii(*at)) {
            const char16_t* run = at;
            const qsizetype room = kLineLimit - m_cursor;
            while (run < end && run - at < room && printableAscii(*run))
                ++run;
            m_line.insert(m_line.end(), at, run);
            m_cursor += run - at;
            at = run;
            continue;
        }
        char32_t scalar = *at++;
        if (QChar::isHighSurrogate(scalar) && at < end && QChar::isLowSurrogate(*at))
            scalar = QChar::surrogateToUcs4(char16_t(scalar), *at++);
        consume(scalar);
    }
    trimHistory();
}

void MolvikSSHOutput::clear()
{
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
            for (qsizetype n = 8 - m_cursor % 8; n > 0; --n)
                put(U' ');
            return;
        case 0x0A: finishLine(); return;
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
        default: m_state = State::text; return;
        }
    case State::csi:
        if (c >= U'0' && c <= U'9') {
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
    case State::stringEscape: m_state = c == U'\\' ? State::text : State::string; return;
    case State::charset: m_state = State::text; return;
    }
}

void MolvikSSHOutput::finalByte(char32_t final)
{
    const qsizetype length = qsizetype(m_line.size());
    const int n = std::max(m_parameter, 1);
    switch (final) {
    case U'C': m_cursor = std::min(m_cursor + n, length); break;
    case U'D': m_cursor = std::max<qsizetype>(m_cursor - n, 0); break;
    case U'G': m_cursor = std::clamp<qsizetype>(m_parameter - 1, 0, length); break;
    case U'K':
        if (m_parameter == 0) {
            m_line.resize(size_t(m_cursor));
        } else if (m_parameter == 2) {
            m_line.clear();
            m_cursor = 0;
        }
        break;
    default: break;
    }
}

void MolvikSSHOutput::put(char32_t c)
{
    if (m_cursor >= kLineLimit)
        return;
    if (m_cursor == qsizetype(m_line.size()))
        m_line.push_back(c);
    else
        m_line[size_t(m_cursor)] = c;
    ++m_cursor;
}

void MolvikSSHOutput::finishLine()
{
    // Written straight into the history: no string of the line is made.
    qsizetype units = qsizetype(m_line.size()) + 1;
    for (const char32_t c : m_line)
        units += c > 0xFFFF ? 1 : 0;
    const qsizetype at = m_history.size();
    m_history.resize(at + units);
    char16_t* out = reinterpret_cast<char16_t*>(m_history.data()) + at;
    for (const char32_t c : m_line) {
        m_historyBytes += utf8Length(c);
        if (c > 0xFFFF) {
            *out++ = QChar::highSurrogate(c);
            *out++ = QChar::lowSurrogate(c);
        } else {
            *out++ = char16_t(c);
        }
    }
    *out = u'\n';
    ++m_historyBytes;
    m_line.clear();
    m_cursor = 0;
}

void MolvikSSHOutput::trimHistory()
{
    if (m_historyBytes <= kHistoryLimit)
        return;
    // The last kHistoryKept bytes, from just after their first line feed: a
    // character cut at their start lies before it. The history ends in a
    // line feed and a line is far shorter than what is kept, so there is one.
    const qsizetype dropBytes = m_historyBytes - kHistoryKept;
    const char16_t* const units = reinterpret_cast<const char16_t*>(m_history.constData());
    const qsizetype size = m_history.size();
    qsizetype bytes = 0;
    qsizetype i = 0;
    bool inKept = false;
    while (i < size) {
        inKept = inKept || bytes >= dropBytes;
        const char16_t unit = units[i];
        if (inKept && unit == u'\n')
            break;
        if (QChar::isHighSurrogate(unit) && i + 1 < size) {
            bytes += 4;
            i += 2;
        } else {
            bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
            ++i;
        }
    }
    const qsizetype cut = std::min(i + 1, size);
    m_history.remove(0, cut);
    m_historyBytes -= std::min(bytes + 1, m_historyBytes);
    m_dropped += quint64(cut);
}

} // namespace molvik
