/*
 * Converts the voice settings to and from their stored JSON and carries out one sync step against
 * the cloud copy. run() notes the local settings, reads or writes the store, checks the answer and
 * returns a Review. The caller passes that Review into the next step: upload and remove write only
 * against its revision, and download applies only the cloud copy it holds. The last agreed
 * revision, kept in the user defaults, exposes a store that has gone backwards.
 */
#include "voice/CloudVoiceSettings.h"

#include "account/CloudTransport.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "voice/VoicePreferences.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace molvik {

namespace {

using Failure = QuenvarlinSettings::Failure;
using Kind = QuenvarlinSettings::Failure::Kind;
using Style = CloudVoiceSettings::Style;

// Both lookups below use this table. The names are stored in the preferences and in the cloud
// JSON, so changing one makes saved values unknown.
constexpr std::array<std::pair<Style, const char*>, 6> kStyles{{
    {Style::automatic, "auto"},
    {Style::standard, "standard"},
    {Style::casual, "casual"},
    {Style::formal, "formal"},
    {Style::code, "code"},
    {Style::literal, "literal"},
}};

} // namespace

std::optional<Style> CloudVoiceSettings::styleNamed(const QString& raw)
{
    for (const auto& [style, name] : kStyles) {
        if (raw == QLatin1String(name))
            return style;
    }
    return std::nullopt;
}

QString CloudVoiceSettings::rawName(Style style)
{
    for (const auto& [each, name] : kStyles) {
        if (each == style)
            return QString::fromLatin1(name);
    }
    return {};
}

CloudVoiceSettings CloudVoiceSettings::of(const VoicePreferences& prefs)
{
    const auto style = styleNamed(prefs.style());
    // Failing here keeps an unknown style from being uploaded as some other one.
    if (!style)
        throw Failure(Kind::InvalidResponse);
    return {*style, prefs.whisper(), prefs.cleanup()};
}

QByteArray CloudVoiceSettings::encoded() const
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), 1);
    object.insert(QStringLiteral("style"), rawName(style));
    object.insert(QStringLiteral("whisper"), whisper);
    object.insert(QStringLiteral("cleanup"), cleanup);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

CloudVoiceSettings CloudVoiceSettings::decode(const QByteArray& bytes)
{
    const QJsonObject object = json::parseObject(bytes);
    // Checked first, so another version is reported as such and not as a missing or mistyped
    // member.
    if (json::require<qint64>(object, QStringLiteral("version")) != 1)
        throw json::DecodeError(QStringLiteral("\"version\": not 1"));
    const auto style = styleNamed(json::require<QString>(object, QStringLiteral("style")));
    if (!style)
        throw json::DecodeError(QStringLiteral("\"style\": unknown"));
    CloudVoiceSettings settings;
    settings.style = *style;
    settings.whisper = json::require<bool>(object, QStringLiteral("whisper"));
    settings.cleanup = json::require<bool>(object, QStringLiteral("cleanup"));
    return settings;
}

QString CloudVoiceSettings::summary() const
{
    QString name = rawName(style);
    // "casual" becomes "Casual" by raising its first letter; the same rule would turn "auto" into
    // "Auto", hence the special case.
    name = style == Style::automatic ? QStringLiteral("Automatic") : name.left(1).toUpper() + name.mid(1);
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    return name + QStringLiteral(" · Whisper ") + onOff(whisper) + QStringLiteral(" · Cleanup ") + onOff(cleanup);
}

QCoro::Task<CloudSettingsStore::Snapshot> QuenvarlinSettingsStore::read(CancelToken cancel)
{
    co_return co_await m_client.read(cancel);
}

QCoro::Task<CloudSettingsStore::Snapshot> QuenvarlinSettingsStore::save(std::optional<QByteArray> payload,
                                                                        qint64 replacing, CancelToken cancel)
{
    co_return co_await m_client.save(std::move(payload), replacing, cancel);
}

QString CloudSettingsSync::keyFor(const QString& slug, const QString& subject)
{
    // The subject is part of the key, so two accounts on one device keep separate agreed revisions
    // and cannot use each other's reviews.
    return QStringLiteral("quenvarlin.settings.") + slug + QLatin1Char('.') + subject;
}

