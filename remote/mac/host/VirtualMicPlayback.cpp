/*
 * Plays a remote voice into a null sink of a PulseAudio-compatible server, so that programs
 * recording the sink's monitor, or a remap source of it, hear that voice. The connection owns the
 * server context and the thread that serves it; its lock guards both. Device queries take the
 * lock, fetch a new snapshot and answer from that, so only the connection itself is kept between
 * calls. Opening an endpoint checks it against such a snapshot and starts a stream. From then on
 * the server pulls: its write requests drain the voice buffer on the connection's thread until the
 * playback is stopped.
 */
#include "remote/mac/host/VirtualMicPlayback.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/linux/PulseWait.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace molvik {

namespace {

using pulse::Locked;

// How long one question to the server may take.
constexpr Duration kAnswerLimit = std::chrono::seconds(2);
// The most the render path writes at once (250 ms); the server asks again.
constexpr uint32_t kMaxFrames = 4000;
// Frames per second of the stream, whatever the sink's own rate; the server resamples. kMaxFrames
// depends on it: 4000 / 16000 is the 250 ms named above.
constexpr uint32_t kRate = 16000;
// A sink configured above this (microseconds) is woken for a new stream.
constexpr pa_usec_t kSlowSink = 100'000;

// The server leaves out what a device does not have by passing null. That becomes an empty string
// here, which is what qualify() tests for.
QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

// One server connection on a thread of its own, made again when the server
// has gone.
class VirtualMicrophones::Connection {
public:
    // Adds to Sink what only opening a stream needs: the channel map to connect with and whether
    // the sink must be restarted afterwards.
    struct SinkEntry {
        Sink sink;
        pa_channel_map map{};
        // Rendering in large blocks: nobody asked it for a short latency.
        bool slow = false;
    };
    // Gathered by three requests in a row, so a device can come or go between them. The qualified
    // list is worked out from the other two once both are complete.
    struct Snapshot {
        QString defaultSource;
        std::vector<SinkEntry> sinks;
        std::vector<Source> sources;
        std::vector<Qualified> qualified;
    };

