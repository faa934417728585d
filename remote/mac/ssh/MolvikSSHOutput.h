#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

namespace molvik {

// What a shell prints, as plain text rather than a screen: finished lines
// and one current line that carriage return, backspace, tab, cursor left and
// right, column and erase in line edit. Every other escape sequence (colours,
// titles, character sets) is dropped. UTF-8 is decoded across chunks.
class MolvikSSHOutput {
public:
    static constexpr qsizetype kLineLimit = 4096;
    static constexpr int kParameterLimit = 4096;
    static constexpr qsizetype kHistoryLimit = 96000;
    static constexpr qsizetype kHistoryKept = 72000;

    void append(QByteArrayView chunk);
    // Empties the history and the line; the decoder keeps its place.
    void clear();

    // Finished lines, each ending in a line feed.
    const QString& history() const { return m_history; }
    const std::vector<char32_t>& line() const { return m_line; }
    qsizetype cursor() const { return m_cursor; }
    QString lineText() const;
    QString text() const { return m_history + lineText(); }
    // The cursor's place in text(), in UTF-16 units.
    qsizetype caret() const;

    // For a view that appends rather than redraws: UTF-16 units cut from the
    // front of the history so far, and a count that moves whenever the
    // history changed other than by that cut and by appending.
    quint64 dropped() const { return m_dropped; }
    quint64 rewrites() const { return m_rewrites; }

    bool operator==(const MolvikSSHOutput&) const = default;

private:
    enum class State { text, escape, csi, string, stringEscape, charset };

    void consume(char32_t scalar);
    void put(char32_t scalar);
    void finalByte(char32_t final);
    void finishLine();
    void trimHistory();

    State m_state = State::text;
    int m_parameter = 0;
    QByteArray m_partial;
    QString m_history;
    // The history's length in UTF-8 bytes, kept so a chunk costs no scan.
    qsizetype m_historyBytes = 0;
    std::vector<char32_t> m_line;
    qsizetype m_cursor = 0;
    quint64 m_dropped = 0;
    quint64 m_rewrites = 0;
};

} // namespace molvik
