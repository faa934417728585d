#include "platform/linux/GstWebRtc.h"

#include "platform/Log.h"
#include "platform/linux/GstCodecs.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <deque>
#include <map>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcWebRtc, "webrtc")

namespace {

using namespace webrtc;

// Work from a streaming thread runs on the main thread, later.
void toMain(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

std::int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool installed(const char* factory)
{
    GstElementFactory* found = gst_element_factory_find(factory);
    if (found)
        gst_object_unref(found);
    return found != nullptr;
}

ChannelState channelState(GstWebRTCDataChannelState state)
{
    switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return ChannelState::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return ChannelState::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return ChannelState::Closed;
    default: return ChannelState::Connecting;
    }
}

ConnectionState connectionStateOf(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return ConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return ConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return ConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return ConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return ConnectionState::Closed;
    default: return ConnectionState::New;
    }
}

// "candidate:1 1 UDP 2015363327 127.1.2.3 50000 typ relay ..." as
// "relay 127.1.2.3:50000".
QString candidateSummary(const QString& line)
{
    const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 8 || fields[6] != u"typ")
        return line.isEmpty() ? QStringLiteral("end") : QStringLiteral("?");
    return QStringLiteral("%1 %2:%3").arg(fields[7], fields[4], fields[5]);
}

QString sdpText(const GstWebRTCSessionDescription* description)
{
    gchar* text = gst_sdp_message_as_text(description->sdp);
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

// The error a promise's reply carries, empty when none.
QString replyError(const GstStructure* reply)
{
    if (!reply || !gst_structure_has_field(reply, "error"))
        return {};
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("the library refused");
    if (error)
        g_error_free(error);
    return text.isEmpty() ? QStringLiteral("the library refused") : text;
}

// One pending promise: the reply is read on the streaming thread that
// answers it, and the result handed to the main thread.
template <typename T> struct Pending {
    QPromise<T> promise;
    std::function<std::optional<T>(const GstStructure*, QString& error)> take;
    std::atomic<bool> settled{false};
};

template <typename T> void settle(std::shared_ptr<Pending<T>> pending, std::optional<T> value, QString error)
{
    toMain([pending, value = std::move(value), error] {
        pending->promise.start();
        if (!error.isEmpty()) {
            pending->promise.setException(std::make_exception_ptr(Error(error.toStdString())));
        } else if constexpr (!std::is_void_v<T>) {
            if (value)
                pending->promise.addResult(*value);
        }
        pending->promise.finish();
    });
}

struct VoidResult {};

template <typename T> GstPromise* promiseFor(std::shared_ptr<Pending<T>> pending)
{
    auto* holder = new std::shared_ptr<Pending<T>>(std::move(pending));
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            // Runs on the thread that answered: read the reply, hand it on,
            // never wait here.
            auto& p = *static_cast<std::shared_ptr<Pending<T>>*>(data);
            const GstStructure* reply = gst_promise_get_reply(promise);
            QString error = replyError(reply);
            std::optional<T> value;
            if (error.isEmpty())
                value = p->take(reply, error);
            p->settled.store(true);
            settle<T>(p, std::move(value), error);
            // The caller's reference: webrtcbin holds its own until it
            // has replied.
            gst_promise_unref(promise);
        },
        holder, [](gpointer data) {
            auto* p = static_cast<std::shared_ptr<Pending<T>>*>(data);
            // Dropped unanswered: the waiting task still gets its end.
            if (!(*p)->settled.exchange(true))
                settle<T>(*p, std::nullopt, QStringLiteral("the library dropped the request"));
            delete p;
        });
}

// A handler's user data: the object it serves, weakly; the object lives and
// dies on the main thread, where the posted work locks it.
template <typename Object, typename Handler>
gulong connectWeak(gpointer instance, const char* signal, Handler handler, const std::weak_ptr<Object>& object)
{
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(handler), new std::weak_ptr<Object>(object),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Object>*>(data); }, GConnectFlags(0));
}

template <typename Object> void postTo(gpointer data, std::function<void(Object&)> work)
{
    std::weak_ptr<Object> weak = *static_cast<std::weak_ptr<Object>*>(data);
    toMain([weak, work = std::move(work)] {
        if (auto object = weak.lock(); object && object->live())
            work(*object);
    });
}

class GstChannel final : public DataChannel {
public:
    explicit GstChannel(GstWebRTCDataChannel* channel)
        : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)))
    {
    }

    ~GstChannel() override
    {
        disconnect();
        gst_object_unref(channel_);
    }

    static std::shared_ptr<GstChannel> make(GstWebRTCDataChannel* channel)
    {
        auto made = std::make_shared<GstChannel>(channel);
        const std::weak_ptr<GstChannel> weak = made;
        made->handlers_ = {
            connectWeak(channel, "notify::ready-state", &GstChannel::onReadyState, weak),
            connectMessages(channel, "on-message-string", &GstChannel::onString, {weak, made->limit_}),
            connectMessages(channel, "on-message-data", &GstChannel::onData, {weak, made->limit_}),
        };
        return made;
    }

    bool live() const { return !closed_; }

    void setMaxMessageBytes(std::size_t bytes) override { limit_->store(bytes); }

    QString label() const override
    {
        gchar* label = nullptr;
        g_object_get(channel_, "label", &label, nullptr);
        QString out = QString::fromUtf8(label);
        g_free(label);
        return out;
    }
    bool ordered() const override
    {
        gboolean ordered = TRUE;
        g_object_get(channel_, "ordered", &ordered, nullptr);
        return ordered;
    }
    std::optional<int> id() const override
    {
        gint id = -1;
        g_object_get(channel_, "id", &id, nullptr);
        return id < 0 ? std::nullopt : std::optional<int>(id);
    }
    ChannelState state() const override
    {
        if (closed_)
            return ChannelState::Closed;
        GstWebRTCDataChannelState state{};
        g_object_get(channel_, "ready-state", &state, nullptr);
        return channelState(state);
    }
    std::uint64_t bufferedAmount() const override
    {
        guint64 amount = 0;
        g_object_get(channel_, "buffered-amount", &amount, nullptr);
        return amount;
    }
    bool sendText(const QByteArray& utf8) override
    {
        if (state() != ChannelState::Open || utf8.contains('\0'))
            return false;
        return gst_webrtc_data_channel_send_string_full(channel_, utf8.constData(), nullptr);
    }
    bool sendBinary(const QByteArray& bytes) override
    {
        if (state() != ChannelState::Open)
            return false;
        GBytes* data = g_bytes_new(bytes.constData(), gsize(bytes.size()));
        const bool sent = gst_webrtc_data_channel_send_data_full(channel_, data, nullptr);
        g_bytes_unref(data);
        return sent;
    }
    void close() override
    {
        if (closed_)
            return;
        closed_ = true;
        disconnect();
        gst_webrtc_data_channel_close(channel_);
    }

    // The connection is closing: nothing more is reported or sent.
    void detach()
    {
        closed_ = true;
        disconnect();
    }

