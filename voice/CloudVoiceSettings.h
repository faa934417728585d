#pragma once

#include "account/QuenvarlinSettings.h"
#include "platform/Cancel.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class UserDefaults;
class VoicePreferences;

// The three voice settings an account keeps in its settings store: style,
// the quiet-speech boost and cleanup. Equal when those three are.
struct CloudVoiceSettings {
    enum class Style { automatic, standard, casual, formal, code, literal };

    Style style = Style::automatic;
    bool whisper = false;
    bool cleanup = true;

    bool operator==(const CloudVoiceSettings&) const = default;

    // The preferences' values; throws QuenvarlinSettings::Failure
    // InvalidResponse when the style is none of the six.
    static CloudVoiceSettings of(const VoicePreferences& prefs);
    static std::optional<Style> styleNamed(const QString& raw);
    static QString rawName(Style style);

    // Compact JSON {"version":1,"style",...,"whisper",...,"cleanup",...}.
    QByteArray encoded() const;
    // All four members with their types, version 1, a known style; extra
    // members ignored. Throws json::DecodeError.
    static CloudVoiceSettings decode(const QByteArray& bytes);

    // "Casual · Whisper off · Cleanup on".
    QString summary() const;
};

// The account's settings store as the sync sees it.
class CloudSettingsStore {
public:
    using Snapshot = QuenvarlinSettings::Snapshot;
    virtual ~CloudSettingsStore() = default;
    virtual QCoro::Task<Snapshot> read(CancelToken cancel) = 0;
    // Refused with Failure Conflict unless the store still holds `replacing`.
    virtual QCoro::Task<Snapshot> save(std::optional<QByteArray> payload, qint64 replacing, CancelToken cancel) = 0;
};

// The store over the account package's settings client.
class QuenvarlinSettingsStore final : public CloudSettingsStore {
public:
    explicit QuenvarlinSettingsStore(QuenvarlinSettings client) : m_client(std::move(client)) {}
    QCoro::Task<Snapshot> read(CancelToken cancel) override;
    QCoro::Task<Snapshot> save(std::optional<QByteArray> payload, qint64 replacing, CancelToken cancel) override;

private:
    QuenvarlinSettings m_client;
};

// One user-started step between this device's voice settings and the cloud
// copy. Neither side wins by itself: a cloud copy is applied only when it is
// the one the user reviewed, and a device copy is written only over the
// reviewed revision.
struct CloudSettingsSync {
    enum class Action { compare, upload, download, remove };

    struct Review {
        QString key;
        qint64 revision = 0; // 0: the store never held a copy
        CloudVoiceSettings local;
        std::optional<CloudVoiceSettings> cloud;
        bool changed = false; // a side moved meanwhile: look again
        bool operator==(const Review&) const = default;
    };

    // "quenvarlin.settings.<slug>.<subject>"; also the user-defaults key of
    // the last revision both sides agreed at.
    QString key;
    VoicePreferences* prefs = nullptr;
    UserDefaults* defaults = nullptr;

    static QString keyFor(const QString& slug, const QString& subject);

    // current: whether the account the step was started for is still the
    // signed-in, active one. Throws QuenvarlinSettings::Failure, the store's
    // errors, json::DecodeError for a payload that is not settings, and
    // CloudCancelled. Takes its arguments by value: the caller may go first.
    static QCoro::Task<Review> run(CloudSettingsSync sync, Action action, std::optional<Review> review,
                                   std::shared_ptr<CloudSettingsStore> store, std::function<bool()> current,
                                   CancelToken cancel = {});
};

} // namespace molvik
