#pragma once

#include "platform/Cancel.h"
#include "platform/Observable.h"
#include "voice/VocabularySync.h"
#include "voice/VoiceProfile.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace molvik {

class QuenvarlinID;
class UserDefaults;

// The voice settings: style, language, the speech helper choice, the
// quiet-speech boost, cleanup, learning, the on-device model, nearby text
// and the vocabulary. Some values are kept once per device, others once per
// signed-in account; activate() swaps the per-account ones, so one account's
// vocabulary never shows in another or signed out. Main thread only.
class VoicePreferences : public Observable {
    Q_OBJECT
public:
    static inline const QString kStyleKey = QStringLiteral("voiceStyle");
    static inline const QString kPreferWhisperKey = QStringLiteral("preferWhisper");
    static inline const QString kLanguageKey = QStringLiteral("language");
    static inline const QString kWhisperKey = QStringLiteral("voiceWhisper");
    static inline const QString kCleanupKey = QStringLiteral("voiceCleanup");
    static inline const QString kLearnKey = QStringLiteral("voiceLearn");
    static inline const QString kModelKey = QStringLiteral("voiceModel");
    static inline const QString kContextKey = QStringLiteral("voiceContext");
    static inline const QString kShareSnippetsKey = QStringLiteral("shareSnippets");
    static inline const QString kAccountShareSnippetsKey = QStringLiteral("voiceShareSnippets");
    static inline const QString kProfileKey = QStringLiteral("voiceProfile");
    static inline const QString kAccountProfileKey = QStringLiteral("voiceAccountProfile");
    static inline const QString kSyncKey = QStringLiteral("voiceSync");
    static inline const QString kLegacyVocabularyKey = QStringLiteral("vocabulary");
    // The longest dictated or edited text learning looks at, in UTF-8 bytes.
    static constexpr qsizetype kMaxLearnBytes = 16000;

    // Signed out, over the given store; migrates and stores the vocabulary.
    explicit VoicePreferences(UserDefaults& defaults, QObject* parent = nullptr);

    // The shared object; until the application installs one, a process-wide
    // object over an empty in-memory store.
    static VoicePreferences& shared();
    static void setShared(VoicePreferences* preferences);

    // Follows the signed-in account: activates its subject now and on every
    // change, for as long as both objects live.
    void follow(QuenvarlinID& identity);

    UserDefaults& defaults() const { return *m_defaults; }

    // Switches the per-account values to the subject's (none: signed out).
    // Reads only; nothing is written while switching.
    void activate(const std::optional<QString>& subject);
    const std::optional<QString>& subject() const { return m_subject; }

    // The language when one is chosen, else the system locale's identifier.
    QString localeID() const;
    // The languages the settings offer: the recogniser's locales ("_" made
    // "-"), then each helper code that none of them covers, where code()
    // gives a locale's helper code. helperCodes is empty when the helper is
    // not part of the program.
    static QStringList languages(const QStringList& recognizerLocales, const QStringList& helperCodes,
                                 const std::function<std::optional<QString>(const QString&)>& code);
    // The same for this program: the live recogniser's locales and, when
    // the helper and its model are present, the helper's codes.
    static QStringList languages();

    bool preferWhisper() const { return m_preferWhisper; }
    void setPreferWhisper(bool value);
    // Writing style: "auto" (by receiving app), "standard", "casual",
    // "formal", "code" or "literal".
    const QString& style() const { return m_style; }
    void setStyle(const QString& value);
    // "" follows the system language.
    const QString& language() const { return m_language; }
    void setLanguage(const QString& value);
    // The quiet-speech boost; unrelated to the speech helper.
    bool whisper() const { return m_whisper; }
    void setWhisper(bool value);
    bool cleanup() const { return m_cleanup; }
    void setCleanup(bool value);
    bool learnCorrections() const { return m_learnCorrections; }
    void setLearnCorrections(bool value);
    // Spoken edit commands and meeting notes may ask the on-device model.
    bool useModel() const { return m_useModel; }
    void setUseModel(bool value);
    bool readContext() const { return m_readContext; }
    void setReadContext(bool value);
    bool shareSnippets() const { return m_shareSnippets; }
    void setShareSnippets(bool value);
    // True while a vocabulary sync runs.
    bool syncing() const { return m_syncing; }

    // The vocabulary sync with the signed-in account of the shared identity.
    // downloadOnly: the account's copy replaces this one; otherwise the two
    // are merged and the merge uploaded when the endpoint lacks it (one retry
    // after a conflict). Throws VoiceProfileIssue, the token's
    // MolvikSessionError, CloudConnectionError, CloudCancelled or
    // json::DecodeError; a failure changes nothing.
    QCoro::Task<> sync(bool downloadOnly, CancelToken cancel = {});
    // Merges this device's signed-out vocabulary into the active account's,
    // the account's entries winning; nothing is uploaded. Throws
    // VoiceProfileIssue.
    void importDeviceProfile(const QString& subject);
    // The endpoint sync() talks to; by default the shared identity's own.
    void setVocabularyEndpoint(std::optional<VocabularyEndpoint> endpoint) { m_endpoint = std::move(endpoint); }
    static constexpr qint64 kMaxSyncReply = 600000;
    static constexpr auto kSyncTimeout = std::chrono::seconds(20);

    const QStringList& terms() const { return m_profile.terms; }
    void setTerms(const QStringList& value);
    const PhraseMap& corrections() const { return m_profile.corrections; }
    void setCorrections(const PhraseMap& value);
    const PhraseMap& snippets() const { return m_profile.snippets; }
    void setSnippets(const PhraseMap& value);
    const VoiceProfile& profile() const { return m_profile; }
    void replace(const VoiceProfile& profile);

    // Learns spellings from the user's edit of dictated text; silently does
    // nothing when learning is off, a text is empty or too long, nothing was
    // learnt, or the vocabulary would break its limits.
    void learn(const QString& dictated, const QString& edited);
    // Phrases for the recogniser to expect.
    QStringList hints(const QString& context, const QStringList& files) const;

    // Key forms for the active subject.
    QString settingKey(const QString& base) const;
    QString profileKey() const;
    QString sharingKey() const;

private:
    void storeProfile();
    void setSyncing(bool value) { set(m_syncing, value); }
    struct SyncRun;
    QCoro::Task<> runSync(bool downloadOnly, QString token, CancelToken cancel);
    // One request of a sync by the endpoint's rules; the answer validated.
    QCoro::Task<VocabularyEnvelope> exchange(const SyncRun& run, std::optional<VocabularyEnvelope> write);
    std::optional<VoiceProfile> storedValidProfile(const QString& key) const;

    UserDefaults* m_defaults;
    std::optional<QString> m_subject;
    bool m_preferWhisper = false;
    QString m_style = QStringLiteral("auto");
    QString m_language = QStringLiteral("en-US");
    bool m_whisper = false;
    bool m_cleanup = true;
    bool m_learnCorrections = true;
    bool m_useModel = true;
    bool m_readContext = false;
    bool m_shareSnippets = false;
    VoiceProfile m_profile;
    bool m_syncing = false;
    std::optional<VocabularyEndpoint> m_endpoint;
    CancelSource m_alive;
    bool m_loading = false;
};

} // namespace molvik
