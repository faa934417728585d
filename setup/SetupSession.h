#pragma once

#include "setup/MacPermission.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace molvik {

class UserDefaults;

// What the user or a tool was trying to do when a permission setup began.
enum class SetupGoal { overview, screenshot, recording, cameraPreview, dictate, fn, notifications, meeting, remote };

QString rawValue(SetupGoal goal);
std::optional<SetupGoal> setupGoal(const QString& raw);

// One permission setup and the capture options that decide what it needs.
struct SetupSession {
    SetupGoal goal = SetupGoal::overview;
    bool microphone = true;
    bool camera = false;
    bool separate = false;
    bool systemAudio = false;
    std::optional<bool> localSpeechPack;

    bool operator==(const SetupSession&) const = default;

    // The permissions this session requires, in checklist order.
    std::vector<MacPermission> needs() const;

    QJsonObject toJson() const;
    // Throws json::DecodeError when a key is missing, mistyped or the goal unknown.
    static SetupSession fromJson(const QJsonObject& object);
};

// The memory of an unfinished setup in the user defaults.
class SetupHistory {
public:
    SetupHistory(UserDefaults& defaults, QString key, QString shown);

    UserDefaults& defaults() const { return *m_defaults; }
    const QString& key() const { return m_key; }
    const QString& shown() const { return m_shown; }

    // Marks a setup as seen, then stores the session under key.
    void remember(const SetupSession& session);
    // The stored session; none when absent or unreadable.
    std::optional<SetupSession> pending() const;
    void forget();

private:
    UserDefaults* m_defaults;
    QString m_key;
    QString m_shown;
};

} // namespace molvik
