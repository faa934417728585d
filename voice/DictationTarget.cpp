/*
 * Connects the dictation controller to the field that text goes into. currentTarget looks up the
 * present destination and wraps it in a DestinationTarget, which forwards the controller's
 * questions and the insertion to it. useFocusedFields and useWorkspaceFiles install callbacks on
 * Dictation that do their lookup at each call, not when they are installed.
 */
#include "voice/DictationTarget.h"

#include "voice/Dictation.h"
#include "voice/Insertion.h"
#include "voice/VoiceWorkspace.h"

namespace molvik {

namespace {
// Owns its Destination by value, so a take keeps the destination it was created with even when the
// focus moves on.
class DestinationTarget final : public DictationTarget {
public:
    explicit DestinationTarget(Destination destination) : m_destination(std::move(destination)) {}

    bool hasField() const override { return m_destination.field() != nullptr; }
    bool secure() const override { return m_destination.secure(); }
    bool sameField(const DictationTarget& other) const override
    {
        const auto* o = dynamic_cast<const DestinationTarget*>(&other);
        // Without a field on both sides there is nothing to compare, so two targets that both lack
        // a field do not count as the same.
        if (!o || !m_destination.field() || !o->m_destination.field())
            return false;
        return m_destination.field()->sameAs(*o->m_destination.field());
    }
    std::optional<InsertionPoint> point() const override { return m_destination.point(); }
    std::optional<QString> selection() const override { return m_destination.selection(); }
    std::optional<QString> slice(qint64 location, qint64 length) const override
    {
        return m_destination.slice(location, length);
    }
    QString nearby() const override { return m_destination.nearby(); }
    QString name() const override { return m_destination.name(); }
    QString appName() const override { return m_destination.appName(); }
    bool terminal() const override { return m_destination.terminal(); }
    QCoro::Task<InsertionOutcome> insert(QString text, std::optional<FieldRange> initialRange,
                                         std::optional<QString> replacing, CancelToken cancel) override
    {
        return m_destination.insert(std::move(text), initialRange, std::move(replacing), std::move(cancel));
    }

private:
    Destination m_destination;
};
} // namespace

std::shared_ptr<DictationTarget> currentTarget(const InsertionPorts& ports)
{
    std::optional<Destination> destination = Destination::current(ports);
    // Null means no destination at all; a destination without a field still yields a target, whose
    // hasField() is false.
    if (!destination)
        return nullptr;
    return std::make_shared<DestinationTarget>(std::move(*destination));
}

bool fieldsReadable(const InsertionPorts& ports)
{
    // A missing field port reads as not readable.
    return ports.fields && ports.fields->available();
}

void useFocusedFields(Dictation& voice, const Platform& platform)
{
    const InsertionPorts ports = InsertionPorts::from(platform);
    // Each callback keeps its own copy of the ports, as the local one ends with this function.
    voice.currentDestination = [ports] { return currentTarget(ports); };
    voice.accessibilityTrusted = [ports] { return fieldsReadable(ports); };
}

void useWorkspaceFiles(Dictation& voice)
{
    // Asked at each take, so a folder chosen or indexed later counts.
    voice.workspaceFiles = [](const QString& app) { return VoiceWorkspace::shared().files(app); };
}

} // namespace molvik
