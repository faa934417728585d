// What the viewer sends on the motion path: 32-byte packets on the lossy
// channel and move events as JSON. An accepted packet is in range and never
// accepted twice; a move event's text reads back as the same point.
#include "fuzz/Fuzz.h"
#include "remote/protocol/RemoteMotion.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace molvik::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = molvik::fuzz::bytes(data, size);

    RemoteMotion host;
    if (const auto point = host.accept(bytes)) {
        FUZZ_CHECK(bytes.size() == RemoteMotion::packetSize);
        FUZZ_CHECK(point->x >= 0 && point->x <= 1 && point->y >= 0 && point->y <= 1);
        FUZZ_CHECK(host.latest == point && host.sequence > 0);
        FUZZ_CHECK(!host.accept(bytes));
        // Its landing move is the one ordered packet the host drops.
        FUZZ_CHECK(!host.orderedInput(point->data()));
        FUZZ_CHECK(host.boundary == 1 && host.sequence == 0 && !host.latest);
    }

    const QJsonObject event = QJsonDocument::fromJson(bytes).object();
    if (const auto point = RemoteMotion::Point::from(event)) {
        const QByteArray text = point->data();
        FUZZ_CHECK(!text.contains(' '));
        const auto back = RemoteMotion::Point::from(QJsonDocument::fromJson(text).object());
        FUZZ_CHECK(back && *back == *point);
        RemoteMotion viewer, receiver;
        FUZZ_CHECK(receiver.accept(viewer.packet(*point)) == point);
    }
    return 0;
}