private:
    void disconnect()
    {
        for (gulong handler : handlers_)
            g_signal_handler_disconnect(channel_, handler);
        handlers_.clear();
    }

    static void onReadyState(GObject* object, GParamSpec*, gpointer data)
    {
        GstWebRTCDataChannelState state{};
        g_object_get(object, "ready-state", &state, nullptr);
        postTo<GstChannel>(data, [state](GstChannel& c) {
            if (c.onState)
                c.onState(channelState(state));
        });
    }
    static void onString(GObject*, const gchar* text, gpointer data)
    {
        received(data, text ? text : "", text ? std::strlen(text) : 0, false);
    }
    static void onData(GObject*, GBytes* data, gpointer user)
    {
        gsize size = 0;
        const auto* raw = data ? static_cast<const char*>(g_bytes_get_data(data, &size)) : nullptr;
        received(user, raw, size, true);
    }
    // What a message handler holds: the channel weakly, and the size limit
    // it reads on the library's thread.
    struct MessageLink {
        std::weak_ptr<GstChannel> channel;
        std::shared_ptr<std::atomic<std::size_t>> limit;
    };

    template <typename Handler>
    static gulong connectMessages(GstWebRTCDataChannel* channel, const char* signal, Handler handler, MessageLink link)
    {
        return g_signal_connect_data(
            channel, signal, G_CALLBACK(handler), new MessageLink(std::move(link)),
            [](gpointer data, GClosure*) { delete static_cast<MessageLink*>(data); }, GConnectFlags(0));
    }

    // Sized and stamped here, on the library's thread, before the hop.
    static void received(gpointer data, const char* raw, std::size_t size, bool binary)
    {
        const auto& link = *static_cast<MessageLink*>(data);
        const std::size_t limit = link.limit->load();
        if (limit && size > limit)
            return;
        const std::int64_t arrived = monotonicNs();
        QByteArray bytes(raw, qsizetype(size));
        std::weak_ptr<GstChannel> weak = link.channel;
        toMain([weak, bytes, binary, arrived] {
            const auto channel = weak.lock();
            if (channel && channel->live() && channel->onMessage)
                channel->onMessage(bytes, binary, std::chrono::nanoseconds(monotonicNs() - arrived));
        });
    }

    GstWebRTCDataChannel* channel_;
    std::shared_ptr<std::atomic<std::size_t>> limit_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<gulong> handlers_;
    bool closed_ = false;
};


// A video format of a description's first video section by payload type,
// from the attributes as written (GStreamer's caps turn profile-level-id
// into a profile name).
std::optional<VideoCodec> videoFormat(const GstSDPMessage* message, int pt)
{
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0)
            continue;
        VideoCodec codec;
        const QString prefix = QString::number(pt) + QLatin1Char(' ');
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            const QString value = QString::fromUtf8(attribute->value ? attribute->value : "");
            if (!value.startsWith(prefix))
                continue;
            const QString rest = value.mid(prefix.size());
            if (g_strcmp0(attribute->key, "rtpmap") == 0) {
                codec.name = rest.section(QLatin1Char('/'), 0, 0);
            } else if (g_strcmp0(attribute->key, "fmtp") == 0) {
                for (const QString& pair : rest.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                    const QString key = pair.section(QLatin1Char('='), 0, 0).trimmed();
                    if (!key.isEmpty())
                        codec.parameters.insert(key, pair.section(QLatin1Char('='), 1).trimmed());
                }
            }
        }
        if (codec.name.isEmpty())
            return std::nullopt;
        return codec;
    }
    return std::nullopt;
}

// The payload type an answer's first video section leads with.
std::optional<int> firstVideoPayload(const GstSDPMessage* message)
{
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") == 0 && gst_sdp_media_formats_len(media) > 0)
            return QString::fromUtf8(gst_sdp_media_get_format(media, 0)).toInt();
    }
    return std::nullopt;
}

GstElement* makeElement(const gst::ElementSpec& spec)
{
    GstElement* element = gst_element_factory_make(spec.factory.toUtf8().constData(), nullptr);
    if (!element)
        return nullptr;
    for (const auto& [name, value] : spec.properties)
        gst_util_set_object_arg(G_OBJECT(element), name.toUtf8().constData(), value.toUtf8().constData());
    return element;
}

// Sets a boolean property where this version of the element has it.
void enableIfPresent(GstElement* element, const char* property)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, TRUE, nullptr);
}

