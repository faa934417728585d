#include "platform/Memory.h"

#include "platform/lazy/LazyLibrary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <cstring>

namespace molvik::memory {

namespace {
constexpr int kMapThreshold = 256 * 1024;
constexpr int kTrimThreshold = 1024 * 1024;
constexpr int kHeaps = 4;
// Long enough that a run of short uses (a clip's facts, then its picture)
// loads the libraries once.
constexpr auto kIdleUnload = std::chrono::seconds(5);

QPointer<QTimer>& idleTimer()
{
    static QPointer<QTimer> timer;
    return timer;
}

bool userTuned()
{
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "MALLOC_", 7) == 0 || std::strncmp(*entry, "GLIBC_TUNABLES=", 15) == 0)
            return true;
    return false;
}
} // namespace

void tuneAllocator()
{
    if (userTuned())
        return;
    // Setting either threshold also stops glibc from raising them itself.
    mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_ARENA_MAX, kHeaps);
}

void releaseFreed()
{
    malloc_trim(0);
}

bool unloadUnusedMedia()
{
    if (!lazy::unloadIfUnused("media"))
        return false;
    releaseFreed();
    return true;
}

void unloadIdleLibraries()
{
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(kIdleUnload);
    QObject::connect(timer, &QTimer::timeout, [] { unloadUnusedMedia(); });
    idleTimer() = timer;
    // The last use may end on any thread; the timer runs on the main one.
    lazy::setIdleHandler([](const char* group) {
        if (std::strcmp(group, "media") != 0)
            return;
        if (QTimer* t = idleTimer())
            QMetaObject::invokeMethod(t, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    });
}

void keepIdleLibraries()
{
    lazy::setIdleHandler({});
    delete idleTimer().data();
}

} // namespace molvik::memory
