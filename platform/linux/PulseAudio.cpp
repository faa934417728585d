#include "platform/linux/PulseAudio.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/OneShot.h"
#include "platform/linux/FlatpakId.h"
#include "platform/linux/PulseWait.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcSound, "Sound")

namespace {

using pulse::Locked;

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

bool startsWith(const char* value, const char* prefix)
{
    return value && std::strncmp(value, prefix, std::strlen(prefix)) == 0;
}

// Bluetooth as the server describes it: the device's bus, PipeWire's API
// name, or BlueZ's naming of its cards, sinks and sources.
bool isBluetooth(const char* name, pa_proplist* properties)
{
    const char* bus = pa_proplist_gets(properties, PA_PROP_DEVICE_BUS);
    const char* api = pa_proplist_gets(properties, PA_PROP_DEVICE_API);
    const char* card = pa_proplist_gets(properties, "alsa.card_name");
    return (bus && std::strcmp(bus, "bluetooth") == 0) || (api && std::strcmp(api, "bluez5") == 0) ||
           startsWith(name, "bluez_") || startsWith(card, "bluez_card");
}

template <typename Info> AudioDevice device(const Info& info)
{
    AudioDevice d;
    // A headset that switches profile gets new sinks and sources but keeps its card.
    d.id = info.card != PA_INVALID_INDEX ? info.card : info.index;
    d.name = text(info.name);
    d.description = text(info.description);
    d.bluetooth = isBluetooth(info.name, info.proplist);
    if (info.configured_latency > 0)
        d.latency = double(info.configured_latency) / 1e6;
    return d;
}

} // namespace

// One connection to the server on its own thread, with the default devices
// it last reported.
class PulseConnection {
public:
    struct Source {
        QByteArray name;
        uint32_t rate = 0;
    };

    PulseConnection(Clock& clock, QByteArray server) : clock(clock), m_server(std::move(server)) {}

