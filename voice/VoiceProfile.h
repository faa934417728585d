#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace molvik {

// Phrase to phrase: heard text to written text, or a spoken trigger to the
// text it inserts.
using PhraseMap = QMap<QString, QString>;

// The errors of the vocabulary features, each with its sentence.
class VoiceProfileIssue : public std::runtime_error {
public:
    enum class Case { invalid, conflict, unavailable, identity };

    explicit VoiceProfileIssue(Case issue);
    Case issue() const { return m_issue; }
    QString message() const { return message(m_issue); }
    static QString message(Case issue);

private:
    Case m_issue;
};

// The user's vocabulary: terms recognition should know, learnt or typed
// spellings, and spoken shortcuts that expand into saved text.
struct VoiceProfile {
    static constexpr qsizetype kMaxTerms = 1500;
    static constexpr qsizetype kMaxCorrections = 1500;
    static constexpr qsizetype kMaxSnippets = 500;
    static constexpr qsizetype kMaxPhraseBytes = 240;
    static constexpr qsizetype kMaxSnippetBytes = 16000;
    static constexpr qsizetype kMaxEncodedBytes = 512000;

    QStringList terms;     // names and technical terms, in stored order
    PhraseMap corrections; // heard text to written text
    PhraseMap snippets;    // spoken trigger to saved text

    bool operator==(const VoiceProfile&) const = default;

    // {"terms", "corrections", "snippets"}; all three are required when
    // decoding, other keys are ignored. fromJson throws json::DecodeError.
    QJsonObject toJson() const;
    static VoiceProfile fromJson(const QJsonObject& object);
    QByteArray encoded() const;
    // None when the bytes are not a profile.
    static std::optional<VoiceProfile> decode(const QByteArray& bytes);

    // This record unchanged, or throws VoiceProfileIssue invalid when a
    // limit is broken. Never normalises.
    VoiceProfile validated() const;
    // The three-way merge of this (local) vocabulary with another side's
    // since their last common state; validated. Throws conflict or invalid.
    VoiceProfile merged(const VoiceProfile& other, const VoiceProfile& since) const;
};

// Ascending by Unicode code points (capitals before small letters), which
// UTF-16 order is not above the surrogates.
bool codePointLess(const QString& a, const QString& b);

} // namespace molvik
