#include "remote/mac/hub/RemoteHubViews.h"

#include "platform/ActionStyle.h"
#include "platform/Clipboard.h"
#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/Observable.h"
#include "remote/mac/host/MacRemoteHosting.h"
#include "setup/PermissionGuide.h"
#include "setup/SetupSession.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace molvik {

using Phase = RemoteSession::Phase;

namespace {

QPushButton* iconButton(const QString& symbolName, int size, const QColor& color, const QString& name,
                        const QString& help, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(QIcon(look::symbol(symbolName, size, color)));
    button->setIconSize(QSize(size, size));
    button->setAccessibleName(name);
    button->setToolTip(help);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    return button;
}

QLabel* messageLabel(QWidget* parent, const QString& name)
{
    QLabel* line = look::label(QString(), parent, 13, QFont::Normal, look::coral(), true);
    line->setObjectName(name);
    line->setMaximumHeight(line->fontMetrics().lineSpacing() * 2 + 2);
    line->hide();
    return line;
}

RemoteHostFacts::Choice factChoice(MacRemoteHosting::Choice choice)
{
    switch (choice) {
    case MacRemoteHosting::Choice::setup: return RemoteHostFacts::Choice::setup;
    case MacRemoteHosting::Choice::off: return RemoteHostFacts::Choice::off;
    case MacRemoteHosting::Choice::saved: return RemoteHostFacts::Choice::saved;
    case MacRemoteHosting::Choice::review: return RemoteHostFacts::Choice::review;
    }
    return RemoteHostFacts::Choice::off;
}

QString timeLeft(const QDateTime& expires)
{
    const qint64 seconds = std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(expires));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Waits for the account, then opens the session unless the page went away
// or the Remote tool was turned off meanwhile.
QCoro::Task<> openAfterRefresh(QPointer<RemoteDashboard> page, std::function<QCoro::Task<>()> refresh,
                               std::function<bool()> remoteTool, std::function<void()> open)
{
    if (refresh)
        co_await refresh();
    if (!page || !remoteTool() || !open)
        co_return;
    open();
}

} // namespace

RemoteDashboard::RemoteDashboard(RemoteSession& session, QWidget* parent) : RemoteDashboard(Hub(), session, parent) {}