    // The connection thread, started on the first call from any thread,
    // once the change callbacks are set. Nothing of the sound server's
    // library runs before: the program may start without loading it. The
    // context is made on the connection thread: finding the server asks the
    // session bus and opens a connection to the X server, which would
    // otherwise hold up the caller.
    pa_threaded_mainloop* started()
    {
        std::lock_guard guard(m_starting);
        if (loop)
            return loop;
        loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_set_name(loop, "molvik-sound");
        Locked lock(loop);
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop),
            [](pa_mainloop_api*, void* self) {
                auto* me = static_cast<PulseConnection*>(self);
                if (!me->m_closing)
                    me->connect();
            },
            this);
        pa_threaded_mainloop_start(loop);
        return loop;
    }

    // Before the ports go: no change is reported after this.
    void forgetCallbacks()
    {
        std::lock_guard guard(m_starting);
        if (!loop) {
            inputChanged = nullptr;
            outputChanged = nullptr;
            return;
        }
        Locked lock(loop);
        inputChanged = nullptr;
        outputChanged = nullptr;
    }

    ~PulseConnection()
    {
        if (!loop)
            return;
        {
            Locked lock(loop);
            m_closing = true;
            if (m_retry)
                pa_threaded_mainloop_get_api(loop)->time_free(m_retry);
            dropContext();
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    // Set before any device can be reported; called on the connection thread.
    std::function<void()> inputChanged;
    std::function<void()> outputChanged;

    std::optional<AudioDevice> input() const
    {
        std::lock_guard guard(m_mutex);
        return m_input;
    }
    std::optional<AudioDevice> output() const
    {
        std::lock_guard guard(m_mutex);
        return m_output;
    }
    std::optional<Source> source() const
    {
        std::lock_guard guard(m_mutex);
        return m_source;
    }
    bool connected() const
    {
        std::lock_guard guard(m_mutex);
        return m_ready;
    }

    // With the lock held.
    bool contextReady() const { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }
    long errorCode() const { return context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED; }

    Clock& clock;
    // How long a new stream may take to come up.
    Duration startLimit = AudioCapture::kStartLimit;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

private:
    void connect()
    {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Molvik");
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "ai.quenvarlin.molvik");
        context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Molvik", properties);
        pa_proplist_free(properties);
        pa_context_set_state_callback(context, &PulseConnection::onState, this);
        // Wait for a server that is not there yet instead of failing.
        const auto flags = pa_context_flags_t(PA_CONTEXT_NOFAIL | PA_CONTEXT_NOAUTOSPAWN);
        pa_context_connect(context, m_server.isEmpty() ? nullptr : m_server.constData(), flags, nullptr);
    }

    void dropContext()
    {
        if (!context)
            return;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    static void onState(pa_context* c, void* self)
    {
        auto* me = static_cast<PulseConnection*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            pa_context_set_subscribe_callback(c, &PulseConnection::onEvent, me);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                     PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CARD);
            if (pa_operation* o = pa_context_subscribe(c, mask, nullptr, nullptr))
                pa_operation_unref(o);
            me->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            me->lost();
            break;
        default: break;
        }
        pa_threaded_mainloop_signal(me->loop, 0);
    }

    // The server went away: no devices until it is back. Tries again after
    // a second, backing off to half a minute while it stays away.
    void lost()
    {
        setInput(std::nullopt, std::nullopt);
        setOutput(std::nullopt);
        bool wasReady = false;
        {
            std::lock_guard guard(m_mutex);
            wasReady = std::exchange(m_ready, false);
        }
        if (m_closing || m_retry)
            return;
        if (wasReady) {
            qCInfo(lcSound) << "Sound server connection lost:" << pa_strerror(errorCode());
            m_backoff = 1;
        }
        timeval at{};
        pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(m_backoff) * PA_USEC_PER_SEC);
        m_backoff = std::min(m_backoff * 2, 30);
        m_retry = pa_threaded_mainloop_get_api(loop)->time_new(
            pa_threaded_mainloop_get_api(loop), &at,
            [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
                auto* me = static_cast<PulseConnection*>(self);
                api->time_free(event);
                me->m_retry = nullptr;
                me->dropContext();
                me->connect();
            },
            this);
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self)
    {
        static_cast<PulseConnection*>(self)->refresh();
    }

    void refresh()
    {
        if (pa_operation* o = pa_context_get_server_info(context, &PulseConnection::onServer, this))
            pa_operation_unref(o);
    }

    static void onServer(pa_context* c, const pa_server_info* info, void* self)
    {
        auto* me = static_cast<PulseConnection*>(self);
        const bool hasSink = info && info->default_sink_name && *info->default_sink_name;
        const bool hasSource = info && info->default_source_name && *info->default_source_name;
        if (hasSink) {
            if (pa_operation* o = pa_context_get_sink_info_by_name(c, info->default_sink_name, &onSink, me))
                pa_operation_unref(o);
        } else {
            me->setOutput(std::nullopt);
        }
        if (hasSource) {
            if (pa_operation* o = pa_context_get_source_info_by_name(c, info->default_source_name, &onSource, me))
                pa_operation_unref(o);
        } else {
            me->setInput(std::nullopt, std::nullopt);
        }
        std::lock_guard guard(me->m_mutex);
        me->m_ready = true;
    }

    static void onSink(pa_context*, const pa_sink_info* info, int last, void* self)
    {
        auto* me = static_cast<PulseConnection*>(self);
        if (info)
            me->setOutput(device(*info));
        else if (last < 0)
            me->setOutput(std::nullopt);
    }

    static void onSource(pa_context*, const pa_source_info* info, int last, void* self)
    {
        auto* me = static_cast<PulseConnection*>(self);
        if (info)
            me->setInput(device(*info), Source{QByteArray(info->name), info->sample_spec.rate});
        else if (last < 0)
            me->setInput(std::nullopt, std::nullopt);
    }

    void setInput(std::optional<AudioDevice> input, std::optional<Source> source)
    {
        bool changed = false;
        {
            std::lock_guard guard(m_mutex);
            changed = input != m_input;
            m_input = std::move(input);
            m_source = std::move(source);
        }
        if (changed && inputChanged)
            inputChanged();
    }

    void setOutput(std::optional<AudioDevice> output)
    {
        bool changed = false;
        {
            std::lock_guard guard(m_mutex);
            changed = output != m_output;
            m_output = std::move(output);
        }
        if (changed && outputChanged)
            outputChanged();
    }

    QByteArray m_server;
    std::mutex m_starting;
    bool m_closing = false;
    pa_time_event* m_retry = nullptr;
    int m_backoff = 1; // seconds
    mutable std::mutex m_mutex;
    bool m_ready = false;
    std::optional<AudioDevice> m_input;
    std::optional<AudioDevice> m_output;
    std::optional<Source> m_source;
};

