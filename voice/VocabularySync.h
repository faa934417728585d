#pragma once

#include "voice/VoiceProfile.h"

#include <QByteArray>
#include <QUrl>

namespace molvik {

class QuenvarlinApp;

// The body of the vocabulary endpoint both ways: the account's vocabulary at
// the endpoint's revision (0: it holds none).
struct VocabularyEnvelope {
    qint64 revision = 0;
    VoiceProfile profile;

    bool operator==(const VocabularyEnvelope&) const = default;

    QByteArray encoded() const;
    // Both keys required; throws json::DecodeError. The profile is not
    // validated here.
    static VocabularyEnvelope decode(const QByteArray& bytes);
};

// Where the account's vocabulary lives, and the origin its bearer token may
// go to.
struct VocabularyEndpoint {
    QUrl url;
    QUrl origin;
    // The application's endpoint on its service; invalid when the service is.
    static VocabularyEndpoint of(const QuenvarlinApp& app);
};

} // namespace molvik
