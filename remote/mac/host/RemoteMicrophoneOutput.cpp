/*
 * Carries voice frames from the main thread to a sound device through a small locked buffer, and
 * can lend that device the role of default input meanwhile. start opens and checks the device,
 * then sets m_active and begins a periodic health check; push fills the buffer that the sound
 * thread empties through render. stop and fail both close the buffer, stop the playback and give
 * the input back. A stored record of the borrowed input lets returnBorrowedInput do the same for a
 * run that ended without stop.
 */
#include "remote/mac/host/RemoteMicrophoneOutput.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QCollator>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace molvik {

// RemoteVoiceBuffer

RemoteVoiceBuffer::RemoteVoiceBuffer(uint64_t now) : m_bytes(std::make_unique<char[]>(kCapacity))
{
    // healthy measures the device's silence from this value, so a new device gets its full grace
    // time before its first render.
    m_state.lastRender = now;
}

namespace {

// A gap of more than the pause since the last frame: what is held is stale.
bool paused(uint64_t now, uint64_t lastWrite)
{
    // The comparison comes first because the times are unsigned: a frame stamped later than now
    // would wrap to a huge gap. A gap of exactly 120 ms is not yet a pause.
    return now > lastWrite && now - lastWrite > RemoteVoiceBuffer::kPause;
}

} // namespace

void RemoteVoiceBuffer::push(QByteArrayView frame, uint64_t now)
{
    if (frame.size() != kFrameBytes)
        return;
    std::lock_guard guard(m_lock);
    State& s = m_state;
    if (s.closed)
        return;
    if (paused(now, s.lastWrite)) {
        s.count = 0;
        s.priming = true;
    }
    s.lastWrite = now;
    // Makes room by dropping the oldest voice. With 2560 bytes held, the newest 1920 move to the
    // front and the new 640 fill the buffer to exactly 2560, so the copy below cannot pass the
    // end.
    if (s.count > kKeep) {
        std::memmove(m_bytes.get(), m_bytes.get() + (s.count - kKeep), size_t(kKeep));
        s.count = kKeep;
    }
    std::memcpy(m_bytes.get() + s.count, frame.data(), size_t(kFrameBytes));
    s.count += kFrameBytes;
}

void RemoteVoiceBuffer::render(uint8_t* destination, size_t n, uint64_t now) noexcept
{
    // Silence goes in first, so an early return below still leaves the whole destination filled.
    std::memset(destination, 0, n);
    std::unique_lock guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    State& s = m_state;
    // Set even when there is only silence to give: it shows that the device is still asking, which
    // healthy relies on.
    s.lastRender = now;
    if (s.closed)
        return;
    if (paused(now, s.lastWrite)) {
        s.count = 0;
        s.priming = true;
    } else if (s.priming && s.count < kPrimed && (s.lastWrite >= now || now - s.lastWrite < kStillComing)) {
        // While priming, waits for two frames, 1280 bytes, to absorb jitter. A lone frame is held
        // back 10 ms after its arrival but played from 25 ms on, so the end of a short utterance
        // is not lost.
        return;
    }
    const size_t take = std::min(n, size_t(s.count));
    // Running short starts priming again. With 640 bytes held, a request for 640 leaves it off and
    // one for 1024 turns it on.
    s.priming = size_t(s.count) < n;
    // Returning before lastVoice is set keeps silence from counting as rendered voice.
    if (take == 0)
        return;
    s.lastVoice = now;
    std::memcpy(destination, m_bytes.get(), take);
    s.count -= qsizetype(take);
    // The remaining bytes move to the front, where the next render reads. The ranges can overlap,
    // hence memmove.
    std::memmove(m_bytes.get(), m_bytes.get() + take, size_t(s.count));
}

void RemoteVoiceBuffer::close()
{
    std::lock_guard guard(m_lock);
    // Nothing sets this back; start makes a new buffer for each run.
    m_state.closed = true;
    m_state.count = 0;
    std::memset(m_bytes.get(), 0, size_t(kCapacity));
}

RemoteVoiceBuffer::State RemoteVoiceBuffer::state() const
{
    // Copies all fields under the lock, so they belong to the same moment.
    std::lock_guard guard(m_lock);
    return m_state;
}

