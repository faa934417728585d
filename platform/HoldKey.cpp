/*
 * Holds the process-wide choice of hold key and turns keys into stored names and display labels.
 * The names are matched exactly when read back, so changing one makes a saved setting unreadable,
 * while labels can change freely.
 */
#include "platform/HoldKey.h"

namespace molvik {

namespace {
// A plain variable without a lock or change signal: texts built earlier keep the old label until
// they ask again.
HoldKey g_current = HoldKey::rightCtrl;
} // namespace

QString holdKeyName(HoldKey key)
{
    switch (key) {
    case HoldKey::rightCtrl: return QStringLiteral("rightCtrl");
    case HoldKey::rightAlt: return QStringLiteral("rightAlt");
    case HoldKey::rightSuper: return QStringLiteral("rightSuper");
    case HoldKey::menu: return QStringLiteral("menu");
    }
    return {};
}

std::optional<HoldKey> holdKeyNamed(const QString& name)
{
    // Searches holdKeys(), so a new key must be in that list as well as in both switches.
    for (HoldKey key : holdKeys())
        if (holdKeyName(key) == name)
            return key;
    return std::nullopt;
}

const QList<HoldKey>& holdKeys()
{
    static const QList<HoldKey> keys{HoldKey::rightCtrl, HoldKey::rightAlt, HoldKey::rightSuper, HoldKey::menu};
    return keys;
}

QString holdKeyLabel(HoldKey key)
{
    switch (key) {
    case HoldKey::rightCtrl: return QStringLiteral("Right Ctrl");
    case HoldKey::rightAlt: return QStringLiteral("Right Alt");
    case HoldKey::rightSuper: return QStringLiteral("Right Super");
    case HoldKey::menu: return QStringLiteral("Menu");
    }
    return {};
}

HoldKey currentHoldKey()
{
    return g_current;
}

void setCurrentHoldKey(HoldKey key)
{
    g_current = key;
}

QString holdKeyLabel()
{
    return holdKeyLabel(g_current);
}

} // namespace molvik
