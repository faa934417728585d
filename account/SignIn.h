#pragma once

#include "account/QuenvarlinApp.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace molvik {

// One sign-in in progress: the PKCE verifier and the state, both fresh.
struct SignInAttempt {
    QuenvarlinApp app;
    QString verifier;
    QString state;

    // Throws IdentityIssue when the system's random source fails.
    static SignInAttempt make(QuenvarlinApp app);
    // 32 bytes from the system's secure source as unpadded URL-safe Base64:
    // 43 characters of letters, digits, "-" and "_".
    static QString random();
    static QString base64Url(const QByteArray& bytes);
    // The S256 challenge: SHA-256 of the verifier, encoded as above.
    static QString challengeOf(const QString& verifier);
    QString challenge() const { return challengeOf(verifier); }

    // Whether the sign-in page the service returned is the one asked for.
    bool accepts(const QUrl& page) const;
    // The same on the page address as the service wrote it: scheme and host
    // are also compared exactly as written, before any normalisation.
    bool accepts(const QString& page) const;
    // Throws IdentityIssue unless accepts(page).
    void validate(const QString& page) const;
    // The authorization code of a callback that answers this attempt;
    // throws IdentityIssue otherwise. The scheme and host are compared as
    // written, before any normalisation.
    QString code(const QString& callback) const;

    // The value of the one item of that name; none when absent or repeated.
    static std::optional<QString> single(const QUrlQuery& query, const QString& name);
};

} // namespace molvik
