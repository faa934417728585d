// Inserts its argument into the focused field of the frontmost other
// application through the real backends, as dictation does, and prints
// "start <monotonic ns>" as it begins and "outcome <name>" at the end.
#include "platform/linux/AtSpiTextFields.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/X11Input.h"
#include "voice/Insertion.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace molvik {
namespace {

const char* name(InsertionOutcome outcome)
{
    switch (outcome) {
    case InsertionOutcome::inserted: return "inserted";
    case InsertionOutcome::lineBreaks: return "lineBreaks";
    case InsertionOutcome::lostField: return "lostField";
    case InsertionOutcome::focusChanged: return "focusChanged";
    case InsertionOutcome::selectionChanged: return "selectionChanged";
    case InsertionOutcome::keysHeld: return "keysHeld";
    case InsertionOutcome::unverified: return "unverified";
    case InsertionOutcome::pasteUnavailable: return "pasteUnavailable";
    }
    return "?";
}

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QCoro::Task<> run(InsertionPorts ports, QString text)
{
    std::optional<Destination> target = Destination::current(ports);
    // The field may still be joining the accessibility bus.
    for (int tries = 0; tries < 100 && (!target || !target->field()); ++tries) {
        const bool slept = co_await ports.clock->sleep(50ms);
        if (!slept)
            break;
        target = Destination::current(ports);
    }
    if (!target || !target->field()) {
        std::printf("outcome %s\n", target ? "noField" : "noWindow");
        std::fflush(stdout);
        QApplication::exit(1);
        co_return;
    }
    std::printf("start %lld\n", static_cast<long long>(monotonicNs()));
    std::fflush(stdout);
    const std::optional<FieldRange> initial = target->selectedRange();
    const InsertionOutcome outcome = co_await target->insert(text, initial, std::nullopt);
    std::printf("outcome %s\n", name(outcome));
    std::fflush(stdout);
    // The clipboard is served by this process: stay a moment for late readers.
    const bool served = co_await ports.clock->sleep(200ms);
    QApplication::exit(served && outcome == InsertionOutcome::inserted ? 0 : 2);
}

} // namespace
} // namespace molvik

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 64;
    const QString text = QString::fromUtf8(argv[1]);
    molvik::SystemClock clock;
    molvik::QtClipboard clipboard;
    molvik::X11ActiveWindow windows;
    molvik::AtSpiTextFields fields;
    molvik::XTestKeys keys;
    molvik::InsertionPorts ports;
    ports.fields = &fields;
    ports.windows = &windows;
    ports.keys = &keys;
    ports.clipboard = &clipboard;
    ports.clock = &clock;
    ports.ownPid = QCoreApplication::applicationPid();
    QTimer::singleShot(0, [&] { molvik::run(ports, text); });
    return QApplication::exec();
}