// A probe's count of the buffers passing a pad.
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer data)
{
    (*static_cast<Counter*>(data))->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

// The host's screen track: an appsrc chain linked to webrtcbin once the
// answer names the format.
class GstVideoSender final : public VideoSender, public std::enable_shared_from_this<GstVideoSender> {
public:
    GstVideoSender(GstElement* pipeline, GstPad* pad, bool savePower, Clock& clock)
        : savePower_(savePower)
        , clock_(clock)
        , pipeline_(GST_ELEMENT(gst_object_ref(pipeline)))
        , pad_(GST_PAD(gst_object_ref(pad)))
    {
    }
    ~GstVideoSender() override
    {
        // The timer is the clock's thread's to end; the last holder may be
        // the delivery thread.
        if (timer_ && QThread::currentThread() != clock_.thread())
            QMetaObject::invokeMethod(&clock_, [timer = std::shared_ptr<ClockTimer>(std::move(timer_))] {},
                                      Qt::QueuedConnection);
        if (source_)
            gst_object_unref(source_);
        if (encoder_)
            gst_object_unref(encoder_);
        if (scaler_)
            gst_object_unref(scaler_);
        gst_object_unref(pad_);
        gst_object_unref(pipeline_);
    }

    bool link(const VideoCodec& codec, int payloadType)
    {
        std::lock_guard lock(mutex_);
        if (source_)
            return true;
        const auto chain = gst::encoderFor(codec, savePower_);
        if (!chain)
            return false;
        GstElement* source = gst_element_factory_make("appsrc", nullptr);
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* scale = gst_element_factory_make("videoscale", nullptr);
        GstElement* scaled = gst_element_factory_make("capsfilter", nullptr);
        GstElement* encoder = makeElement(chain->encoder);
        GstElement* encoded = gst_element_factory_make("capsfilter", nullptr);
        GstElement* payloader = makeElement(chain->payloader);
        GstElement* all[] = {source, convert, scale, scaled, encoder, encoded, payloader};
        for (GstElement* element : all) {
            if (!element) {
                for (GstElement* made : all) {
                    if (made)
                        gst_object_unref(made);
                }
                return false;
            }
        }
        // Stamped by the capture (see push), so the stream's timing is the
        // screen's, not that of the hand-off.
        g_object_set(source, "is-live", TRUE, "do-timestamp", FALSE, "format", GST_FORMAT_TIME, "block", FALSE,
                     "max-buffers", guint64(2),
                     "leaky-type", 2 /* downstream: the oldest goes */, nullptr);
        GstCaps* caps = gst_caps_from_string(chain->encodedCaps.toUtf8().constData());
        g_object_set(encoded, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(payloader, "pt", guint(payloadType), nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), source, convert, scale, scaled, encoder, encoded, payloader, nullptr);
        const bool linked = gst_element_link_many(source, convert, scale, scaled, encoder, encoded, payloader, nullptr);
        // Every picture out of the encoder counts as sent.
        GstPad* coded = gst_element_get_static_pad(encoded, "src");
        gst_pad_add_probe(coded, GST_PAD_PROBE_TYPE_BUFFER, &countBuffer, new Counter(encoded_),
                          [](gpointer d) { delete static_cast<Counter*>(d); });
        gst_object_unref(coded);
        // A receiver's keyframe request (a PLI or FIR, which the RTP session
        // turns into this event) passes on to the encoder; the picture to
        // carry it is sent at once.
        GstPad* requests = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(requests, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &keyframeAsked,
                          new std::weak_ptr<GstVideoSender>(weak_from_this()),
                          [](gpointer d) { delete static_cast<std::weak_ptr<GstVideoSender>*>(d); });
        gst_object_unref(requests);
        GstPad* out = gst_element_get_static_pad(payloader, "src");
        const bool toBin = linked && gst_pad_link(out, pad_) == GST_PAD_LINK_OK;
        gst_object_unref(out);
        for (GstElement* element : all)
            gst_element_sync_state_with_parent(element);
        if (!toBin)
            return false;
        source_ = GST_ELEMENT(gst_object_ref(source));
        encoder_ = GST_ELEMENT(gst_object_ref(encoder));
        scaler_ = GST_ELEMENT(gst_object_ref(scaled));
        h264_ = chain->encoder.factory == u"x264enc";
        applyBitrate();
        return true;
    }

    void push(const VideoFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        if (frame.width > 0 && frame.height > 0)
            offer(monotonicNs());
        if (!source_ || frame.width <= 0 || frame.height <= 0 || frame.i420.size() < bytesOf(frame))
            return;
        if (!first_)
            first_ = frame.timestampNs;
        const std::int64_t at = frame.timestampNs - *first_;
        if (at < 0)
            return;
        submit(frame, at);
    }

    // The clock's thread: the held picture goes out once its turn has come.
    void sendHeld()
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        if (!held_ || !source_)
            return;
        const VideoFrame frame = std::move(*held_);
        held_.reset();
        send(frame, heldAt_, heldSlot_);
    }

    // The clock's thread: a receiver asked for a keyframe. The encoder makes
    // its next picture one, which on a still screen may be seconds away, so
    // the last picture goes again, a nanosecond later (the capture's clock is
    // not ours to read), unless a newer one waits for its turn.
    void repeat()
    {
        repeatQueued_.store(false);
        std::lock_guard lock(mutex_);
        if (!source_ || !sent_ || held_)
            return;
        const VideoFrame frame = *sent_;
        const std::optional<std::int64_t> before = last_;
        submit(frame, *last_ + 1);
        repeated_ = last_ != before;
    }

    void setEncoding(std::optional<int> maxBitrateBps, std::optional<int> maxFramerate,
                     std::optional<double> scaleResolutionDownBy) override
    {
        std::lock_guard lock(mutex_);
        bitrate_ = maxBitrateBps;
        const int rate = nominalRate();
        maxFramerate_ = maxFramerate && *maxFramerate > 0 ? maxFramerate : std::nullopt;
        rescale_ = rescale_ || rate != nominalRate();
        const auto scale = scaleResolutionDownBy && *scaleResolutionDownBy >= 1.0 ? scaleResolutionDownBy : std::nullopt;
        rescale_ = rescale_ || scale != scale_;
        scale_ = scale;
        applyBitrate();
    }

    bool linked() const
    {
        std::lock_guard lock(mutex_);
        return source_ != nullptr;
    }

    std::uint64_t framesSent() const { return encoded_->load(); }

    // Pictures the capture handed in over the last second.
    std::optional<double> sourceFps()
    {
        std::lock_guard lock(mutex_);
        offer(std::nullopt);
        if (!source_)
            return std::nullopt;
        return double(offered_.size());
    }

private:
    static GstPadProbeReturn keyframeAsked(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!event || !gst_video_event_is_force_key_unit(event))
            return GST_PAD_PROBE_OK;
        const auto weak = *static_cast<std::weak_ptr<GstVideoSender>*>(data);
        const auto self = weak.lock();
        // Requests come in runs while the receiver waits; one repeat serves them.
        if (!self || self->repeatQueued_.exchange(true))
            return GST_PAD_PROBE_OK;
        QMetaObject::invokeMethod(
            &self->clock_,
            [weak] {
                if (auto asked = weak.lock())
                    asked->repeat();
            },
            Qt::QueuedConnection);
        return GST_PAD_PROBE_OK;
    }

    // Under the lock: a frame rate cap with an eighth of an interval of
    // slack for the capture's jitter. What comes too early waits, the newest
    // in place of older ones, so a change right after a picture is not left
    // for whatever comes after it. It goes once a whole interval and the
    // slack have passed: a screen that keeps changing sends a newer picture
    // first, which goes at once and takes its place.
    void submit(const VideoFrame& frame, std::int64_t at)
    {
        const std::int64_t interval = maxFramerate_ ? 1'000'000'000LL / *maxFramerate_ : 0;
        if (interval && slot_ && at - *slot_ < interval - interval / 8) {
            held_ = frame;
            heldAt_ = at;
            heldSlot_ = *slot_ + interval + interval / 8;
            if (!armed_) {
                armed_ = true;
                arm(Duration(heldSlot_ - at));
            }
            return;
        }
        held_.reset();
        send(frame, at, at);
    }

    // Under the lock: one picture into the encoder at its capture time; the
    // next one's turn counts from slot.
    void send(const VideoFrame& frame, std::int64_t at, std::int64_t slot)
    {
        const qsizetype expected = bytesOf(frame);
        // Stamps only go forward; a repeat's own stamp may pass a picture
        // taken before it but handed in after, which goes just after it.
        if (last_ && at <= *last_) {
            if (!repeated_)
                return;
            at = *last_ + 1;
            slot = std::max(slot, at);
        }
        repeated_ = false;
        // The first picture is placed at the running time it arrives at;
        // every later one keeps its distance from it in capture time.
        if (!anchor_) {
            const GstClockTime now = gst_element_get_current_running_time(source_);
            if (!GST_CLOCK_TIME_IS_VALID(now)) {
                first_.reset(); // not playing yet
                return;
            }
            anchor_ = std::int64_t(now);
        }
        last_ = at;
        slot_ = slot;
        sent_ = frame;
        if (frame.width != width_ || frame.height != height_ || rescale_) {
            width_ = frame.width;
            height_ = frame.height;
            rescale_ = false;
            // gst_fraction_get_type(), not its macro: that names a variable,
            // which the application's lazy stubs do not carry.
            // Named, or the default for the size would take 709 pictures for
            // 601 ones once they are scaled below 720 lines. A rate, not a
            // variable one: x264 holds every picture of a variable-rate
            // stream until the next to learn how long it lasts.
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "colorimetry",
                                                G_TYPE_STRING, "bt709", "width", G_TYPE_INT, width_, "height",
                                                G_TYPE_INT, height_, "framerate", gst_fraction_get_type(),
                                                nominalRate(), 1, nullptr);
            g_object_set(source_, "caps", caps, nullptr);
            gst_caps_unref(caps);
            const double by = scale_.value_or(1.0);
            GstCaps* scaled = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT,
                                                  std::max(2, int(width_ / by) & ~1), "height", G_TYPE_INT,
                                                  std::max(2, int(height_ / by) & ~1), nullptr);
            g_object_set(scaler_, "caps", scaled, nullptr);
            gst_caps_unref(scaled);
        }
        const std::int64_t pts = *anchor_ + at;
        // The picture's bytes are shared, not copied: the buffer holds a
        // reference until the encoder is done with it.
        auto* held = new QByteArray(frame.i420);
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<char*>(held->constData()), gsize(held->size()), 0, gsize(expected),
            held, [](gpointer data) { delete static_cast<QByteArray*>(data); });
        GST_BUFFER_PTS(buffer) = GstClockTime(pts);
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(source_, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
    }

    static qsizetype bytesOf(const VideoFrame& frame)
    {
        return qsizetype(frame.width) * frame.height + 2 * (qsizetype((frame.width + 1) / 2) * ((frame.height + 1) / 2));
    }

    // The rate the encoder plans its bits for: the cap, or the capture's
    // most.
    int nominalRate() const { return maxFramerate_.value_or(60); }

    // From any thread: a timer on the clock's thread sends the held
    // picture after the wait.
    void arm(Duration wait)
    {
        const std::weak_ptr<GstVideoSender> weak = weak_from_this();
        QMetaObject::invokeMethod(
            &clock_,
            [weak, wait] {
                if (auto self = weak.lock()) {
                    self->timer_ = self->clock_.schedule(wait, [weak] {
                        if (auto held = weak.lock())
                            held->sendHeld();
                    });
                }
            },
            Qt::QueuedConnection);
    }

    void offer(std::optional<std::int64_t> at)
    {
        const std::int64_t now = at.value_or(monotonicNs());
        if (at)
            offered_.push_back(now);
        while (!offered_.empty() && now - offered_.front() >= 1'000'000'000)
            offered_.pop_front();
    }

    void applyBitrate()
    {
        if (!encoder_ || !bitrate_ || *bitrate_ <= 0)
            return;
        if (h264_)
            g_object_set(encoder_, "bitrate", guint(std::max(1, *bitrate_ / 1000)), nullptr);
        else
            g_object_set(encoder_, "target-bitrate", gint(*bitrate_), nullptr);
    }

    const bool savePower_;
    Clock& clock_;
    GstElement* pipeline_;
    GstPad* pad_;
    mutable std::mutex mutex_;
    GstElement* source_ = nullptr;
    GstElement* encoder_ = nullptr;
    GstElement* scaler_ = nullptr;
    bool h264_ = false;
    int width_ = 0, height_ = 0;
    bool rescale_ = false;
    std::optional<std::int64_t> first_, last_, anchor_, slot_;
    // The newest picture that came before its turn, when it was taken and
    // when its turn comes.
    std::optional<VideoFrame> held_;
    std::int64_t heldAt_ = 0, heldSlot_ = 0;
    bool armed_ = false;
    // The last picture sent, for a keyframe a receiver asks for; whether
    // the last one sent was such a repeat.
    std::optional<VideoFrame> sent_;
    bool repeated_ = false;
    std::atomic<bool> repeatQueued_{false};
    std::unique_ptr<ClockTimer> timer_; // the clock's thread only
    std::optional<int> bitrate_, maxFramerate_;
    std::optional<double> scale_;
    std::deque<std::int64_t> offered_;
    std::shared_ptr<std::atomic<std::uint64_t>> encoded_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Packets from the network, counted where ICE hands them in. webrtcbin
// stays "connected" through an outage, so this count is the link's pulse.
struct Inbound {
    std::atomic<std::uint64_t> packets{0};
    std::atomic<bool> seen{false};
    std::atomic<bool> blocked{false};
    std::atomic<std::uint64_t> droppedMedia{0}; // RTP, not RTCP, while blocked
};

// An RTP packet as it comes off the wire: SRTP leaves the header in the
// clear, and RTCP's packet types take the second octet's 192-223 (RFC 5761).
bool isMedia(GstBuffer* buffer)
{
    guint8 head[2];
    if (gst_buffer_extract(buffer, 0, head, 2) != 2 || (head[0] & 0xc0) != 0x80)
        return false;
    return head[1] < 192 || head[1] > 223;
}

GstPadProbeReturn countInbound(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& inbound = **static_cast<std::shared_ptr<Inbound>*>(data);
    std::uint64_t count = 1;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
        count = gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    if (inbound.blocked.load()) {
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                inbound.droppedMedia.fetch_add(isMedia(gst_buffer_list_get(list, i)) ? 1 : 0);
        } else {
            inbound.droppedMedia.fetch_add(isMedia(GST_PAD_PROBE_INFO_BUFFER(info)) ? 1 : 0);
        }
        return GST_PAD_PROBE_DROP;
    }
    inbound.packets.fetch_add(count);
    return GST_PAD_PROBE_OK;
}

