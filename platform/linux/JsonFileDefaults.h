#pragma once

#include "platform/UserDefaults.h"

namespace molvik {

// The user defaults in one JSON file, rewritten atomically on every change.
// Each value is tagged with its kind, so an Int stays an Int and Data stays
// Data across a restart.
class JsonFileDefaults final : public MemoryDefaults {
    Q_OBJECT
public:
    explicit JsonFileDefaults(QString path, QObject* parent = nullptr);

    QString path() const { return m_path; }

    static QJsonValue encodeValue(const QVariant& value);
    // nullopt when the tagged value is malformed.
    static std::optional<QVariant> decodeValue(const QJsonValue& value);

protected:
    void persist() override;

private:
    void load();
    QString m_path;
};

} // namespace molvik
