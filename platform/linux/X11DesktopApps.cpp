// GIO's headers name struct members "signals", which Qt defines as a macro.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/linux/X11DesktopApps.h"

#include <QFileInfo>
#include <QHash>
#include <QHostInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QStringDecoder>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace molvik {

namespace {

// xcb returns a reply as a malloc'd block the caller must free, or null when the request failed,
// so callers test it before use. Copying is deleted because two owners would free the same block.
template <typename T> struct Reply {
    T* value = nullptr;
    explicit Reply(T* v) : value(v) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { std::free(value); }
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// Resolves symbolic links so that two routes to one program compare equal as strings. A path that
// cannot be resolved comes back unchanged.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

// Whether a list of atoms, as a property holds it, names one.
bool holds(const QByteArray& atoms, xcb_atom_t atom)
{
    // Atoms are packed as 4-byte values in host byte order; memcmp asks for no alignment. Eight
    // bytes are compared at offsets 0 and 4, and a trailing fragment shorter than 4 bytes is
    // ignored.
    for (qsizetype at = 0; at + 4 <= atoms.size(); at += 4)
        if (std::memcmp(atoms.constData() + at, &atom, 4) == 0)
            return true;
    return false;
}

// GIO getters may return null, which QString::fromUtf8 is spared here; callers then test for an
// empty string.
QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// The installed desktop entries, indexed the ways a window can lead to one.
struct Entries {
    QHash<QString, QString> byWindowClass; // StartupWMClass
    QHash<QString, QString> byName;        // file id in lower case, and its last dotted part
    QHash<QString, QString> byProgram;     // canonical program path
    QHash<QString, QString> names;         // id → localised name

    // Reads the entries from GIO once and fills all four maps. An insert replaces an earlier
    // value, so when two entries share a key the one listed later wins.
    static Entries installed()
    {
        Entries entries;
        // The list and a reference to each item belong to the caller, so the loop skips with
        // continue and never returns early; both are released after it.
        GList* all = g_app_info_get_all();
        for (GList* item = all; item; item = item->next) {
            auto* info = G_APP_INFO(item->data);
            if (!G_IS_DESKTOP_APP_INFO(info))
                continue;
            QString id = fromUtf8(g_app_info_get_id(info));
            // Ids are kept without their 8-character suffix, the form that desktopEntry() expects
            // back.
            if (id.endsWith(QLatin1String(".desktop")))
                id.chop(8);
            const QString name = fromUtf8(g_app_info_get_name(info));
            if (id.isEmpty() || name.isEmpty())
                continue;
            entries.names.insert(id, name);
            // Kept in its own case, unlike byName, because entry() tries this map with the
            // window's class exactly as written.
            if (const char* wmClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)))
                entries.byWindowClass.insert(QString::fromUtf8(wmClass), id);
            entries.byName.insert(id.toLower(), id);
            // With the id "org.example.Viewer" the keys are "org.example.viewer" and "viewer". An
            // id without a dot gives the same key twice.
            entries.byName.insert(id.section(QLatin1Char('.'), -1).toLower(), id);
            if (const char* program = g_app_info_get_executable(info)) {
                // An executable may be a bare name or a path; the search yields a newly allocated
                // full path, or null when the program is not there, and then the entry has no
                // program key.
                if (gchar* found = g_find_program_in_path(program)) {
                    entries.byProgram.insert(canonical(QString::fromUtf8(found)), id);
                    g_free(found);
                }
            }
        }
        g_list_free_full(all, g_object_unref);
        return entries;
    }
};

// Returns a new reference that the caller must unref, or null when the id is empty, contains a
// slash or names no entry.
GDesktopAppInfo* desktopEntry(const QString& id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return nullptr;
    return g_desktop_app_info_new((id + QStringLiteral(".desktop")).toUtf8().constData());
}

// The 0 lets the server create the atom if it does not exist yet, so the watch can recognise a
// property that is first set later. State::atom() asks only for existing ones.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const Reply reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Hears the root window of its own connection: a child mapped or unmapped
// (menus and tooltips aside) or the window manager's client list changed.
class WindowWatch final : public DesktopApps::Watch {
public:
    // Takes over the connection and closes it in the destructor. The atom is interned before
    // events are selected, so waiting for that reply cannot pull events into xcb's queue unseen by
    // the notifier.
    WindowWatch(xcb_connection_t* connection, xcb_window_t root, std::function<void()> changed)
        : m_connection(connection), m_changed(std::move(changed))
    {
        m_clientList = internAtom(connection, "_NET_CLIENT_LIST");
        // On the root, the first bit reports its children being mapped, unmapped and destroyed,
        // the second its own property changes.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
        // The notifier is also the context object, so the handler goes away with it.
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { drain(); });
    }
    ~WindowWatch() override
    {
        // The notifier must go first: disconnecting closes the descriptor it watches.
        m_notifier.reset();
        xcb_disconnect(m_connection);
    }

