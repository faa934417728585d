#pragma once

#include "platform/Clock.h"
#include "platform/WebSocketClient.h"
#include "remote/protocol/RemoteEnrollment.h"

#include <QJsonObject>
#include <QUrl>

#include <QCoroTask>

#include <variant>
#include <vector>

namespace molvik {

// Why an enrolment dialogue failed: the service's refusal, a service that
// cannot host at the sign-in screen, anything else it got wrong, or the
// connection itself.
struct EnrollmentFailure {
    enum class Kind { refused, unsupported, invalid, connection, undecodable };
    Kind kind = Kind::invalid;
    QString message;     // refused: the service's text
    WebSocketError error; // connection
    bool operator==(const EnrollmentFailure& other) const { return kind == other.kind && message == other.message; }
};

template <typename T> using EnrollmentResult = std::variant<T, EnrollmentFailure>;

// The enrolment commands, each one short dialogue of its own over the
// signalling endpoint, authorised by the account's token: hello, wait for
// ready, one command, its reply, close.
struct EnrollmentDialogue {
    EnrollmentDialogue() = delete;

    static constexpr Duration kDeadline = std::chrono::seconds(20);

    static QCoro::Task<EnrollmentResult<RemoteEnrollment::Mac>> enroll(Clock& clock, WebSocketClient& sockets,
                                                                       QUrl endpoint, QString token, QString name,
                                                                       std::optional<QString> replaces);
    static QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>>
    list(Clock& clock, WebSocketClient& sockets, QUrl endpoint, QString token);
    static QCoro::Task<EnrollmentResult<std::vector<RemoteEnrollment::Listed>>>
    remove(Clock& clock, WebSocketClient& sockets, QUrl endpoint, QString token, QString id);

    // One dialogue: the reply of the awaited type.
    static QCoro::Task<EnrollmentResult<RemoteEnrollment::Packet>> exchange(Clock& clock, WebSocketClient& sockets,
                                                                            QUrl endpoint, QString token,
                                                                            QJsonObject command, QString until);
};

} // namespace molvik