// RemoteMicrophoneOutput

const QString RemoteMicrophoneOutput::kUnavailable =
    QStringLiteral("Choose an available virtual audio device with both input and output.");

RemoteMicrophoneOutput::RemoteMicrophoneOutput(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

RemoteMicrophoneOutput::~RemoteMicrophoneOutput()
{
    // The record alone survives: the next launch gives the input back.
    m_monitor.reset();
    if (m_active) {
        m_active->buffer->close();
        m_active->output->stop();
    }
}

uint64_t RemoteMicrophoneOutput::bootUptime()
{
    // This clock also counts time spent suspended, so a sleep of the computer appears as a gap in
    // writes and renders.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ULL + uint64_t(ts.tv_nsec);
}

bool RemoteMicrophoneOutput::start(const QString& deviceID, bool switchInput, std::function<void()> onFailure)
{
    // Comes before any check, so a failed start also ends the earlier run. It also returns that
    // run's borrowed input before borrow reads the current one.
    stop();
    if (deviceID.isEmpty() || !m_deps.find || !m_deps.open)
        return false;
    const std::optional<Endpoint> endpoint = m_deps.find(deviceID);
    if (!endpoint || endpoint->device.id != deviceID)
        return false;
    auto buffer = std::make_shared<RemoteVoiceBuffer>(m_deps.uptime());
    std::unique_ptr<Playback> output = m_deps.open(*endpoint, buffer);
    if (!output)
        return false;
    // The device may change or vanish while it is being opened, so it is looked up again and
    // compared in full, rate and channels included.
    if (output->runningDevice() != endpoint->objectID || m_deps.find(deviceID) != endpoint) {
        output->stop();
        return false;
    }
    m_active = Active{*endpoint, std::move(buffer), std::move(output), std::move(onFailure)};
    // A refused switch does not fail the start; isSelectedInput tells whether the device is the
    // default input.
    if (switchInput)
        borrow(*endpoint);
    // Without a clock there is no periodic check, and a dead playback is noticed only at the next
    // push.
    if (m_deps.clock) {
        m_monitor = std::make_unique<CancelSource>();
        monitor(m_monitor->token());
    }
    return true;
}

void RemoteMicrophoneOutput::stop()
{
    m_monitor.reset();
    // m_active is emptied before anything is shut down, so a nested stop finds nothing to do.
    std::optional<Active> active = std::exchange(m_active, std::nullopt);
    if (!active)
        return;
    // Closed before the playback stops, so a render during the shutdown gets silence.
    active->buffer->close();
    active->output->stop();
    giveBack(active->endpoint);
}

bool RemoteMicrophoneOutput::running() const
{
    return m_active && m_active->output->runningDevice() == m_active->endpoint.objectID;
}

// Needs m_active to be set, which monitor checks first. The device must have rendered within the
// last second, still be playing, and be found with unchanged properties.
bool RemoteMicrophoneOutput::healthy() const
{
    const uint64_t now = m_deps.uptime();
    const uint64_t rendered = m_active->buffer->state().lastRender;
    if (now > rendered && now - rendered > kSilentDevice)
        return false;
    return running() && m_deps.find(m_active->endpoint.device.id) == m_active->endpoint;
}

void RemoteMicrophoneOutput::fail()
{
    // Moved out because stop destroys m_active. It runs last, when the state is settled and the
    // callback may start a new run.
    std::function<void()> failure = m_active ? std::move(m_active->failure) : nullptr;
    stop();
    if (failure)
        failure();
}

void RemoteMicrophoneOutput::push(QByteArrayView frame)
{
    if (!m_active || frame.size() != RemoteVoiceBuffer::kFrameBytes)
        return;
    // Finds a dead playback at the next frame instead of waiting for the 250 ms check.
    if (!running()) {
        fail();
        return;
    }
    m_active->buffer->push(frame, m_deps.uptime());
}

bool RemoteMicrophoneOutput::hasRenderedVoice() const
{
    if (!running())
        return false;
    const RemoteVoiceBuffer::State s = m_active->buffer->state();
    const uint64_t now = m_deps.uptime();
    // The render thread takes its own time, so lastVoice can be later than now; testing that first
    // avoids unsigned wrap-around.
    return !s.closed && s.lastVoice && (*s.lastVoice >= now || now - *s.lastVoice < kRenderedRecently);
}

bool RemoteMicrophoneOutput::isSelectedInput() const
{
    return m_active && m_deps.defaultInput && m_deps.defaultInput() == m_active->endpoint.objectID;
}

void RemoteMicrophoneOutput::borrow(const Endpoint& endpoint)
{
    const InputRoute& route = m_deps.route;
    const auto current = route.current ? route.current() : std::nullopt;
    // Nothing is recorded when the device already is the default or the switch fails, so stop
    // later leaves the input alone.
    if (!current || current->id == endpoint.objectID || !route.set || !route.set(endpoint.objectID))
        return;
    m_borrowedFrom = current->uid;
    // The pair is the previous input, then the virtual device. Both are stored by name, and
    // route.device turns the first back into an object id.
    if (m_deps.defaults)
        m_deps.defaults->setStringArray(QLatin1String(kBorrowedKey), {current->uid, endpoint.device.id});
}

void RemoteMicrophoneOutput::giveBack(const Endpoint& endpoint)
{
    // Emptied on reading, so an input is given back once at most.
    const std::optional<QString> from = std::exchange(m_borrowedFrom, std::nullopt);
    if (!from)
        return;
    if (m_deps.defaults)
        m_deps.defaults->remove(QLatin1String(kBorrowedKey));
    const InputRoute& route = m_deps.route;
    // The user may have picked another input meanwhile: that one stays.
    const auto current = route.current ? route.current() : std::nullopt;
    if (!current || current->id != endpoint.objectID || !route.device || !route.set)
        return;
    if (const std::optional<uint32_t> previous = route.device(*from))
        route.set(*previous);
}

void RemoteMicrophoneOutput::returnBorrowedInput()
{
    // During a run the record belongs to that run, and stop deals with it.
    if (m_active || !m_deps.defaults)
        return;
    const QString key = QLatin1String(kBorrowedKey);
    const std::optional<QStringList> record = m_deps.defaults->stringArray(key);
    if (!record || record->size() != 2)
        return;
    m_deps.defaults->remove(key);
    const InputRoute& route = m_deps.route;
    const auto current = route.current ? route.current() : std::nullopt;
    // The input changes only if the recorded virtual device is still the default; a choice made
    // since then stays.
    if (!current || current->uid != record->at(1) || !route.device || !route.set)
        return;
    if (const std::optional<uint32_t> previous = route.device(record->at(0)))
        route.set(*previous);
}

QCoro::Task<> RemoteMicrophoneOutput::monitor(CancelToken token)
{
    for (;;) {
        QCoro::Task<bool> sleeping = m_deps.clock->sleepContinuous(std::chrono::milliseconds(250), token);
        const bool slept = co_await std::move(sleeping);
        // The token lives in the coroutine itself, so it is asked before any member is touched
        // after the sleep.
        if (!slept || token.cancelled())
            co_return;
        if (!m_active)
            co_return;
        if (!healthy()) {
            fail();
            // Must end here: fail may have run a callback that started a new run with its own
            // monitor.
            co_return;
        }
    }
}

QString RemoteMicrophoneOutput::device(const std::optional<QString>& stored, const std::vector<Device>& available)
{
    // Returned even when the list lacks it; start is what turns down a device that cannot be
    // found.
    if (stored)
        return *stored;
    const auto named =
        std::find_if(available.begin(), available.end(), [](const Device& d) { return d.name == QLatin1String(kDefaultName); });
    return named != available.end() ? named->id : QString();
}

std::vector<RemoteMicrophoneOutput::Device> RemoteMicrophoneOutput::sorted(std::vector<Device> devices)
{
    // The C locale compares code points, so it falls back to English rules.
    const QLocale system = QLocale::system();
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    // Digits compare as numbers, so "Mic 2" comes before "Mic 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(),
                     [&](const Device& a, const Device& b) { return collator.compare(a.name, b.name) < 0; });
    return devices;
}

} // namespace molvik