namespace {

// A new stream has come up or failed.
bool settled(pa_stream* stream)
{
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

// Waits, with the lock held, until a new stream is ready or has failed, at
// most limit; true when it is ready.
bool waitUntilReady(pa_threaded_mainloop* loop, pa_stream* stream, Duration limit)
{
    pulse::waitFor(loop, limit, [stream] { return settled(stream); });
    return pa_stream_get_state(stream) == PA_STREAM_READY;
}

// A stream given up while the server has still to acknowledge it: the
// library cannot disconnect it yet, and the server would open it with
// nobody left to close it (a microphone shown in use for good). It keeps
// its reference until the answer comes, disconnects then, and goes once it
// has ended or the context has.
void closeWhenAnswered(pa_stream* stream, void*)
{
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        pa_stream_disconnect(stream);
    } else if (!PA_STREAM_IS_GOOD(state)) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
    }
}

// With the lock held.
void release(pa_stream*& stream)
{
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
        pa_stream_set_state_callback(stream, &closeWhenAnswered, nullptr);
    } else {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    stream = nullptr;
}

class PulseCapture final : public AudioCapture {
public:
    PulseCapture(std::shared_ptr<PulseConnection> connection, std::optional<PulseConnection::Source> source)
        : m_connection(std::move(connection)), m_source(std::move(source))
    {
    }
    ~PulseCapture() override
    {
        stop();
        // A start still waiting ends on the next turn, without this object.
        m_alive->store(false);
        if (m_answer)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [answer = *m_answer]() mutable { answer.settle(kNoAnswer); },
                Qt::QueuedConnection);
    }

    AudioFormat format() const override
    {
        return m_source && m_source->rate > 0 ? AudioFormat::floatMono(m_source->rate) : AudioFormat{};
    }

    QString start(qsizetype framesPerBuffer, Handler handler) override
    {
        Locked lock(m_connection->loop);
        const QString refused = connect(framesPerBuffer, std::move(handler));
        if (!refused.isEmpty())
            return refused;
        waitUntilReady(m_connection->loop, m_stream, m_connection->startLimit);
        return outcome();
    }

    QCoro::Task<QString> startLater(qsizetype framesPerBuffer, Handler handler) override
    {
        OneShot<QString> answer;
        {
            Locked lock(m_connection->loop);
            const QString refused = connect(framesPerBuffer, std::move(handler));
            if (!refused.isEmpty())
                co_return refused;
            m_answer = answer;
            if (settled(m_stream))
                answer.settle(outcome());
        }
        const std::shared_ptr<std::atomic<bool>> alive = m_alive;
        const std::unique_ptr<ClockTimer> limit =
            m_connection->clock.schedule(m_connection->startLimit, [answer]() mutable { answer.settle(kNoAnswer); });
        const QString result = co_await answer.wait();
        if (!alive->load())
            co_return result;
        Locked lock(m_connection->loop);
        m_answer.reset();
        // The stream as it is now decides: it may have come up just as the
        // time ran out.
        co_return outcome();
    }

    void stop() override
    {
        Locked lock(m_connection->loop);
        release(m_stream);
        m_handler = nullptr;
        m_lost = nullptr;
    }

    void onLost(Lost lost) override
    {
        Locked lock(m_connection->loop);
        m_lost = std::move(lost);
    }