private:
    // Empties the queue before reporting, so a burst of events leads to one call of the callback.
    // One socket activation can stand for several events, hence the loop.
    void drain()
    {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The top bit marks events sent by another client; masking it treats them like the
            // server's own.
            switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                // An unmap event does not carry the override-redirect flag, so such windows are
                // remembered here for when they disappear.
                if (map->override_redirect)
                    m_unmanaged.insert(map->window);
                else
                    changed = true;
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
                // remove() is true only for a window remembered as unmanaged. One mapped before
                // the watch began is unknown and counts as a change.
                if (!m_unmanaged.remove(unmap->window))
                    changed = true;
                break;
            }
            case XCB_DESTROY_NOTIFY:
                // The server may hand a destroyed window's id to a new window, which must not
                // inherit the mark.
                m_unmanaged.remove(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
                break;
            case XCB_PROPERTY_NOTIFY:
                if (reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == m_clientList)
                    changed = true;
                break;
            default: break;
            }
            std::free(event);
        }
        // A broken connection would keep the socket readable and wake the handler endlessly.
        if (xcb_connection_has_error(m_connection))
            m_notifier->setEnabled(false);
        if (changed && m_changed)
            m_changed();
    }

    xcb_connection_t* m_connection;
    std::function<void()> m_changed;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    QSet<xcb_window_t> m_unmanaged;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

// The connection that running(), close() and titledWindows() share. Each takes the lock for its
// whole run and calls connect() before using anything else here.
struct X11DesktopApps::State {
    QByteArray display;
    std::mutex lock;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    QHash<QByteArray, xcb_atom_t> atoms;

    ~State()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    QByteArray displayName() const { return display.isEmpty() ? qgetenv("DISPLAY") : display; }

    // Opens the connection on first use and replaces it when it has broken. The other methods
    // require that this returned true.
    bool connect()
    {
        if (connection && !xcb_connection_has_error(connection))
            return true;
        if (connection)
            xcb_disconnect(connection);
        connection = nullptr;
        // Atom numbers belong to one server run, so those cached from the old connection may mean
        // something else on the next.
        atoms.clear();
        const QByteArray name = displayName();
        if (name.isEmpty())
            return false;
        int screen = 0;
        connection = xcb_connect(name.constData(), &screen);
        // xcb_connect returns an object even on failure, so the error has to be asked for, and the
        // object still has to be disconnected.
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return false;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The display name picks the screen: ":0.1" sets screen to 1, and one step leads from the
        // first root to the second.
        for (int i = 0; i < screen && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem)
            return false;
        root = it.data->root;
        return true;
    }

    // Asks only for an atom that already exists. XCB_ATOM_NONE means no client has created the
    // name, and property() then returns nothing without a request.
    xcb_atom_t atom(const QByteArray& name)
    {
        if (const auto it = atoms.constFind(name); it != atoms.constEnd())
            return *it;
        const Reply reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        atoms.insert(name, value);
        return value;
    }

