/*
 * Keeps the voice settings in members loaded from a key-value store and writes changes back as the
 * setters run. Device-wide values use fixed keys; style, boost, cleanup, snippet sharing and the
 * vocabulary use keys that depend on m_subject. The constructor loads the signed-out state and
 * migrates older vocabularies. activate() then swaps the per-account values through their ordinary
 * setters, with m_loading set so that members change but the store does not. The vocabulary
 * setters check no limits themselves; learn() validates before it calls one.
 */
#include "voice/VoicePreferences.h"

#include "account/QuenvarlinID.h"
#include "platform/UserDefaults.h"
#include "voice/LocalWhisper.h"
#include "voice/UnicodeText.h"
#include "voice/VoiceText.h"

#include <QLocale>
#include <QSet>

namespace molvik {

namespace {

// Not owned: setShared() only keeps the pointer, and passing null brings back the in-memory
// fallback.
VoicePreferences* g_shared = nullptr;

const QStringList kDefaultTerms{QStringLiteral("Quenvarlin"), QStringLiteral("Molvik")};

// The stored boolean, or the fallback when absent or of another type.
bool readBool(const UserDefaults& defaults, const QString& key, bool fallback)
{
    return defaults.boolean(key).value_or(fallback);
}

// The comma-separated vocabulary of early versions, trimmed of spaces and tabs.
QStringList legacyTerms(const UserDefaults& defaults)
{
    const QString list = defaults.string(VoicePreferences::kLegacyVocabularyKey)
                             .value_or(QStringLiteral("Quenvarlin, Molvik"));
    QStringList terms;
    // Empty pieces are dropped here and blank ones after trimming, so "Anna, ,Bo" gives "Anna" and
    // "Bo".
    for (const QString& piece : list.split(u',', Qt::SkipEmptyParts)) {
        const QString term = text::trimmedOf(piece, u" \t");
        if (!term.isEmpty())
            terms << term;
    }
    return terms;
}

} // namespace

VoicePreferences::VoicePreferences(UserDefaults& defaults, QObject* parent) : Observable(parent), m_defaults(&defaults)
{
    m_style = defaults.string(kStyleKey).value_or(QStringLiteral("auto"));
    m_preferWhisper = readBool(defaults, kPreferWhisperKey, false);
    m_language = defaults.string(kLanguageKey).value_or(QStringLiteral("en-US"));
    m_whisper = readBool(defaults, kWhisperKey, false);
    m_cleanup = readBool(defaults, kCleanupKey, true);
    m_learnCorrections = readBool(defaults, kLearnKey, true);
    m_useModel = readBool(defaults, kModelKey, true);
    m_readContext = readBool(defaults, kContextKey, false);
    m_shareSnippets = readBool(defaults, kShareSnippetsKey, false);

    const auto bytes = defaults.data(kProfileKey);
    const auto stored = bytes ? VoiceProfile::decode(*bytes) : std::nullopt;
    // Bytes that do not decode count as no profile, so the comma-separated list is read in that
    // case too.
    const QStringList candidate = stored ? stored->terms : legacyTerms(defaults);
    // The defaults of earlier versions give way to the current one.
    const QString earlier[] = {QStringLiteral("Vennaro"), QStringLiteral("Trelvack")};
    // Only an untouched two-term default is swapped whole. With a third term the list counts as
    // the user's own and takes one of the branches below.
    if (candidate.size() == 2 && candidate[0] == QLatin1String("Quenvarlin") &&
        (candidate[1] == earlier[0] || candidate[1] == earlier[1])) {
        m_profile.terms = kDefaultTerms;
    } else if (stored) {
        m_profile.terms = stored->terms;
    } else {
        // Keeps the user's terms and their order, renaming one of them: "Trelvack, Anna" becomes
        // "Molvik" and "Anna". A stored profile is not renamed this way.
        for (const QString& term : candidate)
            m_profile.terms << (term == earlier[1] ? QStringLiteral("Molvik") : term);
    }
    if (stored) {
        m_profile.corrections = stored->corrections;
        m_profile.snippets = stored->snippets;
    }
    // No subject is set yet, so this writes under kProfileKey, which activate() reads again after
    // a sign-out.
    storeProfile();
}

VoicePreferences& VoicePreferences::shared()
{
    if (g_shared)
        return *g_shared;
    // Declared before the object that keeps a pointer to it, so it is built first and destroyed
    // last.
    static MemoryDefaults fallbackDefaults;
    static VoicePreferences fallback(fallbackDefaults);
    return fallback;
}

void VoicePreferences::setShared(VoicePreferences* preferences)
{
    g_shared = preferences;
}

void VoicePreferences::follow(QuenvarlinID& identity)
{
    identity.subscribeAccount(this, [this](const std::optional<QuenvarlinAccount>& account) {
        // An account without a subject has no values of its own.
        activate(account && !account->sub.isEmpty() ? std::optional<QString>(account->sub) : std::nullopt);
    });
}

QString VoicePreferences::settingKey(const QString& base) const
{
    return m_subject ? UserDefaults::perAccount(base, *m_subject) : base;
}

QString VoicePreferences::profileKey() const
{
    // Signed in, the base key differs as well as the suffix, so an account's vocabulary cannot
    // overwrite the device's.
    return m_subject ? UserDefaults::perAccount(kAccountProfileKey, *m_subject) : kProfileKey;
}

QString VoicePreferences::sharingKey() const
{
    return m_subject ? UserDefaults::perAccount(kAccountShareSnippetsKey, *m_subject) : kShareSnippetsKey;
}

// Absent, undecodable and over-limit profiles all come back as none, which lets activate() go on
// to its next source.
std::optional<VoiceProfile> VoicePreferences::storedValidProfile(const QString& key) const
{
    const auto bytes = m_defaults->data(key);
    const auto profile = bytes ? VoiceProfile::decode(*bytes) : std::nullopt;
    if (!profile)
        return std::nullopt;
    try {
        return profile->validated();
    } catch (const VoiceProfileIssue&) {
        return std::nullopt;
    }
}

void VoicePreferences::activate(const std::optional<QString>& subject)
{
    // The object starts with no subject, so a first call with none keeps what the constructor
    // loaded.
    if (subject == m_subject)
        return;
    // Must be set before the first setter runs: otherwise the values being read would be written
    // back, and a device value used as a fallback would become the account's own. The subject has
    // to change next, because the key functions below read it.
    m_loading = true;
    set(m_subject, subject);
    const UserDefaults& d = *m_defaults;
    // Three steps: the account's value, the device's, then the built-in default. Signed out, the
    // first two are the same key.
    setStyle(d.string(settingKey(kStyleKey)).value_or(d.string(kStyleKey).value_or(QStringLiteral("auto"))));
    setWhisper(d.boolean(settingKey(kWhisperKey)).value_or(readBool(d, kWhisperKey, false)));
    setCleanup(d.boolean(settingKey(kCleanupKey)).value_or(readBool(d, kCleanupKey, true)));
    auto profile = storedValidProfile(profileKey());
    // A signed-in account without a usable profile of its own falls back to the one under its sync
    // key. Failing that too, it starts with an empty vocabulary, not the device's.
    if (!profile && subject)
        profile = storedValidProfile(UserDefaults::perAccount(kSyncKey, *subject));
    // Unlike style, boost and cleanup, sharing does not fall back to the device's choice: an
    // account with no stored value starts with it off.
    setShareSnippets(readBool(d, sharingKey(), false));
    replace(profile.value_or(VoiceProfile{}));
    m_loading = false;
}

QString VoicePreferences::localeID() const
{
    if (!m_language.isEmpty())
        return m_language;
    return QLocale::system().name().replace(u'_', u'-');
}

QStringList VoicePreferences::languages(const QStringList& recognizerLocales, const QStringList& helperCodes,
                                        const std::function<std::optional<QString>(const QString&)>& code)
{
    // With locales en_US and de_DE, helper codes en and fr, and a code() that gives en and de, the
    // result is en-US, de-DE, fr. A locale for which code() gives none is still listed but covers
    // no helper code.
    QStringList result;
    QSet<QString> covered;
    for (const QString& locale : recognizerLocales) {
        result << QString(locale).replace(u'_', u'-');
        if (const auto c = code(locale))
            covered.insert(*c);
    }
    for (const QString& c : helperCodes) {
        if (!covered.contains(c))
            result << c;
    }
    return result;
}

QStringList VoicePreferences::languages()
{
    return languages(LocalWhisper::onDeviceLocales(), LocalWhisper::included() ? LocalWhisper::codes() : QStringList{},
                     &LocalWhisper::code);
}

void VoicePreferences::setPreferWhisper(bool value)
{
    set(m_preferWhisper, value);
    // Written without looking at m_loading, as are the other device-wide values; activate() must
    // therefore not call these setters.
    m_defaults->setBool(kPreferWhisperKey, value);
}

void VoicePreferences::setStyle(const QString& value)
{
    set(m_style, value);
    if (!m_loading)
        m_defaults->setString(settingKey(kStyleKey), value);
}

void VoicePreferences::setLanguage(const QString& value)
{
    set(m_language, value);
    m_defaults->setString(kLanguageKey, value);
}

void VoicePreferences::setWhisper(bool value)
{
    set(m_whisper, value);
    if (!m_loading)
        m_defaults->setBool(settingKey(kWhisperKey), value);
}

void VoicePreferences::setCleanup(bool value)
{
    set(m_cleanup, value);
    if (!m_loading)
        m_defaults->setBool(settingKey(kCleanupKey), value);
}

void VoicePreferences::setLearnCorrections(bool value)
{
    set(m_learnCorrections, value);
    m_defaults->setBool(kLearnKey, value);
}

void VoicePreferences::setUseModel(bool value)
{
    set(m_useModel, value);
    m_defaults->setBool(kModelKey, value);
}

void VoicePreferences::setReadContext(bool value)
{
    set(m_readContext, value);
    m_defaults->setBool(kContextKey, value);
}

void VoicePreferences::setShareSnippets(bool value)
{
    set(m_shareSnippets, value);
    if (!m_loading)
        m_defaults->setBool(sharingKey(), value);
}

void VoicePreferences::setTerms(const QStringList& value)
{
    set(m_profile.terms, value);
    storeProfile();
}

void VoicePreferences::setCorrections(const PhraseMap& value)
{
    set(m_profile.corrections, value);
    storeProfile();
}

void VoicePreferences::setSnippets(const PhraseMap& value)
{
    set(m_profile.snippets, value);
    storeProfile();
}

void VoicePreferences::replace(const VoiceProfile& profile)
{
    // Each setter stores the whole profile, so outside activate() this makes three writes, and the
    // first two still hold some of the old parts.
    setTerms(profile.terms);
    setCorrections(profile.corrections);
    setSnippets(profile.snippets);
}

void VoicePreferences::storeProfile()
{
    if (!m_loading)
        m_defaults->setData(profileKey(), m_profile.encoded());
}

void VoicePreferences::learn(const QString& dictated, const QString& edited)
{
    if (!m_learnCorrections || dictated.isEmpty() || edited.isEmpty() || dictated == edited ||
        text::utf8Length(dictated) > kMaxLearnBytes || text::utf8Length(edited) > kMaxLearnBytes)
        return;
    const PhraseMap found = VoiceText::learn(dictated, edited);
    if (found.isEmpty())
        return;
    // Works on a copy so that a refused result leaves the live vocabulary alone. A newly learnt
    // spelling replaces an existing one for the same heard text.
    VoiceProfile next = m_profile;
    for (auto it = found.begin(); it != found.end(); ++it)
        next.corrections.insert(it.key(), it.value());
    try {
        // Called only for its exception. The new spellings stand or fall together: with 1500
        // corrections stored, one more key makes 1501 and nothing is learnt.
        next.validated();
    } catch (const VoiceProfileIssue&) {
        return;
    }
    setCorrections(next.corrections);
}

QStringList VoicePreferences::hints(const QString& context, const QStringList& files) const
{
    return VoiceText::hints(m_profile, context, files);
}

} // namespace molvik
