/*
 * Derives the permissions a setup goal needs and keeps an unfinished setup in the user defaults. A
 * session travels as a JSON object whose goal is stored by name, with one table serving both
 * writing and reading. SetupHistory writes that object with remember() and reads it back with
 * pending(), where the decode errors that fromJson raises turn into "no session".
 */
#include "setup/SetupSession.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>

namespace molvik {

namespace {
struct GoalName {
    SetupGoal goal;
    const char* raw;
};
// These names are the stored form. Renaming one makes sessions saved under the old name
// undecodable, and a goal without an entry would be written as an empty string.
constexpr GoalName kGoals[] = {
    {SetupGoal::overview, "overview"},   {SetupGoal::screenshot, "screenshot"},
    {SetupGoal::recording, "recording"}, {SetupGoal::cameraPreview, "cameraPreview"},
    {SetupGoal::dictate, "dictate"},     {SetupGoal::fn, "fn"},
    {SetupGoal::notifications, "notifications"}, {SetupGoal::meeting, "meeting"},
    {SetupGoal::remote, "remote"},
};
} // namespace

QString rawValue(SetupGoal goal)
{
    for (const auto& g : kGoals)
        if (g.goal == goal)
            return QString::fromLatin1(g.raw);
    return {};
}

std::optional<SetupGoal> setupGoal(const QString& raw)
{
    for (const auto& g : kGoals)
        if (raw == QLatin1String(g.raw))
            return g.goal;
    return std::nullopt;
}

std::vector<MacPermission> SetupSession::needs() const
{
    using P = MacPermission;
    // An unset value counts as no pack: dictate then needs microphone and speech, and with true
    // only microphone.
    const bool pack = localSpeechPack.value_or(false);
    switch (goal) {
    case SetupGoal::overview: return {};
    case SetupGoal::screenshot: return {P::screen};
    // With the default options this gives screen and microphone. The separate option has no
    // influence on the list.
    case SetupGoal::recording: {
        std::vector<P> out{P::screen};
        if (microphone)
            out.push_back(P::microphone);
        if (camera)
            out.push_back(P::camera);
        return out;
    }
    case SetupGoal::cameraPreview: return {P::camera};
    case SetupGoal::dictate:
        if (pack)
            return {P::microphone};
        return {P::microphone, P::speech};
    case SetupGoal::fn:
        if (pack)
            return {P::microphone, P::accessibility};
        return {P::microphone, P::speech, P::accessibility};
    case SetupGoal::notifications: return {P::notifications};
    // The microphone is needed here whatever the microphone option says; system audio adds screen
    // in front of it.
    case SetupGoal::meeting:
        if (systemAudio)
            return {P::screen, P::microphone};
        return {P::microphone};
    case SetupGoal::remote: return {P::screen, P::accessibility};
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return {};
}

QJsonObject SetupSession::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("goal"), rawValue(goal));
    o.insert(QStringLiteral("microphone"), microphone);
    o.insert(QStringLiteral("camera"), camera);
    o.insert(QStringLiteral("separate"), separate);
    o.insert(QStringLiteral("systemAudio"), systemAudio);
    json::put(o, QStringLiteral("localSpeechPack"), localSpeechPack);
    return o;
}

SetupSession SetupSession::fromJson(const QJsonObject& o)
{
    // Filled as a local, so a throw halfway leaves the caller without a half-read session.
    SetupSession s;
    const auto raw = json::require<QString>(o, QStringLiteral("goal"));
    const auto goal = setupGoal(raw);
    if (!goal)
        throw json::DecodeError(QStringLiteral("unknown goal \"%1\"").arg(raw));
    s.goal = *goal;
    s.microphone = json::require<bool>(o, QStringLiteral("microphone"));
    s.camera = json::require<bool>(o, QStringLiteral("camera"));
    s.separate = json::require<bool>(o, QStringLiteral("separate"));
    s.systemAudio = json::require<bool>(o, QStringLiteral("systemAudio"));
    s.localSpeechPack = json::optional<bool>(o, QStringLiteral("localSpeechPack"));
    return s;
}

// Only the address of the defaults is kept, so they must outlive this object.
SetupHistory::SetupHistory(UserDefaults& defaults, QString key, QString shown)
    : m_defaults(&defaults), m_key(std::move(key)), m_shown(std::move(shown))
{
}

void SetupHistory::remember(const SetupSession& session)
{
    m_defaults->setBool(m_shown, true);
    m_defaults->setData(m_key, QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact));
}

// Unreadable data is not removed here; it stays until remember() replaces it or forget() deletes
// it. Exceptions other than DecodeError pass through to the caller.
std::optional<SetupSession> SetupHistory::pending() const
{
    const auto data = m_defaults->data(m_key);
    if (!data)
        return std::nullopt;
    try {
        return SetupSession::fromJson(json::parseObject(*data));
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

// Clears the session only. The flag under m_shown stays true, so a setup that was once shown still
// counts as seen.
void SetupHistory::forget()
{
    m_defaults->remove(m_key);
}

} // namespace molvik
