/*
 * Shows a modal sheet for the local computer, with its login start, screen, microphone, power and
 * address settings, and a button that opens it. The button looks up the host name over D-Bus,
 * turns a usable answer into a ".local" address and only then builds the sheet, so the address is
 * fixed for that sheet's lifetime. Inside the sheet, login state flows one way: the login item
 * signals a change and the sheet redraws from it, while clicks go to the item. Small free
 * functions choose the note, the startup button and the address from plain values.
 */
#include "remote/mac/hub/ThisMacSetup.h"

#include "platform/Clipboard.h"
#include "platform/Look.h"
#include "platform/Symbols.h"
#include "platform/UserDefaults.h"
#include "platform/linux/DBusService.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/protocol/RemoteMac.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QUuid>
#include <QVBoxLayout>

namespace molvik {

namespace thismac {

// The order of the tests sets the priority. A pending approval wins even over an error, and an
// error shows only while the setting can be changed. With canChange false and an error set, the
// result is therefore the "unavailable" text, and the error text is dropped. The flag in the
// result selects the coral colour and is true only for an error.
LoginNote loginNote(LoginItems::Status status, bool canChange, const std::optional<QString>& error)
{
    if (status == LoginItems::Status::requiresApproval)
        return {QStringLiteral("Allow Molvik in Startup Applications to open it when you sign in."), false};
    if (canChange && error)
        return {*error, true};
    if (canChange)
        return {QStringLiteral("Starts in the tray after you sign in to your desktop. Your Remote settings stay the same."),
                false};
    return {QStringLiteral("Open at login is unavailable for this copy of Molvik."), false};
}

// Needs a settings page to open and a reason to send the user there. With canChange true and no
// error the checkbox is enough, so the button stays hidden; with an error, or canChange false, it
// appears if the desktop has a page.
bool showsStartupButton(bool canChange, const std::optional<QString>& error, bool desktopHasPage)
{
    return desktopHasPage && (!canChange || error.has_value());
}

std::optional<QString> localAddress(const std::optional<QString>& hostName)
{
    if (!hostName || hostName->isEmpty())
        return std::nullopt;
    try {
        // The record exists only to run its constructor's checks on the host: "studio" is tried as
        // "studio.local", and a RemoteMacError means there is no address to show. The random id
        // and empty name are fillers, and the record is dropped once its host has been read.
        const RemoteMac record(QUuid::createUuid(), QString(), *hostName + QStringLiteral(".local"),
                               RemoteMacRoute::network);
        return record.host();
    } catch (const RemoteMacError&) {
        return std::nullopt;
    }
}

void askHostName(const QString& systemBus, QObject* context, std::function<void(std::optional<QString>)> done)
{
    QDBusConnection bus = namedSystemBus(systemBus);
    // Without a bus connection, done runs before this function returns; otherwise it runs later,
    // when the call is answered. Callers must have their state ready for both cases.
    if (!bus.isConnected()) {
        done(std::nullopt);
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"), QStringLiteral("org.freedesktop.Avahi.Server"),
        QStringLiteral("GetHostName"));
    // A service that does not run answers at once; a stuck one gets a second.
    whenAnswered(bus.asyncCall(call, 1000), context, [done = std::move(done)](const QDBusPendingCall& answered) {
        // The typed reply is also invalid when the answer is an error or does not carry a string,
        // so a timeout, an absent service and a malformed answer all arrive as no name.
        const QDBusPendingReply<QString> reply = answered;
        done(reply.isValid() ? std::optional<QString>(reply.value()) : std::nullopt);
    });
}

} // namespace thismac

namespace {

const QString kSavePowerKey = QString::fromLatin1(RemoteAccess::kSavePowerKey);

QLabel* callout(const QString& text, QWidget* parent, const QColor& color = look::quiet())
{
    return look::label(text, parent, 12, QFont::Normal, color, true);
}

} // namespace

// Only the address is moved out of inputs here, so its other fields can still be read in the body.
// The services parameter is moved from as a whole; use m_services from here on.
ThisMacSetup::ThisMacSetup(Inputs inputs, Services services, QWidget* parent)
    : QDialog(parent), m_services(std::move(services)), m_address(std::move(inputs.address))
{
    setObjectName(QStringLiteral("thisMacSetup"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("This computer"));
    look::applyDark(this);
    setFixedWidth(462);

    // A login item passed in is borrowed and must outlive the sheet's use of it. Otherwise the
    // sheet owns one built from the login services. Either way m_loginItem is set before any
    // widget or signal needs it.
    if (inputs.loginItem) {
        m_loginItem = inputs.loginItem;
    } else {
        m_ownLoginItem = std::make_unique<LoginItem>(m_services.loginItems);
        m_loginItem = m_ownLoginItem.get();
    }
    // m_defaults is dereferenced below without a check, so it must point at something. When no
    // store is supplied, the sheet owns one, which is destroyed along with the sheet.
    if (m_services.defaults) {
        m_defaults = m_services.defaults;
    } else {
        m_ownDefaults = std::make_unique<MemoryDefaults>();
        m_defaults = m_ownDefaults.get();
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    column->addWidget(look::label(QStringLiteral("Remote Desktop"), this, 17, QFont::Bold, Qt::white));
    column->addWidget(look::label(QStringLiteral("Choose this computer in My computers from another signed-in device. "
                                                 "Keep this computer awake and unlocked with Molvik running."),
                                  this, 13, QFont::Normal, Qt::white, true));
    column->addWidget(loginOptions());

    // The session service is handed over only when no screens were supplied.
    column->addWidget(new RemoteScreenSetup(inputs.screens, m_services.screen, *m_defaults,
                                            inputs.screens ? nullptr : m_services.session, this));

    {
        auto* group = new QVBoxLayout;
        group->setSpacing(5);
        auto* savePower = new QCheckBox(QStringLiteral("Save power"), this);
        savePower->setObjectName(QStringLiteral("savePower"));
        // A key that was never stored reads as off. The box is set before the signal is connected,
        // so opening the sheet does not write the value back.
        savePower->setChecked(m_defaults->boolean(kSavePowerKey).value_or(false));
        connect(savePower, &QCheckBox::toggled, this, [this](bool on) { m_defaults->setBool(kSavePowerKey, on); });
        group->addWidget(savePower);
        group->addWidget(callout(QStringLiteral("Uses much less processor and battery during Remote sessions, to and "
                                                "from this computer. Text looks softer. Applies from the next session."),
                                 this));
        column->addLayout(group);
    }
    column->addWidget(hostsetup::divider(this));

    // Works on a copy, so emptying it for supplied virtual devices leaves m_services as it was.
    RemoteMicSetup::Live live = m_services.microphone;
    if (inputs.virtualDevices)
        live = {};
    column->addWidget(new RemoteMicSetup(inputs.virtualDevices, std::move(live), *m_defaults, this));
    // This section is optional twice over: the factory may be unset, and it may return null. In
    // both cases nothing is added.
    if (m_services.signInScreen)
        if (QWidget* section = m_services.signInScreen(this))
            column->addWidget(section);
    column->addWidget(hostsetup::divider(this));

    column->addWidget(look::label(QStringLiteral("Files & SSH"), this, 13, QFont::DemiBold, Qt::white));
    // m_copy is created only in this branch, so code that touches it must first check m_address.
    if (m_address) {
        auto* box = new QFrame(this);
        box->setObjectName(QStringLiteral("addressBox"));
        // The selector names the box because QLabel is itself a QFrame: a plain QFrame rule would
        // also give the icon and address labels the background and rounded corners.
        box->setStyleSheet(QStringLiteral("QFrame#addressBox { background: %1; border-radius: 12px; }")
                               .arg(look::css(look::surface())));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        auto* icon = new QLabel(box);
        icon->setPixmap(look::symbol(QStringLiteral("macbook"), 20, look::coral()));
        row->addWidget(icon);
        QLabel* address = look::label(*m_address, box, 13, QFont::Normal, Qt::white, true);
        address->setObjectName(QStringLiteral("address"));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(13);
        address->setFont(mono);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(address, 1);
        m_copy = new QPushButton(QStringLiteral("Copy address"), box);
        m_copy->setObjectName(QStringLiteral("copyAddress"));
        m_copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(m_copy, &QPushButton::clicked, this, &ThisMacSetup::copyAddress);
        row->addWidget(m_copy);
        column->addWidget(box);
    } else {
        QLabel* none = look::label(QStringLiteral("Find your local hostname under Sharing in Settings."), this, 13,
                                   QFont::Normal, Qt::white, true);
        none->setObjectName(QStringLiteral("noAddress"));
        column->addWidget(none);
    }
    column->addWidget(callout(QStringLiteral("Use a local or VPN address for these tools. Files requires File Sharing. "
                                             "SSH requires Remote Login."),
                              this));
    m_settingsLine = look::label(QStringLiteral("Open Settings → Sharing."), this, 13, QFont::Normal, look::coral(), true);
    m_settingsLine->setObjectName(QStringLiteral("settingsError"));
    m_settingsLine->hide();
    column->addWidget(m_settingsLine);

    auto* buttons = new QHBoxLayout;
    auto* sharing = new QPushButton(QStringLiteral("Sharing settings…"), this);
    sharing->setObjectName(QStringLiteral("sharingSettings"));
    // Push buttons in a QDialog are auto-default, so without this Enter could press this button.
    sharing->setAutoDefault(false);
    connect(sharing, &QPushButton::clicked, this, &ThisMacSetup::openSharing);
    buttons->addWidget(sharing);
    buttons->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    // The checkboxes built here act as soon as they are toggled, so there is nothing to accept or
    // roll back on closing. Rejecting still emits finished, which ThisMacButton relies on for
    // cleanup.
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(done);
    column->addLayout(buttons);

    connect(m_loginItem, &Observable::changed, this, &ThisMacSetup::syncLogin);
    // The login setting can be changed in the desktop's own settings while the sheet is open, so
    // it is read again whenever the application becomes active.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                m_loginItem->refresh();
        });
    // Needs the widgets made by loginOptions, as well as the finished column, because it also fits
    // the height.
    syncLogin();
    fit();
}

ThisMacSetup::~ThisMacSetup() = default;

// A window's own size ignores how its wrapped texts break at its width.
void ThisMacSetup::fit()
{
    // Keeps the width and takes the height the layout needs at that width. Hidden widgets take no
    // room in a layout, so code that shows or hides one, or changes a text, calls this afterwards.
    if (QLayout* column = layout(); column && column->hasHeightForWidth())
        resize(width(), column->totalHeightForWidth(width()));
}

QWidget* ThisMacSetup::loginOptions()
{
    // Only builds the widgets and their connections; the checked state, note text and button
    // visibility stay unset until syncLogin fills them in.
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("loginOptions"));
    auto* group = new QVBoxLayout(box);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(5);
    auto* row = new QHBoxLayout;
    m_openAtLogin = new QCheckBox(QStringLiteral("Open Molvik at login"), box);
    m_openAtLogin->setObjectName(QStringLiteral("openAtLogin"));
    row->addWidget(m_openAtLogin);
    row->addStretch(1);
    m_startup = new QPushButton(QStringLiteral("Startup Applications…"), box);
    m_startup->setObjectName(QStringLiteral("startupApplications"));
    m_startup->setAutoDefault(false);
    row->addWidget(m_startup);
    group->addLayout(row);
    m_loginNote = callout({}, box);
    m_loginNote->setObjectName(QStringLiteral("loginNote"));
    group->addWidget(m_loginNote);