    // The length is in 4-byte units, so the default reads at most 4096 bytes and anything longer
    // is cut. An absent property, a failed request and a value of another type all give an empty
    // result.
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t longs = 1024)
    {
        if (name == XCB_ATOM_NONE)
            return {};
        const Reply reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, longs), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.value)),
                          xcb_get_property_value_length(reply.value));
    }

    // The window manager's list comes first; an absent or empty one leads to the root's children.
    // The limit of 65536 units is one unit for each window.
    std::vector<xcb_window_t> windows()
    {
        const QByteArray managed = property(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 65536);
        std::vector<xcb_window_t> found(static_cast<std::size_t>(managed.size()) / sizeof(xcb_window_t));
        if (!found.empty()) {
            std::memcpy(found.data(), managed.constData(), found.size() * sizeof(xcb_window_t));
            return found;
        }
        // No window manager: the mapped children of the root are the top level.
        const Reply tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.value);
        const int count = xcb_query_tree_children_length(tree.value);
        for (int i = 0; i < count; ++i) {
            const Reply attributes(xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr));
            // Attributes are null when the window vanished after the tree was read.
            // Override-redirect windows, such as menus, are no top levels of an application.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
                found.push_back(children[i]);
        }
        return found;
    }

    // The process id a window claims, or nothing when it is absent, malformed or from another
    // host.
    std::optional<qint32> owner(xcb_window_t window, const QByteArray& host)
    {
        const QByteArray pid = property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
        if (pid.size() != 4)
            return std::nullopt;
        // A window from another host names a process of that host.
        const QByteArray machine = property(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 64);
        // Building from constData() stops at the first zero byte, so a terminator stored with the
        // name does not spoil the comparison. A window that names no machine is taken as local.
        if (!machine.isEmpty() && QByteArray(machine.constData()) != host)
            return std::nullopt;
        uint32_t value = 0;
        std::memcpy(&value, pid.constData(), 4);
        // The property is unsigned but the result is signed: 0x7fffffff still fits, while
        // 0x80000000 would turn negative.
        if (value == 0 || value > 0x7fffffff)
            return std::nullopt;
        return static_cast<qint32>(value);
    }

    // Tries the clues in order and returns the first that leads to an installed entry: application
    // id, exact window class, lower-case name, executable. Swapping the steps would change which
    // entry wins.
    std::optional<QString> entry(xcb_window_t window, qint32 pid, const Entries& entries)
    {
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        for (const QByteArray& hint : {QByteArrayLiteral("_GTK_APPLICATION_ID"), QByteArrayLiteral("_KDE_NET_WM_DESKTOP_FILE")}) {
            QString id = QString::fromUtf8(property(window, atom(hint), utf8, 64));
            if (id.endsWith(QLatin1String(".desktop")))
                id.chop(8);
            // An id that matches no installed entry is passed over, so the later clues still get
            // their turn.
            if (!id.isEmpty() && entries.names.contains(id))
                return id;
        }
        // WM_CLASS holds an instance and a class name, each ended by a zero byte:
        // "viewer\0Viewer\0" splits into "viewer", "Viewer" and an empty part that the loops skip.
        const QList<QByteArray> wmClass = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64).split('\0');
        for (const QByteArray& part : wmClass) {
            const QString cls = QString::fromUtf8(part);
            if (cls.isEmpty())
                continue;
            if (const auto it = entries.byWindowClass.constFind(cls); it != entries.byWindowClass.constEnd())
                return *it;
        }
        // A second pass, so that an exact StartupWMClass match on either part beats a looser name
        // match on the first.
        for (const QByteArray& part : wmClass) {
            const QString cls = QString::fromUtf8(part).toLower();
            if (const auto it = entries.byName.constFind(cls); !cls.isEmpty() && it != entries.byName.constEnd())
                return *it;
        }
        // The link leads to the running program's file. If it cannot be resolved, the /proc path
        // itself is looked up and finds nothing.
        const QString executable = canonical(QStringLiteral("/proc/%1/exe").arg(pid));
        if (const auto it = entries.byProgram.constFind(executable); it != entries.byProgram.constEnd())
            return *it;
        return std::nullopt;
    }
};

X11DesktopApps::X11DesktopApps(QByteArray display) : m_state(std::make_unique<State>())
{
    m_state->display = std::move(display);
}

X11DesktopApps::~X11DesktopApps() = default;

// One app for each process, in the order of its first window that leads to an entry. The entries
// are read anew on each call, so newly installed programs are found.
std::vector<DesktopApps::App> X11DesktopApps::running()
{
    State& s = *m_state;
    const std::lock_guard guard(s.lock);
    if (!s.connect())
        return {};
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    const Entries entries = Entries::installed();
    std::vector<App> apps;
    QHash<qint32, bool> seen;
    for (const xcb_window_t window : s.windows()) {
        const auto pid = s.owner(window, host);
        if (!pid || seen.value(*pid))
            continue;
        if (const auto id = s.entry(window, *pid, entries)) {
            // Marked only after a match: a process whose first window leads nowhere is tried again
            // with its next one.
            seen.insert(*pid, true);
            apps.push_back(App{*pid, *id, entries.names.value(*id)});
        }
    }
    return apps;
}

