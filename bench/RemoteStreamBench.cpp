// The remote screen's picture from a 1920 × 1080 private X server to a
// decoded frame in the same process: the application's capture of the
// screen into one WebRTC connection, the viewer's connection on 127.0.0.1
// into the frame probe, beside the plain GStreamer pipeline (ximagesrc,
// x264, RTP over UDP, depayloader and decoder) with the same encoder
// settings, in the same run. A painter process writes the monotonic clock's
// milliseconds as a 32-block code, in two scenes: beside a bar that moves
// every 4 ms, and alone once every 2 s on an otherwise still screen (a
// click's result on a quiet desktop). The first decoded frame that shows a
// code gives its latency.
#include "platform/UserDefaults.h"
#include "platform/linux/GstWebRtc.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/X11ScreenSource.h"
#include "remote/mac/host/RemoteDisplay.h"
#include "remote/protocol/FrameProbe.h"
#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/media/Services.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <X11/Xlib.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

using namespace molvik;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The 32 blocks cover 32 × 32 = 1024 of the 1920 pixels in width, and their row is 32 pixels high.
constexpr int kBlock = 32; // the code's blocks, one bit each, in the top row
constexpr int kWarmUp = 3;
constexpr int kStillMs = 2000; // between the isolated changes

enum class Scene { moving, isolated };

// Seconds counted per scene: the isolated one makes a sample every 2 s.
int secondsOf(Scene scene)
{
    // At one change every 2 s, 40 s give about 20 samples, so the isolated scene's p95 lies at or
    // next to its slowest one.
    return scene == Scene::moving ? 20 : 40;
}
// In bits per second, for both paths: setEncoding takes it as it is, and the x264enc line divides
// it by 1000 because that element counts in kbit/s.
constexpr int kBitrate = 7'000'000;

