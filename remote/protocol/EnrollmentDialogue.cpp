/*
 * Holds one short request-and-reply conversation over a secure WebSocket to enroll, list or
 * unenroll entries. Each public operation builds a JSON command and names the packet type that
 * will answer it, then hands both to the shared exchange, which says hello, waits for a ready
 * packet, sends the command and reads on until the answer, an error or the deadline. Results come
 * back as a variant of value or failure, and callers pass the failure half up unchanged. Every
 * operation opens its own socket, so no state is carried from one to the next.
 */
#include "remote/protocol/EnrollmentDialogue.h"

#include "platform/Json.h"

#include <QJsonDocument>

namespace molvik {

namespace {

using Kind = EnrollmentFailure::Kind;

// Only a refusal fills in the message and only a connection failure fills in the error; the other
// kinds leave both at their defaults.
EnrollmentFailure failure(Kind kind, QString message = {}, WebSocketError error = {})
{
    return {kind, std::move(message), std::move(error)};
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Tests the form only and discards the parsed value, so callers lower-case the original string
// themselves before sending it.
bool readsAsUuid(const QString& id)
{
    return json::parseUuid(id).has_value();
}

// Closes the connection normally on every way out. The dialogue may end
// inside the socket's own delivery, so the object goes on a later turn.
struct Closing {
    std::unique_ptr<WebSocket> socket;
    ~Closing()
    {
        socket->close(1000);
        // Ownership must be released before deleteLater, or the unique_ptr would delete the socket
        // at once and the event loop would delete it again.
        socket.release()->deleteLater();
    }
};

} // namespace

// Strings, URL and command are taken by value so they live in the coroutine frame across
// suspensions. The clock and the socket client are references and must outlive the task. A timeout
// is reported as invalid, the same kind as bad input or a malformed reply.
QCoro::Task<EnrollmentResult<RemoteEnrollment::Packet>> EnrollmentDialogue::exchange(Clock& clock,
                                                                                       WebSocketClient& sockets,
                                                                                       QUrl endpoint, QString token,
                                                                                       QJsonObject command,
                                                                                       QString until)
{
    // Only TLS: the token must never travel in clear, loopback included.
    if (token.isEmpty() || endpoint.scheme() != QLatin1String("wss"))
        co_return failure(Kind::invalid);
    WebSocketRequest request;
    request.url = endpoint;
    request.maxMessage = 72000;
    request.headers.append({"Authorization", (QStringLiteral("Bearer ") + token).toUtf8()});
    std::unique_ptr<WebSocket> opened = sockets.open(request);
    if (!opened)
        co_return failure(Kind::invalid);
    // Declared ahead of the timer and cancel source, so it is destroyed after them: the timer is
    // gone before the socket closes.
    Closing closing{std::move(opened)};
    WebSocket* socket = closing.socket.get();

    QCoro::Task<WebSocketError> hello = socket->send(
        compact({{"type", "hello"}, {"name", "Molvik setup"}, {"hosting", false}}));
    const WebSocketError helloFailed = co_await std::move(hello);
    if (helloFailed)
        co_return failure(Kind::connection, {}, helloFailed);

    // The deadline also ends a receive that waits past it.
    const Duration deadline = clock.continuousNow() + kDeadline;
    // Must be declared before the timer, whose callback holds a reference to it; reverse
    // destruction then drops the timer first.
    CancelSource expired;
    const CancelToken late = expired.token();
    const std::unique_ptr<ClockTimer> timer =
        clock.scheduleContinuous(kDeadline, [&expired] { expired.cancel(); });
    bool sent = false;
    for (;;) {
        // A peer that keeps sending packets nobody waits for would otherwise keep the loop going,
        // so the clock is read on each pass.
        if (clock.continuousNow() >= deadline)
            co_return failure(Kind::invalid);
        QCoro::Task<WebSocketReceived> next = socket->receive(late);
        const WebSocketReceived received = co_await std::move(next);
        // Tested before the receive error, so that a receive ended by the deadline counts as a
        // timeout and not as a connection failure.
        if (late.cancelled())
            co_return failure(Kind::invalid);
        if (received.error)
            co_return failure(Kind::connection, {}, received.error);
        if (received.message.binary)
            co_return failure(Kind::invalid);
        RemoteEnrollment::Packet packet;
        try {
            packet = RemoteEnrollment::Packet::decode(received.message.data);
        } catch (...) {
            co_return failure(Kind::undecodable);
        }
        // Until the command has gone out, only ready has an effect: an early error or answer
        // packet falls through all branches and is ignored. A typical enrolment runs hello, ready,
        // enroll, enrollment.
        if (packet.type == QLatin1String("ready")) {
            // A ready packet that leaves the field out is treated as not supporting sign-in. This
            // is checked on repeated ready packets too, even after the command was sent.
            if (!packet.supportsSignIn.value_or(false))
                co_return failure(Kind::unsupported);
            // One command per dialogue: a repeated enrolment would mint a
            // credential nobody keeps.
            if (sent)
                continue;
            QCoro::Task<WebSocketError> write = socket->send(compact(command));
            const WebSocketError writeFailed = co_await std::move(write);
            if (writeFailed)
                co_return failure(Kind::connection, {}, writeFailed);
            // The send is not given the cancel token, so the time it took is checked against the
            // clock here.
            if (clock.continuousNow() >= deadline)
                co_return failure(Kind::invalid);
            sent = true;
        } else if (sent && packet.type == until) {
            co_return packet;
        } else if (sent && packet.type == QLatin1String("error")) {
            co_return failure(Kind::refused, packet.message.value_or(QString()));
        }
    }
}

// A replaces value that is not a UUID is dropped silently and the enrolment goes ahead without it,
// whereas remove rejects a bad id.
QCoro::Task<EnrollmentResult<RemoteEnrollment::Mac>> EnrollmentDialogue::enroll(Clock& clock, WebSocketClient& sockets,
                                                                                QUrl endpoint, QString token,
                                                                                QString name,
                                                                                std::optional<QString> replaces)
{
    QJsonObject command{{"type", "enroll"}, {"name", RemoteEnrollment::label(name)}};
    if (replaces && readsAsUuid(*replaces))
        command.insert("replaces", replaces->toLower());
    QCoro::Task<EnrollmentResult<RemoteEnrollment::Packet>> talk =
        exchange(clock, sockets, std::move(endpoint), std::move(token), std::move(command), QStringLiteral("enrollment"));
    EnrollmentResult<RemoteEnrollment::Packet> reply = co_await std::move(talk);
    if (auto* failed = std::get_if<EnrollmentFailure>(&reply))
        co_return *failed;
    const RemoteEnrollment::Packet& packet = std::get<RemoteEnrollment::Packet>(reply);
    // The answer's type alone is not enough: both fields must be present, and Mac::make may still
    // turn their values down.
    if (!packet.id || !packet.credential)
        co_return failure(Kind::invalid);
    if (auto mac = RemoteEnrollment::Mac::make(*packet.id, *packet.credential))
        co_return *mac;
    co_return failure(Kind::invalid);
}

namespace {

// Shared by list and remove, since both are answered by an enrolled packet. A packet without a
// macs field gives an empty list, which is a success and not a failure.
QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>>
listedFrom(QCoro::Task<EnrollmentResult<RemoteEnrollment::Packet>> talk)
{
    EnrollmentResult<RemoteEnrollment::Packet> reply = co_await std::move(talk);
    if (auto* failed = std::get_if<EnrollmentFailure>(&reply))
        co_return *failed;
    co_return std::get<RemoteEnrollment::Packet>(reply).macs.value_or(std::vector<RemoteEnrollment::Listed>{});
}

} // namespace

QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>>
EnrollmentDialogue::list(Clock& clock, WebSocketClient& sockets, QUrl endpoint, QString token)
{
    QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>> listed = listedFrom(
        exchange(clock, sockets, std::move(endpoint), std::move(token), {{"type", "enrolled"}}, QStringLiteral("enrolled")));
    EnrollmentResult<std::vector<RemoteEnrollment::Listed>> result = co_await std::move(listed);
    co_return result;
}

QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>>
EnrollmentDialogue::remove(Clock& clock, WebSocketClient& sockets, QUrl endpoint, QString token, QString id)
{
    // Checked before exchange is called, so a malformed id fails without opening a connection.
    if (!readsAsUuid(id))
        co_return failure(Kind::invalid);
    QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>> listed =
        listedFrom(exchange(clock, sockets, std::move(endpoint), std::move(token),
                            {{"type", "unenroll"}, {"id", id.toLower()}}, QStringLiteral("enrolled")));
    EnrollmentResult<std::vector<RemoteEnrollment::Listed>> result = co_await std::move(listed);
    co_return result;
}

} // namespace molvik
