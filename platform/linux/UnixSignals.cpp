/*
 * Turns SIGTERM and SIGINT into request() on the Qt event loop, by way of a socket pair that is
 * global because a signal handler is given no object.
 */
#include "platform/linux/UnixSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace molvik {

namespace {
int g_fds[2] = {-1, -1};

void onSignal(int signo)
{
    const char byte = char(signo);
    [[maybe_unused]] auto n = ::write(g_fds[0], &byte, 1);
}

void install(void (*handler)(int))
{
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace

UnixSignals::UnixSignals(QObject* parent) : TerminationRequests(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Read until empty, so several signals waiting together make one request.
        while (::read(g_fds[1], buffer, sizeof buffer) > 0) {
        }
        request();
    });
    install(onSignal);
}

UnixSignals::~UnixSignals()
{
    if (g_fds[0] < 0)
        return;
    // Restored first, so a later signal does not reach the handler once the descriptors are
    // closed.
    install(SIG_DFL);
    delete m_notifier;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

} // namespace molvik