std::int64_t monotonicMs()
{
    // CLOCK_MONOTONIC is shared by the processes of one machine, so a time painted by the child
    // can be subtracted from a time read here.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

double cpuSeconds()
{
    rusage usage{};
    // User and system time of all this process's threads. The painter, a process of its own, is
    // not included; capture, encoder and decoder work done in this process is, for either path.
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
           double(usage.ru_stime.tv_usec) / 1e6;
}

// The painter: a full-screen window showing the clock's code, with a bar
// that moves 8 pixels every 4 ms, or alone with a square that changes with
// it every 2 s, until its parent goes.
int paint(Scene scene)
{
    // The loop below never returns, so the painter must be ended from outside. The signal covers a
    // parent that dies without reaching its own kill.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d, screen);
    const Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, w);
    const GC gc = XCreateGC(d, w, 0, nullptr);
    XSync(d, False);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // In nanoseconds: 4,000,000 for the moving bar and 2,000,000,000 for the isolated change,
    // which needs a 64-bit long.
    const long step = scene == Scene::moving ? 4'000'000L : kStillMs * 1'000'000L;
    int bar = 0;
    bool lit = false;
    for (;;) {
        if (scene == Scene::moving) {
            XSetForeground(d, gc, BlackPixel(d, screen));
            // Blackens the bar at its old place before it is drawn at the new one. It starts 64
            // pixels down, clear of the code's row, so it never covers a block.
            XFillRectangle(d, w, gc, bar, 2 * kBlock, 40, kHeight - 2 * kBlock);
            // The modulus of 1880 keeps the 40 pixel bar on the screen. It is a multiple of 8, so
            // the bar returns to exactly 0 after 235 steps, about 0.94 s.
            bar = (bar + 8) % (kWidth - 40);
            XSetForeground(d, gc, WhitePixel(d, screen));
            XFillRectangle(d, w, gc, bar, 2 * kBlock, 40, kHeight - 2 * kBlock);
        } else {
            lit = !lit;
            XSetForeground(d, gc, lit ? WhitePixel(d, screen) : BlackPixel(d, screen));
            XFillRectangle(d, w, gc, kWidth / 2 - 100, kHeight / 2 - 100, 200, 200);
        }
        // Read after the bar or square is drawn and just before the blocks, so the code is as
        // fresh as it can be. The cut to 32 bits wraps after about 49.7 days, which Tally::frame
        // allows for.
        const auto code = std::uint32_t(monotonicMs());
        for (int bit = 0; bit < 32; ++bit) {
            // The highest bit is the leftmost block, the order in which readCode shifts the bits
            // back in.
            const bool on = (code >> (31 - bit)) & 1;
            XSetForeground(d, gc, on ? WhitePixel(d, screen) : BlackPixel(d, screen));
            XFillRectangle(d, w, gc, bit * kBlock, 0, kBlock, kBlock);
        }
        // Waits until the server has carried out the drawing, so requests do not pile up behind
        // the 4 ms steps.
        XSync(d, False);
        // The deadline moves on from the last deadline and not from now, so drawing time does not
        // add up to drift. The seconds take the carry: 500,000,000 ns plus a 2 s step gives
        // 2,500,000,000, that is 2 s more and 500,000,000 ns left.
        next.tv_sec += (next.tv_nsec + step) / 1'000'000'000L;
        next.tv_nsec = (next.tv_nsec + step) % 1'000'000'000L;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

// The code in a decoded picture's luma, scaled to the picture's width;
// none when a block is neither black nor white.
std::optional<std::uint32_t> readCode(const quint8* luma, int stride, int width)
{
    const double scale = double(width) / kWidth;
    std::uint32_t code = 0;
    for (int bit = 0; bit < 32; ++bit) {
        // One pixel at the centre of each block, away from edges blurred by scaling and
        // compression. In a picture 960 wide the scale is 0.5, so block 0 is read at x 8 and block
        // 31 at x 504, both at y 8.
        const int x = int((bit * kBlock + kBlock / 2) * scale), y = int(kBlock / 2 * scale);
        const int value = luma[y * stride + x];
        // 97 to 159 counts as undecided, 96 and below as 0, 160 and above as 1. One undecided
        // block rejects the whole code, because a single wrong high bit would turn into a latency
        // of days.
        if (value > 96 && value < 160)
            return std::nullopt;
        code = (code << 1) | (value >= 160 ? 1u : 0u);
    }
    return code;
}

// What one path delivered while it was measured.
struct Tally {
    // Frames can arrive on another thread, as the appsink's do, while measure switches counting
    // and reads the results on the main thread. The lock covers every field below.
    std::mutex lock;
    // Frames outside the measured time are dropped whole: they touch neither the counts nor
    // lastCode.
    bool counting = false;
    int frames = 0, unread = 0;
    std::optional<std::uint32_t> lastCode;
    std::vector<double> latencies;

    void frame(const quint8* luma, int stride, int width)
    {
        const auto code = readCode(luma, stride, width);
        // Taken before the lock, so waiting for it does not lengthen the latency; reading the 32
        // pixels is included.
        const std::int64_t now = monotonicMs();
        std::lock_guard hold(lock);
        if (!counting)
            return;
        ++frames;
        if (!code) {
            ++unread;
            return;
        }
        // A code's first picture; the still screen's repeats show nothing new.
        if (code == lastCode)
            return;
        // Reached only by a readable code that differs from the last. Repeats still count in
        // frames, so the frame rate covers all pictures while the latencies cover only changes.
        lastCode = code;
        // The subtraction is modulo 2^32, so a wrap between painting and decoding does no harm: a
        // low word of 5 now and a painted 0xFFFFFFF5 give 16 ms. The signed cast keeps a code
        // slightly ahead of now a small negative number.
        latencies.push_back(double(std::int32_t(std::uint32_t(now) - *code)));
    }
};

struct Figures {
    double fps = 0, median = 0, p95 = 0, cores = 0;
    // Filled by ours alone; it stays empty for the anchor, and print then leaves out its second
    // line.
    std::optional<double> captureMedian; // screen to the feed's hand-off
    int unread = 0;
    std::size_t samples = 0;
};

// The event loop for a while, asleep while nothing happens, so an idle
// main thread costs no processor time.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts for the scene's seconds after kWarmUp, running the event loop.
Figures measure(Tally& tally, Scene scene)
{
    const int seconds = secondsOf(scene);
    // Connections, encoder and rate control settle here without being counted. The CPU time is
    // read after it, so start-up costs stay out as well.
    runFor(kWarmUp * 1000);
    const double cpuBefore = cpuSeconds();
    const std::int64_t from = monotonicMs();
    {
        std::lock_guard hold(tally.lock);
        tally.counting = true;
        tally.lastCode.reset();
    }
    runFor(seconds * 1000);
    Figures figures;
    // Held until the return, so a late frame cannot change the vector while it is sorted. It finds
    // counting off afterwards and is dropped.
    std::lock_guard hold(tally.lock);
    tally.counting = false;
    // The time really passed and not the nominal seconds, as the event loop may quit late. 10 s of
    // CPU time over 20 s of wall time are 0.5 cores.
    const double wall = double(monotonicMs() - from) / 1000;
    figures.cores = (cpuSeconds() - cpuBefore) / wall;
    figures.fps = tally.frames / wall;
    figures.unread = tally.unread;
    auto& l = tally.latencies;
    std::sort(l.begin(), l.end());
    figures.samples = l.size();
    if (!l.empty()) {
        figures.median = l[l.size() / 2];
        // With 20 samples this is index 19, the slowest; with 600 it is index 570. With no sample
        // both figures stay 0.
        figures.p95 = l[std::min(l.size() - 1, l.size() * 95 / 100)];
    }
    return figures;
}

template <typename T> T settle(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    // The runner must stay in scope while the loop is pumped: it carries the awaiting coroutine,
    // which writes its outcome into the three locals above.
    auto runner = test::detail::keep(std::move(task), out, error, done);
    test::pumpUntil([&] { return done; }, 20000);
    // Tested before done, so a failure's own exception reaches the caller and not the general
    // message below.
    if (error)
        std::rethrow_exception(error);
    if (!done)
        throw std::runtime_error("the connection did not answer");
    return std::move(*out);
}

void settle(QCoro::Task<> task)
{
    std::exception_ptr error;
    bool done = false;
    // A separate overload because a task without a result has nothing to put in an optional; only
    // the error and the end are passed on.
    auto runner = test::detail::keepVoid(std::move(task), error, done);
    test::pumpUntil([&] { return done; }, 20000);
    if (error)
        std::rethrow_exception(error);
    if (!done)
        throw std::runtime_error("the connection did not answer");
}

// Our path: the display's capture → host connection → viewer connection → probe.
Figures ours(Scene scene)
{
    SystemClock system;
    GstWebRtc library{system};
    webrtc::Configuration configuration;
    configuration.policy = webrtc::IceTransportPolicy::All;
    configuration.localAddresses = {QStringLiteral("127.0.0.1")};
    auto host = library.connect(configuration);
    auto viewer = library.connect(configuration);
    auto sender = host->addVideoTrack(QStringLiteral("display"), QStringLiteral("molvik"));
    // As a host offers: the desktop High profile first, more formats after it.
    if (!sender || !host->setCodecPreferences({webrtc::VideoCodec::h264(QStringLiteral("640c34")), {QStringLiteral("VP8"), {}}}))
        throw std::runtime_error("the host connection has no screen track");
    sender->setEncoding(kBitrate, 30, std::nullopt);
    // Created before the offer, so the single offer and answer below cover the data channel
    // together with the video track.
    auto input = host->createDataChannel(QStringLiteral("input"), {});

    test::ManualClock clock;
    Tally tally;
    // Shared with the viewer's frame handler below, which holds a copy and so keeps the probe
    // alive as long as it is set.
    auto probe = std::make_shared<remote::FrameProbe>(clock, nullptr);
    probe->attach([&tally](const webrtc::VideoFrame& frame) {
        // The luma plane comes first in I420 and its rows are taken as packed, so the width serves
        // as the stride too.
        tally.frame(reinterpret_cast<const quint8*>(frame.i420.constData()), frame.width, frame.width);
    });
    viewer->onVideoFrame = [probe](const webrtc::VideoFrame& frame) { probe->render(frame); };

    // Candidates may turn up as soon as a local description is set, before the other side can take
    // them. They are collected here and handed over once both descriptions are in place, so the
    // handlers must be set before the offer is made.
    std::vector<webrtc::IceCandidate> fromHost, fromViewer;
    webrtc::ConnectionState hostState{}, viewerState{};
    host->onIceCandidate = [&](const webrtc::IceCandidate& c) { fromHost.push_back(c); };
    viewer->onIceCandidate = [&](const webrtc::IceCandidate& c) { fromViewer.push_back(c); };
    host->onConnectionState = [&](webrtc::ConnectionState s) { hostState = s; };
    viewer->onConnectionState = [&](webrtc::ConnectionState s) { viewerState = s; };
    const auto offer = settle(host->createOffer());
    settle(host->setLocalDescription(offer));
    settle(viewer->setRemoteDescription(offer));
    const auto answer = settle(viewer->createAnswer());
    settle(viewer->setLocalDescription(answer));
    settle(host->setRemoteDescription(answer));
    // The positions outlive each call of the condition, so each candidate is handed over once.
    // They are indices because settle runs the event loop, where a new candidate can grow the
    // vector and would invalidate an iterator.
    std::size_t h = 0, v = 0;
    const bool connected = test::pumpUntil([&] {
        for (; h < fromHost.size(); ++h)
            settle(viewer->addIceCandidate(fromHost[h]));
        for (; v < fromViewer.size(); ++v)
            settle(host->addIceCandidate(fromViewer[v]));
        return hostState == webrtc::ConnectionState::Connected && viewerState == webrtc::ConnectionState::Connected;
    }, 20000);
    if (!connected)
        throw std::runtime_error("the connections did not connect");

    // The screen as the application captures it for a viewer.
    X11ScreenSource screen;
    MemoryDefaults defaults;
    RemoteDisplay::Services services;
    services.clock = &system;
    services.screen = &screen;
    services.defaults = &defaults;
    services.sessionActive = [] { return true; };
    services.consoleElsewhere = [] { return false; };
    services.screenAllowed = [] { return true; };
    RemoteDisplay display(services);
    // The capture's handler holds the sender only weakly, so it does not prolong its life; a frame
    // that comes after the sender is gone is dropped.
    const std::weak_ptr<webrtc::VideoSender> weak = sender;
    // The pictures as the capture hands them over, before the encoder.
    Tally captured;
    const auto refused = settle(display.start(
        false,
        [weak, &captured](const webrtc::VideoFrame& frame) {
            // Read before the push, so this latency ends where the encoder's work begins. The
            // difference to the probe's median is what encoding, transport and decoding add.
            captured.frame(reinterpret_cast<const quint8*>(frame.i420.constData()), frame.width, frame.width);
            if (auto held = weak.lock())
                held->push(frame);
        },
        [](const QString& message) { std::fprintf(stderr, "the capture ended: %s\n", qPrintable(message)); }));
    // A value here is the reason for refusing, not a success.
    if (refused)
        throw std::runtime_error("the capture did not start: " + refused->description.toStdString());
    {
        std::lock_guard hold(captured.lock);
        // Switched on before measure begins, so the capture's median also takes in the warm-up
        // seconds, unlike the viewer's figures.
        captured.counting = true;
    }
    Figures figures = measure(tally, scene);
    {
        std::lock_guard hold(captured.lock);
        // The capture is still running at this point, so counting ends and the vector is sorted
        // under the same lock.
        captured.counting = false;
        std::sort(captured.latencies.begin(), captured.latencies.end());
        if (!captured.latencies.empty())
            figures.captureMedian = captured.latencies[captured.latencies.size() / 2];
    }
    // The capture stops before the connections close, so no more pictures are produced for a track
    // that is going away.
    display.stop();
    viewer->close();
    host->close();
    return figures;
}

int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port is left at 0, which makes the kernel choose a free one at bind; getsockname then
    // reads it back in network byte order. Closing the socket releases the port for the receiving
    // pipeline's udpsrc.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

GstFlowReturn anchorSample(GstAppSink* sink, gpointer data)
{
    // Returns a reference that must be given back, or null at the end of the stream, which is not
    // treated as an error.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstVideoFrame mapped;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        // The stride comes from the mapped frame, as rows may be padded beyond the width. Plane 0
        // is the luma, since the pipeline's caps ask for I420.
        static_cast<Tally*>(data)->frame(static_cast<const quint8*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)),
                                         GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0), GST_VIDEO_INFO_WIDTH(&info));
        // The mapping refers to the sample's buffer, so it has to end before the sample is
        // released.
        gst_video_frame_unmap(&mapped);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The anchor: the plain pipeline, both ends in this process.
