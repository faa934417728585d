/*
 * Packs a pointer position into a fixed 32-byte packet and reads it back against the count of
 * ordered input packets. The sender numbers its packets within the current boundary; accept takes
 * those whose boundary matches and whose number has grown. Both ends have to call orderedInput for
 * the same ordered packets, since one missed call leaves their boundaries apart and accept then
 * refuses the moves.
 */
#include "remote/protocol/RemoteMotion.h"

#include <bit>
#include <charconv>

namespace molvik::remote {

namespace {

// Most significant byte first, the order getBig reads back, so 258 ends in the bytes 1 and 2.
void putBig(QByteArray& out, std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

std::uint64_t getBig(const QByteArray& bytes, int at)
{
    std::uint64_t value = 0;
    // The cast to an unsigned byte keeps a negative char from spreading its sign bits over the
    // bytes already read.
    for (int i = 0; i < 8; ++i)
        value = value << 8 | std::uint8_t(bytes[at + i]);
    return value;
}

bool inRange(double v)
{
    return v >= 0.0 && v <= 1.0; // false for NaN
}

} // namespace

const QByteArray RemoteMotion::request = QByteArray("MVM\x01\x00", 5);
const QByteArray RemoteMotion::capability = QByteArray("MVM\x01\x01", 5);

QByteArray motionNumber(double value)
{
    char text[64];
    // Without a precision to_chars writes the shortest digits that read back as the same double:
    // 0.25 gives 0.25, 1 gives 1 and then gains .0 below, and 0.00001 gives 1e-05.
    const bool plain = value == 0.0 || value >= 0.0001 || value <= -0.0001;
    const auto result = std::to_chars(text, text + sizeof text, value,
                                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    QByteArray out(text, result.ptr - text);
    if (plain && !out.contains('.'))
        out += ".0";
    return out;
}

std::optional<RemoteMotion::Point> RemoteMotion::Point::from(const QJsonObject& event)
{
    if (event.size() != 3 || event.value(u"type") != QJsonValue(QStringLiteral("move")))
        return std::nullopt;
    const QJsonValue x = event.value(u"x");
    const QJsonValue y = event.value(u"y");
    if (!x.isDouble() || !y.isDouble() || !inRange(x.toDouble()) || !inRange(y.toDouble()))
        return std::nullopt;
    return Point{x.toDouble(), y.toDouble()};
}

QByteArray RemoteMotion::Point::data() const
{
    return "{\"type\":\"move\",\"x\":" + motionNumber(x) + ",\"y\":" + motionNumber(y) + '}';
}

QByteArray RemoteMotion::packet(const Point& point)
{
    // Counted up before use, so the first packet after a reset carries 1 and passes the receiver's
    // test against 0.
    ++sequence;
    QByteArray out;
    out.reserve(packetSize);
    putBig(out, boundary);
    putBig(out, sequence);
    putBig(out, std::bit_cast<std::uint64_t>(point.x));
    putBig(out, std::bit_cast<std::uint64_t>(point.y));
    return out;
}

std::optional<RemoteMotion::Point> RemoteMotion::accept(const QByteArray& bytes)
{
    if (bytes.size() != packetSize || getBig(bytes, 0) != boundary)
        return std::nullopt;
    const std::uint64_t number = getBig(bytes, 8);
    const Point point{std::bit_cast<double>(getBig(bytes, 16)), std::bit_cast<double>(getBig(bytes, 24))};
    if (number <= sequence || !inRange(point.x) || !inRange(point.y))
        return std::nullopt;
    sequence = number;
    latest = point;
    return point;
}

bool RemoteMotion::orderedInput(const std::optional<QByteArray>& bytes)
{
    // The comparison is byte for byte, so it matches only text that data() would write for the
    // latest accepted point. It must come before latest is cleared below.
    const bool deliver = !(bytes && latest && *bytes == latest->data());
    ++boundary; // wraps at 2^64
    sequence = 0;
    latest.reset();
    return deliver;
}

} // namespace molvik::remote
