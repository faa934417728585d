#pragma once

#include "platform/UserDefaults.h"

#include <QJsonObject>

namespace molvik {

// The user defaults in one JSON file, rewritten atomically on every change.
// Each value is tagged with its kind, so an Int stays an Int and Data stays
// Data across a restart. Entries this version cannot decode (another
// version's tags) read as absent and are written back as they were.
class JsonFileDefaults final : public MemoryDefaults {
    Q_OBJECT
public:
    // Far more than any settings file holds; a larger one is set aside.
    static constexpr qint64 kMaxFile = 8 * 1024 * 1024;

    explicit JsonFileDefaults(QString path, QObject* parent = nullptr);

    QString path() const { return m_path; }
    void remove(const QString& key) override;

    static QJsonValue encodeValue(const QVariant& value);
    // nullopt when the tagged value is malformed.
    static std::optional<QVariant> decodeValue(const QJsonValue& value);

    // A file's entries: the values, and the entries kept as written.
    struct Contents {
        QVariantMap values;
        QJsonObject kept;
        bool operator==(const Contents&) const = default;
    };
    // nullopt when the text is not a JSON object.
    static std::optional<Contents> decode(const QByteArray& text);
    // A value and a kept entry under one key: the value wins.
    static QByteArray encode(const Contents& contents);

protected:
    void store(const QString& key, const QVariant& value) override;
    void persist() override;

private:
    void load();
    void setAside(const char* why);
    QString m_path;
    QJsonObject m_kept;
    bool m_unchanged = false; // the value being stored is the one on disk
};

} // namespace molvik