Figures anchor(const QString& display, Scene scene)
{
    const int port = freeUdpPort();
    // A key frame comes every 60 frames, 2 s at 30 fps, and config-interval=-1 sends the stream's
    // parameters with each one. A receiver that missed the start can therefore decode within the 3
    // s of warm-up.
    const QByteArray send =
        QStringLiteral("ximagesrc display-name=%1 use-damage=false show-pointer=true ! video/x-raw,framerate=30/1 ! "
                       "videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=veryfast "
                       "bitrate=%2 key-int-max=60 ! video/x-h264,profile=high ! rtph264pay config-interval=-1 "
                       "aggregate-mode=zero-latency pt=96 ! udpsink host=127.0.0.1 port=%3 sync=false")
            .arg(display)
            .arg(kBitrate / 1000)
            .arg(port)
            .toUtf8();
    // Raw UDP does not say what it carries, so the caps must be spelled out, and their payload 96
    // must match the sender's pt. Without jitter delay or clock sync, and with at most two waiting
    // pictures, the receiver adds little latency of its own.
    const QByteArray receive =
        QStringLiteral("udpsrc address=127.0.0.1 port=%1 caps=\"application/x-rtp,media=video,encoding-name=H264,"
                       "clock-rate=90000,payload=96\" ! rtpjitterbuffer latency=0 ! rtph264depay ! avdec_h264 ! "
                       "videoconvert ! video/x-raw,format=I420 ! appsink name=out sync=false max-buffers=2 drop=true")
            .arg(port)
            .toUtf8();
    GError* error = nullptr;
    GstElement* receiver = gst_parse_launch(receive.constData(), &error);
    if (!receiver)
        throw std::runtime_error(error ? error->message : "no receiving pipeline");
    GstElement* sender = gst_parse_launch(send.constData(), &error);
    if (!sender)
        throw std::runtime_error(error ? error->message : "no sending pipeline");
    Tally tally;
    // gst_bin_get_by_name returns a reference of its own. It is released once the callbacks are
    // set; the receiver still holds the sink.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(receiver), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &anchorSample;
    // The tally is passed as a plain pointer, so it must outlive the streaming threads. Setting
    // the receiver to NULL before the return ends them while the tally still exists.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &tally, nullptr);
    gst_object_unref(sink);
    // The receiver goes first, so its port is being opened before packets are sent; UDP would drop
    // them silently otherwise.
    gst_element_set_state(receiver, GST_STATE_PLAYING);
    gst_element_set_state(sender, GST_STATE_PLAYING);
    const Figures figures = measure(tally, scene);
    gst_element_set_state(sender, GST_STATE_NULL);
    gst_element_set_state(receiver, GST_STATE_NULL);
    gst_object_unref(sender);
    gst_object_unref(receiver);
    return figures;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-34s %6.1f fps   median %5.1f ms   p95 %5.1f ms   CPU %4.2f cores   %zu changes, unread %d\n", name,
                f.fps, f.median, f.p95, f.cores, f.samples, f.unread);
    if (f.captureMedian)
        std::printf("%-34s median %5.1f ms from the screen to the capture's hand-off\n", "", *f.captureMedian);
}