private:
    // With the lock held: a new record stream on its way to the server, or
    // why there is none.
    QString connect(qsizetype framesPerBuffer, Handler handler)
    {
        if (!format().usable() || framesPerBuffer <= 0)
            return QStringLiteral("No microphone is connected.");
        if (m_stream)
            return QStringLiteral("The microphone is already open.");
        if (!m_connection->contextReady())
            return QStringLiteral("The sound server is not running.");
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, m_source->rate, 1};
        m_stream = pa_stream_new(m_connection->context, name().toUtf8().constData(), &spec, nullptr);
        if (!m_stream)
            return QString::fromUtf8(pa_strerror(m_connection->errorCode()));
        m_handler = std::move(handler);
        m_pending = PcmBuffer(format(), framesPerBuffer);
        m_ready = false;
        pa_stream_set_state_callback(m_stream, &PulseCapture::onState, this);
        pa_stream_set_read_callback(m_stream, &PulseCapture::onRead, this);
        pa_stream_set_moved_callback(m_stream, &PulseCapture::onMoved, this);
        pa_stream_set_suspended_callback(m_stream, &PulseCapture::onSuspended, this);
        // Fragments of one buffer, so each arrives as soon as it is whole.
        const auto bytes = uint32_t(framesPerBuffer * qsizetype(sizeof(float)));
        const pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1), bytes};
        if (pa_stream_connect_record(m_stream, m_source->name.constData(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            const QString failure = QString::fromUtf8(pa_strerror(m_connection->errorCode()));
            release(m_stream);
            m_handler = nullptr;
            return failure;
        }
        return {};
    }

    // With the lock held, once the wait for the server is over: empty when
    // the stream runs; otherwise it goes.
    QString outcome()
    {
        if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY)
            return {};
        const QString failure = !m_stream || !settled(m_stream)
                                    ? kNoAnswer
                                    : QString::fromUtf8(pa_strerror(m_connection->errorCode()));
        release(m_stream);
        m_handler = nullptr;
        return failure;
    }

    static void onState(pa_stream* stream, void* self)
    {
        auto* me = static_cast<PulseCapture*>(self);
        pa_threaded_mainloop_signal(me->m_connection->loop, 0);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            me->m_ready = true;
        else if (me->m_ready && !PA_STREAM_IS_GOOD(state))
            me->lose();
        if (!me->m_answer || !settled(stream))
            return;
        // The waiting start hears of it on the main thread.
        const bool ready = pa_stream_get_state(stream) == PA_STREAM_READY;
        const QString failure = ready ? QString() : QString::fromUtf8(pa_strerror(me->m_connection->errorCode()));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answer = *me->m_answer, failure]() mutable { answer.settle(failure); },
            Qt::QueuedConnection);
    }

    static void onMoved(pa_stream*, void* self) { static_cast<PulseCapture*>(self)->lose(); }
    static void onSuspended(pa_stream* stream, void* self)
    {
        if (pa_stream_is_suspended(stream) == 1)
            static_cast<PulseCapture*>(self)->lose();
    }
    // With the lock held; only the first report counts.
    void lose()
    {
        if (Lost lost = std::exchange(m_lost, nullptr))
            lost();
    }

    static void onRead(pa_stream* stream, size_t, void* self)
    {
        auto* me = static_cast<PulseCapture*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            // A hole in the stream reads as silence.
            me->append(static_cast<const float*>(data), qsizetype(bytes / sizeof(float)));
            pa_stream_drop(stream);
        }
    }

    void append(const float* samples, qsizetype count)
    {
        float* out = m_pending.floatChannel(0);
        while (count > 0 && m_handler) {
            const qsizetype at = m_pending.frameLength();
            const qsizetype take = std::min(count, m_pending.frameCapacity() - at);
            if (samples) {
                std::memcpy(out + at, samples, size_t(take) * sizeof(float));
                samples += take;
            } else {
                std::fill(out + at, out + at + take, 0.0f);
            }
            count -= take;
            m_pending.setFrameLength(at + take);
            if (m_pending.frameLength() == m_pending.frameCapacity()) {
                m_pending.time = toSeconds(m_connection->clock.now());
                m_handler(m_pending);
                m_pending.setFrameLength(0);
            }
        }
    }

    std::shared_ptr<PulseConnection> m_connection;
    std::optional<PulseConnection::Source> m_source;
    pa_stream* m_stream = nullptr;
    Handler m_handler;
    Lost m_lost;
    bool m_ready = false;
    PcmBuffer m_pending;
    // The start that waits on the main thread, under the lock.
    std::optional<OneShot<QString>> m_answer;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

