/*
 * Turns saved computers into shortcuts for a local voice client, and builds the export file from
 * those same shortcuts.
 */
#include "remote/protocol/VoiceShortcut.h"

#include "platform/Json.h"
#include "remote/protocol/RemoteMac.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace molvik {

std::vector<VoiceShortcut> VoiceShortcut::shortcuts(const std::vector<RemoteMac>& macs)
{
    std::vector<VoiceShortcut> out;
    out.reserve(macs.size());
    for (size_t i = 0; i < macs.size(); ++i) {
        const RemoteMac& mac = macs[i];
        // The number is the place among all saved computers, not among the unnamed ones. If the
        // first two have nicknames and the third is named after its host, the third becomes
        // "Computer 3".
        const bool nickname = mac.name().compare(mac.host(), Qt::CaseInsensitive) != 0;
        out.push_back({mac.id(), nickname ? mac.name() : QStringLiteral("Computer %1").arg(i + 1)});
    }
    return out;
}

QByteArray VoiceShortcut::exportData(const std::vector<RemoteMac>& macs)
{
    // A JSON object keeps its keys sorted, so "id" comes before "name".
    QJsonArray array;
    for (const VoiceShortcut& shortcut : shortcuts(macs))
        array.append(QJsonObject{{QStringLiteral("id"), json::uuidUpper(shortcut.id)},
                                 {QStringLiteral("name"), shortcut.name}});
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

} // namespace molvik
