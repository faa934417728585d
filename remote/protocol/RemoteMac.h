#pragma once

#include "platform/Observable.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include <array>
#include <exception>
#include <optional>
#include <vector>

namespace molvik {

class UserDefaults;

// Spaces and tabs (not line breaks) dropped from both ends, as names, hosts
// and account names are trimmed.
QString trimmedOfSpaces(const QString& text);
// Whether the text holds a control or format character or a line break.
bool hasControlOrLineBreak(const QString& text);

// How a saved computer is reached: by address on the network (files and
// SSH), or as a desktop offered in a web browser.
enum class RemoteMacRoute { network, web };
inline constexpr std::array<RemoteMacRoute, 2> kRemoteMacRoutes{RemoteMacRoute::network, RemoteMacRoute::web};
QString rawValue(RemoteMacRoute route);
QString title(RemoteMacRoute route);

// Why a saved computer cannot be made or saved, in a sentence for the user.
class RemoteMacError : public std::exception {
public:
    enum class Kind { invalidAddress, invalidLabel, invalidUser, invalidWebHost, duplicate };

    explicit RemoteMacError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char* what() const noexcept override { return "saved computer error"; }
    bool operator==(const RemoteMacError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const RemoteMacError& error, size_t seed = 0)
{
    return ::qHash(int(error.kind()), seed);
}

// A computer saved by address. Only valid ones exist: the constructor checks
// and trims, and throws RemoteMacError.
class RemoteMac {
public:
    // Spaces and tabs around the host and the name are dropped; an empty
    // name stands for the host.
    RemoteMac(const QUuid& id, const QString& name, const QString& host, RemoteMacRoute route);

    const QUuid& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QString& host() const { return m_host; }
    RemoteMacRoute route() const { return m_route; }
    bool operator==(const RemoteMac&) const = default;

    // A host name or an IPv4 address in canonical form, judged as a whole.
    static bool validAddress(QStringView address);

    // https and the host alone, for the web route; none otherwise.
    std::optional<QUrl> webURL() const;
    // ssh://[user@]host for the network route. An empty user leaves the user
    // part out. Throws invalidAddress for the web route, invalidUser for a
    // name that is not a plain account name.
    QUrl terminalURL(const QString& user) const;

    // The stored form: compact JSON with "id" (upper case), "name", "host"
    // and "route", in that order.
    QByteArray toJson() const;
    // None when a member is missing or mistyped, the route unknown, or the
    // values break the rules above.
    static std::optional<RemoteMac> fromJson(const QByteArray& data);

private:
    QUuid m_id;
    QString m_name;
    QString m_host;
    RemoteMacRoute m_route;
};

// The saved computers, kept in the user defaults.
class RemoteMacStore : public Observable {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("remoteMac.favorites.v1");

    explicit RemoteMacStore(UserDefaults& defaults, QObject* parent = nullptr);

    const std::vector<RemoteMac>& macs() const { return m_macs; }
    UserDefaults& defaults() const { return m_defaults; }

    // Adds, or replaces in place by id. Throws RemoteMacError duplicate (and
    // changes nothing) when another computer has the same route and the same
    // host, ignoring case. Entries this version cannot read stay stored,
    // after the readable ones.
    void save(const RemoteMac& mac);
    // Removes every computer with that id.
    void remove(const RemoteMac& mac);

private:
    UserDefaults& m_defaults;
    std::vector<RemoteMac> m_macs;
};

} // namespace molvik