class PulsePlayback final : public AudioPlayback {
public:
    explicit PulsePlayback(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection)) {}
    ~PulsePlayback() override
    {
        m_limit.reset();
        Locked lock(m_connection->loop);
        // A drain still waiting would answer into this object.
        if (m_drain) {
            pa_operation_cancel(m_drain);
            pa_operation_unref(m_drain);
        }
        release(m_stream);
    }

    // With the lock held: asks for the stream and returns at once; a code
    // when it is refused outright. The sound goes out when the server has
    // opened the stream; failed() when it does not within the start limit.
    long start(const PcmBuffer& buffer, float volume, const QString& name)
    {
        const AudioFormat& f = buffer.format();
        if (!f.usable() || buffer.bufferCount() != 1 || f.channels > int(PA_CHANNELS_MAX))
            return PA_ERR_INVALID;
        const pa_sample_spec spec{f.sample == AudioFormat::Sample::float32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE,
                                  uint32_t(f.sampleRate), uint8_t(f.channels)};
        if (!pa_sample_spec_valid(&spec))
            return PA_ERR_INVALID;
        m_stream = pa_stream_new(m_connection->context, name.toUtf8().constData(), &spec, nullptr);
        if (!m_stream)
            return m_connection->errorCode();
        const auto bytes = buffer.bytes(0).first(size_t(buffer.frameLength() * f.channels * f.bytesPerSample()));
        m_sound.assign(bytes.begin(), bytes.end());
        // The whole buffer fits the target length, so it is written at once.
        const pa_buffer_attr attr{uint32_t(-1), uint32_t(m_sound.size()), uint32_t(-1), uint32_t(-1), uint32_t(-1)};
        pa_cvolume level;
        pa_cvolume_set(&level, spec.channels, pa_sw_volume_from_linear(double(volume)));
        pa_stream_set_state_callback(m_stream, &PulsePlayback::onState, this);
        pa_stream_set_moved_callback(m_stream, &PulsePlayback::onMoved, this);
        pa_stream_set_suspended_callback(m_stream, &PulsePlayback::onSuspended, this);
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, PA_STREAM_NOFLAGS, &level, nullptr) < 0) {
            const long code = m_connection->errorCode();
            release(m_stream);
            return code == 0 ? long(PA_ERR_UNKNOWN) : code;
        }
        m_limit = m_connection->clock.schedule(m_connection->startLimit, [this] { giveUp(); });
        return 0;
    }

private:
    // Called on the connection thread; the signal goes out on the main thread,
    // and not at all once this object is gone.
    void post(void (AudioPlayback::*signal)())
    {
        QMetaObject::invokeMethod(this, [this, signal] { Q_EMIT(this->*signal)(); }, Qt::QueuedConnection);
    }
    void postFailure(long code)
    {
        QMetaObject::invokeMethod(this, [this, code] { Q_EMIT failed(code); }, Qt::QueuedConnection);
    }

    // With the lock held, the stream just opened.
    void begin()
    {
        if (pa_stream_write(m_stream, m_sound.data(), m_sound.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            fail();
            return;
        }
        m_started = true;
        m_sound.clear();
        m_drain = pa_stream_drain(m_stream, &PulsePlayback::onDrained, this);
    }

    // With the lock held: it never got going.
    void fail()
    {
        const long code = m_connection->errorCode();
        release(m_stream);
        postFailure(code == 0 ? long(PA_ERR_UNKNOWN) : code);
    }

    // On the main thread, when the start limit has passed: a sound this late
    // is no cue any more.
    void giveUp()
    {
        {
            Locked lock(m_connection->loop);
            if (m_started || !m_stream)
                return;
            release(m_stream);
        }
        Q_EMIT failed(PA_ERR_TIMEOUT);
    }

    static void onState(pa_stream* stream, void* self)
    {
        auto* me = static_cast<PulsePlayback*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (me->m_started) {
            if (!PA_STREAM_IS_GOOD(state))
                me->post(&AudioPlayback::reconfigured);
        } else if (state == PA_STREAM_READY) {
            me->begin();
        } else if (!PA_STREAM_IS_GOOD(state)) {
            me->fail();
        }
    }
    static void onMoved(pa_stream*, void* self) { static_cast<PulsePlayback*>(self)->post(&AudioPlayback::reconfigured); }
    static void onSuspended(pa_stream* stream, void* self)
    {
        if (pa_stream_is_suspended(stream) == 1)
            static_cast<PulsePlayback*>(self)->post(&AudioPlayback::reconfigured);
    }
    static void onDrained(pa_stream*, int success, void* self)
    {
        static_cast<PulsePlayback*>(self)->post(success ? &AudioPlayback::played : &AudioPlayback::reconfigured);
    }

    std::shared_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
    pa_operation* m_drain = nullptr;
    bool m_started = false;
    // What is written once the stream opens.
    std::vector<std::byte> m_sound;
    std::unique_ptr<ClockTimer> m_limit;
};

} // namespace