RemoteDashboard::RemoteDashboard(Hub hub, RemoteSession& session, QWidget* parent)
    : QWidget(parent), m_hub(std::move(hub)), m_session(session)
{
    auto* row = new QHBoxLayout(this);
    row->setSpacing(24);
    m_hostColumn = new QVBoxLayout;
    row->addLayout(m_hostColumn);

    m_workspace = new QWidget(this);
    auto* workspace = new QVBoxLayout(m_workspace);
    workspace->setContentsMargins(0, 0, 0, 0);
    workspace->setSpacing(12);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(10);
    auto* picker = new QWidget(m_workspace);
    picker->setAccessibleName(QStringLiteral("Connection"));
    picker->setMaximumWidth(286);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (RemoteWorkspaceTool tool : kRemoteWorkspaceTools) {
        QPushButton* segment = segmentButton(rawValue(tool), picker);
        segment->setObjectName(QStringLiteral("tool"));
        QObject::connect(segment, &QPushButton::clicked, this, [this, tool] { setTool(tool); });
        segments->addWidget(segment);
        m_tools << segment;
    }
    toolbar->addWidget(picker);
    toolbar->addStretch();
    QPushButton* bookmark = iconButton(QStringLiteral("bookmark"), 16, look::quiet(), QStringLiteral("Shortcuts"),
                                       QStringLiteral("Saved addresses for Files, SSH and web shortcuts"), m_workspace);
    QObject::connect(bookmark, &QPushButton::clicked, this, [this] { showShortcuts(); });
    toolbar->addWidget(bookmark);
    QPushButton* account = iconButton(QStringLiteral("person.crop.circle"), 18, Qt::white,
                                      QStringLiteral("Quenvarlin ID"), QStringLiteral("Quenvarlin ID"), m_workspace);
    QObject::connect(account, &QPushButton::clicked, this, [this] {
        if (m_hub.showAccount)
            m_hub.showAccount(this);
    });
    toolbar->addWidget(account);
    workspace->addLayout(toolbar);
    m_contentLayout = new QVBoxLayout;
    workspace->addLayout(m_contentLayout, 1);
    m_issue = messageLabel(m_workspace, QStringLiteral("remoteIssue"));
    workspace->addWidget(m_issue);
    row->addWidget(m_workspace, 1);

    m_hostOnly = roundedPanel(this, QStringLiteral("hostOnly"), look::white(0.025), 16);
    auto* guide = new QVBoxLayout(m_hostOnly);
    guide->setContentsMargins(18, 18, 18, 18);
    guide->setSpacing(11);
    auto* title = new QHBoxLayout;
    title->addWidget(look::label(QStringLiteral("Reach this computer from your other devices"), m_hostOnly, 17,
                                 QFont::Bold, Qt::white, true), 1);
    title->addStretch();
    QPushButton* guideAccount = iconButton(QStringLiteral("person.crop.circle"), 18, Qt::white,
                                           QStringLiteral("Quenvarlin ID"), QStringLiteral("Quenvarlin ID"), m_hostOnly);
    QObject::connect(guideAccount, &QPushButton::clicked, account, &QPushButton::click);
    title->addWidget(guideAccount);
    guide->addLayout(title);
    const QString steps[] = {
        QStringLiteral("Sign in with your Quenvarlin ID on this computer."),
        QStringLiteral("Turn on Allow remote access."),
        QStringLiteral("Open Molvik on your other computer, iPhone or iPad and choose this computer."),
    };
    for (int i = 0; i < 3; ++i) {
        auto* step = new QHBoxLayout;
        step->setSpacing(9);
        QLabel* number = look::label(QString::number(i + 1), m_hostOnly, 11, QFont::Bold, Qt::white);
        number->setFixedSize(20, 20);
        number->setAlignment(Qt::AlignCenter);
        number->setStyleSheet(number->styleSheet()
                              + QStringLiteral(" background: %1; border-radius: 10px;").arg(look::css(look::surface())));
        step->addWidget(number, 0, Qt::AlignTop);
        step->addWidget(look::label(steps[i], m_hostOnly, 13, QFont::Normal, Qt::white, true), 1);
        guide->addLayout(step);
    }
    guide->addWidget(look::label(QStringLiteral("This computer doesn’t connect to other computers. Turn on Connect to "
                                                "other computers in Choose tools to add that."),
                                 m_hostOnly, 13, QFont::Normal, look::quiet(), true));
    m_guideIssue = messageLabel(m_hostOnly, QStringLiteral("guideIssue"));
    guide->addWidget(m_guideIssue);
    guide->addStretch();
    row->addWidget(m_hostOnly, 1);

    QObject::connect(&m_session, &Observable::changed, this, &RemoteDashboard::reread);
    if (m_hub.studio)
        QObject::connect(m_hub.studio, &Observable::changed, this, [this] {
            handleRequest();
            reread();
        });
    if (m_hub.hosting)
        QObject::connect(m_hub.hosting, &Observable::changed, this, &RemoteDashboard::reread);
    if (m_hub.macs)
        QObject::connect(m_hub.macs, &Observable::changed, this, &RemoteDashboard::reread);
    m_seenSubject = m_hub.subject();
    if (m_hub.account)
        QObject::connect(m_hub.account, &Observable::changed, this, [this] {
            const std::optional<QString> subject = m_hub.subject();
            if (subject != m_seenSubject) {
                m_seenSubject = subject;
                if (isShared() && m_hub.remoteTool() && m_hub.open)
                    m_hub.open();
            }
            reread();
        });

    if (m_hub.guide)
        QObject::connect(m_hub.guide, &PermissionGuide::sourceAnswered, this, [this] {
            if (!m_readiness)
                refreshHost();
        });
    refreshHost();
    if (isShared() && m_hub.remoteTool())
        openAfterRefresh(QPointer<RemoteDashboard>(this), m_hub.refreshAccount, m_hub.remoteTool, m_hub.open);
    handleRequest();
    reread();
}

RemoteDashboard::~RemoteDashboard()
{
    *m_alive = false;
    if (m_shortcutSheet)
        delete m_shortcutSheet.data();
}

void RemoteDashboard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refreshHost();
    QWidget::changeEvent(event);
}

void RemoteDashboard::setTool(RemoteWorkspaceTool tool)
{
    m_tool = tool;
    if (tool == RemoteWorkspaceTool::desktop) {
        // Coming back from My computers starts the chooser afresh.
        if (m_chooser)
            look::discard(m_chooser);
        m_chooser = nullptr;
    } else if (m_chooser) {
        m_chooser->setTool(tool);
    }
    reread();
}