// Elements webrtcbin makes as it negotiates: its ICE sources get the
// counting probe; its RTP sessions report every 250 ms, not every 5 s, so a
// watch-only viewer still sends packets several times a second, and take a
// new sender's first packet at once: SRTP has vouched for it, and a still
// screen's one-packet picture would otherwise wait for the next picture.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* name = factory ? gst_plugin_feature_get_name(reinterpret_cast<GstPluginFeature*>(factory)) : nullptr;
    if (g_strcmp0(name, "rtpsession") == 0) {
        g_object_set(element, "rtcp-min-interval", guint64(250 * GST_MSECOND), "probation", 0u, nullptr);
    } else if (g_strcmp0(name, "nicesrc") == 0) {
        const auto& inbound = *static_cast<std::shared_ptr<Inbound>*>(data);
        inbound->seen.store(true);
        GstPad* pad = gst_element_get_static_pad(element, "src");
        if (!pad)
            return;
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &countInbound, new std::shared_ptr<Inbound>(inbound),
                          [](gpointer d) { delete static_cast<std::shared_ptr<Inbound>*>(d); });
        gst_object_unref(pad);
    }
}

// The viewer's decoder: pictures out, and the time each spent inside it,
// matched by presentation time.
struct Decoding {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::int64_t> busyNs{0};
    std::mutex mutex;
    std::map<GstClockTime, std::int64_t> entered;
    QString mimeType;
};

GstPadProbeReturn decoderIn(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& decoding = **static_cast<std::shared_ptr<Decoding>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(decoding.mutex);
    decoding.entered[GST_BUFFER_PTS(buffer)] = monotonicNs();
    while (decoding.entered.size() > 64) // a decoder that drops what it cannot decode
        decoding.entered.erase(decoding.entered.begin());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn decoderOut(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& decoding = **static_cast<std::shared_ptr<Decoding>*>(data);
    decoding.frames.fetch_add(1);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(decoding.mutex);
    const auto found = decoding.entered.find(GST_BUFFER_PTS(buffer));
    if (found != decoding.entered.end()) {
        decoding.busyNs.fetch_add(monotonicNs() - found->second);
        decoding.entered.erase(decoding.entered.begin(), std::next(found));
    }
    return GST_PAD_PROBE_OK;
}

void probeDecoder(GstElement* decoder, const std::shared_ptr<Decoding>& decoding)
{
    const auto hold = [](GstPad* pad, GstPadProbeCallback callback, const std::shared_ptr<Decoding>& d) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, callback, new std::shared_ptr<Decoding>(d),
                          [](gpointer p) { delete static_cast<std::shared_ptr<Decoding>*>(p); });
        gst_object_unref(pad);
    };
    hold(gst_element_get_static_pad(decoder, "sink"), &decoderIn, decoding);
    hold(gst_element_get_static_pad(decoder, "src"), &decoderOut, decoding);
}

QString camelCase(const char* hyphenated)
{
    QString out;
    bool upper = false;
    for (const char* c = hyphenated; *c; ++c) {
        if (*c == '-') {
            upper = true;
            continue;
        }
        out += upper ? QChar(QLatin1Char(*c)).toUpper() : QChar(QLatin1Char(*c));
        upper = false;
    }
    return out;
}

QString statisticType(int type)
{
    static const char* const names[] = {"",
                                        "codec",
                                        "inbound-rtp",
                                        "outbound-rtp",
                                        "remote-inbound-rtp",
                                        "remote-outbound-rtp",
                                        "csrc",
                                        "peer-connection",
                                        "data-channel",
                                        "stream",
                                        "transport",
                                        "candidate-pair",
                                        "local-candidate",
                                        "remote-candidate",
                                        "certificate"};
    return type > 0 && type < int(std::size(names)) ? QLatin1String(names[type]) : QString();
}

// One statistic as webrtcbin gives it (hyphenated names, milliseconds) under
// the W3C's names.
std::optional<Statistic> statisticOf(const GstStructure* structure)
{
    Statistic statistic;
    const gchar* id = gst_structure_get_string(structure, "id");
    gint type = 0;
    gdouble milliseconds = 0;
    if (!id || !gst_structure_get_enum(structure, "type", gst_webrtc_stats_type_get_type(), &type)
        || !gst_structure_get_double(structure, "timestamp", &milliseconds))
        return std::nullopt;
    statistic.id = QString::fromUtf8(id);
    statistic.type = statisticType(type);
    statistic.timestampUs = milliseconds * 1000.0;
    for (gint i = 0; i < gst_structure_n_fields(structure); ++i) {
        const gchar* name = gst_structure_nth_field_name(structure, guint(i));
        if (!g_strcmp0(name, "id") || !g_strcmp0(name, "type") || !g_strcmp0(name, "timestamp"))
            continue;
        const GValue* value = gst_structure_get_value(structure, name);
        QVariant converted;
        switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value))) {
        case G_TYPE_INT: converted = double(g_value_get_int(value)); break;
        case G_TYPE_UINT: converted = double(g_value_get_uint(value)); break;
        case G_TYPE_INT64: converted = double(g_value_get_int64(value)); break;
        case G_TYPE_UINT64: converted = double(g_value_get_uint64(value)); break;
        case G_TYPE_LONG: converted = double(g_value_get_long(value)); break;
        case G_TYPE_ULONG: converted = double(g_value_get_ulong(value)); break;
        case G_TYPE_DOUBLE: converted = g_value_get_double(value); break;
        case G_TYPE_FLOAT: converted = double(g_value_get_float(value)); break;
        case G_TYPE_BOOLEAN: converted = bool(g_value_get_boolean(value)); break;
        case G_TYPE_STRING: converted = QString::fromUtf8(g_value_get_string(value)); break;
        default: continue;
        }
        statistic.values.insert(camelCase(name), converted);
    }
    return statistic;
}

