#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace molvik {

// The services' addresses are build settings. A run may name others through
// the environment, for tests of the application itself and self-checks:
//   MOLVIK_DIRECTORY_URL  the remote directory's base ("wss://host[:port]")
//   MOLVIK_RELAY_HOST     the one host a session's relay URLs may name
//   MOLVIK_ACCOUNT_URL    the account service's site ("https://host[:port]")
// A base address is taken only as a bare origin in its secure scheme, or in
// the plain one to a loopback address; anything else is refused (logged)
// and the build's address stays.
namespace ServiceAddress {

// The origin `text` names, when it is acceptable as above.
std::optional<QUrl> origin(const QString& text, const QString& secureScheme, const QString& plainScheme);
// The origin the variable names, or none when it is unset or refused.
std::optional<QUrl> fromEnvironment(const char* variable, const QString& secureScheme, const QString& plainScheme);
// The relay host the variable names: a host name or an address, nothing else.
std::optional<QString> hostFromEnvironment(const char* variable);
// The origin was taken in its plain scheme (so only on loopback).
bool plain(const QUrl& origin, const QString& plainScheme);

} // namespace ServiceAddress

} // namespace molvik
