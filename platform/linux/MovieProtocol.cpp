/*
 * Turns player states and pictures into length-prefixed records, and reads them back from a stream
 * that may arrive in pieces of any size. Both encoders build a payload and pass it to record(),
 * which puts the five-byte head in front. Reader::next() undoes this one record per call, starting
 * at m_start in its buffer. When it gives none, failed() tells a broken stream from one that needs
 * more bytes.
 */
#include "platform/linux/MovieProtocol.h"

#include <QtEndian>

#include <cstring>

namespace molvik::movie {

namespace {

template <typename T>
void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <typename T>
T take(const char* at)
{
    // Copes with unaligned addresses, which occur here: a state's position starts one byte into
    // its payload.
    return qFromLittleEndian<T>(at);
}

QByteArray record(Kind kind, const QByteArray& payload)
{
    QByteArray out;
    out.reserve(5 + payload.size());
    out.append(char(kind));
    put<quint32>(out, quint32(payload.size()));
    out.append(payload);
    return out;
}

} // namespace

QByteArray encode(const State& state)
{
    QByteArray payload;
    payload.append(char(state.playing ? 1 : 0));
    put<qint64>(payload, state.position);
    put<qint64>(payload, state.duration);
    return record(Kind::state, payload);
}

QByteArray encode(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QByteArray payload;
    payload.reserve(8 + rgb.width() * rgb.height() * 4);
    put<qint32>(payload, rgb.width());
    put<qint32>(payload, rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        payload.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 4);
    return record(Kind::picture, payload);
}

std::optional<Reader::Record> Reader::next()
{
    if (m_failed || m_buffer.size() - m_start < 5)
        return std::nullopt;
    const char* head = m_buffer.constData() + m_start;
    const auto kind = Kind(std::uint8_t(head[0]));
    const qint64 length = take<quint32>(head + 1);
    // Tested before the payload is waited for, so an oversized length fails at once instead of
    // filling the buffer.
    if (length > kMaxRecord) {
        m_failed = true;
        return std::nullopt;
    }
    if (m_buffer.size() - m_start - 5 < length)
        return std::nullopt;
    const char* payload = head + 5;
    std::optional<Record> out;
    // 17 bytes are one for playing and eight for each of the two times.
    if (kind == Kind::state && length == 17) {
        out = State{payload[0] != 0, take<qint64>(payload + 1), take<qint64>(payload + 9)};
    } else if (kind == Kind::picture && length >= 8) {
        const qint32 width = take<qint32>(payload), height = take<qint32>(payload + 4);
        // The size must match exactly: 2 by 3 pixels need a length of 32, 8 for the sides and 24
        // for the pixels.
        if (width > 0 && height > 0 && qint64(width) * height * 4 == length - 8) {
            QImage picture(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y)
                std::memcpy(picture.scanLine(y), payload + 8 + qint64(y) * width * 4, size_t(width) * 4);
            out = std::move(picture);
        }
    }
    if (!out) {
        m_failed = true;
        return std::nullopt;
    }
    m_start += 5 + length;
    // Keep the buffer from growing without end.
    if (m_start > 1 << 20 || m_start == m_buffer.size()) {
        // Removing bytes shifts the rest, so read records stay in front until they pass 1 MiB or
        // nothing follows them.
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    return out;
}

} // namespace molvik::movie
