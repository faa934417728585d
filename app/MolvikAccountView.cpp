/*
 * Shows the account window with two segments, of which one page at most exists at a time. render()
 * is where pages are built, deleted and brought forward, following m_settings; setSettings() and
 * subjectChanged() update the state first and then call it. The last seen subject is kept so that
 * a real change of user can be told from a repeated signal. The free functions hold the rules
 * without any widget, and present() wraps the view in a dialog that deletes itself.
 */
#include "app/MolvikAccountView.h"

#include "account/AccountSheet.h"
#include "platform/Look.h"
#include "voice/VoiceSettingsView.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace molvik {

AccountViewLook accountViewLook(bool settings, const std::optional<QuenvarlinAccount>& account)
{
    AccountViewLook look;
    look.settings = settings;
    look.tint = account ? accountlook::coral() : accountlook::signedOutTint();
    look.voiceSubject = account ? account->sub : QString();
    return look;
}

// Two absent subjects count as equal. With settings true, "a" to "a" stays true, while "a" to
// absent, absent to "a" and "a" to "b" all give false.
bool settingsAfterSubjectChange(bool settings, const std::optional<QString>& before,
                                const std::optional<QString>& after)
{
    return before == after ? settings : false;
}

namespace {
// A missing identity object reads the same as being signed out.
std::optional<QString> subjectOf(const QuenvarlinID* identity)
{
    if (!identity || !identity->account())
        return std::nullopt;
    return identity->account()->sub;
}

QString segmentStyle(bool first)
{
    const QString corners = first ? QStringLiteral("border-top-left-radius: 7px; border-bottom-left-radius: 7px;")
                                  : QStringLiteral("border-top-right-radius: 7px; border-bottom-right-radius: 7px;");
    // The placeholders are filled by number, not by position: %3, the corners, stands before %2,
    // the checked background.
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; padding: 5px 0;"
                          " font-size: 13px; %3 }"
                          "QPushButton:checked { background: %2; font-weight: 600; }")
        .arg(look::css(accountlook::surface()), look::css(QColor::fromRgbF(1, 1, 1, 0.22f)), corners);
}
} // namespace

MolvikAccountView::MolvikAccountView(QWidget* parent) : MolvikAccountView(QuenvarlinID::shared(), parent) {}

MolvikAccountView::MolvikAccountView(QuenvarlinID& identity, QWidget* parent)
    : QWidget(parent), m_identity(&identity), m_subject(subjectOf(&identity))
{
    // The order matters: render() uses the buttons and the stack that build() creates, and
    // m_subject is already set before the first signal can arrive.
    build();
    connect(&identity, &QuenvarlinID::accountAssigned, this, &MolvikAccountView::subjectChanged);
    render();
}

void MolvikAccountView::build()
{
    setObjectName(QStringLiteral("accountView"));
    setFixedSize(kWidth, kHeight);
    look::applyDark(this);
    // Without this attribute a QWidget subclass does not paint its style sheet background. The
    // selector by object name keeps the colour off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#accountView { background: %1; }").arg(look::css(accountlook::ink())));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The title bar: the title centred, Done at the trailing edge.
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 12, 16, 0);
    m_done = new QPushButton(kDone, bar);
    m_done->setCursor(Qt::PointingHandCursor);
    m_done->setDefault(true);
    m_done->setFixedWidth(72);
    m_done->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                                         " font-size: 14px; font-weight: 600; text-align: right; }")
                              .arg(look::css(accountlook::coral())));
    // An empty widget as wide as the Done button; without it the two stretches would centre the
    // title too far to the left.
    auto* balance = new QWidget(bar);
    balance->setFixedWidth(72);
    barLayout->addWidget(balance);
    barLayout->addStretch(1);
    barLayout->addWidget(look::label(kTitle, bar, 15, QFont::DemiBold, Qt::white));
    barLayout->addStretch(1);
    barLayout->addWidget(m_done);
    column->addWidget(bar);

    // The segmented picker, with padding on all four edges.
    auto* picker = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(16, 16, 16, 16);
    pickerLayout->setSpacing(1);
    m_membership = new QPushButton(kMembership, picker);
    m_voiceSegment = new QPushButton(kVoiceSettings, picker);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    bool first = true;
    for (QPushButton* segment : {m_membership, m_voiceSegment}) {
        segment->setCheckable(true);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setStyleSheet(segmentStyle(first));
        first = false;
        group->addButton(segment);
        pickerLayout->addWidget(segment, 1);
    }
    column->addWidget(picker);

    m_body = new QWidget(this);
    m_stack = new QStackedLayout(m_body);
    column->addWidget(m_body, 1);

    // Connected to clicked, which setChecked() does not emit, so render() can set the checked
    // segment without coming back here.
    connect(m_membership, &QPushButton::clicked, this, [this] { setSettings(false); });
    connect(m_voiceSegment, &QPushButton::clicked, this, [this] { setSettings(true); });
    // The callback is looked up at each click, so it can be set after construction, as present()
    // does.
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
}

