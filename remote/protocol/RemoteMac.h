#pragma once

#include "platform/Observable.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace molvik {

class UserDefaults;

enum class RemoteMacRoute { network, web };

// A Mac saved by address.
struct RemoteMac {
    QUuid id;
    QString name;
    QString host;
    RemoteMacRoute route = RemoteMacRoute::network;
    bool operator==(const RemoteMac&) const = default;

    QByteArray toJson() const;
    // Empty when a member is missing or mistyped, or the route unknown.
    static std::optional<RemoteMac> fromJson(const QByteArray& data);
};

// The saved Macs, kept in the user defaults.
class RemoteMacStore : public Observable {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("remoteMac.favorites.v1");

    explicit RemoteMacStore(UserDefaults& defaults, QObject* parent = nullptr);

    const std::vector<RemoteMac>& macs() const { return m_macs; }
    UserDefaults& defaults() const { return m_defaults; }

    // Adds or replaces by id; false (and nothing changes) when another Mac
    // has the same route and the same host, ignoring case.
    bool save(const RemoteMac& mac);
    void remove(const RemoteMac& mac);

private:
    UserDefaults& m_defaults;
    std::vector<RemoteMac> m_macs;
};

} // namespace molvik
