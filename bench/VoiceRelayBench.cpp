// The remote microphone's delay from the viewer's sound to the host's: 60
// tone bursts played into a null sink "viewer" (whose monitor is the
// default input) go through our capture, relay and codec over an in-process
// link into a 40 ms playback stream on a null sink "host"; in the same run
// the same bursts go through a GStreamer Opus pipeline over RTP on
// 127.0.0.1 with 20 ms source and 40 ms sink buffers. One recorder reads
// both monitors. Prints the median and worst delay and the CPU of each.
// Run under scripts/sound-server.sh.
#include "platform/linux/PulseAudio.h"
#include "platform/linux/SystemClock.h"
#include "remote/protocol/RemoteMicrophoneCapture.h"
#include "remote/protocol/RemoteSpeechCodec.h"
#include "remote/protocol/RemoteVoice.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

constexpr int kBursts = 60;
// Seconds between burst onsets: main has sox build each as 0.1 s of silence, 0.08 s of tone and
// 0.22 s of silence. It also bounds the match in delays(), because a longer delay could not be
// told from the next burst.
constexpr double kPeriod = 0.4;
constexpr int kRate = 44100;

double monotonic()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double processCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both CPU times come from /proc in clock ticks and are turned into seconds: at 100 ticks a
// second, 250 ticks are 2.5 s. A process that has gone counts as 0, so callers must read this
// while the child still runs.
double childCpu(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The program name in parentheses may itself hold spaces or parentheses, so splitting starts
    // after the last one. The state is then field 0, which puts user time at 11 and system time at
    // 12.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Blocks until the tool ends. For load-module the trimmed output is the module's index, which main
// keeps for unload-module.
QString pactl(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), arguments);
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One monitor read as it plays, with the monotonic time of each sample.
class Recording {
public:
    explicit Recording(const char* source) : m_source(source) {}
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    // The join is what makes m_samples and m_start readable without a lock, so onsets() must come
    // after stop(). The flag is looked at between reads, so the thread finishes the block it is
    // in.
    void stop()
    {
        m_stop = true;
        m_thread.join();
    }
    // Onsets of the bursts, in monotonic seconds.
    std::vector<double> onsets() const
    {
        std::vector<double> out;
        // 44 samples, just under 1 ms, which sets the resolution of an onset. The 1000 Hz tone
        // goes through nearly a whole cycle in that time, so a window inside a burst does not miss
        // its peak.
        const size_t window = kRate / 1000;
        // Start of the current silence, or -1 while there is none.
        double quietSince = -1;
        for (size_t at = 0; at + window <= m_samples.size(); at += window) {
            float peak = 0;
            for (size_t i = at; i < at + window; ++i)
                peak = std::max(peak, std::abs(m_samples[i]));
            const double t = m_start + double(at) / kRate;
            // The tone is generated at half of full scale, so this threshold is a tenth of its
            // peak.
            if (peak > 0.05f) {
                // A burst counts only after more than 0.1 s of silence, so a short dropout inside
                // a tone does not make a second onset; the real gap is 0.32 s. A tone already
                // sounding when the recording begins is skipped for the same reason.
                if (quietSince >= 0 && t - quietSince > 0.1)
                    out.push_back(t);
                quietSince = -1;
            } else if (quietSince < 0) {
                quietSince = t;
            }
        }
        return out;
    }

private:
    void run()
    {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
        // Only the fragment size is set, and -1 leaves the rest to the server: 220 floats of 4
        // bytes are 880 bytes, about 5 ms, the same amount as one read below.
        const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(kRate / 200 * 4)};
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "voice-relay-bench", PA_STREAM_RECORD, m_source, "monitor", &spec,
                                     nullptr, &attr, &error);
        if (!s) {
            std::fprintf(stderr, "cannot record %s\n", m_source);
            return;
        }
        std::vector<float> block(kRate / 200);
        bool first = true;
        while (!m_stop) {
            if (pa_simple_read(s, block.data(), block.size() * sizeof(float), &error) < 0)
                break;
            if (first) {
                // The first sample was heard this long before it was read.
                const double latency = double(pa_simple_get_latency(s, &error)) / 1e6;
                // The block just read spans another 220 / 44100 s, about 5 ms, before the latency.
                // This is the single clock reading of the recording: onsets() dates each later
                // sample by its count from here.
                m_start = monotonic() - latency - double(block.size()) / kRate;
                first = false;
            }
            m_samples.insert(m_samples.end(), block.begin(), block.end());
        }
        pa_simple_free(s);
    }

    const char* m_source;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::vector<float> m_samples;
    double m_start = 0;
};