AccountViewLook MolvikAccountView::look() const
{
    return accountViewLook(m_settings, m_identity ? m_identity->account() : std::nullopt);
}

void MolvikAccountView::setSettings(bool settings)
{
    // Choosing the segment already shown keeps its page, but only if that page has been built.
    if (m_settings == settings && (settings ? m_voicePage != nullptr : m_sheet != nullptr))
        return;
    m_settings = settings;
    render();
}

void MolvikAccountView::subjectChanged()
{
    const std::optional<QString> now = subjectOf(m_identity);
    const bool settings = settingsAfterSubjectChange(m_settings, m_subject, now);
    // Stored before render() and before either return, so the next signal is compared with this
    // subject.
    m_subject = now;
    if (settings != m_settings) {
        m_settings = settings;
        render();
        return;
    }
    // The segment stays, so the existing page is updated in place and not rebuilt.
    const AccountViewLook shown = look();
    if (m_sheet)
        m_sheet->setTint(shown.tint);
    if (m_voice)
        m_voice->setSubject(shown.voiceSubject);
}

void MolvikAccountView::render()
{
    const AccountViewLook shown = look();
    m_membership->setChecked(!shown.settings);
    m_voiceSegment->setChecked(shown.settings);
    if (shown.settings) {
        // The page leaves the stack before it is deleted, and the pointer is cleared because
        // sheet() and the checks for an existing page read it.
        if (m_sheet) {
            m_stack->removeWidget(m_sheet);
            delete m_sheet;
            m_sheet = nullptr;
        }
        if (!m_voicePage) {
            // One grouped form holding the sync section.
            m_voicePage = new QWidget(m_body);
            auto* layout = new QVBoxLayout(m_voicePage);
            layout->setContentsMargins(20, 0, 20, 16);
            auto* form = new QWidget(m_voicePage);
            form->setObjectName(QStringLiteral("voiceForm"));
            form->setAttribute(Qt::WA_StyledBackground);
            form->setStyleSheet(QStringLiteral("#voiceForm { background: %1; border-radius: 10px; }"
                                               " QLabel { color: white; }")
                                    .arg(look::css(accountlook::surface())));
            auto* formLayout = new QVBoxLayout(form);
            m_voice = new CloudSettingsView(shown.voiceSubject, form);
            formLayout->addWidget(m_voice);
            layout->addWidget(form);
            layout->addStretch(1);
            m_stack->addWidget(m_voicePage);
        }
        // Needed for a page that already existed; a new one was given the same subject in its
        // constructor.
        m_voice->setSubject(shown.voiceSubject);
        m_stack->setCurrentWidget(m_voicePage);
        return;
    }
    if (m_voicePage) {
        m_stack->removeWidget(m_voicePage);
        delete m_voicePage;
        m_voicePage = nullptr;
        // m_voice is a descendant of the page and was deleted with it, so both pointers must be
        // cleared together.
        m_voice = nullptr;
    }
    if (!m_sheet && m_identity) {
        // Built afresh each time the segment is chosen: no figures carried over.
        m_sheet = new AccountSheet(*m_identity, m_body);
        if (prepareSheet)
            prepareSheet(*m_sheet);
        m_stack->addWidget(m_sheet);
    }
    if (m_sheet) {
        m_sheet->setTint(shown.tint);
        m_stack->setCurrentWidget(m_sheet);
    }
}

QDialog* MolvikAccountView::present(QWidget* parent)
{
    return present(parent, QuenvarlinID::shared());
}

void MolvikAccountView::presentOnce(QPointer<QDialog>& open, QWidget* parent)
{
    // The dialog deletes itself on closing, which clears the QPointer, so the next call opens a
    // new one.
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    if (QuenvarlinID::sharedInstalled())
        open = present(parent);
}

QDialog* MolvikAccountView::present(QWidget* parent, QuenvarlinID& identity)
{
    auto* dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(kTitle);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MolvikAccountView(identity, dialog);
    // The view is a child of the dialog, so the captured pointer stays valid for as long as Done
    // can be clicked.
    view->dismiss = [dialog] { dialog->accept(); };
    layout->addWidget(view);
    dialog->setFixedSize(kWidth, kHeight);
    // open() returns at once, so the caller receives a dialog that is still showing and that is
    // deleted once closed; hold it in a QPointer.
    dialog->open();
    return dialog;
}

} // namespace molvik
