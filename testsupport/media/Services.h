#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/types.h>

namespace molvik::test {

// A child process that dies with the test (and is ended and reaped when this
// goes). Its standard output can be read line by line.
class Child {
public:
    // environment: extra NAME=value pairs.
    Child(const QString& program, const QStringList& arguments, const QStringList& environment = {},
          bool readOutput = true);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // The next line of its output, or an empty string when it ends or
    // nothing comes within the time limit (in milliseconds).
    QString readLine(int limitMs = 10000);
    // Waits for it to end and returns its exit status (-1 when signalled);
    // usage, when given, receives what it used (CPU time, peak memory).
    int wait(::rusage* usage = nullptr);
    void kill(int signal);

private:
    pid_t m_pid = -1;
    int m_output = -1;
    QByteArray m_pending;
    bool m_reaped = false;
};

// A private X server of its own size, so tests that draw or read the screen
// never meet each other.
class XvfbServer {
public:
    // arguments: more of Xvfb's own, such as "-extension", "Composite".
    explicit XvfbServer(QSize size, const QStringList& arguments = {});
    ~XvfbServer();
    // ":N"
    const QString& display() const { return m_display; }
    pid_t pid() const;
    // Whether a window manager has taken the screen within the time limit.
    bool waitForWindowManager(int limitMs) const;

private:
    std::unique_ptr<Child> m_server;
    QString m_display;
};

// The test pattern program drawing on a display ("known", "still", "moving"
// or "flash" over the whole screen, with its arguments, or "window" in an
// ordinary window at a place); returns once the first picture is on the
// screen. environment: extra NAME=value pairs (the sound server of "flash").
class TestPatternWindow {
public:
    TestPatternWindow(const QString& display, const QString& mode, const QStringList& arguments = {},
                      const QStringList& environment = {});
    TestPatternWindow(const QString& display, const QRect& window);
    // The program's next line ("key NAME" for an ordinary window), as
    // Child::readLine.
    QString readLine(int limitMs) { return m_program->readLine(limitMs); }

private:
    std::unique_ptr<Child> m_program;
};

// A private sound server whose only output is a null sink, so what a test
// plays can be recorded from its monitor. Not the test command's shared
// server: a 48 kHz stream moves that sink to 48 kHz for the tests after it,
// and a test that changes the defaults there changes them for every test
// running beside it.
class SoundServer {
public:
    enum class Shape {
        // A sink "capture" at 48 kHz that goes quiet when idle, as a desktop's.
        capture,
        // As the test command's server: a sink "speech" held at 44.1 kHz,
        // its monitor the default input.
        speech,
    };
    explicit SoundServer(Shape shape = Shape::capture);
    ~SoundServer();
    // The PULSE_SERVER value of the server.
    const QString& address() const { return m_address; }
    pid_t pid() const { return m_server ? m_server->pid() : -1; }
    // Plays a sine tone into the default output until stopTone() or the end.
    void startTone(double frequency);
    void stopTone();
    // Stops the server in its tracks (it accepts and answers nothing) and
    // lets it go on.
    void freeze();
    void thaw();

private:
    QString m_folder;
    QString m_address;
    std::unique_ptr<Child> m_server;
    std::atomic<bool> m_stopTone{false};
    std::thread m_tone;
    bool m_frozen = false;
};

// pactl against the test command's sound server, or the server at the
// address given: its output, none when it fails.
std::optional<QString> pactl(const QStringList& arguments, const QString& server = {});

// The devices of a call on the test command's sound server: a second null
// sink "voice" whose monitor, remapped as "mic" so it is no monitor, is the
// default microphone; the server's own sink "speech" stays the default
// output, the one other apps play into. The default source goes back to
// "speech.monitor" at the end.
class CallDevices {
public:
    CallDevices();
    ~CallDevices();
    CallDevices(const CallDevices&) = delete;
    CallDevices& operator=(const CallDevices&) = delete;
    bool ready() const { return m_ready; }

private:
    QStringList m_modules;
    bool m_ready = false;
};

} // namespace molvik::test
