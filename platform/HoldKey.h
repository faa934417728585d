#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace molvik {

// The key held to dictate. Linux keyboards rarely report a function key, so
// it is a setting; the right Ctrl key unless the user chose another.
enum class HoldKey { rightCtrl, rightAlt, rightSuper, menu };

// The user default that names the chosen key ("rightCtrl", …).
inline const QString kHoldKeyDefault = QStringLiteral("holdKey");

QString holdKeyName(HoldKey key);
std::optional<HoldKey> holdKeyNamed(const QString& name);
// Every choice, in the order a settings list offers them.
const QList<HoldKey>& holdKeys();
// The key as texts name it ("Hold Right Ctrl to dictate").
QString holdKeyLabel(HoldKey key);

// The key in use. Every text that names the key asks here, so a chosen key
// reads the same everywhere; the application sets it from the user default.
HoldKey currentHoldKey();
void setCurrentHoldKey(HoldKey key);
QString holdKeyLabel();

// The other modifier keys; the hold key itself never counts among them.
struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
    bool any() const { return shift || control || alt || super; }
    bool operator==(const KeyModifiers&) const = default;
};

// Sees the hold key go down and up anywhere on the desktop, without taking
// the keyboard from the application that has it. Main thread.
class HoldKeyMonitor : public QObject {
    Q_OBJECT
public:
    // down: the key's new state; others: the modifiers held with it.
    using Handler = std::function<void(bool down, KeyModifiers others)>;
    // Another key went down while the hold key is held: the user is typing a
    // shortcut with it, not dictating.
    using Chord = std::function<void()>;

    using QObject::QObject;

    // Replaces any earlier watch. False when the desktop gives no such events
    // (no X server, or one without the input extension).
    virtual bool install(HoldKey key, Handler handler, Chord chord) = 0;
    virtual void remove() = 0;
    virtual bool installed() const = 0;

    // Read from the keyboard now, not from the events seen: a release the
    // events missed still shows.
    virtual bool held() const = 0;
    virtual KeyModifiers modifiers() const = 0;
};

} // namespace molvik