void RemoteDashboard::handleRequest()
{
    const std::optional<RemoteRequest> request = m_hub.takeRequest();
    if (!request || request->kind == RemoteRequest::Kind::list)
        return;
    showShortcuts(request);
}

void RemoteDashboard::showShortcuts(std::optional<RemoteRequest> pending)
{
    if (!m_hub.macs)
        return;
    if (!m_shortcutSheet) {
        auto* sheet = new QDialog(this);
        sheet->setObjectName(QStringLiteral("shortcutsSheet"));
        sheet->setWindowTitle(QStringLiteral("Shortcuts"));
        look::applyDark(sheet);
        sheet->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(look::css(look::ink())));
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(22, 22, 22, 22);
        column->setSpacing(12);
        auto* view = new RemoteMacView(*m_hub.macs, m_hub.sheets, sheet);
        view->setFixedSize(764, 327);
        column->addWidget(view);
        auto* footer = new QHBoxLayout;
        footer->addWidget(look::label(QStringLiteral("Network addresses are saved on this computer."), sheet, 13,
                                      QFont::Normal, look::quiet()));
        footer->addStretch();
        auto* done = new QPushButton(QStringLiteral("Done"), sheet);
        QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::reject);
        footer->addWidget(done);
        column->addLayout(footer);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        m_shortcutSheet = sheet;
        m_shortcutView = view;
        sheet->open();
    }
    if (pending && m_shortcutView) {
        QPointer<RemoteMacView> view = m_shortcutView;
        const RemoteRequest request = *pending;
        // Reviewed once the sheet is up, never from inside the link's change.
        QTimer::singleShot(0, view, [view, request] {
            if (view)
                view->review(request);
        });
    }
}

RemoteHostFacts RemoteDashboard::hostFacts() const
{
    RemoteHostFacts f;
    f.shared = isShared();
    f.signedIn = signedIn();
    f.hosting = m_session.hosting();
    f.busy = m_session.busy();
    f.phase = m_session.phase();
    f.hostAvailability = m_session.hostAvailability();
    f.readiness = m_readiness;
    if (m_hub.hosting) {
        f.choice = factChoice(m_hub.hosting->choice());
        f.waitingForNetwork = m_hub.hosting->waitingForNetwork();
        if (const auto scope = m_hub.hosting->trustedScope())
            f.trustedScope = *scope == MacRemoteHosting::TrustScope::control ? RemoteHostFacts::Scope::control
                                                                            : RemoteHostFacts::Scope::viewOnly;
    }
    return f;
}

void RemoteDashboard::refreshHost()
{
    m_session.refreshAvailability();
    // A screen answer still on its way is no refusal: the page waits for it.
    const std::optional<bool> screen = m_hub.screenAccess();
    if (!screen) {
        m_readiness.reset();
        reread();
        return;
    }
    m_readiness = hostReadiness(*screen, m_hub.signInScreen, m_hub.inputTrusted(), m_hub.mayPostEvents);
    m_permission.reset();
    if (m_readiness == RemoteHostReadiness::needsScreen && m_session.hosting())
        m_session.allowHosting(false);
    reread();
}

void RemoteDashboard::setHosting(bool on)
{
    m_permission.reset();
    if (on) {
        refreshHost();
        if (m_readiness == RemoteHostReadiness::needsScreen) {
            guideRemote(MacPermission::screen);
            return;
        }
    }
    if (isShared() && m_hub.hosting) {
        if (!m_hub.hosting->setEnabled(on))
            m_permission = QStringLiteral("Check your sign-in, screen lock and display permissions, then try again.");
    } else {
        m_session.allowHosting(on);
    }
    reread();
}

void RemoteDashboard::startSetup()
{
    if (!signedIn()) {
        if (m_hub.showAccount)
            m_hub.showAccount(this);
        // Still in setup: the switch reads off again, sheet or not.
        reread();
        return;
    }
    setHosting(true);
}

void RemoteDashboard::guideRemote(MacPermission permission)
{
    if (m_hub.guide) {
        SetupSession setup;
        setup.goal = SetupGoal::remote;
        setup.microphone = true;
        m_hub.guide->show(setup, std::nullopt);
        if (m_hub.guide->status(permission) == AccessStatus::settings) {
            m_hub.guide->openDropSettings(permission, false);
            reread();
            return;
        }
    }
    if (!m_hub.openSettings(permission))
        m_permission = errorDescription(permission);
    reread();
}