    connect(m_openAtLogin, &QCheckBox::toggled, this, [this](bool on) {
        // setChecked also emits toggled. Without this guard, a status moving from enabled to
        // requiresApproval would untick the box and so send setEnabled(false) to the login item,
        // as if the user had clicked.
        if (!m_syncing)
            m_loginItem->setEnabled(on);
    });
    connect(m_startup, &QPushButton::clicked, this, [this] {
        const QStringList& command = m_services.startupSettings;
        // The first entry is the program and the rest are its arguments; a one-entry command gives
        // an empty argument list. The result of the launch is ignored here, unlike in openSharing.
        if (!command.isEmpty() && m_services.launch)
            m_services.launch(command.first(), command.mid(1));
    });
    return box;
}

void ThisMacSetup::syncLogin()
{
    const LoginItem& item = *m_loginItem;
    m_syncing = true;
    // Only the enabled status ticks the box. A start that awaits approval shows as unticked, with
    // the note explaining what to do.
    m_openAtLogin->setChecked(item.status() == LoginItems::Status::enabled);
    m_syncing = false;
    m_openAtLogin->setEnabled(item.canChange());
    // An empty startup command stands for a desktop without such a page, which keeps the button
    // hidden whatever the error.
    m_startup->setVisible(
        thismac::showsStartupButton(item.canChange(), item.error(), !m_services.startupSettings.isEmpty()));
    const thismac::LoginNote note = thismac::loginNote(item.status(), item.canChange(), item.error());
    m_loginNote->setText(note.text);
    QPalette palette = m_loginNote->palette();
    palette.setColor(QPalette::WindowText, note.coral ? look::coral() : look::quiet());
    m_loginNote->setPalette(palette);
    fit();
}

