/*
 * Turns a vocabulary into JSON and back, checks it against its limits and merges two copies that
 * have drifted apart. Decoding checks only the shape, so a caller that needs the limits kept must
 * also call validated(). merged() works from the last common state, which lets it tell an addition
 * on one side from a deletion on the other. Terms merge as sets and cannot conflict, while
 * corrections and snippets merge key by key and can.
 */
#include "voice/VoiceProfile.h"

#include "platform/Json.h"
#include "voice/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace molvik {

// The base class is built before m_issue is set, so the text has to come from the static message()
// with the argument.
VoiceProfileIssue::VoiceProfileIssue(Case issue) : std::runtime_error(message(issue).toStdString()), m_issue(issue) {}

QString VoiceProfileIssue::message(Case issue)
{
    switch (issue) {
    case Case::invalid:
        return QStringLiteral("Check the vocabulary file. Use a Molvik export under 500 KB with short, nonempty phrases.");
    case Case::conflict:
        return QStringLiteral(
            "A phrase changed on two devices. Export a copy first, then download the other version to review.");
    case Case::unavailable: return QStringLiteral("Sync is unavailable. Your local vocabulary is unchanged.");
    case Case::identity: return QStringLiteral("Sign in to Quenvarlin to sync your vocabulary.");
    }
    return {};
}

namespace {

const QString kTerms = QStringLiteral("terms");
const QString kCorrections = QStringLiteral("corrections");
const QString kSnippets = QStringLiteral("snippets");

QJsonObject encodeMap(const PhraseMap& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

PhraseMap decodeMap(const QJsonObject& object)
{
    PhraseMap map;
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), json::decode<QString>(it.value()));
    return map;
}

bool validPhrase(const QString& phrase)
{
    // The limit counts UTF-8 bytes, not characters: 240 bytes hold 120 letters such as "é".
    // Trimming only serves the blank test; the phrase keeps its outer spaces.
    return !text::trimmed(phrase).isEmpty() && text::utf8Length(phrase) <= VoiceProfile::kMaxPhraseBytes &&
           !phrase.contains(u'\n');
}

bool validSnippet(const QString& text)
{
    // Looser than a phrase: line breaks and blank text are allowed, but a null character is not.
    return !text.isEmpty() && text::utf8Length(text) <= VoiceProfile::kMaxSnippetBytes && !text.contains(QChar(0));
}

// Keeps a missing key apart from one with an empty value, which mergeMaps() needs to recognise
// deletions.
std::optional<QString> lookup(const PhraseMap& map, const QString& key)
{
    auto it = map.find(key);
    return it == map.end() ? std::nullopt : std::optional<QString>(*it);
}

PhraseMap mergeMaps(const PhraseMap& local, const PhraseMap& remote, const PhraseMap& base)
{
    // Starting from the remote map means keys found only there are kept without a visit. The loop
    // needs just the base keys and those added locally.
    PhraseMap result = remote;
    QStringList keys = base.keys();
    for (auto it = local.begin(); it != local.end(); ++it) {
        if (!base.contains(it.key()))
            keys << it.key();
    }
    for (const QString& key : keys) {
        const auto l = lookup(local, key);
        const auto r = lookup(remote, key);
        const auto b = lookup(base, key);
        // No local change, so the remote state stands, whether it kept, changed or deleted the
        // entry.
        if (l == b)
            continue;
        // With base "1", local "2" and remote "3" both sides moved apart, so the merge stops. A
        // deletion on one side against a new value on the other conflicts in the same way.
        if (r != b && r != l)
            throw VoiceProfileIssue(VoiceProfileIssue::Case::conflict);
        // The local side changed it, and the remote side left it alone or
        // made the same change.
        if (l)
            result.insert(key, *l);
        else
            result.remove(key);
    }
    return result;
}

// A code unit's rank in code point order: surrogates (which only start
// supplementary characters) come after the rest of the BMP.
char16_t rank(char16_t unit)
{
    // Moves D800–DFFF up to F800–FFFF, while the step below moves E000–FFFF down to D800–F7FF, so
    // no two units share a rank.
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return char16_t(unit + 0x2000);
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    return unit;
}

} // namespace

bool codePointLess(const QString& a, const QString& b)
{
    // U+FF5E sorts before U+1F600, although the latter's first unit, D83D, is smaller: the ranks
    // are F75E and F83D. A string sorts before any longer one it begins.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](QChar x, QChar y) {
        return rank(x.unicode()) < rank(y.unicode());
    });
}

QJsonObject VoiceProfile::toJson() const
{
    return QJsonObject{{kTerms, QJsonArray::fromStringList(terms)},
                       {kCorrections, encodeMap(corrections)},
                       {kSnippets, encodeMap(snippets)}};
}

VoiceProfile VoiceProfile::fromJson(const QJsonObject& object)
{
    VoiceProfile profile;
    for (const auto& term : json::require<QJsonArray>(object, kTerms))
        profile.terms << json::decode<QString>(term);
    profile.corrections = decodeMap(json::require<QJsonObject>(object, kCorrections));
    profile.snippets = decodeMap(json::require<QJsonObject>(object, kSnippets));
    return profile;
}

QByteArray VoiceProfile::encoded() const
{
    // Compact, as the stored and sent form is measured against its limit.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<VoiceProfile> VoiceProfile::decode(const QByteArray& bytes)
{
    try {
        return fromJson(json::parseObject(bytes));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

VoiceProfile VoiceProfile::validated() const
{
    // The counts come first and the encoding last, as it builds the whole JSON text. The total
    // needs its own check: 500 snippets of 16000 bytes each pass alone but make 8000000 bytes
    // together.
    const bool valid =
        terms.size() <= kMaxTerms && corrections.size() <= kMaxCorrections && snippets.size() <= kMaxSnippets &&
        std::all_of(terms.begin(), terms.end(), validPhrase) &&
        std::all_of(corrections.keyValueBegin(), corrections.keyValueEnd(),
                    [](const auto& entry) { return validPhrase(entry.first) && validPhrase(entry.second); }) &&
        std::all_of(snippets.keyValueBegin(), snippets.keyValueEnd(),
                    [](const auto& entry) { return validPhrase(entry.first) && validSnippet(entry.second); }) &&
        encoded().size() <= kMaxEncodedBytes;
    if (!valid)
        throw VoiceProfileIssue(VoiceProfileIssue::Case::invalid);
    return *this;
}

VoiceProfile VoiceProfile::merged(const VoiceProfile& other, const VoiceProfile& since) const
{
    const QSet<QString> local(terms.begin(), terms.end());
    const QSet<QString> remote(other.terms.begin(), other.terms.end());
    const QSet<QString> base(since.terms.begin(), since.terms.end());
    // A base term missing from either side counts as deleted. Base {a, b, c}, local {a, b, x} and
    // remote {a, c, y} share only a, so b and c go and {a, x, y} stays.
    const QSet<QString> removed = base - (local & remote);
    const QSet<QString> kept = (local | remote) - removed;

    VoiceProfile result;
    result.terms = QStringList(kept.begin(), kept.end());
    // A QSet has no dependable order, so sorting gives equal sets the same list on every device.
    std::sort(result.terms.begin(), result.terms.end(), codePointLess);
    result.corrections = mergeMaps(corrections, other.corrections, since.corrections);
    result.snippets = mergeMaps(snippets, other.snippets, since.snippets);
    // Two valid sides can still merge into too much: 1000 different terms on each make 2000, over
    // the limit of 1500.
    return result.validated();
}

} // namespace molvik
