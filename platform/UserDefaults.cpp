/*
 * Checks value types on the way into and out of a key-value store, and keeps the values in memory.
 * The typed getters read through object() and the setters write through store(), both virtual, so
 * a backend supplies just the storage. MemoryDefaults holds a map and calls persist() after a
 * change, before it announces the change, which is where a derived store can write it out.
 */
#include "platform/UserDefaults.h"

#include "platform/Log.h"

namespace molvik {

bool UserDefaults::storable(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    // The one integer type accepted: a QVariant holding a plain int is refused, which is why
    // setInteger() casts to qlonglong.
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QVariantList:
        // Containers are checked to any depth, and one bad item refuses the whole value. An empty
        // container passes.
        for (const auto& item : value.toList())
            if (!storable(item))
                return false;
        return true;
    case QMetaType::QVariantMap: {
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (!storable(it.value()))
                return false;
        return true;
    }
    default:
        return false;
    }
}

void UserDefaults::setWriteFailure(std::optional<QString> reason)
{
    // Taken before the member is overwritten. For the reasons A, B, none, C the signal goes out
    // for A and C; B only replaces the stored text.
    const bool first = reason && !m_writeFailure;
    m_writeFailure = std::move(reason);
    if (first) {
        qCWarning(lcDefaults).noquote() << "Settings changes are not kept:" << *m_writeFailure;
        Q_EMIT writeFailed(*m_writeFailure);
    }
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    auto v = object(key);
    if (!v || v->typeId() != QMetaType::Bool)
        return std::nullopt;
    return v->toBool();
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    auto v = object(key);
    if (!v || v->typeId() != QMetaType::LongLong)
        return std::nullopt;
    return v->toLongLong();
}

std::optional<double> UserDefaults::real(const QString& key) const
{
    auto v = object(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Double)
        return v->toDouble();
    // A stored 3 reads as 3.0, but integer() does not take a Double in return. Integers beyond
    // 2^53 may be rounded here.
    if (v->typeId() == QMetaType::LongLong)
        return double(v->toLongLong());
    return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    auto v = object(key);
    if (!v || v->typeId() != QMetaType::QString)
        return std::nullopt;
    return v->toString();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    auto v = object(key);
    if (!v || v->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v->toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    auto v = object(key);
    if (!v || v->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v->toList();
}

std::optional<QStringList> UserDefaults::stringArray(const QString& key) const
{
    auto list = array(key);
    if (!list)
        return std::nullopt;
    QStringList out;
    for (const auto& item : *list) {
        // One item that is no string makes the whole list read as absent, not shortened. An empty
        // list still reads as an empty list.
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    auto v = object(key);
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v->toMap();
}

void UserDefaults::setArray(const QString& key, const QVariantList& value)
{
    if (!storable(QVariant(value))) {
        qCWarning(lcDefaults) << "Refusing to store a value of unsupported type under" << key;
        return;
    }
    store(key, QVariant(value));
}

void UserDefaults::setStringArray(const QString& key, const QStringList& value)
{
    // Stored as a QVariantList because storable() and array() do not know the QStringList type.
    // Strings are always storable, so no check is needed.
    QVariantList list;
    list.reserve(value.size());
    for (const auto& s : value)
        list << QVariant(s);
    store(key, QVariant(list));
}

void UserDefaults::setDictionary(const QString& key, const QVariantMap& value)
{
    if (!storable(QVariant(value))) {
        qCWarning(lcDefaults) << "Refusing to store a value of unsupported type under" << key;
        return;
    }
    store(key, QVariant(value));
}

std::optional<QVariant> MemoryDefaults::object(const QString& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

void MemoryDefaults::store(const QString& key, const QVariant& value)
{
    // The map changes first, so a slot on valueChanged() already reads the new value. Storing an
    // equal value still persists and signals.
    m_values.insert(key, value);
    persist();
    Q_EMIT valueChanged(key);
}

void MemoryDefaults::remove(const QString& key)
{
    // Removing an absent key neither persists nor signals.
    if (m_values.remove(key) == 0)
        return;
    persist();
    Q_EMIT valueChanged(key);
}

} // namespace molvik
