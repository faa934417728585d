#include "platform/linux/BeastWebSocketClient.h"

#include <QHostAddress>
#include <QPointer>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <deque>
#include <thread>

namespace molvik {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using Kind = WebSocketError::Kind;

namespace {

class BeastWebSocket;

// Where a failure happened decides what kind it is.
enum class Stage { resolving, connecting, securing, upgrading, open };

WebSocketError describe(const beast::error_code& ec, Stage stage)
{
    const QString detail = QString::fromStdString(ec.message());
    if (ec == asio::error::operation_aborted)
        return WebSocketError::of(Kind::cancelled, detail);
    if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
        return {Kind::resolver, ec.value(), {}, detail};
    if (ec == ws::error::message_too_big || ec == http::error::body_limit || ec == http::error::header_limit)
        return stage == Stage::open ? WebSocketError::of(Kind::tooLarge, detail)
                                    : WebSocketError::of(Kind::badServerResponse, detail);
    if (ec.category() == asio::error::get_system_category() || ec.category() == boost::system::generic_category())
        return WebSocketError::posixError(ec.value(), detail);
    if (ec == ws::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return stage == Stage::securing ? WebSocketError::of(Kind::tls, detail)
                                        : WebSocketError::of(Kind::connectionLost, detail);
    if (ec.category() == asio::error::get_ssl_category() || ec.category() == asio::ssl::error::get_stream_category())
        return WebSocketError::of(Kind::tls, detail);
    if (stage == Stage::upgrading)
        return WebSocketError::of(Kind::badServerResponse, detail);
    return WebSocketError::of(Kind::connectionLost, detail);
}

} // namespace

struct BeastWebSocketClient::Network {
    // Declared first, destroyed last: the streams in the handlers the
    // io_context drops on its way out still refer to it.
    asio::ssl::context tls{asio::ssl::context::tls_client};
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    // Lives on the owner's thread; completions are queued to it.
    QObject mainThread;
    std::thread thread;

    Network()
    {
        tls.set_verify_mode(asio::ssl::verify_peer);
        tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                        | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    }
    void start()
    {
        thread = std::thread([this] { io.run(); });
    }
    ~Network()
    {
        work.reset();
        io.stop();
        if (thread.joinable())
            thread.join();
    }
};

namespace {

// The network side of one connection; only ever touched on its strand.
class Session : public std::enable_shared_from_this<Session> {
public:
    using Stream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

    Session(BeastWebSocketClient::Network& network, QPointer<BeastWebSocket> owner, WebSocketRequest request)
        : m_network(network),
          m_strand(asio::make_strand(network.io)),
          m_resolver(m_strand),
          m_ws(m_strand, network.tls),
          m_owner(std::move(owner)),
          m_request(std::move(request))
    {
    }

    void start()
    {
        asio::post(m_strand, [self = shared_from_this()] { self->resolve(); });
    }
    void write(quint64 id, std::string data, bool binary)
    {
        asio::post(m_strand, [self = shared_from_this(), id, data = std::move(data), binary]() mutable {
            self->m_writes.push_back({id, std::move(data), binary});
            self->pump();
        });
    }
    void close(quint16 code)
    {
        asio::post(m_strand, [self = shared_from_this(), code] { self->shutdown(code); });
    }

private:
    struct Write {
        quint64 id;
        std::string data;
        bool binary;
    };

    template <typename F> void toOwner(F fn);
    void notifyUpgraded(WebSocketResponse response, bool ok);
    void notifyMessage(WebSocketMessage message);
    void failed(const beast::error_code& ec);
    void failedWith(WebSocketError error);