void ThisMacSetup::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Reads the status afresh on every show, as it may have changed since the constructor ran.
    m_loginItem->refresh();
    fit();
}

// A section whose texts change (the sign-in screen's) asks for a new layout:
// the sheet grows or shrinks with it.
bool ThisMacSetup::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    // The resize made by fit settles: once the height matches, resizing to the same size changes
    // nothing.
    if (event->type() == QEvent::LayoutRequest)
        fit();
    return handled;
}

void ThisMacSetup::copyAddress()
{
    // The address check also protects m_copy, which exists only when there is an address.
    if (!m_address || !m_services.clipboard)
        return;
    m_services.clipboard->clear();
    m_services.clipboard->setText(*m_address);
    m_copied = true;
    m_copy->setText(QStringLiteral("Copied"));
}

void ThisMacSetup::openSharing()
{
    const QStringList& command = m_services.sharingSettings;
    // An empty command, an unset launcher and a failed launch all count as not opened, and each
    // shows the line with the manual route. A later successful click hides it again.
    const bool opened = !command.isEmpty() && m_services.launch && m_services.launch(command.first(), command.mid(1));
    m_settingsError = !opened;
    m_settingsLine->setVisible(m_settingsError);
    fit();
}

// --- ThisMacButton ---

ThisMacButton::ThisMacButton(const QString& title, ThisMacSetup::Services services, QWidget* parent)
    : ThisMacButton(title, ServicesSource([services = std::move(services)] { return services; }), parent)
{
}

