// What a controlling viewer sends on the input channel, one packet a line.
// Each packet yields at most two events, positions stay on the display,
// scroll remainders below one pixel, and a reset releases exactly what was
// held and leaves nothing.
#include "fuzz/Fuzz.h"
#include "remote/protocol/RemoteDisplayInput.h"

#include <QList>

#include <algorithm>
#include <cmath>

using namespace molvik::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QRectF bounds(-1280, 0, 1280, 1024);
    RemoteDisplayInput input(bounds, 0.5);
    double now = 0;
    for (const QByteArray& packet : molvik::fuzz::bytes(data, size).split('\n')) {
        now += 0.1;
        const std::size_t keys = input.keys().size();
        const std::size_t buttons = input.buttons().size();
        const bool reset = packet.contains("reset");
        const auto events = input.receive(packet, now);
        FUZZ_CHECK(events.size() <= std::max<std::size_t>(2, reset ? keys + buttons : 0));
        for (const auto& event : events) {
            using Kind = RemoteDisplayInput::Event::Kind;
            if (event.kind == Kind::key)
                FUZZ_CHECK(event.key.key >= 0 && std::size_t(event.key.key) < keyCodes().size());
            const QPointF p = event.kind == Kind::mouse ? event.mouse.point : event.wheel.point;
            if (event.kind != Kind::key)
                FUZZ_CHECK(p.x() >= bounds.left() && p.x() < bounds.right() && p.y() >= bounds.top() &&
                           p.y() < bounds.bottom());
            if (event.kind == Kind::mouse)
                FUZZ_CHECK(event.mouse.button >= 0 && event.mouse.button <= 2 && event.mouse.clicks >= 0 &&
                           event.mouse.clicks <= 3);
        }
        FUZZ_CHECK(std::abs(input.scrollX()) < 1 && std::abs(input.scrollY()) < 1);
        for (const QString& code : input.keys())
            FUZZ_CHECK(keyIndexOfCode(code).has_value());
    }
    const std::size_t held = input.keys().size() + (input.cursor() ? input.buttons().size() : 0);
    FUZZ_CHECK(input.reset().size() == held);
    FUZZ_CHECK(input.keys().empty() && input.buttons().empty() && !input.cursor());
    return 0;
}
