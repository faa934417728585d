#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <optional>

namespace molvik::remote {

// Pointer motion on the lossy channel. Each side counts the ordered input
// packets ("boundary") and the motion packets since the last one, so a move
// is only ever applied between the same two ordered packets it was sent
// between.
struct RemoteMotion {
    // Fractions of the remote screen's width and height, 0…1.
    struct Point {
        double x = 0;
        double y = 0;
        bool operator==(const Point&) const = default;

        // A move event of exactly {"type":"move","x":…,"y":…} in range.
        static std::optional<Point> from(const QJsonObject& event);
        // {"type":"move","x":…,"y":…}, numbers in their shortest exact form;
        // both sides write it with this one routine, the host compares it.
        QByteArray data() const;
    };

    static const QByteArray request;    // viewer to host
    static const QByteArray capability; // host to viewer
    static constexpr int packetSize = 32;

    std::uint64_t boundary = 0;
    std::uint64_t sequence = 0;
    std::optional<Point> latest;

    // Viewer: the next packet for a point.
    QByteArray packet(const Point& point);
    // Host: the point of a packet that is current, newer than the last one
    // and in range; nothing (and no change) otherwise.
    std::optional<Point> accept(const QByteArray& bytes);
    // An ordered input packet went out (viewer, no bytes) or came in (host):
    // false for the landing move of a point motion already delivered.
    bool orderedInput(const std::optional<QByteArray>& bytes);
};

// A coordinate as the move event writes it: plain decimal with a digit
// after the point for 0 and from 0.0001 up, else exponent form (1e-05).
QByteArray motionNumber(double value);

} // namespace molvik::remote
