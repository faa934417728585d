#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace molvik {

// The user's settings: a typed key-value store. A missing key and a value of
// another type read alike, as absent. Values are Bool, Int (64-bit), Double,
// String, Data, Array and Dictionary (of the same kinds).
class UserDefaults : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The stored value as a QVariant of bool, qlonglong, double, QString,
    // QByteArray, QVariantList or QVariantMap.
    virtual std::optional<QVariant> object(const QString& key) const = 0;
    virtual void remove(const QString& key) = 0;
    bool contains(const QString& key) const { return object(key).has_value(); }

    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    // An Int reads as a Double too, as numbers do on the platform.
    std::optional<double> real(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;
    std::optional<QStringList> stringArray(const QString& key) const;

    void setBool(const QString& key, bool value) { store(key, QVariant(value)); }
    void setInteger(const QString& key, qint64 value) { store(key, QVariant(qlonglong(value))); }
    void setReal(const QString& key, double value) { store(key, QVariant(value)); }
    void setString(const QString& key, const QString& value) { store(key, QVariant(value)); }
    void setData(const QString& key, const QByteArray& value) { store(key, QVariant(value)); }
    void setArray(const QString& key, const QVariantList& value);
    void setStringArray(const QString& key, const QStringList& value);
    void setDictionary(const QString& key, const QVariantMap& value);

    // "<key>.<subject>": a per-account copy of a setting.
    static QString perAccount(const QString& key, const QString& subject) { return key + QLatin1Char('.') + subject; }

    // Whether a value is of the kinds above, containers included.
    static bool storable(const QVariant& value);

    // Why changes are not being kept (the store cannot be written); none
    // while they are.
    const std::optional<QString>& writeFailure() const { return m_writeFailure; }
    // Each write's outcome, from the backend (or a test double).
    void setWriteFailure(std::optional<QString> reason);

Q_SIGNALS:
    void valueChanged(const QString& key);
    // Once when changes stop being kept, with writeFailure(); again only
    // after a write succeeded in between.
    void writeFailed(const QString& reason);

protected:
    // value is storable(); backends keep it as it is.
    virtual void store(const QString& key, const QVariant& value) = 0;

private:
    std::optional<QString> m_writeFailure;
};

// The in-memory store; tests use it, the file store builds on it.
class MemoryDefaults : public UserDefaults {
    Q_OBJECT
public:
    using UserDefaults::UserDefaults;

    std::optional<QVariant> object(const QString& key) const override;
    void remove(const QString& key) override;
    QVariantMap all() const { return m_values; }
    void replaceAll(const QVariantMap& values) { m_values = values; }

protected:
    void store(const QString& key, const QVariant& value) override;
    virtual void persist() {}

    QVariantMap m_values;
};

} // namespace molvik