// The host's playback: 16 kHz frames into the "host" sink, 40 ms deep.
class HostPlayer {
public:
    HostPlayer()
    {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
        // At 16 kHz and 2 bytes a sample, 1280 bytes are the 40 ms target depth and 640 bytes the
        // 20 ms minimum request.
        const pa_buffer_attr attr{uint32_t(-1), 1280, uint32_t(-1), 640, uint32_t(-1)};
        int error = 0;
        // On failure the stream stays null; the thread still starts and then takes frames without
        // playing them, and ok() tells the caller.
        m_stream = pa_simple_new(nullptr, "voice-relay-bench", PA_STREAM_PLAYBACK, "host", "voice", &spec, nullptr,
                                 &attr, &error);
        m_thread = std::thread([this] { run(); });
    }
    ~HostPlayer()
    {
        {
            // Set under the mutex so the thread cannot check its condition, miss the change and
            // then sleep through the notification.
            std::lock_guard guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        // The thread may be inside a write, so it has to end before the stream is freed.
        m_thread.join();
        if (m_stream)
            pa_simple_free(m_stream);
    }
    void push(const QByteArray& frame)
    {
        {
            std::lock_guard guard(m_mutex);
            m_frames.push_back(frame);
        }
        m_wake.notify_all();
    }
    bool ok() const { return m_stream != nullptr; }

private:
    void run()
    {
        for (;;) {
            QByteArray frame;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_frames.empty(); });
                // Stopping comes before the queue, so frames still waiting are dropped.
                if (m_stop)
                    return;
                frame = m_frames.front();
                m_frames.pop_front();
            }
            int error = 0;
            // Written with the mutex released: the write blocks while the buffer is full, and
            // push() would otherwise stall the thread that runs the relay.
            if (m_stream)
                pa_simple_write(m_stream, frame.constData(), size_t(frame.size()), &error);
        }
    }

    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_frames;
    bool m_stop = false;
};

