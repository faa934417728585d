/*
 * Decides whether update checks are possible and passes them to a controller built by the injected
 * factory. The settings come from build-time macros or the caller; start() goes on only if
 * configured() accepts them, then keeps the controller and sets m_available. Until that has
 * happened, check() does nothing.
 */
#include "app/SoftwareUpdates.h"

#include "platform/ActivationPolicy.h"

namespace molvik {

namespace {
SoftwareUpdates* g_shared = nullptr;

// Strict base64: every character counts, so a space or line break fails.
std::optional<QByteArray> strictBase64(const QString& text)
{
    // Decoding alone would accept missing padding, so the result is encoded again and must match
    // the input exactly.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.toLatin1() != decoded.decoded.toBase64())
        return std::nullopt;
    return decoded.decoded;
}
} // namespace

SoftwareUpdates::SoftwareUpdates(Info info, Factory factory, ActivationPolicy* activation, QObject* parent)
    : Observable(parent), m_info(std::move(info)), m_factory(std::move(factory)), m_activation(activation)
{
    g_shared = this;
}

SoftwareUpdates::~SoftwareUpdates()
{
    // A newer object may have replaced this one as the shared instance; its pointer must stay.
    if (g_shared == this)
        g_shared = nullptr;
}

SoftwareUpdates* SoftwareUpdates::shared()
{
    return g_shared;
}

SoftwareUpdates::Info SoftwareUpdates::buildInfo()
{
    QVariantMap info;
#ifdef MOLVIK_UPDATE_FEED
    if (const QString feed = QStringLiteral(MOLVIK_UPDATE_FEED); !feed.isEmpty())
        info.insert(feedKey, feed);
#endif
#ifdef MOLVIK_UPDATE_PUBLIC_KEY
    if (const QString key = QStringLiteral(MOLVIK_UPDATE_PUBLIC_KEY); !key.isEmpty())
        info.insert(publicKeyKey, key);
#endif
    return info;
}

QString SoftwareUpdates::buildVersion()
{
    return QStringLiteral(MOLVIK_VERSION);
}

QString SoftwareUpdates::buildNumber()
{
    return QStringLiteral(MOLVIK_BUILD_NUMBER);
}

bool SoftwareUpdates::configured(const Info& info)
{
    if (!info || info->isEmpty())
        return false;
    const QVariant feed = info->value(feedKey);
    // A missing entry yields an invalid QVariant and fails here too, as does a value that would
    // merely convert to a string.
    if (feed.typeId() != QMetaType::QString)
        return false;
    const QUrl url(feed.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return false;
    const QVariant key = info->value(publicKeyKey);
    if (key.typeId() != QMetaType::QString)
        return false;
    const auto bytes = strictBase64(key.toString());
    // 32 bytes are 44 characters of base64 with one closing '='; the same key without it is
    // refused.
    return bytes && bytes->size() == 32;
}

void SoftwareUpdates::start(bool enabled)
{
    if (!enabled || m_controller || !configured(m_info) || !m_factory)
        return;
    const QUrl feed(m_info->value(feedKey).toString(), QUrl::StrictMode);
    // configured() has already decoded this same value, so the optional is filled.
    const QByteArray key = *strictBase64(m_info->value(publicKeyKey).toString());
    auto controller = m_factory(feed, key);
    // m_controller stays empty here, so a later start() can try again.
    if (!controller)
        return;
    m_controller = std::move(controller);
    set(m_available, true);
}

void SoftwareUpdates::check()
{
    if (!m_controller)
        return;
    if (m_activation)
        m_activation->activate();
    m_controller->checkForUpdates();
}

} // namespace molvik
