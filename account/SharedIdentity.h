#pragma once

#include <QString>

#include <exception>

namespace molvik {

// No session token can be handed out: nobody is signed in on the shared
// account object, or its keyring item is missing or unusable.
class MolvikSessionError : public std::exception {
public:
    static QString description() { return QStringLiteral("Sign in with Quenvarlin to continue."); }
    QString errorDescription() const { return description(); }
    const char* what() const noexcept override { return "no session"; }
};

} // namespace molvik