// True means that at least one window was asked, not that it closed; the application may still
// show a dialog or refuse.
bool X11DesktopApps::close(qint32 pid)
{
    State& s = *m_state;
    const std::lock_guard guard(s.lock);
    if (!s.connect() || pid <= 0)
        return false;
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    const xcb_atom_t closeWindow = s.atom("_NET_CLOSE_WINDOW");
    const QByteArray supported = s.property(s.root, s.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    // Decided once for all windows: the manager is asked only if it announces the request in
    // _NET_SUPPORTED.
    const bool managerCloses = holds(supported, closeWindow);
    const xcb_atom_t protocols = s.atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = s.atom("WM_DELETE_WINDOW");
    bool asked = false;
    for (const xcb_window_t window : s.windows()) {
        // An empty owner never equals a pid, so windows without a usable process id are skipped.
        if (s.owner(window, host) != pid)
            continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        if (managerCloses) {
            event.type = closeWindow;
            event.data.data32[0] = XCB_CURRENT_TIME;
            event.data.data32[1] = 2; // from a pager or task list, as a user's click
            // Sent to the root with the substructure masks, which is how the window manager
            // receives it; the window to close is named inside the event.
            xcb_send_event(s.connection, 0, s.root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
            asked = true;
            continue;
        }
        // Without this protocol the window would not understand the message, so it is left alone
        // and does not count as asked.
        if (!holds(s.property(window, protocols, XCB_ATOM_ATOM, 64), deleteWindow))
            continue;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the message to the client that created the
        // window.
        xcb_send_event(s.connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        asked = true;
    }
    // The events are only buffered until now, and no reply is awaited that would push them out.
    xcb_flush(s.connection);
    return asked;
}

// Returns null when there is no display to watch. The notifier works through the event loop of the
// calling thread, so that thread must run one.
std::unique_ptr<DesktopApps::Watch> X11DesktopApps::watch(std::function<void()> changed)
{
    const QByteArray name = m_state->displayName();
    if (name.isEmpty())
        return nullptr;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(name.constData(), &screen);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // From here the watch owns the connection; the failing paths above had to close it themselves.
    return std::make_unique<WindowWatch>(connection, it.data->root, std::move(changed));
}

// Returns GIO's text form of the icon, a theme name or a file path for the usual kinds, and an
// empty string without an entry or icon.
QString X11DesktopApps::icon(const QString& id)
{
    GDesktopAppInfo* info = desktopEntry(id);
    if (!info)
        return {};
    QString name;
    // The icon is borrowed from info, so info is released only after the text has been made; the
    // text itself is ours to free.
    if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info))) {
        if (gchar* text = g_icon_to_string(icon)) {
            name = QString::fromUtf8(text);
            g_free(text);
        }
    }
    g_object_unref(info);
    return name;
}

// The order of ids is the preference: the first one installed is returned.
std::optional<QString> X11DesktopApps::installed(const QStringList& ids)
{
    for (const QString& id : ids) {
        if (GDesktopAppInfo* info = desktopEntry(id)) {
            g_object_unref(info);
            return id;
        }
    }
    return std::nullopt;
}

bool X11DesktopApps::launch(const QString& id)
{
    GDesktopAppInfo* info = desktopEntry(id);
    if (!info)
        return false;
    GError* error = nullptr;
    // GIO detaches the program: it outlives this one, as any launched application does.
    const gboolean started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    // GIO fills the error only on failure, and it then belongs to the caller.
    if (error)
        g_error_free(error);
    g_object_unref(info);
    return started;
}

// Nothing means no connection, whereas an empty vector means no matching window. A process with
// several windows appears once for each.
std::optional<std::vector<X11DesktopApps::TitledWindow>> X11DesktopApps::titledWindows()
{
    State& s = *m_state;
    const std::lock_guard guard(s.lock);
    if (!s.connect())
        return std::nullopt;
    const QByteArray host = QHostInfo::localHostName().toUtf8();
    const xcb_atom_t type = s.atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normal = s.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const xcb_atom_t dialog = s.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    const xcb_atom_t name = s.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = s.atom("UTF8_STRING");
    std::vector<TitledWindow> found;
    for (const xcb_window_t window : s.windows()) {
        const auto pid = s.owner(window, host);
        if (!pid)
            continue;
        // A managed window without a type is a normal one.
        const QByteArray types = s.property(window, type, XCB_ATOM_ATOM, 32);
        if (!types.isEmpty() && !holds(types, normal) && !holds(types, dialog))
            continue;
        const QByteArray raw = s.property(window, name, utf8, 4096);
        // Stateless makes a character cut off at the end an error instead of keeping it for more
        // input. The conversion runs as title is built, so hasError() is asked after that.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString title = decode(raw);
        if (decode.hasError())
            title.clear();
        found.push_back(TitledWindow{*pid, std::move(title)});
    }
    return found;
}

} // namespace molvik
