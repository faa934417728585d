#include "platform/linux/AtSpiTextFields.h"

#include "platform/linux/DBusService.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

namespace molvik {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kApplication = QStringLiteral("org.a11y.atspi.Application");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// A slow application must not hold the main thread for long.
constexpr int kCallTimeoutMs = 150;
// Bounds on the search for the focused element in one application.
constexpr int kMaxVisited = 4000;
constexpr qint64 kSearchBudgetMs = 400;

// The service's state and role numbers.
enum State : int {
    stateActive = 1,
    stateEditable = 7,
    stateEnabled = 8,
    stateFocused = 12,
    stateManagesDescendants = 31,
    stateShowing = 25,
};
enum RoleNumber : uint {
    roleComboBox = 11,
    rolePasswordText = 40,
    roleTerminal = 60,
    roleText = 61,
    roleParagraph = 73,
    roleEditbar = 77,
    roleEntry = 79,
    roleDocumentText = 94,
};

struct Ref {
    QString service;
    QString path;
    bool operator==(const Ref&) const = default;
};

std::vector<Ref> refsFrom(const QVariant& value)
{
    std::vector<Ref> refs;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return refs;
    argument.beginArray();
    while (!argument.atEnd()) {
        Ref ref;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> ref.service >> path;
        argument.endStructure();
        ref.path = path.path();
        refs.push_back(std::move(ref));
    }
    argument.endArray();
    return refs;
}

std::optional<std::pair<quint32, quint32>> statesFrom(const QVariant& value)
{
    const QDBusArgument argument = value.value<QDBusArgument>();
    QList<quint32> words;
    if (value.canConvert<QDBusArgument>()) {
        argument >> words;
    } else {
        words = value.value<QList<quint32>>();
    }
    if (words.size() < 2)
        return std::nullopt;
    return std::pair{words[0], words[1]};
}

bool hasState(const std::pair<quint32, quint32>& states, int which)
{
    return which < 32 ? (states.first >> which) & 1u : (states.second >> (which - 32)) & 1u;
}

} // namespace

struct AtSpiTextFields::Bus {
    QString sessionBus;
    QString name; // our connection to the accessibility bus
    bool connected = false;
    std::optional<QDBusPendingCall> asking;
    // A bus name keeps its process and toolkit for life.
    QHash<QString, qint64> pids;
    QHash<QString, bool> utf16;
    // The element found focused last, per process: asked first, since a
    // search of the tree costs a round trip per element.
    QHash<qint64, Ref> lastFocused;

    ~Bus()
    {
        if (connected)
            QDBusConnection::disconnectFromBus(name);
    }

