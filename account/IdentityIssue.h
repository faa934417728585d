/*
 * An exception that carries a sentence for the user, together with the fixed sentences to fill it
 * with. The static functions return plain text, so the thrower wraps one in an IdentityIssue, and
 * the catcher reads it back through errorDescription().
 */
#pragma once

#include <QString>

#include <exception>

namespace molvik {

// A failure of the account package, described by one sentence for the user.
class IdentityIssue : public std::exception {
public:
    explicit IdentityIssue(QString description) : m_description(std::move(description)) {}
    const QString& errorDescription() const { return m_description; }
    // A constant for callers that know only std::exception; it does not contain the user's
    // sentence.
    const char* what() const noexcept override { return "identity issue"; }
    // Compares the text alone, so two failures described by the same sentence are equal. The match
    // is exact: the sentences use a typographic apostrophe, and a retyped straight one would
    // differ.
    bool operator==(const IdentityIssue& other) const { return m_description == other.m_description; }

    // The sentences of the account package.
    static QString unavailable() { return QStringLiteral("Quenvarlin sign-in is temporarily unavailable. Try again later."); }
    static QString incomplete() { return QStringLiteral("Couldn’t complete your request with Quenvarlin. Try again."); }
    static QString sessionEnded() { return QStringLiteral("Your Quenvarlin session ended. Sign in again."); }
    static QString cannotStore() { return QStringLiteral("Couldn’t store your Quenvarlin session in the keyring."); }
    static QString cannotRemove() { return QStringLiteral("Couldn’t remove this session from the keyring."); }
    // Differs from cannotRemove(): here the device is signed out and only the service's
    // confirmation is absent.
    static QString signedOutLocally()
    {
        return QStringLiteral("Signed out on this device. Couldn’t confirm session removal on Quenvarlin.");
    }
    static QString noLibrary() { return QStringLiteral("Sign in and check private storage access."); }
    static QString noSettings() { return QStringLiteral("Sign in and check settings sync access."); }
    static QString cannotPrepare() { return QStringLiteral("Couldn’t prepare sign-in. Try again."); }
    static QString badPage() { return QStringLiteral("Couldn’t verify the Quenvarlin sign-in page."); }
    static QString badCallback() { return QStringLiteral("This sign-in response doesn’t match the request. Try again."); }
    static QString invalidSignIn() { return QStringLiteral("Invalid sign-in response."); }
    static QString pageNotOpened() { return QStringLiteral("Couldn’t open the Quenvarlin sign-in page."); }
    static QString interrupted() { return QStringLiteral("Sign-in was interrupted."); }

private:
    QString m_description;
};

} // namespace molvik