void RemoteDashboard::reread()
{
    // A model that publishes while the page rebuilds is read on the next pass.
    if (m_rereading)
        return;
    m_rereading = true;
    const RemoteRoleSet roles = m_hub.roles();
    const bool control = roles.count(RemoteRole::control) > 0;
    const bool host = roles.count(RemoteRole::host) > 0;
    if (host)
        rebuildHost();
    else if (m_hostPanel) {
        look::discard(m_hostPanel);
        m_hostPanel = nullptr;
    }
    m_workspace->setVisible(control);
    m_hostOnly->setVisible(!control);
    if (control)
        rebuildContent();
    const std::optional<QString> access = m_hub.accessMessage();
    showMessage(m_issue, remoteMessage(m_permission, m_tool == RemoteWorkspaceTool::desktop, access, m_session.issue()));
    showMessage(m_guideIssue, remoteMessage(m_permission, true, access, m_session.issue()));
    m_rereading = false;
}

void RemoteDashboard::rebuildContent()
{
    for (int i = 0; i < m_tools.size(); ++i)
        m_tools[i]->setChecked(kRemoteWorkspaceTools[size_t(i)] == m_tool);
    if (m_tool != RemoteWorkspaceTool::desktop) {
        if (m_content) {
            look::discard(m_content);
            m_content = nullptr;
        }
        if (!m_chooser && m_hub.macs) {
            m_chooser = new RemoteNetworkHosts(m_tool, *m_hub.macs, m_hub.sheets, m_workspace);
            m_contentLayout->addWidget(m_chooser);
        }
        return;
    }
    if (m_content)
        look::discard(m_content);
    const std::vector<RemoteDevice>& devices = m_session.devices();
    const std::optional<RemoteEmptyState> empty = remoteEmptyState(
        signedIn(), m_session.phase(), !devices.empty(), m_hub.hosting && m_hub.hosting->waitingForNetwork());
    if (!empty) {
        QVBoxLayout* rows = nullptr;
        QScrollArea* scroll = scrollColumn(m_workspace, 7, rows, false);
        scroll->setObjectName(QStringLiteral("deviceList"));
        QWidget* list = scroll->widget();
        for (const RemoteDevice& device : devices) {
            QWidget* row = roundedPanel(list, QStringLiteral("deviceRow"), look::surface(), 12);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(12, 12, 12, 12);
            line->setSpacing(10);
            const RemoteAvailability availability = device.availability();
            auto* logo = new QLabel(row);
            logo->setObjectName(canView(availability) ? QStringLiteral("mint") : QStringLiteral("quiet"));
            logo->setPixmap(look::symbol(QStringLiteral("apple.logo"), 22,
                                         canView(availability) ? look::mint() : look::quiet()));
            line->addWidget(logo);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(3);
            texts->addWidget(look::label(displayText(device.name), row, 14, QFont::DemiBold, Qt::white));
            QLabel* status = look::label(deviceStatusLine(device), row, 11, QFont::Normal, look::quiet());
            status->setObjectName(QStringLiteral("deviceStatus"));
            texts->addWidget(status);
            line->addLayout(texts);
            line->addStretch();
            RemoteSession* session = &m_session;
            if (canControl(availability)) {
                auto* view = new QPushButton(QStringLiteral("View"), row);
                view->setFlat(true);
                view->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; padding: 0 5px; }"));
                QObject::connect(view, &QPushButton::clicked, this, [session, device] { session->request(device, false); });
                line->addWidget(view);
                auto* connect = new ActionButton(QStringLiteral("Connect"), ActionStyle{true, 32}, row);
                connect->setFixedWidth(86);
                QObject::connect(connect, &QPushButton::clicked, this, [session, device] { session->request(device, true); });
                line->addWidget(connect);
            } else if (canView(availability)) {
                auto* view = new ActionButton(QStringLiteral("View"), ActionStyle{true, 32}, row);
                view->setFixedWidth(86);
                QObject::connect(view, &QPushButton::clicked, this, [session, device] { session->request(device, false); });
                line->addWidget(view);
            }
            rows->addWidget(row);
        }
        rows->addStretch();
        list->setEnabled(!m_session.busy());
        if (m_session.busy()) {
            auto* dim = new QGraphicsOpacityEffect(list);
            dim->setOpacity(0.5);
            list->setGraphicsEffect(dim);
        }
        m_content = scroll;
    } else {
        QWidget* panel = roundedPanel(m_workspace, QStringLiteral("emptyState"), look::white(0.025), 16);
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(32, 0, 32, 0);
        column->setSpacing(11);
        column->addStretch();
        auto centred = [&](QLabel* label) {
            label->setAlignment(Qt::AlignCenter);
            column->addWidget(label);
        };
        auto button = [&](const QString& text, bool primary, std::function<void()> action) {
            QPushButton* b = primary ? static_cast<QPushButton*>(new ActionButton(text, ActionStyle{true, 34}, panel))
                                     : new QPushButton(text, panel);
            if (primary)
                b->setFixedWidth(136);
            QObject::connect(b, &QPushButton::clicked, this, std::move(action));
            column->addWidget(b, 0, Qt::AlignHCenter);
        };
        auto open = [this] {
            if (m_hub.open)
                m_hub.open();
        };
        switch (*empty) {
        case RemoteEmptyState::signIn:
            centred(look::label(QStringLiteral("Connect your computers"), panel, 17, QFont::Bold, Qt::white));
            centred(look::label(QStringLiteral("Use the same Quenvarlin ID on both computers. Turn on remote access "
                                               "on the computer you want to reach."),
                                panel, 13, QFont::Normal, Qt::white, true));
            button(QStringLiteral("Sign in"), true, [this] {
                if (m_hub.showAccount)
                    m_hub.showAccount(this);
            });
            break;
        case RemoteEmptyState::finding:
            centred(look::label(QStringLiteral("Finding your computers…"), panel, 13, QFont::Normal, Qt::white));
            break;
        case RemoteEmptyState::noneOnline:
            centred(look::label(QStringLiteral("No other computers online"), panel, 17, QFont::Bold, Qt::white));
            centred(look::label(QStringLiteral("Open Molvik on another computer with this Quenvarlin ID and turn on "
                                               "Let me connect to this computer."),
                                panel, 13, QFont::Normal, Qt::white, true));
            break;
        case RemoteEmptyState::reconnecting:
            centred(look::label(QStringLiteral("Reconnecting to My computers…"), panel, 13, QFont::Normal, Qt::white));
            button(QStringLiteral("Retry now"), false, open);
            break;
        case RemoteEmptyState::offline:
            centred(look::label(QStringLiteral("Remote is offline"), panel, 14, QFont::DemiBold, Qt::white));
            button(QStringLiteral("Reconnect"), false, open);
            break;
        }
        column->addStretch();
        m_content = panel;
    }
    m_contentLayout->addWidget(m_content);
}