PulseAudioInput::PulseAudioInput(std::shared_ptr<PulseConnection> connection, QObject* parent)
    : AudioInput(parent), m_connection(std::move(connection))
{
}

std::optional<AudioDevice> PulseAudioInput::defaultInput() const
{
    return m_connection->input();
}

std::unique_ptr<AudioCapture> PulseAudioInput::open()
{
    m_connection->started();
    return std::make_unique<PulseCapture>(m_connection, m_connection->source());
}

PulseAudioOutput::PulseAudioOutput(std::shared_ptr<PulseConnection> connection, QObject* parent)
    : AudioOutput(parent), m_connection(std::move(connection))
{
}

std::optional<AudioDevice> PulseAudioOutput::defaultOutput() const
{
    return m_connection->output();
}

std::unique_ptr<AudioPlayback> PulseAudioOutput::play(const PcmBuffer& buffer, float volume, long* code,
                                                      const QString& name)
{
    auto playback = std::make_unique<PulsePlayback>(m_connection);
    long failure = PA_ERR_CONNECTIONREFUSED;
    {
        Locked lock(m_connection->started());
        if (m_connection->contextReady())
            failure = playback->start(buffer, volume, name);
    }
    if (failure != 0) {
        if (code)
            *code = failure;
        return nullptr;
    }
    return playback;
}

PulseAudio::PulseAudio(Clock& clock, const QString& server, Duration startLimit, Start when)
    : m_connection(std::make_shared<PulseConnection>(clock, server.toUtf8())),
      m_input(std::make_unique<PulseAudioInput>(m_connection)),
      m_output(std::make_unique<PulseAudioOutput>(m_connection)),
      m_streams(std::make_unique<PulseAudioStreams>(m_connection))
{
    m_connection->startLimit = startLimit;
    // Cleared before the ports go, so these never outlive them. Set before
    // the connection thread starts, so this start takes no lock that thread
    // holds while it connects.
    PulseAudioInput* input = m_input.get();
    PulseAudioOutput* output = m_output.get();
    m_connection->inputChanged = [input] {
        QMetaObject::invokeMethod(input, [input] { Q_EMIT input->defaultInputChanged(); }, Qt::QueuedConnection);
    };
    m_connection->outputChanged = [output] {
        QMetaObject::invokeMethod(output, [output] { Q_EMIT output->defaultOutputChanged(); }, Qt::QueuedConnection);
    };
    if (when == Start::now)
        start();
}

PulseAudio::~PulseAudio()
{
    m_connection->forgetCallbacks();
}

void PulseAudio::start()
{
    m_connection->started();
}

bool PulseAudio::connected() const
{
    return m_connection->connected();
}

namespace {

// How long one introspection question may take before it counts as failed.
constexpr Duration kListLimit = std::chrono::seconds(2);

std::optional<qint32> plainPid(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    qint64 value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 10)
            return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    if (value < 1 || value > 0x7fffffff)
        return std::nullopt;
    return static_cast<qint32>(value);
}

struct ClientFacts {
    std::optional<qint32> pid;
    QByteArray identifier;
};

struct RawStream {
    uint32_t client = PA_INVALID_INDEX;
    std::optional<qint32> ownPid; // what the stream's own properties say
    bool running = false;
};

// One list question: its entries as they arrive, and how it ended.
template <typename Entry> struct Gathered {
    explicit Gathered(pa_threaded_mainloop* loop) : loop(loop) {}
    pa_threaded_mainloop* loop;
    std::vector<Entry> entries;
    bool done = false;
    bool failed = false;

    // Returns whether the entry is to be read; wakes the waiting caller at the end.
    template <typename Info> bool more(const Info* info, int last)
    {
        if (last != 0 || !info) {
            failed = last < 0;
            done = true;
            pa_threaded_mainloop_signal(loop, 0);
            return false;
        }
        return true;
    }
};

