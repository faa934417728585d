#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>
#include <variant>

namespace molvik::movie {

// What the movie helper (molvik-movie) and the application say to each
// other. The application writes lines: "size W H" (the largest picture it
// wants, 0 0 for none), "play", "pause", "seek MS" and "next" (ready for
// another picture). The helper writes records: a kind byte, a 32-bit
// little-endian length, then that many bytes.

struct State {
    bool playing = false;
    qint64 position = 0;
    qint64 duration = 0;
    bool operator==(const State&) const = default;
};

enum class Kind : std::uint8_t { state = 1, picture = 2 };

// The longest record taken: a 4K picture.
inline constexpr qint64 kMaxRecord = 8 + 3840LL * 2160 * 4;

QByteArray encode(const State& state);
// RGB32, as the helper scaled it.
QByteArray encode(const QImage& picture);

// Takes whole records off the front of the bytes read so far.
class Reader {
public:
    using Record = std::variant<State, QImage>;
    void append(const QByteArray& bytes) { m_buffer.append(bytes); }
    // The next record; none until it has arrived whole. A malformed record
    // sets failed() and ends reading.
    std::optional<Record> next();
    bool failed() const { return m_failed; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    bool m_failed = false;
};

} // namespace molvik::movie