QCoro::Task<CloudSettingsSync::Review> CloudSettingsSync::run(CloudSettingsSync sync, Action action,
                                                              std::optional<Review> review,
                                                              std::shared_ptr<CloudSettingsStore> store,
                                                              std::function<bool()> current, CancelToken cancel)
{
    // Before the first request and after every answer: still this step's
    // account, and the review still this key's.
    const auto guard = [&] {
        // Cancellation is tested first, so a cancelled step ends as CloudCancelled even if the
        // account has changed too. A missing current function counts as a changed session.
        if (cancel.cancelled())
            throw CloudCancelled();
        if (!current || !current() || (review && review->key != sync.key))
            throw Failure(Kind::SessionChanged);
    };
    guard();
    // The baseline for this step: comparing with it later shows whether the user edited the
    // settings during a wait.
    const CloudVoiceSettings start = CloudVoiceSettings::of(*sync.prefs);

    CloudSettingsStore::Snapshot snapshot;
    bool stale = false;
    bool refused = false;
    // Writes only if the local settings are still the ones reviewed. Otherwise the step just
    // reads, and stale makes the user look again.
    if ((action == Action::upload || action == Action::remove) && review && review->local == start) {
        // An empty payload asks the store to delete the copy.
        const std::optional<QByteArray> payload =
            action == Action::upload ? std::optional<QByteArray>(start.encoded()) : std::nullopt;
        try {
            snapshot = co_await store->save(payload, review->revision, cancel);
            // The answer must carry a newer revision and exactly what was sent. After replacing
            // revision 4, an answer that still says 4 is invalid.
            if (snapshot.revision <= review->revision || snapshot.payload != payload)
                throw Failure(Kind::InvalidResponse);
        } catch (const Failure& failure) {
            if (failure.kind() != Kind::Conflict)
                throw;
            // Only noted here, because co_await is not allowed inside a catch handler; the read
            // follows after it.
            refused = true;
        }
        if (refused) {
            // Someone else wrote first: show what the store holds now.
            guard();
            snapshot = co_await store->read(cancel);
        }
    } else {
        snapshot = co_await store->read(cancel);
        // A plain comparison is never stale. For the other actions, a review at revision 4 is
        // stale once the store answers with 5.
        stale = action != Action::compare &&
                (!review || snapshot.revision != review->revision || start != review->local);
    }

    guard();
    UserDefaults& defaults = *sync.defaults;
    // Without a stored mark this is 0, so a first comparison accepts whatever revision the store
    // is at.
    const qint64 agreed = defaults.integer(sync.key).value_or(0);
    if (snapshot.revision < agreed) {
        // An emptied store is a reset (a new device would accept it); any
        // other older copy is refused once, and the agreed revision is
        // forgotten so the next comparison shows both copies instead of
        // refusing forever.
        if (snapshot.revision != 0 || snapshot.payload) {
            // With 7 agreed, an answer of 5 fails here. The next run then finds no mark, counts it
            // as 0 and lets 5 through.
            defaults.remove(sync.key);
            throw Failure(Kind::InvalidResponse);
        }
    }
    std::optional<CloudVoiceSettings> cloud;
    // A store that never held a copy cannot have a payload. From revision 1 on, a missing payload
    // means a deleted copy and leaves cloud empty.
    if (snapshot.revision < 1) {
        if (snapshot.payload)
            throw Failure(Kind::InvalidResponse);
    } else if (snapshot.payload) {
        cloud = CloudVoiceSettings::decode(*snapshot.payload);
    }
    // Read again, because the preferences may have been edited while the store was answering.
    CloudVoiceSettings now = CloudVoiceSettings::of(*sync.prefs);
    bool changed = stale || now != start;
    // If either side has moved, nothing is applied and the new Review shows both copies as they
    // are now.
    if (action == Action::download && !changed && !refused) {
        const std::optional<CloudVoiceSettings> reviewed = review ? review->cloud : std::nullopt;
        if (!cloud) {
            // There is nothing to apply; this counts as a change only if the user was shown a
            // copy.
            changed = reviewed.has_value();
        } else if (reviewed && *cloud == *reviewed) {
            // Reached only when the fetched copy equals the reviewed one, so the device gets just
            // what the user saw.
            sync.prefs->setStyle(CloudVoiceSettings::rawName(cloud->style));
            sync.prefs->setWhisper(cloud->whisper);
            sync.prefs->setCleanup(cloud->cleanup);
            now = *cloud;
        } else {
            changed = true;
        }
    }
    // The mark moves only when the sides agree or no cloud copy exists. If revision 5 differs from
    // this device, an earlier mark of 4 stays.
    if (!cloud || *cloud == now)
        defaults.setInteger(sync.key, snapshot.revision);
    // A conflict counts as a change even if the copies turn out equal, since the requested write
    // did not happen.
    co_return Review{sync.key, snapshot.revision, now, cloud, changed || refused};
}

} // namespace molvik