// cpuSeconds divided by wallSeconds is the share of one core that main prints.
struct Outcome {
    std::vector<double> delays; // ms
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

// Pairs each sent onset with the first one heard at or after it; heard must be ascending, as
// onsets() returns it. Sent at 10.0 and heard at 10.055 gives 55 ms. If that burst is lost, the
// next is heard at 10.455, and 0.455 s is over the period, so nothing is added. Lost bursts
// therefore lower the count, not the median.
std::vector<double> delays(const std::vector<double>& sent, const std::vector<double>& heard)
{
    std::vector<double> out;
    for (const double at : sent) {
        const auto next = std::lower_bound(heard.begin(), heard.end(), at);
        if (next != heard.end() && *next - at < kPeriod)
            out.push_back((*next - at) * 1000);
    }
    return out;
}

// The recorder, a process of its own so that its work is no one's: both
// monitors for the given time, then the onsets of each as two lines.
int record(double seconds)
{
    Recording viewerSide("viewer.monitor");
    Recording hostSide("host.monitor");
    viewerSide.start();
    hostSide.start();
    std::printf("ready\n");
    // Standard output is a pipe here and would hold the line back, while Recorder waits for it
    // before any burst is played.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    viewerSide.stop();
    hostSide.stop();
    // The viewer's line goes first, the order in which Recorder::delays() reads them. A side that
    // heard nothing still prints its empty line, so the other is not taken for it.
    for (const Recording* side : {&viewerSide, &hostSide}) {
        for (const double t : side->onsets())
            std::printf("%.6f ", t);
        std::printf("\n");
    }
    return 0;
}

class Recorder {
public:
    explicit Recorder(double seconds)
    {
        // Starts this same program again with --record, which main handles before anything else.
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--record"), QString::number(seconds)});
        m_process.waitForReadyRead(10000);
        // Takes the "ready" line off, so that the next two lines are the onsets.
        m_process.readLine();
    }
    // The delay of each burst heard on the host, in milliseconds.
    std::vector<double> delays()
    {
        // Blocks until the recording time is over, so callers take their CPU and wall readings
        // first.
        m_process.waitForFinished(60000);
        const auto numbers = [](const QByteArray& line) {
            std::vector<double> out;
            for (const QByteArray& n : line.trimmed().split(' '))
                if (!n.isEmpty())
                    out.push_back(n.toDouble());
            return out;
        };
        const std::vector<double> sent = numbers(m_process.readLine());
        const std::vector<double> heard = numbers(m_process.readLine());
        // The leading :: is needed because this method hides the free function of the same name.
        return ::delays(sent, heard);
    }

private:
    QProcess m_process;
};

// 60 bursts of 0.4 s are 24 s; the extra 1.5 s leaves room for the player to start and for the
// last burst to arrive, 25.5 s in all.
constexpr double kRecording = kBursts * kPeriod + 1.5;

// Runs the event loop (it carries the relay's frames) without spinning.
void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void playBursts(const QString& wav)
{
    QProcess player;
    QEventLoop loop;
    // Connected before the start, so an early end is not missed.
    QObject::connect(&player, &QProcess::finished, &loop, &QEventLoop::quit);
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=viewer"), wav});
    // A player that could not start never emits finished, and the loop would then not return.
    if (player.waitForStarted())
        loop.exec();
    // Lets sound still on its way reach the host sink before the caller takes its readings.
    runFor(0.6);
}

Outcome ours(const QString& wav, const QString& server)
{
    SystemClock clock;
    PulseAudio sound(clock, server);
    // The event loop runs for 50 ms between checks, until a default input is reported; the
    // viewer's capture is built on this input.
    while (!sound.input().defaultInput())
        runFor(0.05);
    // Declared before both voices, so it outlives the host voice whose pushOutput refers to it.
    HostPlayer player;
    if (!player.ok())
        std::fprintf(stderr, "cannot play into the host sink\n");
    remote::RemoteVoice viewer(std::make_unique<remote::RemoteMicrophoneCapture>(
                                   remote::RemoteMicrophoneCapture::Setup{&sound.input(), &clock, {}, {}}),
                               clock);
    // An empty setup, with no input and no clock: this end receives and plays, and the viewer does
    // the capturing.
    remote::RemoteVoice host(
        std::make_unique<remote::RemoteMicrophoneCapture>(remote::RemoteMicrophoneCapture::Setup{}), clock);
    host.host = true;
    viewer.authorized = [] { return true; };
    host.authorized = [] { return true; };
    // Each message is handed over within the call, so the link itself adds no network delay. The
    // host's messages return the same way.
    viewer.send = [&host](const QByteArray& m, bool audio) {
        host.receive(m, audio);
        return true;
    };
    host.send = [&viewer](const QByteArray& m, bool audio) {
        viewer.receive(m, audio);
        return true;
    };
    // HostPlayer has already opened its stream, so beginning and ending output has nothing to do.
    host.beginOutput = [](std::function<void()>) { return true; };
    host.pushOutput = [&player](const QByteArray& frame) { player.push(frame); };
    host.endOutput = [] {};
    host.outputHasRendered = [] { return true; };

    viewer.start(std::nullopt);
    // Gives the two ends time to set up, so that this falls outside the measured span.
    runFor(0.5);
    Recorder recorder(kRecording);
    const double wallStart = monotonic();
    // Counts this process alone, with capture, both codec ends and playback. The recorder and
    // paplay are processes of their own and are left out.
    const double cpuStart = processCpu();
    playBursts(wav);
    const double cpu = processCpu() - cpuStart;
    const double wall = monotonic() - wallStart;
    // A relay that stopped or fell back to something other than Opus would still give numbers, so
    // the run says when they do not compare like with like.
    if (viewer.state() != remote::RemoteVoice::State::sending || !viewer.usesOpus())
        std::fprintf(stderr, "the relay was not sending Opus: %s\n", qPrintable(viewer.issue().value_or(QString())));
    // Stopped while host still exists, since the viewer's send callback refers to it.
    viewer.stop();
    return {recorder.delays(), cpu, wall};
}

Outcome pipeline(const QString& wav)
{
    // A port from 5000 to 5999 taken from the process id, so two runs at once are unlikely to
    // collide: id 12345 gives 5345.
    const QString port = QString::number(5000 + getpid() % 1000);
    QProcess receiver;
    // The description is split at single spaces with no shell in between, so no value may hold a
    // space, and each piece of the literal must keep its trailing one.
    receiver.start(QStringLiteral("gst-launch-1.0"),
                   QStringLiteral("-q udpsrc address=127.0.0.1 port=%1 caps=application/x-rtp,media=audio,encoding-name=OPUS,"
                                  "payload=96,clock-rate=48000 ! rtpjitterbuffer latency=20 ! rtpopusdepay ! opusdec ! "
                                  "audioconvert ! audioresample ! pulsesink device=host buffer-time=40000 latency-time=20000")
                       .arg(port)
                       .split(u' '));
    QProcess sender;
    sender.start(QStringLiteral("gst-launch-1.0"),
                 QStringLiteral("-q pulsesrc device=viewer.monitor buffer-time=20000 latency-time=10000 ! audioconvert ! "
                                "audioresample ! opusenc bitrate=24000 frame-size=20 ! rtpopuspay ! "
                                "udpsink host=127.0.0.1 port=%1")
                     .arg(port)
                     .split(u' '));
    receiver.waitForStarted();
    sender.waitForStarted();
    runFor(1.5);
    // Read after 1.5 s of running and subtracted later, so loading the plugins is not charged to
    // the pipeline.
    const double cpuStart = childCpu(sender.processId()) + childCpu(receiver.processId());
    Recorder recorder(kRecording);
    const double wallStart = monotonic();
    playBursts(wav);
    // Taken before the children are killed, because childCpu() gives 0 for a process that is gone.
    const double cpu = childCpu(sender.processId()) + childCpu(receiver.processId()) - cpuStart;
    const double wall = monotonic() - wallStart;
    // Waits for the recorder to finish, so both children keep running for the whole recording.
    const std::vector<double> heard = recorder.delays();
    sender.kill();
    receiver.kill();
    sender.waitForFinished();
    receiver.waitForFinished();
    return {heard, cpu, wall};
}

// Takes a copy because it sorts. With an even count it gives the upper of the middle two: 10, 20,
// 30, 40 gives 30. Nothing heard gives NAN, which shows in the printed line.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v)
{
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

void codecCost()
{
    auto encoder = remote::RemoteSpeechCodec::make(true);
    auto decoder = remote::RemoteSpeechCodec::make(false);
    // 320 samples of 2 bytes, which is 20 ms at 16 kHz. It is filled with a sine, not left silent,
    // so the codec has a signal to work on.
    QByteArray frame(640, '\0');
    for (int i = 0; i < 320; ++i) {
        const auto s = qint16(8000 * std::sin(i * 0.3));
        // Low byte first, the S16LE order that HostPlayer also plays: -2 becomes fe ff.
        frame[2 * i] = char(s & 0xff);
        frame[2 * i + 1] = char(s >> 8);
    }
    constexpr int kRuns = 2000;
    // The packets are kept so that encoding and decoding are timed in separate loops.
    std::vector<QByteArray> packets;
    double t = threadCpu();
    for (int i = 0; i < kRuns; ++i)
        packets.push_back(encoder->process(frame).value_or(QByteArray()));
    // Seconds over 2000 runs, times 1000, is milliseconds a frame: 0.2 s gives 0.1 ms. This
    // thread's CPU time is used, so waiting for a core does not count.
    const double encode = (threadCpu() - t) / kRuns * 1000;
    t = threadCpu();
    for (const QByteArray& p : packets)
        decoder->process(p);
    const double decode = (threadCpu() - t) / kRuns * 1000;
    std::printf("libopus per 20 ms frame: encode %.3f ms, decode %.3f ms\n", encode, decode);
}

} // namespace

int main(int argc, char** argv)
{
    // The recorder's copy of the program leaves here, before it could load modules or start a
    // benchmark of its own.
    if (argc == 3 && std::strcmp(argv[1], "--record") == 0)
        return record(std::atof(argv[2]));
    QCoreApplication app(argc, argv);
    const QString server = qEnvironmentVariable("MOLVIK_SOUND_SERVER");
    // Checked before pactl loads modules and changes the default source, which should happen on
    // the script's sound server.
    if (server.isEmpty()) {
        std::fprintf(stderr, "run under scripts/sound-server.sh\n");
        return 2;
    }
    const QStringList modules{pactl({"load-module", "module-null-sink", "sink_name=viewer"}),
                              pactl({"load-module", "module-null-sink", "sink_name=host"})};
    // The relay captures the default input, so this is what feeds it the bursts.
    pactl({"set-default-source", "viewer.monitor"});
    QTemporaryDir folder;
    const QString wav = folder.filePath(QStringLiteral("bursts.wav"));
    // The file is the 0.4 s pattern once plus 59 repeats, so 60 bursts and 24 s, with onsets at
    // 0.1 s, 0.5 s and so on.
    QProcess::execute(QStringLiteral("sox"),
                      {"-n", "-r", QString::number(kRate), "-c", "1", "-b", "16", wav, "synth", "0.08", "sine", "1000",
                       "vol", "0.5", "pad", "0.1", QString::number(kPeriod - 0.18), "repeat", QString::number(kBursts - 1)});

    codecCost();
    // The two run one after the other, so neither takes CPU from the other or sounds in its
    // recording.
    const Outcome relay = ours(wav, server);
    const Outcome anchor = pipeline(wav);
    std::printf("bursts heard: relay %zu, pipeline %zu of %d\n", relay.delays.size(), anchor.delays.size(), kBursts);
    std::printf("relay:    median %.1f ms, worst %.1f ms, CPU %.3f core\n", median(relay.delays), worst(relay.delays),
                relay.cpuSeconds / relay.wallSeconds);
    std::printf("pipeline: median %.1f ms, worst %.1f ms, CPU %.3f core\n", median(anchor.delays),
                worst(anchor.delays), anchor.cpuSeconds / anchor.wallSeconds);
    // Below 1 means the relay did better than the pipeline.
    std::printf("ratios: median %.2f x (goal at most 0.8), CPU %.2f x (goal at most 0.5); worst %.1f ms (goal at most 150)\n",
                median(relay.delays) / median(anchor.delays),
                (relay.cpuSeconds / relay.wallSeconds) / (anchor.cpuSeconds / anchor.wallSeconds), worst(relay.delays));

    // Moves the default off the viewer's monitor before that sink is unloaded.
    pactl({"set-default-source", "speech.monitor"});
    for (const QString& module : modules)
        pactl({"unload-module", module});
    return 0;
}
