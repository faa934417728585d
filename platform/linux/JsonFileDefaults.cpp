#include "platform/linux/JsonFileDefaults.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace molvik {


namespace {
const QString kBool = QStringLiteral("bool");
const QString kInt = QStringLiteral("int");
const QString kDouble = QStringLiteral("double");
const QString kString = QStringLiteral("string");
const QString kData = QStringLiteral("data");
const QString kArray = QStringLiteral("array");
const QString kDict = QStringLiteral("dict");
} // namespace

JsonFileDefaults::JsonFileDefaults(QString path, QObject* parent) : MemoryDefaults(parent), m_path(std::move(path))
{
    load();
}

QJsonValue JsonFileDefaults::encodeValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QJsonObject{{kBool, value.toBool()}};
    case QMetaType::LongLong:
        // As text: a JSON number holds only 53 bits exactly.
        return QJsonObject{{kInt, QString::number(value.toLongLong())}};
    case QMetaType::Double:
        return QJsonObject{{kDouble, value.toDouble()}};
    case QMetaType::QString:
        return QJsonObject{{kString, value.toString()}};
    case QMetaType::QByteArray:
        return QJsonObject{{kData, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList: {
        QJsonArray items;
        for (const auto& item : value.toList())
            items.append(encodeValue(item));
        return QJsonObject{{kArray, items}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject entries;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            entries.insert(it.key(), encodeValue(it.value()));
        return QJsonObject{{kDict, entries}};
    }
    default:
        return QJsonValue();
    }
}

std::optional<QVariant> JsonFileDefaults::decodeValue(const QJsonValue& json)
{
    if (!json.isObject() || json.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const QString tag = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (tag == kBool && v.isBool())
        return QVariant(v.toBool());
    if (tag == kInt && v.isString()) {
        bool ok = false;
        const qlonglong n = v.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (tag == kDouble && v.isDouble())
        return QVariant(v.toDouble());
    if (tag == kString && v.isString())
        return QVariant(v.toString());
    if (tag == kData && v.isString()) {
        auto bytes = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return bytes ? std::optional<QVariant>(QVariant(*bytes)) : std::nullopt;
    }
    if (tag == kArray && v.isArray()) {
        QVariantList list;
        for (const auto& item : v.toArray()) {
            auto decoded = decodeValue(item);
            if (!decoded)
                return std::nullopt;
            list << *decoded;
        }
        return QVariant(list);
    }
    if (tag == kDict && v.isObject()) {
        QVariantMap map;
        const auto entries = v.toObject();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            auto decoded = decodeValue(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

void JsonFileDefaults::load()
{
    QFile file(m_path);
    if (!file.exists())
        return;
    QJsonObject root;
    bool readable = file.open(QIODevice::ReadOnly);
    if (readable) {
        try {
            root = json::parseObject(file.readAll());
        } catch (const json::DecodeError&) {
            readable = false;
        }
    }
    if (!readable) {
        // Keep the unreadable file for the user rather than overwrite it.
        const QString aside = m_path + QStringLiteral(".unreadable");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        qCWarning(lcDefaults) << "Settings file could not be read and was set aside";
        return;
    }
    for (auto it = root.begin(); it != root.end(); ++it) {
        // A malformed entry reads as absent; the others still count.
        if (auto value = decodeValue(it.value()))
            m_values.insert(it.key(), *value);
    }
}

void JsonFileDefaults::persist()
{
    QJsonObject root;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    if (!ensureFolder(QFileInfo(m_path).absolutePath(), kOwnerOnlyFolder))
        return;
    writeFileAtomically(m_path, json::serialize(root), kOwnerReadWrite);
}

} // namespace molvik
