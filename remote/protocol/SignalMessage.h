#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace molvik {

// Whether a computer can be viewed or controlled now, as the service says.
enum class RemoteAvailability { unknown, ready, locked, loginRequired, asleep, needsScreen, viewOnly, busy };

QString rawValue(RemoteAvailability availability);
// None for a word that is not one of the eight raw values.
std::optional<RemoteAvailability> remoteAvailability(const QString& raw);
bool canView(RemoteAvailability availability);
bool canControl(RemoteAvailability availability);
// What the user can do about it; none for unknown and ready.
std::optional<QString> guidance(RemoteAvailability availability);

// One computer of the account as the directory lists it.
struct RemoteDevice {
    QString id;
    QString name;
    std::optional<QString> status; // under "availability"
    std::optional<bool> loginRequired;
    std::optional<QString> hostTag;
    std::optional<bool> signIn;
    std::optional<QString> mac;

    bool operator==(const RemoteDevice&) const = default;

    // The sign-in flag wins; no status is unknown; "unknown" and any word the
    // vocabulary lacks are locked.
    RemoteAvailability availability() const;
    bool atSignInScreen() const { return signIn.value_or(false); }
    std::optional<QString> signInNote() const;

    QJsonObject toJson() const;
    // Throws json::DecodeError.
    static RemoteDevice fromJson(const QJsonObject& object);
};

namespace remote {

// A display name as the service is told it: controls and format characters
// (Cc, Cf) dropped, the first 38 scalars, trimmed, "Molvik" when empty.
QString cleanedName(const QString& name);

// The relays, descriptions and candidates the peer link exchanges; every key
// of theirs is required.
struct Relay {
    QStringList urls;
    QString username;
    QString credential;
    bool operator==(const Relay&) const = default;
};

struct Description {
    QString type;
    QString sdp;
    bool operator==(const Description&) const = default;
};

struct Candidate {
    QString candidate;
    QString sdpMid;
    qint32 sdpMLineIndex = 0;
    bool operator==(const Candidate&) const = default;
};

// One signalling message, either way: a JSON object in one text frame. Each
// key is the field's name; a field without a value is left out, and null
// reads as no value.
struct Message {
    QString type;
    std::optional<QString> id;
    std::optional<QString> sub;
    std::optional<QString> name;
    std::optional<std::vector<RemoteDevice>> devices;
    std::optional<bool> hosting;
    std::optional<bool> supportsAvailability;
    std::optional<bool> supportsLoginStatus;
    std::optional<bool> supportsLAN;
    std::optional<bool> supportsDirect;
    std::optional<bool> supportsRenewal;
    std::optional<bool> supportsHostReturn;
    std::optional<QString> hostTag;
    std::optional<bool> interrupted;
    std::optional<QString> availability;
    std::optional<bool> loginRequired;
    std::optional<QString> invite;
    std::optional<qint64> expiresIn;
    std::optional<QString> target;
    std::optional<QString> session;
    std::optional<QString> peer;
    std::optional<bool> browser;
    std::optional<bool> control;
    std::optional<bool> lan;
    std::optional<bool> direct;
    std::optional<bool> renewable;
    std::optional<qint64> generation;
    std::optional<QString> device;
    std::optional<std::vector<Relay>> iceServers;
    std::optional<Description> sdp;
    std::optional<Candidate> candidate;
    std::optional<QString> reason;
    std::optional<QString> message;

    bool operator==(const Message&) const = default;

    // Compact UTF-8 JSON.
    QByteArray encoded() const;
    QJsonObject toJson() const;
    // Throws json::DecodeError when "type" is missing or a known key holds
    // the wrong type; unknown keys are ignored.
    static Message decode(const QByteArray& frame);
    static Message fromJson(const QJsonObject& object);

    // What this side sends, with exactly the keys it needs.
    static Message hello(const QString& name);
    static Message ping();
    // The availability goes along only while hosting, to a service that takes
    // it, and when it says something (neither unknown nor busy); a sign-in
    // screen is announced as locked, plus the flag where the service reads it.
    static Message host(bool hosting, RemoteAvailability availability, bool supportsAvailability,
                        bool supportsLoginStatus);
    static Message inviteRequest();
    static Message request(const QString& target, bool control, bool lan, bool direct, bool renewable);
    static Message approve(const QString& session, bool control, bool lan, bool direct, bool renewable);
    static Message end(const QString& session);
    static Message interruptedSession(const QString& session);
    static Message signal(const QString& session, std::optional<qint64> generation, std::optional<Description> sdp,
                          std::optional<Candidate> candidate);
};

} // namespace remote
} // namespace molvik
