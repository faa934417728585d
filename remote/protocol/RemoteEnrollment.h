#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace molvik {

// Enrolment of this computer for hosting at the sign-in screen: the records
// and packets of its dialogue with the service. The dialogue itself runs on
// the socket port.
struct RemoteEnrollment {
    RemoteEnrollment() = delete;

    // An enrolled computer: the service's id (a lower-case UUID) and the
    // device credential issued for it. Only valid pairs exist. The credential
    // is a secret: it goes only into the Authorization header and the
    // keyring, never into a log.
    class Mac {
    public:
        static std::optional<Mac> make(const QString& id, const QString& credential);

        const QString& id() const { return m_id; }
        const QString& credential() const { return m_credential; }
        // The Authorization header of the enrolled signalling connection.
        QString authorization() const { return QStringLiteral("MolvikDevice ") + m_credential; }
        bool operator==(const Mac&) const = default;

        QByteArray toJson() const;
        // Throws json::DecodeError, "Invalid enrolment" for a pair that fails
        // the test.
        static Mac fromJson(const QByteArray& data);

    private:
        Mac(QString id, QString credential) : m_id(std::move(id)), m_credential(std::move(credential)) {}
        QString m_id;
        QString m_credential;
    };

    // One enrolment as the service lists it.
    struct Listed {
        QString id;
        QString name;
        double created = 0;
        std::optional<double> used;
        bool operator==(const Listed&) const = default;

        QJsonObject toJson() const;
        static Listed fromJson(const QJsonObject& object);
    };

    // One message from the service; keys are the field names, unknown ones
    // ignored, a wrong type makes the frame undecodable (json::DecodeError).
    struct Packet {
        QString type;
        std::optional<bool> supportsSignIn;
        std::optional<QString> id;
        std::optional<QString> credential;
        std::optional<QString> message;
        std::optional<std::vector<Listed>> macs;
        bool operator==(const Packet&) const = default;

        QByteArray encoded() const;
        static Packet decode(const QByteArray& frame);
    };

    // The credential is 64 lower-case hex digits, the id, and 64 more, joined
    // by dots; the id is a UUID in lower case.
    static bool valid(const QString& credential, const QString& id);
    // The display name sent with an enrolment.
    static QString label(const QString& name);
};

} // namespace molvik
