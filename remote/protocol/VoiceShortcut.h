#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <vector>

namespace molvik {

class RemoteMac;

// A saved computer as a local voice client knows it: its id and a nickname,
// never its address.
struct VoiceShortcut {
    QUuid id;
    QString name;
    bool operator==(const VoiceShortcut&) const = default;

    static inline const QString kFileName = QStringLiteral("Molvik Macs.json");

    // One shortcut per saved computer, in order; a computer whose name is its
    // host (ignoring case) has no nickname and is called by its position.
    static std::vector<VoiceShortcut> shortcuts(const std::vector<RemoteMac>& macs);
    // The export file: an indented JSON array, "id" (upper case) before
    // "name" in each object, UTF-8 without a byte-order mark.
    static QByteArray exportData(const std::vector<RemoteMac>& macs);
};

} // namespace molvik
