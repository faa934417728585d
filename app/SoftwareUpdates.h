#pragma once

#include "platform/Observable.h"
#include "platform/SoftwareUpdater.h"

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class ActivationPolicy;

// The application's one gateway to the software updater: starts it only when
// the build names a usable feed and key, and offers a check on request.
class SoftwareUpdates : public Observable {
    Q_OBJECT
public:
    // The build's own configuration, read under these keys.
    static inline const QString feedKey = QStringLiteral("MolvikUpdateFeedURL");
    static inline const QString publicKeyKey = QStringLiteral("MolvikUpdatePublicKey");

    using Info = std::optional<QVariantMap>;
    // Creates and starts the updater for a feed and its 32-byte public key.
    using Factory = std::function<std::unique_ptr<SoftwareUpdater>(const QUrl& feed, const QByteArray& publicKey)>;

    SoftwareUpdates(Info info, Factory factory, ActivationPolicy* activation = nullptr, QObject* parent = nullptr);
    ~SoftwareUpdates() override;

    // The one alive, or none.
    static SoftwareUpdates* shared();
    // What this build was configured with (no feed unless one was given).
    static Info buildInfo();
    static bool configured(const Info& info);
    // The running build's version, and its build number.
    static QString buildVersion();
    static QString buildNumber();

    void start(bool enabled);
    void check();

    bool available() const { return m_available; }
    SoftwareUpdater* controller() const { return m_controller.get(); }

private:
    Info m_info;
    Factory m_factory;
    ActivationPolicy* m_activation;
    std::unique_ptr<SoftwareUpdater> m_controller;
    bool m_available = false;
};

} // namespace molvik