    explicit Connection(QByteArray server) : m_server(std::move(server))
    {
        // The thread runs from here on, so whatever touches the context or a stream later must
        // hold the loop's lock.
        loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(loop, "molvik-mic");
        pa_threaded_mainloop_start(loop);
    }
    ~Connection()
    {
        {
            // The context is dropped under the lock, but the lock has to be released before the
            // stop below: that call joins the thread, which needs the lock to finish.
            Locked lock(loop);
            drop();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // With the lock held: a ready context, or none.
    pa_context* ready()
    {
        // A failed or terminated context cannot be connected again, so it is replaced. This is how
        // the connection recovers after a server restart, at the next query.
        if (context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            drop();
        if (!context) {
            context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Molvik");
            if (!context)
                return nullptr;
            // The callback only wakes whoever waits on the loop; the waiting side reads the state
            // for itself.
            pa_context_set_state_callback(
                context, [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
                loop);
            // Without autospawn, a server that is not running is an error here instead of being
            // started by the library. A null server name means the library's default.
            if (pa_context_connect(context, m_server.isEmpty() ? nullptr : m_server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                                   nullptr) < 0) {
                drop();
                return nullptr;
            }
        }
        pa_context* c = context;
        // Waits through the states that lead up to ready, so a failure ends the wait early. On a
        // timeout the context is kept while still connecting, and the next call goes on waiting
        // for the same one.
        pulse::waitFor(loop, kAnswerLimit, [c] { return pa_context_get_state(c) != PA_CONTEXT_CONNECTING &&
                                                         pa_context_get_state(c) != PA_CONTEXT_AUTHORIZING &&
                                                         pa_context_get_state(c) != PA_CONTEXT_SETTING_NAME &&
                                                         pa_context_get_state(c) != PA_CONTEXT_UNCONNECTED; });
        return pa_context_get_state(c) == PA_CONTEXT_READY ? c : nullptr;
    }

    // With the lock held: runs an operation and waits for its end.
    template <typename Start> bool ask(bool& done, Start start)
    {
        // The callback passed by start must set done and signal the loop. A true result means only
        // that the answer came; whether the server agreed is for the caller's own flags to say.
        pa_operation* o = start();
        if (!o)
            return false;
        const bool met = pulse::waitFor(loop, kAnswerLimit, [&] { return done; });
        // The callback's user data lives on the caller's stack. Cancelling, with the lock still
        // held, keeps a late answer from writing there after the caller has returned.
        if (!met)
            pa_operation_cancel(o);
        pa_operation_unref(o);
        return met;
    }

    // With the lock held: the server's devices now, none when it does not answer.
    std::optional<Snapshot> snapshot()
    {
        pa_context* c = ready();
        if (!c)
            return std::nullopt;
        // Shared with the callbacks on the loop's thread. Each request has a done flag of its own,
        // because a flag left set by the one before would end the next wait at once.
        struct Gather {
            pa_threaded_mainloop* loop;
            Snapshot snap;
            bool server = false, sinks = false, sources = false, failed = false;
        } g{loop, {}};
        // The requests run one after another, each with its own time limit, and the first that
        // fails skips the rest.
        const bool asked =
            ask(g.server,
                [&] {
                    return pa_context_get_server_info(
                        c,
                        [](pa_context*, const pa_server_info* info, void* d) {
                            auto* g = static_cast<Gather*>(d);
                            // A null info leaves the default source empty but still counts as an
                            // answer: the device lists stay usable and defaultInput() reports
                            // none.
                            if (info)
                                g->snap.defaultSource = text(info->default_source_name);
                            g->server = true;
                            pa_threaded_mainloop_signal(g->loop, 0);
                        },
                        &g);
                }) &&
            ask(g.sinks,
                [&] {
                    return pa_context_get_sink_info_list(
                        c,
                        [](pa_context*, const pa_sink_info* info, int last, void* d) {
                            auto* g = static_cast<Gather*>(d);
                            // The callback comes once per sink with last at 0, then a final time
                            // without a sink: above 0 at the end of the list, below 0 on an error.
                            if (last != 0 || !info) {
                                g->failed |= last < 0;
                                g->sinks = true;
                                pa_threaded_mainloop_signal(g->loop, 0);
                                return;
                            }
                            SinkEntry e;
                            e.sink.index = info->index;
                            e.sink.name = text(info->name);
                            e.sink.description = text(info->description);
                            e.sink.driver = text(info->driver);
                            e.sink.factory = text(pa_proplist_gets(info->proplist, "factory.name"));
                            e.sink.hardware = (info->flags & PA_SINK_HARDWARE) != 0;
                            e.sink.channels = info->sample_spec.channels;
                            e.sink.rate = info->sample_spec.rate;
                            e.sink.monitor = text(info->monitor_source_name);
                            e.map = info->channel_map;
                            // A latency of 0 means none is configured and counts as slow. 40,000
                            // microseconds is not slow, 2,000,000 is; exactly 100,000 is not.
                            e.slow = info->configured_latency == 0 || info->configured_latency > kSlowSink;
                            g->snap.sinks.push_back(std::move(e));
                        },
                        &g);
                }) &&
            ask(g.sources, [&] {
                return pa_context_get_source_info_list(
                    c,
                    [](pa_context*, const pa_source_info* info, int last, void* d) {
                        auto* g = static_cast<Gather*>(d);
                        if (last != 0 || !info) {
                            g->failed |= last < 0;
                            g->sources = true;
                            pa_threaded_mainloop_signal(g->loop, 0);
                            return;
                        }
                        // For a remap source the master is the name of the source it reads from.
                        // qualify() compares it with a sink's monitor to find the remap.
                        g->snap.sources.push_back(Source{info->index, text(info->name),
                                                         text(pa_proplist_gets(info->proplist, PA_PROP_DEVICE_MASTER_DEVICE)),
                                                         info->sample_spec.channels});
                    },
                    &g);
            });
        // A partial list is thrown away whole, so that a device missing from it is not taken for
        // one that is gone.
        if (!asked || g.failed)
            return std::nullopt;
        // Qualifying waits until here because a sink's remap source can be anywhere in the source
        // list.
        for (const SinkEntry& e : g.snap.sinks)
            if (auto q = qualify(e.sink, g.snap.sources))
                g.snap.qualified.push_back(std::move(*q));
        return std::move(g.snap);
    }

    // With the lock held. A null sink nobody asked for a short latency
    // renders seconds at a time and takes a new stream's latency only at its
    // next block; a resume starts its clock again at once.
    void restartSink(uint32_t index)
    {
        pa_context* c = ready();
        // Suspend first, then resume. The resume is sent even if the suspend was not answered in
        // time, since the server may still carry it out and would leave the sink silent.
        for (const int suspend : {1, 0}) {
            bool done = false;
            struct Answer {
                pa_threaded_mainloop* loop;
                bool* done;
            } a{loop, &done};
            ask(done, [&] {
                return pa_context_suspend_sink_by_index(
                    c, index, suspend,
                    [](pa_context*, int, void* d) {
                        auto* a = static_cast<Answer*>(d);
                        *a->done = true;
                        pa_threaded_mainloop_signal(a->loop, 0);
                    },
                    &a);
            });
        }
    }

    // With the lock held.
    bool setDefaultSource(const QString& name)
    {
        pa_context* c = ready();
        if (!c)
            return false;
        struct Answer {
            pa_threaded_mainloop* loop;
            bool done = false, ok = false;
        } a{loop};
        const QByteArray n = name.toUtf8();
        const bool met = ask(a.done, [&] {
            return pa_context_set_default_source(
                c, n.constData(),
                [](pa_context*, int success, void* d) {
                    auto* a = static_cast<Answer*>(d);
                    a->ok = success != 0;
                    a->done = true;
                    pa_threaded_mainloop_signal(a->loop, 0);
                },
                &a);
        });
        // A refusal and a missing answer both count as failure.
        return met && a.ok;
    }

    // Open to PulsePlayback and open(), under the lock. ready() may replace the context, so a
    // pointer to it must not be kept after the lock is released.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

private:
    // Needs the lock. The callback is removed first because disconnecting changes the state and
    // would call it. Clearing the pointer is what lets ready() make a new context.
    void drop()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    QByteArray m_server;
};

namespace {

using Snapshot = VirtualMicrophones::Connection::Snapshot;

// The result points into the snapshot and is valid only as long as that is.
const VirtualMicrophones::Qualified* byUID(const Snapshot& s, const QString& uid)
{
    const auto it = std::find_if(s.qualified.begin(), s.qualified.end(),
                                 [&](const VirtualMicrophones::Qualified& q) { return q.endpoint.device.id == uid; });
    return it != s.qualified.end() ? &*it : nullptr;
}

// Finds qualified sinks only. Ids are the sink's index + 1, so index 0 is found as 1.
const VirtualMicrophones::Qualified* byID(const Snapshot& s, uint32_t id)
{
    const auto it = std::find_if(s.qualified.begin(), s.qualified.end(),
                                 [&](const VirtualMicrophones::Qualified& q) { return q.endpoint.objectID == id; });
    return it != s.qualified.end() ? &*it : nullptr;
}

// Plays into one sink; the server's write requests are answered from the
// voice buffer on the connection's thread.
class PulsePlayback final : public RemoteMicrophoneOutput::Playback {
public:
    // The mono scratch buffer is allocated here at its largest size, so that answering a write
    // request needs no allocation.
    PulsePlayback(std::shared_ptr<VirtualMicrophones::Connection> connection, std::shared_ptr<RemoteVoiceBuffer> buffer,
                  uint32_t channels)
        : m_connection(std::move(connection)), m_buffer(std::move(buffer)), m_channels(channels),
          m_mono(std::make_unique<int16_t[]>(kMaxFrames))
    {
    }
    // The write callback holds a bare pointer to this object, so the stream must be gone before
    // the members are.
    ~PulsePlayback() override { stop(); }

    // With the lock held; true once the stream plays into the sink.
    bool start(pa_context* c, const QByteArray& sink, const pa_channel_map& map)
    {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, kRate, uint8_t(m_channels)};
        // The channel count comes from the caller's endpoint, the map from a newer snapshot. If
        // the sink was remade with another layout in between, the two differ and the stream is
        // refused.
        if (!pa_sample_spec_valid(&spec) || map.channels != m_channels)
            return false;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "phone");
        m_stream = pa_stream_new_with_proplist(c, "Remote microphone", &spec, &map, properties);
        pa_proplist_free(properties);
        if (!m_stream)
            return false;
        pa_stream_set_state_callback(
            m_stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
            m_connection->loop);
        pa_stream_set_write_callback(m_stream, &PulsePlayback::onWrite, this);
        // Milliseconds to bytes at 16 frames per ms and 2 bytes per sample. For stereo, the 40 ms
        // target is 16 * 40 * 2 * 2 = 2560 bytes and the 10 ms request size 640.
        const auto bytes = [&](uint32_t ms) { return uint32_t(kRate / 1000 * ms * m_channels * 2); };
        // No prebuffering: silence is written from the first request, and a
        // write smaller than the target must not hold the stream back.
        const pa_buffer_attr attr{uint32_t(-1), bytes(40), 0, bytes(10), uint32_t(-1)};
        pa_cvolume volume;
        // A volume given explicitly starts the stream at full level instead of at whatever the
        // server would choose.
        pa_cvolume_set(&volume, spec.channels, PA_VOLUME_NORM);
        // Never moved elsewhere: a vanished device ends the stream.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMIX_CHANNELS | PA_STREAM_ADJUST_LATENCY);
        // PA_STREAM_ADJUST_LATENCY asks the server to fit the sink's own latency to the 40 ms
        // target. Without remixing, channels are matched by position and the voice is not spread
        // to the others.
        if (pa_stream_connect_playback(m_stream, sink.constData(), &attr, flags, &volume, nullptr) < 0)
            return false;
        pa_stream* s = m_stream;
        pulse::waitFor(m_connection->loop, kAnswerLimit, [s] {
            const pa_stream_state_t state = pa_stream_get_state(s);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        // Covers a refused stream as well as a timeout. The stream is left in m_stream, where
        // stop() releases it.
        if (pa_stream_get_state(s) != PA_STREAM_READY)
            return false;
        return true;
    }

    // Gives the id in the form of Endpoint::objectID, so the two can be compared. A suspended sink
    // counts as not running, and so does a negative result, which is an error. While restartSink()
    // has the sink suspended, this may briefly report none.
    std::optional<uint32_t> runningDevice() const override
    {
        Locked lock(m_connection->loop);
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY || pa_stream_is_suspended(m_stream) != 0)
            return std::nullopt;
        const uint32_t index = pa_stream_get_device_index(m_stream);
        if (index == PA_INVALID_INDEX)
            return std::nullopt;
        return index + 1;
    }

    // May be called again: the second call finds no stream. Holding the lock means onWrite() is
    // not running, and with the callbacks removed it is not entered again.
    void stop() override
    {
        Locked lock(m_connection->loop);
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

private:
    // Called by the loop's thread, which already holds the lock.
    static void onWrite(pa_stream* stream, size_t requested, void* self)
    {
        auto* me = static_cast<PulsePlayback*>(self);
        const size_t frameBytes = size_t(me->m_channels) * sizeof(int16_t);
        // Rounds down to whole frames and caps them. For stereo at 4 bytes a frame, a request of
        // 20,000 bytes is 5000 frames, capped to 4000, or 16,000 bytes.
        size_t bytes = std::min<size_t>(requested / frameBytes, kMaxFrames) * frameBytes;
        if (bytes == 0)
            return;
        void* data = nullptr;
        // The size goes in as a wish and comes back as what the server's buffer really offers, so
        // the frames are counted anew below, again within what m_mono holds.
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
            return;
        const auto frames = uint32_t(std::min<size_t>(bytes / frameBytes, kMaxFrames));
        VirtualMicrophones::render(*me->m_buffer, static_cast<int16_t*>(data), frames, me->m_channels, me->m_mono.get(),
                                   RemoteMicrophoneOutput::bootUptime());
        // The data already lies in the server's own buffer from pa_stream_begin_write, so no free
        // callback is passed.
        pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    // Shared, so the thread and context outlast the stream even when the VirtualMicrophones object
    // goes first. The last owner must not let go on the loop's thread, because ending the
    // connection joins it.
    std::shared_ptr<VirtualMicrophones::Connection> m_connection;
    std::shared_ptr<RemoteVoiceBuffer> m_buffer;
    uint32_t m_channels;
    std::unique_ptr<int16_t[]> m_mono;
    pa_stream* m_stream = nullptr;
};

} // namespace

std::optional<VirtualMicrophones::Qualified> VirtualMicrophones::qualify(const Sink& sink,
                                                                        const std::vector<Source>& sources)
{
    // The two servers mark a null sink differently: one by its driver name, PipeWire by the
    // factory property. Either is enough.
    const bool nullSink = sink.driver.contains(QLatin1String("null-sink")) ||
                          sink.factory == QLatin1String("support.null-audio-sink");
    if (!nullSink || sink.hardware || sink.name.isEmpty() || sink.description.isEmpty() || sink.monitor.isEmpty())
        return std::nullopt;
    // Both bounds are inclusive. The lowest rate accepted equals kRate, so the voice is not
    // resampled below its own rate.
    if (sink.channels < 1 || sink.channels > 64 || sink.rate < 16000 || sink.rate > 192000)
        return std::nullopt;
    // With a monitor named "a.monitor", a source whose master is "a.monitor" is preferred; only
    // without one is the source named "a.monitor" itself used. Without either, the sink does not
    // qualify, as nothing could record it.
    const auto remap = std::find_if(sources.begin(), sources.end(),
                                    [&](const Source& s) { return s.master == sink.monitor && s.channels > 0; });
    const auto monitor =
        std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.name == sink.monitor; });
    const auto input = remap != sources.end() ? remap : monitor;
    if (input == sources.end() || input->channels < 1)
        return std::nullopt;
    Qualified q;
    // The sink at index 4 gets id 5. Other inputs carry kSourceTag in the top bit, which keeps the
    // two kinds of id apart.
    q.endpoint = Endpoint{Device{sink.name, sink.description}, sink.index + 1, double(sink.rate), sink.channels};
    q.input = input->name;
    return q;
}

// The buffer fills mono with 2 bytes per frame, then each sample is copied across its frame. Two
// frames a, b on three channels come out as a a 0 b b 0; on a single channel, just a b.
void VirtualMicrophones::render(RemoteVoiceBuffer& buffer, int16_t* out, uint32_t frames, uint32_t channels,
                                int16_t* mono, uint64_t now) noexcept
{
    buffer.render(reinterpret_cast<uint8_t*>(mono), size_t(frames) * sizeof(int16_t), now);
    const uint32_t voiced = std::min<uint32_t>(channels, 2);
    for (uint32_t f = 0; f < frames; ++f) {
        int16_t* frame = out + size_t(f) * channels;
        for (uint32_t c = 0; c < channels; ++c)
            frame[c] = c < voiced ? mono[f] : int16_t(0);
    }
}

VirtualMicrophones::VirtualMicrophones(const QString& server)
    : m_server(server)
{
}

// Made on first use: a connection of its own, with its thread, is not worth
// keeping from the start for a session that may never come.
const std::shared_ptr<VirtualMicrophones::Connection>& VirtualMicrophones::connection()
{
    // A lost server does not lead back here: the same Connection is kept and renews its context in
    // ready().
    if (!m_connection)
        m_connection = std::make_shared<Connection>(m_server.toUtf8());
    return m_connection;
}

// Gives up one share of the connection. Its thread ends here only if no playback still holds it.
VirtualMicrophones::~VirtualMicrophones() = default;

// No answer from the server gives an empty list, the same as having no device.
std::vector<VirtualMicrophones::Device> VirtualMicrophones::devices()
{
    Locked lock(connection()->loop);
    const std::optional<Snapshot> s = m_connection->snapshot();
    std::vector<Device> found;
    if (s)
        for (const Qualified& q : s->qualified)
            found.push_back(q.endpoint.device);
    return RemoteMicrophoneOutput::sorted(std::move(found));
}

std::optional<VirtualMicrophones::Endpoint> VirtualMicrophones::find(const QString& uid)
{
    Locked lock(connection()->loop);
    const std::optional<Snapshot> s = m_connection->snapshot();
    const Qualified* q = s ? byUID(*s, uid) : nullptr;
    return q ? std::optional(q->endpoint) : std::nullopt;
}

std::optional<VirtualMicrophones::Current> VirtualMicrophones::defaultInput()
{
    Locked lock(connection()->loop);
    const std::optional<Snapshot> s = m_connection->snapshot();
    if (!s || s->defaultSource.isEmpty())
        return std::nullopt;
    // Qualified devices are tried first because their input is in the source list too. If the
    // default is source 7, a remap of the sink at index 4, the result is id 5 with the device's
    // uid, not 0x80000007.
    for (const Qualified& q : s->qualified)
        if (q.input == s->defaultSource)
            return Current{q.endpoint.objectID, q.endpoint.device.id};
    for (const Source& source : s->sources)
        if (source.name == s->defaultSource)
            return Current{kSourceTag | source.index, source.name};
    return std::nullopt;
}

// Takes the uid that defaultInput() gives and returns its present id, trying devices before plain
// sources in the same order.
std::optional<uint32_t> VirtualMicrophones::inputDevice(const QString& uid)
{
    Locked lock(connection()->loop);
    const std::optional<Snapshot> s = m_connection->snapshot();
    if (!s)
        return std::nullopt;
    if (const Qualified* q = byUID(*s, uid))
        return q->endpoint.objectID;
    for (const Source& source : s->sources)
        if (source.name == uid)
            return kSourceTag | source.index;
    return std::nullopt;
}

bool VirtualMicrophones::setDefaultInput(uint32_t id)
{
    Locked lock(connection()->loop);
    const std::optional<Snapshot> s = m_connection->snapshot();
    if (!s)
        return false;
    QString name;
    // Undoes the id scheme: 5 leads to the input of the sink at index 4, 0x80000007 to the source
    // at index 7. An id that is no longer listed leaves the name empty, and the server is not
    // asked.
    if (const Qualified* q = byID(*s, id))
        name = q->input;
    else if (id & kSourceTag)
        for (const Source& source : s->sources)
            if ((kSourceTag | source.index) == id)
                name = source.name;
    return !name.isEmpty() && m_connection->setDefaultSource(name);
}

std::unique_ptr<RemoteMicrophoneOutput::Playback> VirtualMicrophones::open(const Endpoint& endpoint,
                                                                           std::shared_ptr<RemoteVoiceBuffer> buffer)
{
    Locked lock(connection()->loop);
    const std::optional<Snapshot> s = m_connection->snapshot();
    // The endpoint may come from an earlier find(), so the sink must still be there and still
    // qualify.
    if (!s || byID(*s, endpoint.objectID) == nullptr)
        return nullptr;
    // Looks up the full entry for the channel map and the slow flag, which the endpoint does not
    // carry.
    const auto entry = std::find_if(s->sinks.begin(), s->sinks.end(), [&](const Connection::SinkEntry& e) {
        return e.sink.index + 1 == endpoint.objectID;
    });
    pa_context* c = m_connection->context;
    auto playback = std::make_unique<PulsePlayback>(m_connection, std::move(buffer), endpoint.channels);
    // When the start fails, the playback is destroyed with the lock still held. Its stop() then
    // locks a second time, which works because the mainloop's lock is recursive.
    if (!c || entry == s->sinks.end() || !playback->start(c, entry->sink.name.toUtf8(), entry->map))
        return nullptr;
    // Comes after the start, since the restart is there to make the sink take up the new stream's
    // latency. Its outcome does not affect the result.
    if (entry->slow)
        m_connection->restartSink(entry->sink.index);
    return playback;
}

// The callbacks capture this object, and defaults and clock are kept as pointers, so the three
// must outlive the returned value and its copies.
RemoteMicrophoneOutput::Dependencies VirtualMicrophones::dependencies(UserDefaults& defaults, Clock& clock)
{
    RemoteMicrophoneOutput::Dependencies d;
    d.find = [this](const QString& uid) { return find(uid); };
    d.open = [this](const Endpoint& e, std::shared_ptr<RemoteVoiceBuffer> b) { return open(e, std::move(b)); };
    // The same query as route.current, cut down to the id.
    d.defaultInput = [this]() -> std::optional<uint32_t> {
        const auto c = defaultInput();
        return c ? std::optional(c->id) : std::nullopt;
    };
    d.route.current = [this] { return defaultInput(); };
    d.route.set = [this](uint32_t id) { return setDefaultInput(id); };
    d.route.device = [this](const QString& uid) { return inputDevice(uid); };
    d.defaults = &defaults;
    d.clock = &clock;
    return d;
}

} // namespace molvik