    void resolve()
    {
        const QUrl& url = m_request.url;
        m_host = url.host(QUrl::FullyEncoded).toStdString();
        m_port = url.port(443);
        m_resolver.async_resolve(m_host, std::to_string(m_port),
                                 [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                     self->connect(ec, std::move(results));
                                 });
    }
    void connect(beast::error_code ec, tcp::resolver::results_type results)
    {
        if (ec || m_ended)
            return failed(ec);
        m_stage = Stage::connecting;
        beast::get_lowest_layer(m_ws).async_connect(
            results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) { self->secure(ec); });
    }
    void secure(beast::error_code ec)
    {
        if (ec || m_ended)
            return failed(ec);
        m_stage = Stage::securing;
        SSL* ssl = m_ws.next_layer().native_handle();
        const QHostAddress literal(QString::fromStdString(m_host));
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (literal.isNull()) {
            // SNI carries names only, never an address.
            SSL_set_tlsext_host_name(ssl, m_host.c_str());
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, m_host.c_str(), m_host.size());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(param, literal.toString().toLatin1().constData());
        }
        m_ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                          [self = shared_from_this()](beast::error_code ec) { self->upgrade(ec); });
    }
    void upgrade(beast::error_code ec)
    {
        if (ec || m_ended)
            return failed(ec);
        m_stage = Stage::upgrading;
        ws::stream_base::timeout timeouts = ws::stream_base::timeout::suggested(beast::role_type::client);
        // The owner keeps the clock: the handshake's limit and the pings of
        // the protocol above are its own.
        timeouts.handshake_timeout = ws::stream_base::none();
        timeouts.idle_timeout = ws::stream_base::none();
        timeouts.keep_alive_pings = false;
        m_ws.set_option(timeouts);
        // The limit is ours, counted as the pieces come; a message skipped
        // over it may be of any length.
        if (m_request.skipOversized)
            m_ws.read_message_max(0);
        auto headers = m_request.headers;
        m_ws.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
            req.set(http::field::user_agent, "Molvik");
            for (const auto& [name, value] : headers)
                req.set(name.toStdString(), value.toStdString());
        }));
        std::string host = m_host;
        if (QHostAddress(QString::fromStdString(m_host)).protocol() == QAbstractSocket::IPv6Protocol)
            host = "[" + host + "]";
        if (m_port != 443)
            host += ":" + std::to_string(m_port);
        QByteArray target = m_request.url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (m_request.url.hasQuery())
            target += "?" + m_request.url.query(QUrl::FullyEncoded).toUtf8();
        m_ws.async_handshake(m_response, host, target.toStdString(),
                             [self = shared_from_this()](beast::error_code ec) { self->upgraded(ec); });
    }
    void upgraded(beast::error_code ec)
    {
        WebSocketResponse response;
        response.status = static_cast<int>(m_response.result_int());
        for (const auto& field : m_response)
            response.headers.append({QByteArray::fromStdString(std::string(field.name_string())),
                                     QByteArray::fromStdString(std::string(field.value()))});
        if (!ec && response.status != 101)
            ec = ws::error::upgrade_declined;
        notifyUpgraded(std::move(response), !ec);
        if (ec || m_ended)
            return failed(ec);
        m_stage = Stage::open;
        read();
        pump();
    }

    void read()
    {
        const std::size_t left = m_messageBytes > m_request.maxMessage
                                     ? 16384
                                     : static_cast<std::size_t>(std::max<qint64>(0, m_request.maxMessage - m_messageBytes));
        // One byte more than may come: enough to see a message overflow.
        m_ws.async_read_some(m_buffer, std::min<std::size_t>(left + 1, 16384),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->readSome(ec, n); });
    }
    void readSome(beast::error_code ec, std::size_t n)
    {
        if (m_ended)
            return;
        if (ec) {
            // Set once a close frame came, whatever the stream did after it.
            m_closeReceived = m_ws.reason().code;
            // The peer closed: how its close reply then fared is no news.
            if (m_closeReceived)
                return failedWith(WebSocketError::of(Kind::connectionLost, QString::fromStdString(ec.message())));
            return failed(ec);
        }
        m_messageBytes += static_cast<qint64>(n);
        if (m_messageBytes > m_request.maxMessage) {
            if (!m_request.skipOversized) {
                failedWith(WebSocketError::of(Kind::tooLarge));
                return shutdown(ws::close_code::too_big);
            }
            // Read to its end and thrown away as it comes, never held whole.
            m_buffer.clear();
        }
        if (m_ws.is_message_done()) {
            WebSocketMessage message;
            message.binary = m_ws.got_binary();
            if (m_messageBytes > m_request.maxMessage) {
                message.oversized = true;
            } else {
                const auto bytes = m_buffer.data();
                message.data = QByteArray(static_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
            }
            m_buffer.clear();
            m_messageBytes = 0;
            notifyMessage(std::move(message));
        }
        read();
    }

    void pump()
    {
        if (m_writing || m_writes.empty() || m_stage != Stage::open || m_ended)
            return;
        m_writing = true;
        Write& next = m_writes.front();
        m_ws.binary(next.binary);
        m_ws.async_write(asio::buffer(next.data), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->written(ec);
        });
    }
    void written(beast::error_code ec);

    void shutdown(quint16 code)
    {
        if (m_closing)
            return;
        m_closing = true;
        m_ended = true;
        m_resolver.cancel();
        // A write under way cannot share the stream with a close frame: the
        // socket is simply dropped then.
        if (m_stage == Stage::open && !m_writing) {
            // Bounded: a peer that never answers the close frame does not
            // keep the socket.
            beast::get_lowest_layer(m_ws).expires_after(std::chrono::seconds(5));
            m_ws.async_close(ws::close_reason(code), [self = shared_from_this()](beast::error_code) {
                beast::error_code ignored;
                beast::get_lowest_layer(self->m_ws).socket().close(ignored);
            });
            return;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    }

    BeastWebSocketClient::Network& m_network;
    asio::strand<asio::io_context::executor_type> m_strand;
    tcp::resolver m_resolver;
    Stream m_ws;
    QPointer<BeastWebSocket> m_owner;
    WebSocketRequest m_request;
    std::string m_host;
    int m_port = 443;
    ws::response_type m_response;
    Stage m_stage = Stage::resolving;
    beast::flat_buffer m_buffer;
    qint64 m_messageBytes = 0;
    std::deque<Write> m_writes;
    bool m_writing = false;
    bool m_ended = false;
    bool m_closing = false;
    quint16 m_closeReceived = 0;
};