    // Asks for the accessibility bus's address without waiting: starting
    // that bus can take a while, which the first use then need not wait for.
    void ask()
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
            QStringLiteral("GetAddress"));
        asking = namedBus(sessionBus).asyncCall(message, 500);
    }

    QDBusConnection connection()
    {
        if (connected) {
            QDBusConnection bus(name);
            if (bus.isConnected())
                return bus;
            QDBusConnection::disconnectFromBus(name);
            connected = false;
            pids.clear();
            utf16.clear();
            lastFocused.clear();
        }
        // An early question that failed (the bus may have been starting
        // slowly) is asked again once.
        const bool early = asking.has_value();
        QDBusMessage reply;
        for (int attempt = 0; attempt < (early ? 2 : 1); ++attempt) {
            if (!asking)
                ask();
            QDBusPendingCall pending = *std::exchange(asking, std::nullopt);
            pending.waitForFinished();
            reply = pending.reply();
            if (reply.type() == QDBusMessage::ReplyMessage)
                break;
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QDBusConnection(QString());
        const QString address = reply.arguments().constFirst().toString();
        name = QStringLiteral("molvik-a11y-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        connected = true;
        return bus;
    }

    std::optional<QVariant> call(const Ref& ref, const QString& interface, const QString& method,
                                 const QVariantList& arguments = {}, int timeoutMs = kCallTimeoutMs)
    {
        QDBusConnection bus = connection();
        if (!bus.isConnected())
            return std::nullopt;
        QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply.arguments().constFirst();
    }

    QVariantList callAll(const Ref& ref, const QString& interface, const QString& method,
                         const QVariantList& arguments = {})
    {
        QDBusConnection bus = connection();
        if (!bus.isConnected())
            return {};
        QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QVariantList{};
    }

    std::optional<QVariant> property(const Ref& ref, const QString& interface, const QString& name,
                                     int timeoutMs = kCallTimeoutMs)
    {
        const std::optional<QVariant> value =
            call(ref, kProperties, QStringLiteral("Get"), {interface, name}, timeoutMs);
        if (!value)
            return std::nullopt;
        return value->value<QDBusVariant>().variant();
    }

    std::optional<std::pair<quint32, quint32>> states(const Ref& ref)
    {
        const std::optional<QVariant> value = call(ref, kAccessible, QStringLiteral("GetState"));
        return value ? statesFrom(*value) : std::nullopt;
    }

    std::vector<Ref> children(const Ref& ref, int timeoutMs = kCallTimeoutMs)
    {
        const std::optional<QVariant> value = call(ref, kAccessible, QStringLiteral("GetChildren"), {}, timeoutMs);
        return value ? refsFrom(*value) : std::vector<Ref>{};
    }

    // The application roots of the process; a process may hold several
    // connections (a toolkit and a plug-in, say).
    std::vector<Ref> applications(qint64 pid)
    {
        std::vector<Ref> found;
        QDBusConnection bus = connection();
        if (!bus.isConnected() || pid <= 0)
            return found;
        const Ref registry{QStringLiteral("org.a11y.atspi.Registry"), kRootPath};
        for (const Ref& app : children(registry)) {
            auto known = pids.constFind(app.service);
            if (known == pids.constEnd()) {
                const QDBusReply<uint> owner = bus.interface()->servicePid(app.service);
                if (!owner.isValid())
                    continue;
                known = pids.insert(app.service, static_cast<qint64>(owner.value()));
            }
            if (*known == pid)
                found.push_back(app);
        }
        return found;
    }

    // Breadth-first through what is showing, the active window first; the
    // children of a list or table that manages its own descendants are not
    // walked (they can number millions), their container stands in.
    std::optional<Ref> focusedIn(const Ref& app)
    {
        QElapsedTimer spent;
        spent.start();
        std::deque<Ref> queue;
        std::vector<Ref> rest;
        for (Ref& window : children(app)) {
            const auto state = states(window);
            if (state && hasState(*state, stateActive))
                queue.push_back(std::move(window));
            else
                rest.push_back(std::move(window));
        }
        if (queue.empty())
            queue.assign(rest.begin(), rest.end());
        int visited = 0;
        while (!queue.empty() && visited < kMaxVisited && spent.elapsed() < kSearchBudgetMs) {
            const Ref at = queue.front();
            queue.pop_front();
            ++visited;
            const auto state = states(at);
            if (!state || !hasState(*state, stateShowing))
                continue;
            if (hasState(*state, stateFocused))
                return at;
            if (hasState(*state, stateManagesDescendants))
                continue;
            for (Ref& child : children(at))
                queue.push_back(std::move(child));
        }
        return std::nullopt;
    }
};

namespace {

class AtSpiField final : public AccessibleField {
public:
    AtSpiField(std::shared_ptr<AtSpiTextFields::Bus> bus, Ref ref, bool utf16)
        : m_bus(std::move(bus)), m_ref(std::move(ref)), m_utf16(utf16)
    {
    }

    Role role() override
    {
        const std::optional<uint> number = roleNumber();
        if (!number)
            return Role::other;
        switch (*number) {
        case roleEntry:
        case rolePasswordText: return Role::textField;
        case roleText:
        case roleParagraph:
        case roleEditbar:
        case roleDocumentText: return Role::textArea;
        case roleComboBox: return Role::comboBox;
        case roleTerminal: return Role::terminal;
        default: return Role::other;
        }
    }

    bool secure() override
    {
        const std::optional<uint> number = roleNumber();
        return number && *number == rolePasswordText;
    }

    // A field whose role cannot be read might be a password entry: its
    // text is not asked for either.
    bool mayRead()
    {
        const std::optional<uint> number = roleNumber();
        return number && *number != rolePasswordText;
    }

    std::optional<bool> editable() override { return state(stateEditable); }
    std::optional<bool> enabled() override { return state(stateEnabled); }

    std::optional<Range> selectedRange() override
    {
        if (!mayRead())
            return std::nullopt;
        const std::optional<QVariant> selections = m_bus->call(m_ref, kText, QStringLiteral("GetNSelections"));
        if (selections && selections->toInt() > 0) {
            const QVariantList bounds = m_bus->callAll(m_ref, kText, QStringLiteral("GetSelection"), {0});
            if (bounds.size() >= 2) {
                const qint64 start = bounds[0].toLongLong();
                const qint64 end = bounds[1].toLongLong();
                if (start >= 0 && end > start)
                    return Range{start, end - start};
            }
        }
        const std::optional<QVariant> caret = m_bus->property(m_ref, kText, QStringLiteral("CaretOffset"));
        if (!caret || !caret->isValid())
            return std::nullopt;
        const qint64 at = caret->toLongLong();
        if (at < 0)
            return std::nullopt;
        return Range{at, 0};
    }

    std::optional<qint64> characterCount() override
    {
        if (!mayRead())
            return std::nullopt;
        const std::optional<QVariant> count = m_bus->property(m_ref, kText, QStringLiteral("CharacterCount"));
        if (!count || !count->isValid())
            return std::nullopt;
        return count->toLongLong();
    }

    std::optional<QString> text(qint64 location, qint64 length) override
    {
        if (!mayRead() || location < 0 || length < 1)
            return std::nullopt;
        const std::optional<QVariant> text = m_bus->call(
            m_ref, kText, QStringLiteral("GetText"), {static_cast<int>(location), static_cast<int>(location + length)});
        if (!text || !text->canConvert<QString>())
            return std::nullopt;
        return text->toString();
    }

    std::optional<QString> selectedText() override
    {
        const std::optional<Range> range = selectedRange();
        if (!range || range->length < 1)
            return std::nullopt;
        return text(range->location, range->length);
    }

    qint64 lengthOf(const QString& text) override
    {
        return m_utf16 ? text.size() : static_cast<qint64>(text.toUcs4().size());
    }

    bool sameAs(const AccessibleField& other) const override
    {
        const auto* field = dynamic_cast<const AtSpiField*>(&other);
        return field && field->m_ref == m_ref;
    }

private:
    std::optional<uint> roleNumber()
    {
        if (!m_role) {
            const std::optional<QVariant> value = m_bus->call(m_ref, kAccessible, QStringLiteral("GetRole"));
            if (!value)
                return std::nullopt;
            m_role = value->toUInt();
        }
        return m_role;
    }

    std::optional<bool> state(int which)
    {
        const auto states = m_bus->states(m_ref);
        if (!states)
            return std::nullopt;
        return hasState(*states, which);
    }

    std::shared_ptr<AtSpiTextFields::Bus> m_bus;
    Ref m_ref;
    // Qt counts offsets in UTF-16 units; the other toolkits in characters.
    bool m_utf16;
    // An element keeps its role for life.
    std::optional<uint> m_role;
};

} // namespace

AtSpiTextFields::AtSpiTextFields(QString sessionBus) : m_bus(std::make_shared<Bus>())
{
    m_bus->sessionBus = std::move(sessionBus);
}

AtSpiTextFields::~AtSpiTextFields() = default;

void AtSpiTextFields::prepare()
{
    if (!m_bus->connected && !m_bus->asking)
        m_bus->ask();
}

bool AtSpiTextFields::available()
{
    return m_bus->connection().isConnected();
}

std::shared_ptr<AccessibleField> AtSpiTextFields::focused(qint64 pid)
{
    // Only one element of an application has the focus: when the one found
    // last still says so, it is the answer.
    if (const auto last = m_bus->lastFocused.constFind(pid); last != m_bus->lastFocused.constEnd()) {
        const auto states = m_bus->states(*last);
        if (states && hasState(*states, stateFocused) && m_bus->pids.value(last->service) == pid)
            return std::make_shared<AtSpiField>(m_bus, *last, m_bus->utf16.value(last->service));
        m_bus->lastFocused.remove(pid);
    }
    for (const Ref& app : m_bus->applications(pid)) {
        const std::optional<Ref> found = m_bus->focusedIn(app);
        if (!found)
            continue;
        if (!m_bus->utf16.contains(app.service)) {
            const std::optional<QVariant> toolkit = m_bus->property(app, kApplication, QStringLiteral("ToolkitName"));
            m_bus->utf16.insert(app.service, toolkit && toolkit->toString().compare(QStringLiteral("Qt"),
                                                                                      Qt::CaseInsensitive) == 0);
        }
        m_bus->lastFocused.insert(pid, *found);
        return std::make_shared<AtSpiField>(m_bus, *found, m_bus->utf16.value(app.service));
    }
    return nullptr;
}

QString AtSpiTextFields::applicationName(qint64 pid)
{
    for (const Ref& app : m_bus->applications(pid)) {
        const std::optional<QVariant> name = m_bus->property(app, kAccessible, QStringLiteral("Name"));
        if (name && !name->toString().isEmpty())
            return name->toString();
    }
    return {};
}

std::vector<QString> AtSpiTextFields::frameNames(qint64 pid, int most, int appTimeoutMs, int frameTimeoutMs)
{
    std::vector<QString> names;
    for (const Ref& app : m_bus->applications(pid)) {
        std::vector<Ref> frames = m_bus->children(app, appTimeoutMs);
        if (frames.size() > static_cast<std::size_t>(std::max(most, 0)))
            frames.resize(static_cast<std::size_t>(std::max(most, 0)));
        for (const Ref& frame : frames) {
            const std::optional<QVariant> name = m_bus->property(frame, kAccessible, QStringLiteral("Name"), frameTimeoutMs);
            if (name && name->typeId() == QMetaType::QString)
                names.push_back(name->toString());
        }
        if (!frames.empty())
            break;
    }
    return names;
}

} // namespace molvik