std::optional<StatisticsReport> reportOf(const GstStructure* reply, QString& error)
{
    if (!reply) {
        error = QStringLiteral("no statistics came back");
        return std::nullopt;
    }
    StatisticsReport report;
    for (gint i = 0; i < gst_structure_n_fields(reply); ++i) {
        const GValue* value = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, guint(i)));
        // The type's function, not GST_VALUE_HOLDS_STRUCTURE: that names a
        // variable the lazy stubs do not carry.
        if (!value || G_VALUE_TYPE(value) != gst_structure_get_type())
            continue;
        if (auto statistic = statisticOf(gst_value_get_structure(value)))
            report.statistics.push_back(std::move(*statistic));
    }
    return report;
}

// The connection's state and its webrtcbin; the PeerConnection the caller
// holds forwards to it, and handlers hold it weakly.
struct Core {
    GstElement* pipeline = nullptr;
    GstElement* bin = nullptr;
    std::vector<gulong> handlers;
    bool playing = false;
    bool closed = false;
    PeerConnection* owner = nullptr;
    std::shared_ptr<GstVideoSender> sender;
    std::vector<std::weak_ptr<GstChannel>> channels;
    bool savePower = false;
    Clock* clock = nullptr;
    std::shared_ptr<Inbound> inbound = std::make_shared<Inbound>();
    gulong elementAdded = 0;
    std::shared_ptr<Decoding> decoding = std::make_shared<Decoding>();
    // Main thread: the other side's reports by identifier, as last seen,
    // and when they last changed.
    std::map<QString, std::pair<QVariantMap, double>> reports;
    // Main thread, for describe(): candidates as "type address:port".
    QStringList gathered, given;

    bool live() const { return !closed && owner; }
};

// What webrtcbin's report lacks, from our own counts: frames sent and the
// capture's rate on the host, frames decoded, decode time and the codec on
// the viewer; the outbound stream's link to what the receiver reported back,
// and when that report last changed (its timestamp is only when it was
// collected).
void complete(Core& core, StatisticsReport& report)
{
    const QString video = QStringLiteral("video");
    std::optional<Statistic> source;
    std::map<QString, std::pair<QVariantMap, double>> heard;
    for (Statistic& statistic : report.statistics) {
        if (statistic.values.value(QStringLiteral("kind")) != video)
            continue;
        if (statistic.type == u"remote-inbound-rtp") {
            auto known = core.reports.find(statistic.id);
            double changed = statistic.timestampUs;
            if (known != core.reports.end() && known->second.first == statistic.values)
                changed = known->second.second;
            heard[statistic.id] = {statistic.values, changed};
            statistic.timestampUs = changed;
            if (Statistic* local = report.find(statistic.values.value(QStringLiteral("localId")).toString());
                local && !local->values.contains(QStringLiteral("remoteId")))
                local->values.insert(QStringLiteral("remoteId"), statistic.id);
        } else if (statistic.type == u"outbound-rtp" && core.sender) {
            statistic.values.insert(QStringLiteral("framesSent"), double(core.sender->framesSent()));
            if (const auto fps = core.sender->sourceFps()) {
                source = Statistic{QStringLiteral("media-source-video"), QStringLiteral("media-source"), statistic.timestampUs,
                                   {{QStringLiteral("kind"), video}, {QStringLiteral("framesPerSecond"), *fps}}};
                statistic.values.insert(QStringLiteral("mediaSourceId"), source->id);
            }
        } else if (statistic.type == u"inbound-rtp" && !core.sender) {
            QString mime;
            {
                std::lock_guard lock(core.decoding->mutex);
                mime = core.decoding->mimeType;
            }
            if (mime.isEmpty())
                continue;
            statistic.values.insert(QStringLiteral("framesDecoded"), double(core.decoding->frames.load()));
            statistic.values.insert(QStringLiteral("totalDecodeTime"), double(core.decoding->busyNs.load()) / 1e9);
            if (Statistic* codec = report.find(statistic.values.value(QStringLiteral("codecId")).toString());
                codec && !codec->values.contains(QStringLiteral("mimeType")))
                codec->values.insert(QStringLiteral("mimeType"), mime);
        }
    }
    // Reports no longer listed are forgotten.
    core.reports = std::move(heard);
    if (source)
        report.statistics.push_back(std::move(*source));
}