template <typename Info> void gatherStream(pa_context*, const Info* info, int last, void* data)
{
    auto& into = *static_cast<Gathered<RawStream>*>(data);
    // A stream without a client is the server's own (a loopback or an echo
    // canceller), not a program's.
    if (!into.more(info, last) || info->client == PA_INVALID_INDEX)
        return;
    into.entries.push_back(RawStream{
        info->client, plainPid(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)), !info->corked});
}

void gatherClient(pa_context*, const pa_client_info* info, int last, void* data)
{
    auto& into = *static_cast<Gathered<std::pair<uint32_t, ClientFacts>>*>(data);
    if (!into.more(info, last))
        return;
    const char* portal = pa_proplist_gets(info->proplist, "pipewire.access.portal.app_id");
    into.entries.emplace_back(
        info->index, ClientFacts{PulseAudioStreams::pidOf(pa_proplist_gets(info->proplist, "pipewire.sec.pid"),
                                                          pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)),
                                 portal && isFlatpakId(portal) ? QByteArray(portal) : QByteArray()});
}

// Asks, waits at most kListLimit, and gives the question up when the time runs out.
template <typename Entry, typename Start> bool answered(Gathered<Entry>& into, Start start)
{
    pa_operation* operation = start();
    if (!operation)
        return false;
    const bool met = pulse::waitFor(into.loop, kListLimit, [&] { return into.done; });
    if (!met)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return met && !into.failed;
}

} // namespace

PulseAudioStreams::PulseAudioStreams(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection))
{
}

std::optional<qint32> PulseAudioStreams::pidOf(const char* serverPid, const char* clientPid)
{
    if (const auto pid = plainPid(serverPid))
        return pid;
    return plainPid(clientPid);
}

std::optional<AudioStreams::Listing> PulseAudioStreams::list(bool always)
{
    PulseConnection& c = *m_connection;
    Locked lock(c.started());
    if (!c.contextReady())
        return std::nullopt;
    pa_context* context = c.context;

    Gathered<RawStream> recording(c.loop);
    if (!answered(recording, [&] {
            return pa_context_get_source_output_info_list(context, &gatherStream<pa_source_output_info>, &recording);
        }))
        return std::nullopt;
    const bool anyRunning =
        std::any_of(recording.entries.begin(), recording.entries.end(), [](const RawStream& s) { return s.running; });
    Listing listing;
    if (!anyRunning && !always) {
        listing.recording.resize(recording.entries.size());
        listing.playing.emplace();
        return listing;
    }

    Gathered<RawStream> playing(c.loop);
    const bool played = answered(playing, [&] {
        return pa_context_get_sink_input_info_list(context, &gatherStream<pa_sink_input_info>, &playing);
    });
    // Without its client's facts a stream has no trustworthy process: the
    // recording streams' pids then read as failed.
    Gathered<std::pair<uint32_t, ClientFacts>> clients(c.loop);
    const bool known = answered(clients, [&] { return pa_context_get_client_info_list(context, &gatherClient, &clients); });
    std::map<uint32_t, ClientFacts> facts;
    if (known)
        facts.insert(clients.entries.begin(), clients.entries.end());
    const uint32_t own = pa_context_get_index(context);
    const qint32 ownPid = static_cast<qint32>(::getpid());

    const auto resolve = [&](const RawStream& raw) -> std::optional<Stream> {
        if (raw.client == own)
            return std::nullopt;
        Stream stream;
        stream.running = raw.running;
        if (const auto it = facts.find(raw.client); it != facts.end()) {
            stream.pid = it->second.pid ? it->second.pid : raw.ownPid;
            stream.identifier = it->second.identifier;
        } else if (known) {
            stream.pid = raw.ownPid;
        }
        if (stream.pid == ownPid)
            return std::nullopt;
        return stream;
    };
    for (const RawStream& raw : recording.entries)
        if (auto stream = resolve(raw))
            listing.recording.push_back(std::move(*stream));
    if (played) {
        listing.playing.emplace();
        for (const RawStream& raw : playing.entries)
            if (auto stream = resolve(raw))
                listing.playing->push_back(std::move(*stream));
    }
    return listing;
}

} // namespace molvik