const char* met(bool goal)
{
    return goal ? "met" : "missed";
}

// Both paths in one scene, the painter showing it meanwhile.
void compare(Scene scene, const QString& display)
{
    QProcess painter;
    painter.setProcessChannelMode(QProcess::ForwardedChannels);
    // The painter is this same executable and finds the private server through the DISPLAY set in
    // main, which it inherits.
    painter.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--paint"), scene == Scene::moving ? QStringLiteral("moving") : QStringLiteral("isolated")});
    if (!painter.waitForStarted(5000))
        throw std::runtime_error("the painter did not start");
    const bool moving = scene == Scene::moving;
    std::printf("\n%s, %d s each\n", moving ? "A bar moving every 4 ms" : "One change every 2 s on a still screen",
                secondsOf(scene));
    // The two paths run one after the other against the same painter. They must not overlap,
    // because cpuSeconds counts the whole process and would charge each with the other's work.
    const Figures anchored = anchor(display, scene);
    print("ximagesrc → x264 → udp → avdec_h264", anchored);
    const Figures measured = ours(scene);
    print("Molvik host → viewer (webrtcbin)", measured);
    // The painter never ends by itself. Waiting for its exit takes its window off the screen
    // before the next scene's painter starts.
    painter.kill();
    painter.waitForFinished();
    std::printf("ratios: fps %.2f ×, median %+.1f ms, p95 %+.1f ms, CPU %.2f ×\n", measured.fps / anchored.fps,
                measured.median - anchored.median, measured.p95 - anchored.p95, measured.cores / anchored.cores);
    // The latency goals are distances from the anchor of the same run and not fixed times, so a
    // slower machine moves both sides.
    std::printf("goals: median ≤ anchor + 20 ms (%s), p95 ≤ anchor + 40 ms (%s)", met(measured.median <= anchored.median + 20),
                met(measured.p95 <= anchored.p95 + 40));
    // Judged only with the moving bar, where the picture changes all the time. The frame rate goal
    // accepts 29 and above, which leaves room for a frame lost at the edges of the measured time.
    if (moving)
        std::printf(", 30 fps (%s), CPU ≤ 1.2 × anchor (%s)", met(measured.fps >= 29),
                    met(measured.cores <= 1.2 * anchored.cores));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Decided before Qt, GStreamer and the X server are set up, so the painter process carries
    // none of them. Any word other than "moving" selects the isolated scene.
    if (argc > 2 && std::string_view(argv[1]) == "--paint")
        return paint(std::string_view(argv[2]) == "moving" ? Scene::moving : Scene::isolated);
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    test::XvfbServer x(QSize(kWidth, kHeight));
    // Set before the painter is started and the screen captured, so both turn to the private
    // server. The anchor gets the name through its pipeline text.
    qputenv("DISPLAY", x.display().toLocal8Bit());
    try {
        std::printf("On a %d × %d private X server, x264 zerolatency veryfast %d Mbit/s 30 fps\n", kWidth, kHeight,
                    kBitrate / 1'000'000);
        compare(Scene::moving, x.display());
        compare(Scene::isolated, x.display());
    } catch (const std::exception& error) {
        // A failure in either scene ends the whole run with status 1. A missed goal is only
        // printed and leaves the status at 0.
        std::fprintf(stderr, "remote-stream-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