// The owner's side: lives on the thread that opened it.
class BeastWebSocket final : public WebSocket {
public:
    BeastWebSocket(Clock& clock, BeastWebSocketClient::Network& network, const WebSocketRequest& request)
        : m_clock(clock)
    {
        if (request.url.scheme() != QLatin1String("wss")) {
            // Never in clear: the request carries credentials.
            fail(WebSocketError::of(Kind::badServerResponse, QStringLiteral("not wss")));
            return;
        }
        m_session = std::make_shared<Session>(network, QPointer<BeastWebSocket>(this), request);
        m_handshakeTimer = m_clock.schedule(BeastWebSocketClient::kTimeout, [this] {
            failHere(WebSocketError::of(Kind::timedOut, QStringLiteral("handshake")));
        });
        m_session->start();
    }
    ~BeastWebSocket() override
    {
        if (m_session)
            m_session->close(1001);
    }

    void close(quint16 code) override
    {
        m_handshakeTimer.reset();
        m_writeTimers.clear();
        if (!ended())
            fail(WebSocketError::of(Kind::cancelled));
        if (auto session = std::exchange(m_session, nullptr))
            session->close(code);
    }

    // From the strand, on this thread.
    void upgraded(WebSocketResponse response, bool ok)
    {
        setResponse(std::move(response));
        if (!ok)
            return;
        m_handshakeTimer.reset();
        Q_EMIT opened();
    }
    void received(WebSocketMessage message) { deliver(std::move(message)); }
    void endedWith(WebSocketError error, quint16 closeCode)
    {
        m_handshakeTimer.reset();
        m_writeTimers.clear();
        if (!ended() && closeCode)
            setCloseCode(closeCode);
        else if (!ended() && error.kind == Kind::tooLarge)
            setCloseCode(1009);
        fail(std::move(error));
        m_session.reset();
    }
    void wrote(quint64 id, WebSocketError error)
    {
        m_writeTimers.erase(id);
        auto done = m_pending.find(id);
        if (done == m_pending.end())
            return;
        auto fn = std::move(done->second);
        m_pending.erase(done);
        fn(std::move(error));
    }

protected:
    void startWrite(QByteArray data, bool binary, std::function<void(WebSocketError)> done) override
    {
        if (!m_session) {
            done(failure() ? failure() : WebSocketError::of(Kind::cancelled));
            return;
        }
        const quint64 id = m_nextWrite++;
        m_pending.emplace(id, std::move(done));
        // A write that cannot leave in time ends the connection, as a
        // handshake that does not finish does.
        m_writeTimers.emplace(id, m_clock.schedule(BeastWebSocketClient::kTimeout, [this] {
            failHere(WebSocketError::of(Kind::timedOut, QStringLiteral("write")));
        }));
        m_session->write(id, data.toStdString(), binary);
    }

private:
    void failHere(WebSocketError error)
    {
        auto session = std::exchange(m_session, nullptr);
        endedWith(std::move(error), 0);
        if (session)
            session->close(1001);
    }