class GstPeer final : public PeerConnection {
public:
    GstPeer(GstElement* pipeline, GstElement* bin, bool savePower, Clock& clock)
        : core_(std::make_shared<Core>())
    {
        core_->clock = &clock;
        core_->savePower = savePower;
        core_->pipeline = pipeline;
        core_->bin = bin;
        core_->owner = this;
        const std::weak_ptr<Core> weak = core_;
        core_->handlers = {
            connectWeak(bin, "notify::connection-state", &GstPeer::onConnectionStateChanged, weak),
            connectWeak(bin, "on-ice-candidate", &GstPeer::onCandidate, weak),
            connectWeak(bin, "on-data-channel", &GstPeer::onChannel, weak),
            connectWeak(bin, "pad-added", &GstPeer::onPad, weak),
        };
        core_->elementAdded = g_signal_connect_data(
            pipeline, "deep-element-added", G_CALLBACK(&onElementAdded), new std::shared_ptr<Inbound>(core_->inbound),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Inbound>*>(data); }, GConnectFlags(0));
    }

    // Absent until ICE has a source to count at.
    std::optional<std::uint64_t> inboundPackets() const override
    {
        if (core_->closed || !core_->inbound->seen.load())
            return std::nullopt;
        return core_->inbound->packets.load();
    }
    void blockInbound(bool blocked) { core_->inbound->blocked.store(blocked); }
    GstElement* bin() const { return core_->closed ? nullptr : core_->bin; }
    std::uint64_t droppedMedia() const { return core_->inbound->droppedMedia.load(); }

    ~GstPeer() override { close(); }

    QCoro::Task<SessionDescription> createOffer() override { return create("create-offer", "offer", SdpType::Offer); }
    QCoro::Task<SessionDescription> createAnswer() override
    {
        return create("create-answer", "answer", SdpType::Answer);
    }
    QCoro::Task<> setLocalDescription(SessionDescription description) override
    {
        return apply("set-local-description", std::move(description));
    }
    QCoro::Task<> setRemoteDescription(SessionDescription description) override
    {
        return apply("set-remote-description", std::move(description));
    }

    QCoro::Task<> addIceCandidate(IceCandidate candidate) override
    {
        if (core_->closed)
            throw Error("the connection is closed");
        if (candidate.mlineIndex < 0 || !candidate.line.startsWith(u"candidate:"))
            throw Error("not a candidate");
        const QByteArray line = candidate.line.toUtf8();
        core_->given.append(candidateSummary(candidate.line));
        // 1.22's add-ice-candidate answers nothing; a bad line is dropped there.
        g_signal_emit_by_name(core_->bin, "add-ice-candidate", guint(candidate.mlineIndex), line.constData());
        co_return;
    }

    SignalingState signalingState() const override
    {
        if (core_->closed)
            return SignalingState::Closed;
        GstWebRTCSignalingState state{};
        g_object_get(core_->bin, "signaling-state", &state, nullptr);
        switch (state) {
        case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::Stable;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalAnswer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemoteAnswer;
        default: return SignalingState::Closed;
        }
    }

    ConnectionState connectionState() const override
    {
        if (core_->closed)
            return ConnectionState::Closed;
        GstWebRTCPeerConnectionState state{};
        g_object_get(core_->bin, "connection-state", &state, nullptr);
        return connectionStateOf(state);
    }

    bool setIceServers(const std::vector<IceServer>& servers) override { return addRelays(core_->bin, servers); }

    QString describe() const
    {
        if (core_->closed)
            return QStringLiteral("closed");
        GstWebRTCPeerConnectionState connection{};
        GstWebRTCICEConnectionState ice{};
        GstWebRTCICEGatheringState gathering{};
        GstWebRTCSignalingState signalling{};
        g_object_get(core_->bin, "connection-state", &connection, "ice-connection-state", &ice,
                     "ice-gathering-state", &gathering, "signaling-state", &signalling, nullptr);
        const auto nick = [](GType type, int value) {
            auto* kind = static_cast<GEnumClass*>(g_type_class_ref(type));
            const GEnumValue* known = g_enum_get_value(kind, value);
            QString out = known ? QString::fromUtf8(known->value_nick) : QString::number(value);
            g_type_class_unref(kind);
            return out;
        };
        return QStringLiteral("connection %1, ICE %2, gathering %3, signalling %4; gathered [%5]; given [%6]")
            .arg(nick(GST_TYPE_WEBRTC_PEER_CONNECTION_STATE, connection),
                 nick(GST_TYPE_WEBRTC_ICE_CONNECTION_STATE, ice),
                 nick(GST_TYPE_WEBRTC_ICE_GATHERING_STATE, gathering),
                 nick(GST_TYPE_WEBRTC_SIGNALING_STATE, signalling), core_->gathered.join(u", "),
                 core_->given.join(u", "));
    }

    QCoro::Task<StatisticsReport> statistics() override
    {
        if (core_->closed)
            throw Error("the connection is closed");
        auto pending = std::make_shared<Pending<StatisticsReport>>();
        pending->take = &reportOf;
        QFuture<StatisticsReport> future = pending->promise.future();
        // Only the core after the wait: the connection may be gone by then.
        const std::shared_ptr<Core> core = core_;
        g_signal_emit_by_name(core->bin, "get-stats", nullptr, promiseFor(pending));
        StatisticsReport report = co_await future;
        if (core->closed)
            throw Error("the connection is closed");
        complete(*core, report);
        co_return report;
    }

    std::shared_ptr<DataChannel> createDataChannel(const QString& label, const ChannelOptions& options) override
    {
        if (core_->closed)
            return nullptr;
        GstStructure* settings = gst_structure_new_empty("application/data-channel");
        gst_structure_set(settings, "ordered", G_TYPE_BOOLEAN, gboolean(options.ordered), nullptr);
        if (options.maxRetransmits)
            gst_structure_set(settings, "max-retransmits", G_TYPE_INT, *options.maxRetransmits, nullptr);
        if (options.negotiatedId)
            gst_structure_set(settings, "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, *options.negotiatedId,
                              nullptr);
        GstWebRTCDataChannel* made = nullptr;
        const QByteArray name = label.toUtf8();
        g_signal_emit_by_name(core_->bin, "create-data-channel", name.constData(), settings, &made);
        gst_structure_free(settings);
        if (!made)
            return nullptr;
        auto channel = GstChannel::make(made);
        gst_object_unref(made);
        core_->channels.push_back(channel);
        return channel;
    }

    std::shared_ptr<VideoSender> addVideoTrack(const QString&, const QString&) override
    {
        if (core_->closed || core_->sender)
            return nullptr;
        GstPad* pad = gst_element_request_pad_simple(core_->bin, "sink_%u");
        if (!pad)
            return nullptr;
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_object_unref(transceiver);
        }
        core_->sender = std::make_shared<GstVideoSender>(core_->pipeline, pad, core_->savePower, *core_->clock);
        gst_object_unref(pad);
        // What this machine can encode, until the caller prefers otherwise.
        setCodecPreferences(gst::stockCodecs(CodecDirection::Send, installed));
        return core_->sender;
    }

    bool setCodecPreferences(const std::vector<VideoCodec>& codecs) override
    {
        const QString text = gst::preferenceCaps(codecs);
        if (core_->closed || text.isEmpty())
            return false;
        GstCaps* caps = gst_caps_from_string(text.toUtf8().constData());
        if (!caps)
            return false;
        bool set = false;
        GArray* transceivers = nullptr;
        g_signal_emit_by_name(core_->bin, "get-transceivers", &transceivers);
        for (guint i = 0; transceivers && i < transceivers->len; ++i) {
            auto* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
            GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
            g_object_get(transceiver, "kind", &kind, nullptr);
            if (kind == GST_WEBRTC_KIND_VIDEO || kind == GST_WEBRTC_KIND_UNKNOWN) {
                g_object_set(transceiver, "codec-preferences", caps, nullptr);
                set = true;
                break;
            }
        }
        if (transceivers)
            g_array_unref(transceivers);
        gst_caps_unref(caps);
        return set;
    }

    void close() override
    {
        if (core_->closed)
            return;
        core_->closed = true;
        core_->owner = nullptr;
        for (gulong handler : core_->handlers)
            g_signal_handler_disconnect(core_->bin, handler);
        core_->handlers.clear();
        g_signal_handler_disconnect(core_->pipeline, core_->elementAdded);
        for (const auto& weak : core_->channels) {
            if (const auto channel = weak.lock())
                channel->detach();
        }
        core_->channels.clear();
        gst_element_set_state(core_->pipeline, GST_STATE_NULL);
        core_->sender.reset();
        gst_object_unref(core_->pipeline);
        core_->pipeline = nullptr;
    }

    static bool addRelays(GstElement* bin, const std::vector<IceServer>& servers)
    {
        for (const IceServer& server : servers) {
            for (const QString& url : server.urls) {
                const QString full = GstWebRtc::turnUrl(url, server.username, server.credential);
                if (full.isEmpty())
                    return false;
                gboolean added = FALSE;
                g_signal_emit_by_name(bin, "add-turn-server", full.toUtf8().constData(), &added);
                if (!added)
                    return false;
            }
        }
        return true;
    }