// The source is called anew for the host name query and again for the sheet, so each opening gets
// the services as they are at that time. The other constructor wraps fixed services in a source
// that returns a copy on each call.
ThisMacButton::ThisMacButton(const QString& title, ServicesSource services, QWidget* parent)
    : QPushButton(Symbols::icon(QStringLiteral("macbook"), look::quiet()), title, parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("thisMacButton"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Find this computer’s address, login options and sharing settings"));
    connect(this, &QPushButton::clicked, this, &ThisMacButton::ask);
}

void ThisMacButton::ask()
{
    // Ignores clicks while a sheet is open or a name query is still running, so two quick clicks
    // cannot open two sheets.
    if (m_sheet || m_asking)
        return;
    // Asked each time, so a host name changed meanwhile shows.
    m_asking = true;
    // m_asking must be set before this call, because without a bus the callback runs at once. Set
    // afterwards, the flag would stay true and the button would ignore every later click.
    thismac::askHostName(m_services().systemBus, this, [this](std::optional<QString> name) {
        m_asking = false;
        present(thismac::localAddress(name));
    });
}

void ThisMacButton::present(std::optional<QString> address)
{
    ThisMacSetup::Inputs inputs;
    inputs.address = std::move(address);
    // Only the address is filled in; the remaining inputs keep their defaults. The button's window
    // becomes the parent, which is the window the sheet blocks.
    m_sheet = new ThisMacSetup(std::move(inputs), m_services(), window());
    m_presenting = true;
    // finished is emitted from within the sheet's own code, so deletion is deferred to the event
    // loop rather than done on the spot. Clearing m_sheet lets the next click open a new sheet.
    connect(m_sheet, &QDialog::finished, this, [this] {
        m_presenting = false;
        if (m_sheet)
            m_sheet->deleteLater();
        m_sheet = nullptr;
    });
    // open returns at once instead of blocking, which is why the cleanup hangs on finished.
    m_sheet->open();
}

} // namespace molvik