void RemoteDashboard::rebuildHost()
{
    if (m_hostPanel)
        look::discard(m_hostPanel);
    const RemoteHostFacts f = hostFacts();
    const bool invite = canInvite(f);
    const bool shared = f.shared;
    const bool setup = shared && (f.choice == RemoteHostFacts::Choice::setup || f.choice == RemoteHostFacts::Choice::review);
    const bool prefersOn = shared ? f.choice != RemoteHostFacts::Choice::off : f.hosting;
    const QColor accent = invite ? look::mint() : look::quiet();

    QWidget* panel = roundedPanel(this, QStringLiteral("hostPanel"), look::surface(), 20, look::rule());
    panel->setFixedWidth(286);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(19, 19, 19, 19);
    column->setSpacing(13);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(panel);
    icon->setPixmap(look::symbol(QStringLiteral("macbook"), 16, Qt::white));
    header->addWidget(icon);
    header->addWidget(look::label(QStringLiteral("This computer"), panel, 13, QFont::DemiBold, Qt::white));
    header->addStretch();
    auto* dot = new QLabel(panel);
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(look::css(accent)));
    header->addWidget(dot);
    QLabel* status = look::label(hostStatus(f), panel, 11, QFont::Normal, look::quiet());
    status->setObjectName(QStringLiteral("hostStatus"));
    header->addWidget(status);
    column->addLayout(header);

    column->addStretch();
    auto* art = new QLabel(panel);
    art->setAlignment(Qt::AlignCenter);
    art->setPixmap(look::symbol(f.hosting ? QStringLiteral("display.and.arrow.down") : QStringLiteral("macbook.and.iphone"),
                                43, invite ? look::mint() : look::coral()));
    column->addWidget(art);
    const RemoteCapability capability = hostCapability(f);
    switch (capability.kind) {
    case RemoteCapability::Kind::none: break;
    case RemoteCapability::Kind::guidance: {
        QLabel* text = look::label(capability.text, panel, 13, QFont::Medium, look::coral(), true);
        text->setObjectName(QStringLiteral("capability"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        break;
    }
    case RemoteCapability::Kind::ready: {
        QLabel* text = look::label(capability.text, panel, 13, QFont::Medium, look::mint());
        text->setObjectName(QStringLiteral("capability"));
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        break;
    }
    case RemoteCapability::Kind::screenButton:
    case RemoteCapability::Kind::accessibilityButton: {
        const MacPermission permission = capability.kind == RemoteCapability::Kind::screenButton
            ? MacPermission::screen
            : MacPermission::accessibility;
        auto* button = new QPushButton(capability.text, panel);
        button->setObjectName(QStringLiteral("capability"));
        button->setFlat(true);
        button->setIcon(QIcon(look::symbol(QStringLiteral("arrow.up.right"), 12, look::coral())));
        button->setLayoutDirection(Qt::RightToLeft);
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(look::css(look::coral())));
        button->setToolTip(settingsMessage(permission));
        QObject::connect(button, &QPushButton::clicked, this, [this, permission] { guideRemote(permission); });
        column->addWidget(button, 0, Qt::AlignHCenter);
        break;
    }
    }
    column->addStretch();

    const RemoteHostSwitch toggle =
        hostSwitch(setup, prefersOn, f.phase == Phase::online, !f.signedIn || f.phase == Phase::online);
    auto* allow = new QCheckBox(QStringLiteral("Allow remote access"), panel);
    allow->setObjectName(QStringLiteral("allowRemoteAccess"));
    allow->setChecked(toggle.value);
    allow->setEnabled(toggle.enabled);
    allow->setToolTip(toggle.help);
    QObject::connect(allow, &QCheckBox::toggled, this, [this, setup](bool on) {
        // Deferred: the change rebuilds this card, switch included.
        QTimer::singleShot(0, this, [this, setup, on] {
            if (on && setup)
                startSetup();
            else
                setHosting(on);
        });
    });
    column->addWidget(allow);
    QLabel* detail = look::label(shared ? hostingDescription(f) : QStringLiteral("Share this computer with your "
                                                                               "signed-in devices."),
                                 panel, 11, QFont::Normal, look::quiet(), true);
    detail->setObjectName(QStringLiteral("hostDetail"));
    column->addWidget(detail);

    if (invite && m_session.invitation() && m_session.expires()) {
        auto* line = new QHBoxLayout;
        auto* copy = new QPushButton(QStringLiteral("Copy one-time link"), panel);
        copy->setObjectName(QStringLiteral("copyLink"));
        const QString link = m_session.invitation()->toString(QUrl::FullyEncoded);
        Clipboard* clipboard = m_hub.clipboard;
        QObject::connect(copy, &QPushButton::clicked, this, [clipboard, link] {
            if (clipboard)
                clipboard->setSecretText(link);
        });
        line->addWidget(copy);
        line->addStretch();
        const QDateTime expires = *m_session.expires();
        QLabel* left = look::label(timeLeft(expires), panel, 13, QFont::Normal, Qt::white);
        left->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto* tick = new QTimer(left);
        QObject::connect(tick, &QTimer::timeout, left, [left, expires] { left->setText(timeLeft(expires)); });
        tick->start(1000);
        line->addWidget(left);
        column->addLayout(line);
    } else {
        auto* button = new ActionButton(QStringLiteral("Invite browser"), ActionStyle{false, 32}, panel);
        button->setObjectName(QStringLiteral("inviteBrowser"));
        button->setIcon(QIcon(look::symbol(QStringLiteral("safari"), 14, Qt::white)));
        button->setEnabled(invite);
        button->setToolTip(inviteHelp(f.hosting, inviteAvailability(f)));
        if (!invite) {
            auto* dim = new QGraphicsOpacityEffect(button);
            dim->setOpacity(0.5);
            button->setGraphicsEffect(dim);
        }
        RemoteSession* session = &m_session;
        QObject::connect(button, &QPushButton::clicked, this, [session] { session->inviteBrowser(); });
        column->addWidget(button);
    }
    m_hostPanel = panel;
    m_hostColumn->addWidget(panel);
}

} // namespace molvik