private:
    void play()
    {
        if (core_->playing)
            return;
        core_->playing = true;
        gst_element_set_state(core_->pipeline, GST_STATE_PLAYING);
    }

    QCoro::Task<SessionDescription> create(const char* signal, const char* field, SdpType type)
    {
        if (core_->closed)
            throw Error("the connection is closed");
        play();
        auto pending = std::make_shared<Pending<SessionDescription>>();
        pending->take = [field, type](const GstStructure* reply, QString& error) -> std::optional<SessionDescription> {
            GstWebRTCSessionDescription* made = nullptr;
            if (!reply || !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr)
                || !made) {
                error = QStringLiteral("no description came back");
                return std::nullopt;
            }
            SessionDescription out{type, sdpText(made)};
            gst_webrtc_session_description_free(made);
            return out;
        };
        QFuture<SessionDescription> future = pending->promise.future();
        g_signal_emit_by_name(core_->bin, signal, nullptr, promiseFor(pending));
        SessionDescription made = co_await future;
        co_return made;
    }

    QCoro::Task<> apply(const char* signal, SessionDescription description)
    {
        if (core_->closed)
            throw Error("the connection is closed");
        GstSDPMessage* message = nullptr;
        const QByteArray text = description.sdp.toUtf8();
        // GStreamer's parser takes nearly anything: a description has a
        // version line and at least one media section.
        if (!text.startsWith("v=0") || gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK)
            throw Error("the description does not parse");
        if (gst_sdp_message_medias_len(message) == 0) {
            gst_sdp_message_free(message);
            throw Error("the description has no media");
        }
        // The host links its encoder once the answer names the format.
        std::optional<std::pair<VideoCodec, int>> answered;
        if (description.type == SdpType::Answer && std::string_view(signal) == "set-remote-description" && core_->sender)
            answered = answeredFormat(message);
        GstWebRTCSessionDescription* wrapped = gst_webrtc_session_description_new(
            description.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
        play();
        auto pending = std::make_shared<Pending<VoidResult>>();
        pending->take = [](const GstStructure*, QString&) -> std::optional<VoidResult> { return VoidResult{}; };
        QFuture<VoidResult> future = pending->promise.future();
        g_signal_emit_by_name(core_->bin, signal, wrapped, promiseFor(pending));
        gst_webrtc_session_description_free(wrapped);
        const std::shared_ptr<GstVideoSender> sender = core_->sender;
        VoidResult done = co_await future;
        (void)done;
        if (answered && sender && !sender->link(answered->first, answered->second))
            throw Error("no encoder for the answered format");
    }

    // The format an answer picked: its payload type names one of our offer's
    // formats, whose parameters count where the answer leaves them out
    // (webrtcbin's answers drop profile-level-id).
    std::optional<std::pair<VideoCodec, int>> answeredFormat(const GstSDPMessage* answer) const
    {
        const std::optional<int> pt = firstVideoPayload(answer);
        if (!pt)
            return std::nullopt;
        std::optional<VideoCodec> codec = videoFormat(answer, *pt);
        if (!codec)
            return std::nullopt;
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(core_->bin, "local-description", &local, nullptr);
        if (local) {
            if (const auto offered = videoFormat(local->sdp, *pt); offered && offered->name == codec->name) {
                for (auto it = offered->parameters.begin(); it != offered->parameters.end(); ++it) {
                    if (!codec->parameters.contains(it.key()))
                        codec->parameters.insert(it.key(), it.value());
                }
            }
            gst_webrtc_session_description_free(local);
        }
        return std::make_pair(*codec, *pt);
    }

    // The m-line's own mid ("video0", "application1"): browsers refuse a
    // bare index.
    static QString midOf(GstElement* bin, guint mline)
    {
        GstWebRTCSessionDescription* local = nullptr;
        g_object_get(bin, "local-description", &local, nullptr);
        QString mid;
        if (local) {
            if (mline < gst_sdp_message_medias_len(local->sdp)) {
                const GstSDPMedia* media = gst_sdp_message_get_media(local->sdp, mline);
                if (const gchar* value = gst_sdp_media_get_attribute_val(media, "mid"))
                    mid = QString::fromUtf8(value);
            }
            gst_webrtc_session_description_free(local);
        }
        return mid;
    }

    static void onConnectionStateChanged(GObject* object, GParamSpec*, gpointer data)
    {
        GstWebRTCPeerConnectionState state{};
        g_object_get(object, "connection-state", &state, nullptr);
        postTo<Core>(data, [state](Core& core) {
            if (core.owner->onConnectionState)
                core.owner->onConnectionState(connectionStateOf(state));
        });
    }
    static void onCandidate(GstElement*, guint mline, const gchar* line, gpointer data)
    {
        QString text = QString::fromUtf8(line ? line : "");
        if (text.startsWith(u"a="))
            text.remove(0, 2);
        postTo<Core>(data, [mline, text](Core& core) {
            IceCandidate candidate{text, midOf(core.bin, mline), int(mline)};
            core.gathered.append(candidateSummary(text));
            if (core.owner->onIceCandidate)
                core.owner->onIceCandidate(candidate);
        });
    }
    // Viewer: a received stream is depayloaded and decoded into 4:2:0
    // pictures. Runs on a streaming thread and touches only GStreamer.
    static void onPad(GstElement* bin, GstPad* pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const GstStructure* structure = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        const QString name = structure ? QString::fromUtf8(gst_structure_get_string(structure, "encoding-name")) : QString();
        if (caps)
            gst_caps_unref(caps);
        GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(bin));
        if (!pipeline)
            return;
        const auto chain = gst::decoderFor(name);
        GstElement* depay = chain ? makeElement(chain->depayloader) : gst_element_factory_make("fakesink", nullptr);
        GstElement* decoder = chain ? makeElement(chain->decoder) : nullptr;
        GstElement* convert = chain ? gst_element_factory_make("videoconvert", nullptr) : nullptr;
        GstElement* sink = chain ? gst_element_factory_make("appsink", nullptr) : nullptr;
        if (!chain || !depay || !decoder || !convert || !sink) {
            // Unknown media still needs somewhere to go.
            for (GstElement* e : {depay, decoder, convert, sink}) {
                if (e)
                    gst_object_unref(e);
            }
            GstElement* drop = gst_element_factory_make("fakesink", nullptr);
            gst_bin_add(GST_BIN(pipeline), drop);
            GstPad* in = gst_element_get_static_pad(drop, "sink");
            gst_pad_link(pad, in);
            gst_object_unref(in);
            gst_element_sync_state_with_parent(drop);
            gst_object_unref(pipeline);
            return;
        }
        // Nothing can be shown before a keyframe, and the encoder's next
        // scheduled one may be a minute away on a still screen: what cannot
        // be decoded is held back and the sender is asked for one (a PLI),
        // on a stream that starts without one, on a loss and on a picture
        // the decoder fails.
        enableIfPresent(depay, "wait-for-keyframe");
        enableIfPresent(depay, "request-keyframe");
        enableIfPresent(decoder, "automatic-request-sync-points");
        // Whatever the stream says of its colours, the pictures are BT.709.
        GstCaps* raw = gst_caps_from_string("video/x-raw,format=I420,colorimetry=bt709");
        g_object_set(sink, "caps", raw, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
        gst_caps_unref(raw);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &GstPeer::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<Core>(*static_cast<std::weak_ptr<Core>*>(data)),
                                   [](gpointer d) { delete static_cast<std::weak_ptr<Core>*>(d); });
        // The pipeline's owner outlives its streaming threads: close() stops
        // them before it lets go.
        if (const auto core = static_cast<std::weak_ptr<Core>*>(data)->lock()) {
            probeDecoder(decoder, core->decoding);
            std::lock_guard lock(core->decoding->mutex);
            core->decoding->mimeType = QStringLiteral("video/") + name;
        }
        gst_bin_add_many(GST_BIN(pipeline), depay, decoder, convert, sink, nullptr);
        gst_element_link_many(depay, decoder, convert, sink, nullptr);
        for (GstElement* e : {depay, decoder, convert, sink})
            gst_element_sync_state_with_parent(e);
        GstPad* in = gst_element_get_static_pad(depay, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
        gst_object_unref(pipeline);
    }

    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        VideoFrame frame;
        if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
            GstVideoFrame mapped;
            if (gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
                frame.width = GST_VIDEO_INFO_WIDTH(&info);
                frame.height = GST_VIDEO_INFO_HEIGHT(&info);
                frame.timestampNs = GST_BUFFER_PTS_IS_VALID(buffer) ? qint64(GST_BUFFER_PTS(buffer)) : 0;
                // Tightly packed planes, whatever the decoder's strides.
                for (guint plane = 0; plane < 3; ++plane) {
                    const int w = GST_VIDEO_FRAME_COMP_WIDTH(&mapped, plane);
                    const int h = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, plane);
                    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane);
                    const auto* bytes = static_cast<const char*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
                    for (int row = 0; row < h; ++row)
                        frame.i420.append(bytes + qsizetype(row) * stride, w);
                }
                gst_video_frame_unmap(&mapped);
            }
        }
        gst_sample_unref(sample);
        if (frame.width > 0) {
            postTo<Core>(data, [frame = std::move(frame)](Core& core) {
                if (core.owner->onVideoFrame)
                    core.owner->onVideoFrame(frame);
            });
        }
        return GST_FLOW_OK;
    }

    static void onChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data)
    {
        auto wrapped = GstChannel::make(channel);
        postTo<Core>(data, [wrapped](Core& core) {
            core.channels.push_back(wrapped);
            if (core.owner->onDataChannel)
                core.owner->onDataChannel(wrapped);
        });
    }

    std::shared_ptr<Core> core_;
};

} // namespace

