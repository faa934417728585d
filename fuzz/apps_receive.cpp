// The apps channel on both roles: packets from a peer, the viewer's own
// requests and time passing, in any order. Nothing may crash; each side
// sends only its own kinds of packets within their sizes, icons are whole,
// and the host opens only what it listed.
//
// Input: a first byte choosing what the host lists, then steps: an
// operation byte, a 2-byte length and that many bytes.
#include "fuzz/Fuzz.h"
#include "remote/protocol/RemoteApps.h"
#include "testsupport/ManualClock.h"


#include <algorithm>
#include <set>

using namespace molvik;
using namespace std::chrono_literals;
using remote::RemoteApp;
using remote::RemoteApps;
using Op = RemoteApps::Op;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    if (size < 1)
        return 0;
    test::ManualClock clock;
    RemoteApps viewer(clock);
    RemoteApps host(clock);
    std::vector<QByteArray> fromViewer;
    std::vector<QByteArray> fromHost;
    std::vector<RemoteApp> listed;
    for (int raw = 1; raw <= 8; ++raw)
        if (data[0] & (1 << (raw - 1)))
            listed.push_back(RemoteApp(raw * 3 - 2));
    std::vector<std::function<void(bool)>> launches;
    bool authorised = true;
    viewer.authorized = [&] { return authorised; };
    host.authorized = [&] { return authorised; };
    viewer.send = [&](const QByteArray& p) {
        fromViewer.push_back(p);
        return true;
    };
    host.send = [&](const QByteArray& p) {
        fromHost.push_back(p);
        return true;
    };
    host.catalog = [&] { return listed; };
    host.icon = [](RemoteApp app) {
        return std::optional<QByteArray>(QByteArray(quint8(app) % 2 ? RemoteApps::kIconBytes : 100, 'i'));
    };
    host.launch = [&](RemoteApp app, std::function<void(bool)> done) {
        FUZZ_CHECK(std::find(host.available().begin(), host.available().end(), app) != host.available().end());
        launches.push_back(std::move(done));
    };
    viewer.connect(false);
    host.connect(true);

    fuzz::Steps steps(data + 1, size - 1);
    uint8_t op = 0;
    QByteArray bytes;
    while (steps.next(op, bytes)) {
        // Marked packets carry the current ticket or request, to reach past
        // those checks.
        if (op & 0x80 && bytes.size() >= 17)
            bytes.replace(1, 16, op & 0x40 ? host.ticket() + QByteArray(16, '\0') : viewer.requestID());
        switch (op & 0x07) {
        case 0: host.receive(bytes.left(RemoteApps::kMaxPacket + 1)); break;
        case 1: viewer.receive(bytes); break;
        case 2: clock.advance(std::chrono::milliseconds(bytes.isEmpty() ? 100 : 50 * quint8(bytes[0]))); break;
        case 3:
            if (!bytes.isEmpty())
                viewer.requestIcon(RemoteApp(std::clamp<int>(quint8(bytes[0]), 1, 26)));
            break;
        case 4:
            if (!bytes.isEmpty())
                viewer.open(RemoteApp(std::clamp<int>(quint8(bytes[0]), 1, 26)));
            break;
        case 5:
            if (!launches.empty()) {
                const std::function<void(bool)> done = launches.back();
                launches.pop_back();
                done(!bytes.isEmpty() && bytes[0] & 1);
            }
            break;
        case 6: authorised = !authorised; break;
        case 7:
            if (bytes.isEmpty() || bytes[0] & 1)
                host.connect(true);
            else
                viewer.connect(false);
            break;
        }
        for (const QByteArray& p : fromViewer) {
            FUZZ_CHECK(!p.isEmpty() && p.size() <= 18);
            FUZZ_CHECK(p[0] == char(Op::catalogRequest) || p[0] == char(Op::iconRequest) ||
                       p[0] == char(Op::launchRequest));
        }
        for (const QByteArray& p : fromHost) {
            FUZZ_CHECK(!p.isEmpty() && p.size() <= RemoteApps::kMaxPacket);
            FUZZ_CHECK(p[0] == char(Op::catalogReply) || p[0] == char(Op::iconReply) ||
                       p[0] == char(Op::launchFailed) || p[0] == char(Op::iconMissing));
        }
        // The host answers from its own list only.
        for (const QByteArray& p : fromHost)
            if (p[0] != char(Op::catalogReply))
                FUZZ_CHECK(std::find(host.available().begin(), host.available().end(), RemoteApp(quint8(p[17]))) !=
                               host.available().end() ||
                           host.ticket() != p.sliced(1, 16));
        fromViewer.clear();
        fromHost.clear();
        for (const auto& [app, pixels] : viewer.icons())
            FUZZ_CHECK(pixels.size() == RemoteApps::kIconBytes);
        const std::set<RemoteApp> unique(viewer.available().begin(), viewer.available().end());
        FUZZ_CHECK(unique.size() == viewer.available().size());
        FUZZ_CHECK(viewer.available().empty() == viewer.ticket().isEmpty());
    }
    viewer.disconnect();
    host.disconnect();
    FUZZ_CHECK(viewer.available().empty() && viewer.icons().empty() && !viewer.notice());
    return 0;
}