    Clock& m_clock;
    std::shared_ptr<Session> m_session;
    std::unique_ptr<ClockTimer> m_handshakeTimer;
    std::map<quint64, std::unique_ptr<ClockTimer>> m_writeTimers;
    std::map<quint64, std::function<void(WebSocketError)>> m_pending;
    quint64 m_nextWrite = 1;
};

template <typename F> void Session::toOwner(F fn)
{
    QMetaObject::invokeMethod(
        &m_network.mainThread,
        [owner = m_owner, fn = std::move(fn)]() mutable {
            if (BeastWebSocket* socket = owner.data())
                fn(*socket);
        },
        Qt::QueuedConnection);
}

void Session::failed(const beast::error_code& ec)
{
    failedWith(ec ? describe(ec, m_stage) : WebSocketError::of(Kind::cancelled));
}

void Session::notifyUpgraded(WebSocketResponse response, bool ok)
{
    toOwner([response = std::move(response), ok](BeastWebSocket& socket) mutable { socket.upgraded(std::move(response), ok); });
}

void Session::notifyMessage(WebSocketMessage message)
{
    toOwner([message = std::move(message)](BeastWebSocket& socket) mutable { socket.received(std::move(message)); });
}

void Session::failedWith(WebSocketError error)
{
    if (m_ended)
        return;
    m_ended = true;
    const quint16 code = m_closeReceived;
    toOwner([error, code](BeastWebSocket& socket) { socket.endedWith(error, code); });
    m_writes.clear();
}

void Session::written(beast::error_code ec)
{
    m_writing = false;
    if (m_writes.empty())
        return;
    const quint64 id = m_writes.front().id;
    m_writes.pop_front();
    const WebSocketError error = ec ? describe(ec, Stage::open) : WebSocketError{};
    toOwner([id, error](BeastWebSocket& socket) { socket.wrote(id, error); });
    if (ec)
        return failed(ec);
    pump();
}

} // namespace

BeastWebSocketClient::BeastWebSocketClient(Clock& clock) : m_clock(clock) {}

BeastWebSocketClient::BeastWebSocketClient(Clock& clock, const QByteArray& trustedPem)
    : m_clock(clock), m_trusted(trustedPem)
{
}

BeastWebSocketClient::Network& BeastWebSocketClient::network()
{
    if (!m_network) {
        m_network = std::make_unique<Network>();
        if (m_trusted) {
            boost::system::error_code ignored;
            m_network->tls.add_certificate_authority(asio::buffer(m_trusted->constData(), m_trusted->size()),
                                                     ignored);
        } else {
            m_network->tls.set_default_verify_paths();
        }
        m_network->start();
    }
    return *m_network;
}

BeastWebSocketClient::~BeastWebSocketClient() = default;

std::unique_ptr<WebSocket> BeastWebSocketClient::open(const WebSocketRequest& request)
{
    return std::make_unique<BeastWebSocket>(m_clock, network(), request);
}

} // namespace molvik
