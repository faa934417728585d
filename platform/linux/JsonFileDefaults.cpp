/*
 * Keeps the settings in memory and mirrors them to one JSON file. Loading splits the file's
 * entries into decoded values and entries kept in their raw form, and persist() writes both back
 * together. A file that cannot be used is renamed out of the way, and the store then starts empty.
 * A store() that would change nothing skips the write, unless the last write failed.
 */
#include "platform/linux/JsonFileDefaults.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>

namespace molvik {


namespace {
// These tags are part of the file format. Renaming one makes existing entries undecodable, so they
// would read as absent.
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

// Wraps a value in an object with a single member named after its kind: the 64-bit integer 5
// becomes {"int": "5"}. Lists and maps recurse, so their elements carry tags of their own.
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
        // Any other kind becomes JSON null, which decodeValue() refuses.
        return QJsonValue();
    }
}

std::optional<QVariant> JsonFileDefaults::decodeValue(const QJsonValue& json)
{
    // Exactly one member is required; {"int": "5", "x": 1} is refused, since it would be unclear
    // which member is the tag.
    if (!json.isObject() || json.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const QString tag = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (tag == kBool && v.isBool())
        return QVariant(v.toBool());
    if (tag == kInt && v.isString()) {
        bool ok = false;
        // Text that is no number or overflows 64 bits, such as "9223372036854775808", clears ok
        // and is refused rather than clamped.
        const qlonglong n = v.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (tag == kDouble && v.isDouble())
        return QVariant(v.toDouble());
    if (tag == kString && v.isString())
        return QVariant(v.toString());
    if (tag == kData && v.isString()) {
        // The strict option refuses the whole text at a stray character; the default would skip it
        // and yield different bytes.
        auto bytes = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return bytes ? std::optional<QVariant>(QVariant(*bytes)) : std::nullopt;
    }
    if (tag == kArray && v.isArray()) {
        QVariantList list;
        for (const auto& item : v.toArray()) {
            auto decoded = decodeValue(item);
            // One bad element refuses the whole list. The top-level entry is then kept as written,
            // instead of coming back with an element missing.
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

std::optional<JsonFileDefaults::Contents> JsonFileDefaults::decode(const QByteArray& text)
{
    QJsonObject root;
    try {
        root = json::parseObject(text);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    Contents contents;
    // Each key lands in exactly one of the two maps, depending on whether its value decodes.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (auto value = decodeValue(it.value()))
            contents.values.insert(it.key(), *value);
        else
            contents.kept.insert(it.key(), it.value());
    }
    return contents;
}

QByteArray JsonFileDefaults::encode(const Contents& contents)
{
    // Starting from the kept entries lets the insertions below replace any that share a key.
    QJsonObject root = contents.kept;
    for (auto it = contents.values.begin(); it != contents.values.end(); ++it)
        root.insert(it.key(), encodeValue(it.value()));
    return json::serialize(root);
}

void JsonFileDefaults::load()
{
    // Writers that died left their temporary files; this start is the next.
    AtomicFile::removeStale(m_path);
    const FileRead file = readRegularFile(m_path, kMaxFile);
    switch (file.outcome) {
    case FileRead::Outcome::missing:
        // No file is the normal first start: the store stays empty and nothing is set aside.
        return;
    case FileRead::Outcome::notRegular:
        return setAside("is not a regular file");
    case FileRead::Outcome::tooLarge:
        return setAside("is too large");
    case FileRead::Outcome::failed:
        return setAside("could not be read");
    case FileRead::Outcome::read:
        break;
    }
    std::optional<Contents> contents = decode(file.bytes);
    if (!contents)
        return setAside("is not a JSON object");
    // Assigned directly rather than through store(), so loading does not write the file again.
    m_values = std::move(contents->values);
    m_kept = std::move(contents->kept);
}

// Tries ".unreadable", then ".unreadable.2" up to ".unreadable.999". Only a name already taken
// moves on to the next; any other error ends the search, since another name would not help.
void JsonFileDefaults::setAside(const char* why)
{
    // Kept for the user rather than overwritten; earlier copies stay too.
    const QByteArray from = QFile::encodeName(m_path);
    for (int n = 1; n < 1000; ++n) {
        QString aside = m_path + QStringLiteral(".unreadable");
        if (n > 1)
            aside += QLatin1Char('.') + QString::number(n);
        if (renameNoReplace(from.constData(), QFile::encodeName(aside).constData()) == 0) {
            qCWarning(lcDefaults).noquote() << "The settings file" << why << "and was set aside as" << aside;
            return;
        }
        if (errno != EEXIST)
            break;
    }
    qCWarning(lcDefaults).noquote() << "The settings file" << why << "and could not be set aside";
}

void JsonFileDefaults::store(const QString& key, const QVariant& value)
{
    // The value the file already holds, of the same kind, is not written
    // again: a start that sets its settings to what they are costs no write
    // and no sync. After a failed write the file may not hold it, so it is.
    const auto stored = m_values.constFind(key);
    // The kinds are compared as well because QVariant finds the integer 1 and the double 1.0
    // equal, yet their tags differ in the file. This must run before the key leaves m_kept, as a
    // kept entry means the file holds something else.
    m_unchanged = !writeFailure() && !m_kept.contains(key) && stored != m_values.constEnd()
        && stored->typeId() == value.typeId() && *stored == value;
    m_kept.remove(key);
    MemoryDefaults::store(key, value);
    // Reset at once, so that a later persist() for another reason is not skipped.
    m_unchanged = false;
}

void JsonFileDefaults::remove(const QString& key)
{
    // An entry kept as written read as absent: it goes without a change.
    if (m_kept.contains(key) && !m_values.contains(key)) {
        // Must precede persist(), which writes whatever m_kept still holds.
        m_kept.remove(key);
        persist();
        return;
    }
    m_kept.remove(key);
    MemoryDefaults::remove(key);
}

void JsonFileDefaults::persist()
{
    if (m_unchanged)
        return;
    QString error;
    // If the folder cannot be made, the write is not tried and error holds the folder's message.
    const bool written = ensureFolder(QFileInfo(m_path).absolutePath(), kOwnerOnlyFolder, &error) &&
                         writeFileAtomically(m_path, encode({m_values, m_kept}), kOwnerReadWrite, &error);
    // A success clears the earlier failure. A failure stays recorded, which makes the next store()
    // of an equal value write again.
    setWriteFailure(written ? std::nullopt : std::optional<QString>(error));
}

} // namespace molvik