GstWebRtc::GstWebRtc(Clock& clock) : clock_(clock) {}
GstWebRtc::~GstWebRtc() = default;

bool GstWebRtc::ready()
{
    if (state_ == 0) {
        state_ = -1;
        if (gst_init_check(nullptr, nullptr, nullptr)) {
            // Everything a connection needs: ICE, DTLS and SRTP, SCTP, RTP.
            static const char* const needed[] = {"webrtcbin", "nicesrc",  "nicesink", "dtlssrtpenc", "dtlssrtpdec",
                                                  "srtpenc",   "srtpdec",  "sctpenc",  "sctpdec",     "rtpbin",
                                                  "rtpfunnel", "appsrc",   "videoconvert"};
            bool all = true;
            for (const char* name : needed) {
                if (!installed(name)) {
                    qCWarning(lcWebRtc) << "missing GStreamer element" << name;
                    all = false;
                }
            }
            if (all)
                state_ = 1;
        }
    }
    return state_ == 1;
}

namespace {

constexpr guint kGatheringSends = 7;

// libnice sends each relay request three times over two seconds, then gives
// up for good: with relays alone allowed, a relay slow to answer or three
// lost datagrams leave a connection without a candidate that never
// connects. Gathering sends seven times, as STUN's own schedule does, the
// last after half a minute; the checks keep libnice's count.
void patientGathering(GstElement* bin, GstObject* ice)
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        return;
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (!agent)
        return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "stun-max-retransmissions")) {
        guint usual = 0;
        g_object_get(agent, "stun-max-retransmissions", &usual, nullptr);
        if (usual < kGatheringSends) {
            g_object_set(agent, "stun-max-retransmissions", kGatheringSends, nullptr);
            g_signal_connect(bin, "notify::ice-gathering-state",
                             G_CALLBACK(+[](GstElement* bin, GParamSpec*, gpointer usual) {
                                 GstWebRTCICEGatheringState state{};
                                 g_object_get(bin, "ice-gathering-state", &state, nullptr);
                                 if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                                     return;
                                 GstObject* ice = nullptr;
                                 g_object_get(bin, "ice-agent", &ice, nullptr);
                                 GObject* agent = nullptr;
                                 if (ice)
                                     g_object_get(ice, "agent", &agent, nullptr);
                                 if (agent) {
                                     g_object_set(agent, "stun-max-retransmissions", GPOINTER_TO_UINT(usual),
                                                  nullptr);
                                     g_object_unref(agent);
                                 }
                                 if (ice)
                                     gst_object_unref(ice);
                             }),
                             GUINT_TO_POINTER(usual));
        }
    }
    g_object_unref(agent);
}

} // namespace

std::unique_ptr<PeerConnection> GstWebRtc::connect(const Configuration& configuration)
{
    if (!ready())
        throw Error("the WebRTC elements are not installed");
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* bin = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !bin) {
        if (pipeline)
            gst_object_unref(pipeline);
        if (bin)
            gst_object_unref(bin);
        throw Error("no webrtcbin");
    }
    gst_bin_add(GST_BIN(pipeline), bin);
    // Nobody pops this bus: messages are dropped as they are posted (they
    // would pile up for the whole session), errors logged by element only,
    // since their texts may carry a relay URL.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                qCWarning(lcWebRtc) << "stream error in" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message))
                                    << (error ? g_quark_to_string(error->domain) : "") << (error ? error->code : 0);
                if (error)
                    g_error_free(error);
            }
            // A dropped message is the handler's to free; each one holds
            // its source, and so the whole pipeline, alive.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        nullptr, nullptr);
    gst_object_unref(bus);
    // No jitter-buffer delay: pictures show as they come.
    g_object_set(bin, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
                 configuration.policy == IceTransportPolicy::Relay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                                                   : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 "latency", 0u, nullptr);
    GstObject* ice = nullptr;
    g_object_get(bin, "ice-agent", &ice, nullptr);
    if (ice) {
        // TCP candidates are never gathered; relays may still run over TCP.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
        for (const QString& address : configuration.localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &added);
        }
        patientGathering(bin, ice);
        gst_object_unref(ice);
    }
    if (!GstPeer::addRelays(bin, configuration.servers)) {
        gst_object_unref(pipeline);
        throw Error("a relay was refused");
    }
    // Data channels can be made from READY on, before any description.
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        throw Error("the connection does not start");
    }
    return std::make_unique<GstPeer>(pipeline, bin, configuration.savePower, clock_);
}

std::vector<VideoCodec> GstWebRtc::videoCodecs(CodecDirection direction)
{
    if (!ready())
        return {};
    return gst::stockCodecs(direction, installed);
}

bool GstWebRtc::blockInbound(PeerConnection& connection, bool blocked)
{
    auto* peer = dynamic_cast<GstPeer*>(&connection);
    if (!peer)
        return false;
    peer->blockInbound(blocked);
    return true;
}

std::optional<std::uint64_t> GstWebRtc::droppedMediaPackets(PeerConnection& connection)
{
    auto* peer = dynamic_cast<GstPeer*>(&connection);
    return peer ? std::optional(peer->droppedMedia()) : std::nullopt;
}

QString GstWebRtc::describe(PeerConnection& connection)
{
    auto* peer = dynamic_cast<GstPeer*>(&connection);
    return peer ? peer->describe() : QString();
}

bool GstWebRtc::watchRelease(PeerConnection& connection, std::function<void()> released)
{
    auto* peer = dynamic_cast<GstPeer*>(&connection);
    GstElement* bin = peer ? peer->bin() : nullptr;
    if (!bin)
        return false;
    GstObject* ice = nullptr;
    g_object_get(bin, "ice-agent", &ice, nullptr);
    GObject* agent = nullptr;
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (ice)
        gst_object_unref(ice);
    struct Watch {
        std::atomic<int> left;
        std::function<void()> released;
    };
    auto* watch = new Watch{agent ? 2 : 1, std::move(released)};
    const GWeakNotify gone = [](gpointer data, GObject*) {
        auto* w = static_cast<Watch*>(data);
        if (w->left.fetch_sub(1) == 1) {
            w->released();
            delete w;
        }
    };
    g_object_weak_ref(G_OBJECT(bin), gone, watch);
    if (agent) {
        g_object_weak_ref(agent, gone, watch);
        g_object_unref(agent);
    }
    return true;
}

QString GstWebRtc::turnUrl(const QString& url, const QString& username, const QString& credential)
{
    static const QRegularExpression shape(QStringLiteral("^(turns?):([A-Za-z0-9.-]+):([0-9]{1,5})(\\?transport=(tcp|udp))?$"));
    const auto match = shape.match(url);
    if (!match.hasMatch() || username.isEmpty() || credential.isEmpty())
        return {};
    // Everything but unreserved characters is escaped, so ':' and '@' in a
    // user or credential cannot move the host.
    const auto encode = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    QString out = QStringLiteral("%1://%2:%3@%4:%5")
                      .arg(match.captured(1), encode(username), encode(credential), match.captured(2), match.captured(3));
    if (match.hasCaptured(5))
        out += QStringLiteral("?transport=") + match.captured(5);
    return out;
}

} // namespace molvik
