// Plays the SSH client on a pseudo-terminal for the tests:
//   raw N       raw mode, prints "ready", echoes its input, exits N on "q"
//   cooked N    leaves echo and line editing on, prints "Password:", waits
//               for a line (or for ever when N is "wait") and exits N
//   hangup N MS raw mode, prints "ready", waits for one byte, prints "bye",
//               closes its stdio and exits N MS later
//   deny        prints "Permission denied" and exits 255 at once
//   flood N     raw mode, prints N bytes in lines of 80 and exits 0
//   stall       raw mode, prints "ready", reads nothing until SIGUSR1, then
//               copies its input to its output
//   env         prints what it was given: TERM, SSH_ASKPASS_REQUIRE, whether
//               it leads a session, has a controlling terminal, its open
//               descriptors, death signal and window size
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void say(const std::string& text)
{
    (void)!::write(1, text.data(), text.size());
}

void makeRaw()
{
    termios modes{};
    ::tcgetattr(0, &modes);
    ::cfmakeraw(&modes);
    ::tcsetattr(0, TCSANOW, &modes);
}

volatile sig_atomic_t woken = 0;
void wake(int)
{
    woken = 1;
}

int openDescriptors()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr)
        if (entry->d_name[0] != '.')
            ++count;
    if (dir)
        ::closedir(dir);
    return count - 1; // the listing's own
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const int status = argc > 2 ? std::atoi(argv[2]) : 0;
    char buffer[4096];
    if (mode == "raw") {
        makeRaw();
        say("ready\r\n");
        for (;;) {
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got <= 0)
                return 1;
            (void)!::write(1, buffer, size_t(got));
            if (std::memchr(buffer, 'q', size_t(got)))
                return status;
        }
    }
    if (mode == "cooked") {
        say("Password:");
        if (argc > 2 && std::string(argv[2]) == "wait")
            for (;;)
                ::pause();
        (void)!::read(0, buffer, sizeof buffer);
        return status;
    }
    if (mode == "hangup") {
        makeRaw();
        say("ready\r\n");
        (void)!::read(0, buffer, 1);
        say("bye\r\n");
        ::tcdrain(1);
        ::close(0);
        ::close(1);
        ::close(2);
        const long ms = argc > 3 ? std::atol(argv[3]) : 0;
        timespec wait{ms / 1000, (ms % 1000) * 1000000};
        while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
        return status;
    }
    if (mode == "flood") {
        makeRaw();
        std::string block(size_t(status), 'x');
        for (size_t at = 79; at < block.size(); at += 80)
            block[at] = '\n';
        for (size_t at = 0; at < block.size();) {
            const ssize_t wrote = ::write(1, block.data() + at, block.size() - at);
            if (wrote <= 0)
                return 1;
            at += size_t(wrote);
        }
        ::tcdrain(1);
        return 0;
    }
    if (mode == "deny") {
        say("Permission denied (publickey).\r\n");
        return 255;
    }
    if (mode == "stall") {
        std::signal(SIGUSR1, wake);
        makeRaw();
        say("ready\r\n");
        sigset_t none;
        sigemptyset(&none);
        while (!woken)
            ::sigsuspend(&none);
        for (;;) {
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got > 0)
                (void)!::write(1, buffer, size_t(got));
            else if (got == 0 || errno != EINTR)
                return 0;
        }
    }
    if (mode == "env") {
        const char* term = std::getenv("TERM");
        const char* askpass = std::getenv("SSH_ASKPASS_REQUIRE");
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
        int death = 0;
        ::prctl(PR_GET_PDEATHSIG, &death);
        winsize size{};
        ::ioctl(0, TIOCGWINSZ, &size);
        char text[512];
        std::snprintf(text, sizeof text, "TERM=%s ASKPASS=%s leader=%d tty=%d fds=%d death=%d size=%dx%d args=%d\r\n",
                      term ? term : "-", askpass ? askpass : "-", ::getsid(0) == ::getpid(), tty >= 0,
                      openDescriptors(), death, size.ws_col, size.ws_row, argc);
        say(text);
        return 0;
    }
    return 2;
}
