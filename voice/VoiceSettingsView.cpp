/*
 * Builds and drives the voice settings sheet and the cloud settings panel as plain Qt widgets over
 * shared preference objects. Controls write user changes straight into VoicePreferences; its
 * changed signal comes back to refresh(), which copies the stored state into the widgets with
 * their signals blocked, so the preferences stay the one source of truth. Word, spelling and
 * snippet rows are rebuilt from the stored profile, and a change of subject first clears typed
 * text and closes open dialogs. Sync runs as a coroutine that can outlive the sheet, while import,
 * copy and replace pass through window-modal dialogs tracked in m_dialogs. The cloud panel follows
 * the same pattern, redrawing itself whole from a CloudSettingsSection whenever that reports a
 * change.
 */
#include "voice/VoiceSettingsView.h"

#include "account/CloudTransport.h"
#include "account/QuenvarlinID.h"
#include "account/SharedIdentity.h"
#include "platform/Look.h"
#include "platform/Symbols.h"
#include "voice/LocalWhisper.h"
#include "voice/UnicodeText.h"
#include "voice/VocabularyFile.h"
#include "voice/VoicePreferences.h"
#include "voice/VoiceText.h"
#include "voice/VoiceWorkspace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

#include <algorithm>

namespace molvik {

namespace {

// Shared accent colour: the sheet's palette uses it for highlights and links, and build() uses it
// as the background of the checked tab.
const QColor kTint = QColor::fromRgbF(1.0f, 0.8f, 0.08f);

// Pairs of shown label and stored value. The value becomes the combo box item's data, which is
// what setStyle() receives and what refreshVoice() looks up. Keep "auto" first: a stored style
// that matches no entry falls back to index 0.
const std::pair<const char*, const char*> kStyles[] = {
    {"Automatic", "auto"}, {"Standard", "standard"}, {"Casual", "casual"},
    {"Formal", "formal"},  {"Code", "code"},         {"Literal", "literal"},
};

QLabel* caption(const QString& text, QWidget* parent)
{
    // Fixes the small, quiet look in one place, so that explanatory lines under the controls match
    // across tabs.
    return look::label(text, parent, 11, QFont::Normal, look::quiet(), true);
}

// The grouped form's lighter, rounded surface. Painted rather than styled, so
// the controls inside keep the palette's look.
class SectionFrame : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // The base class's own painting is not called, so the rounded rectangle is the frame's whole
    // background. Child widgets are painted afterwards, on top of it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(look::surface());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// A titled group of rows on the grouped form's lighter surface.
QVBoxLayout* section(QVBoxLayout* form, const QString& title, QWidget* page, QWidget** frameOut = nullptr)
{
    auto* header = look::label(title, page, 12, QFont::DemiBold, look::quiet());
    form->addWidget(header);
    auto* frame = new SectionFrame(page);
    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(8);
    form->addWidget(frame);
    if (frameOut)
        *frameOut = frame;
    return rows;
}

// The rows go at once, their widgets a little later: a row's own button may
// be the one whose click changed the list.
void clearRows(QVBoxLayout* rows)
{
    // takeAt(0) hands the item over to the caller and moves the rest up, so the loop ends when the
    // layout is empty and returns null.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hiding and unparenting take effect now, so the old row is gone from the page before
            // new rows arrive. The delete waits for the event loop, because the click handler of a
            // button in this row may still be running.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // The layout item is a separate object from its widget. Since takeAt() gave up ownership,
        // it must be deleted here.
        delete item;
    }
}

void destructive(QPushButton* button)
{
    // Starts from the button's current palette and changes one role, so its other colours are
    // kept.
    QPalette red = button->palette();
    red.setColor(QPalette::ButtonText, QColor(255, 69, 58));
    button->setPalette(red);
}

// Tests the trimmed text, so input made up of spaces alone counts as empty. refreshButtons()
// relies on this to decide which save buttons are enabled.
bool blank(const QString& text)
{
    return text::trimmed(text).isEmpty();
}

// The first lines of a saved text, each cut to the width.
QString preview(const QString& text, const QFontMetrics& metrics, int width, int lines)
{
    // Carriage returns are turned into line feeds first, so text that uses them as line ends is
    // split as well.
    const QStringList all = QString(text).replace(u'\r', u'\n').split(u'\n');
    QStringList shown;
    for (int i = 0; i < all.size() && i < lines; ++i) {
        QString line = all[i];
        // Marks the last visible line when more text follows. With lines = 3 and the text a, b, c,
        // d on four lines, the result is a, b, "c …"; with exactly three lines no mark is added.
        // The mark goes on before the width cut, so a long last line may show the elision's own
        // ellipsis instead.
        if (i == lines - 1 && all.size() > lines)
            line += QStringLiteral(" …");
        shown << metrics.elidedText(line, Qt::ElideRight, width);
    }
    return shown.join(u'\n');
}

QStringList sortedDistinct(const QStringList& list)
{
    // Going through a set drops duplicates but leaves the order unspecified, so the sort that
    // follows is what keeps the rows in the same order from one rebuild to the next.
    QStringList out = QSet<QString>(list.begin(), list.end()).values();
    std::sort(out.begin(), out.end(), codePointLess);
    return out;
}

QStringList sortedKeys(const PhraseMap& map)
{
    // Sorts with the same comparison as sortedDistinct(), so that terms, spellings and snippets
    // are listed by one rule.
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end(), codePointLess);
    return keys;
}

// Gives the subject of the account signed in right now, or no value both when there is no account
// object and when nobody is signed in. copyDeviceVocabulary() compares it with the subject its
// question was asked for.
std::optional<QString> signedInSubject(const QuenvarlinID* account)
{
    if (!account || !account->account())
        return std::nullopt;
    return account->account()->sub;
}

// The sentence for a failed sync or copy.
QString describeSync(const std::exception& error)
{
    if (dynamic_cast<const MolvikSessionError*>(&error))
        return MolvikSessionError::description();
    // A reason that the switch does not list falls out of it and ends at the general sentence at
    // the bottom, so a new reason needs its own case to get its own words.
    if (const auto* connection = dynamic_cast<const CloudConnectionError*>(&error)) {
        switch (connection->reason()) {
        case CloudConnectionError::Reason::TimedOut: return QStringLiteral("The request timed out.");
        case CloudConnectionError::Reason::Insecure:
            return QStringLiteral("The connection to Quenvarlin isn’t secure, so nothing was sent.");
        case CloudConnectionError::Reason::NoConnection:
            return QStringLiteral("Couldn’t connect to Quenvarlin. Check your internet connection.");
        }
    }
    // Profile problems share their wording with the import and save paths, which also use
    // VocabularyFile::describe().
    if (dynamic_cast<const VoiceProfileIssue*>(&error))
        return VocabularyFile::describe(error);
    // A reply that does not decode, or a cancelled run: nothing changed.
    return VoiceProfileIssue::message(VoiceProfileIssue::Case::unavailable);
}

} // namespace

// The sync runs to its end even when the sheet closes; only the message
// needs the view.
struct VoiceSettingsSync {
    // The view is held by QPointer, which turns null when the sheet is destroyed, so it is tested
    // after the wait and not before. The preferences come as a plain pointer and must outlive the
    // run. A failure becomes a message here, because the caller does not wait for the task and
    // could not catch it.
    static QCoro::Task<> run(QPointer<VoiceSettingsView> view, VoicePreferences* preferences, bool downloadOnly)
    {
        // Success is assumed up front and overwritten in the catch block, so a single setMessage()
        // call serves both outcomes.
        QString message = VoiceSettingsView::kSynced;
        try {
            co_await preferences->sync(downloadOnly);
        } catch (const std::exception& error) {
            message = describeSync(error);
        }
        if (view)
            view->setMessage(message);
    }
};

// Builds the label and three buttons around a borrowed workspace, which must outlive this widget.
// The handlers change the workspace and leave the label alone; its changed signal brings the new
// state back through refresh().
WorkspacePicker::WorkspacePicker(VoiceWorkspace& workspace, QWidget* parent) : QWidget(parent), m_workspace(workspace)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_label = look::label(QString(), this, 13, QFont::Normal, Qt::white, true);
    m_label->setObjectName(QStringLiteral("workspaceLabel"));
    column->addWidget(m_label);
    auto* row = new QHBoxLayout;
    auto* choose = new QPushButton(VoiceWorkspace::kChoose, this);
    choose->setObjectName(QStringLiteral("chooseWorkspace"));
    m_refresh = new QPushButton(VoiceWorkspace::kRefresh, this);
    m_refresh->setObjectName(QStringLiteral("refreshWorkspace"));
    m_remove = new QPushButton(VoiceWorkspace::kRemove, this);
    m_remove->setObjectName(QStringLiteral("removeWorkspace"));
    destructive(m_remove);
    row->addWidget(choose);
    row->addWidget(m_refresh);
    row->addWidget(m_remove);
    row->addStretch();
    column->addLayout(row);
    column->addWidget(caption(VoiceWorkspace::kCaption, this));
    connect(choose, &QPushButton::clicked, this, &WorkspacePicker::choose);
    // Selecting the folder that is already chosen is how a refresh is asked for. The button is
    // hidden while there is no folder, so a click has a value to pass.
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_workspace.select(m_workspace.folder()); });
    connect(m_remove, &QPushButton::clicked, this, [this] { m_workspace.select(std::nullopt); });
    connect(&m_workspace, &Observable::changed, this, &WorkspacePicker::refresh);
    // No signal has arrived yet at this point, so the first state is drawn by hand.
    refresh();
}

void WorkspacePicker::refresh()
{
    // Two lines at most.
    const QFontMetrics metrics(m_label->font());
    // The budget is two lines of 440 pixels, 880 in total, measured as one line. The cut is made
    // in the middle, which keeps both the start and the end of a long path readable.
    m_label->setText(metrics.elidedText(m_workspace.label(), Qt::ElideMiddle, 2 * 440));
    // Refresh and remove need a folder to act on, so both appear and disappear with it, while the
    // choose button stays.
    m_refresh->setVisible(m_workspace.folder().has_value());
    m_remove->setVisible(m_workspace.folder().has_value());
}

// Opens the folder chooser without blocking. The answer arrives later through fileSelected;
// cancelling emits nothing, so the current folder is kept.
void WorkspacePicker::choose()
{
    auto* panel = new QFileDialog(this, VoiceWorkspace::kChoose);
    panel->setObjectName(QStringLiteral("chooseWorkspace"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setWindowModality(Qt::WindowModal);
    // The panel is made with new for each use and nobody keeps a pointer to it, so it has to
    // delete itself when it closes.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (!folder.isEmpty())
            m_workspace.select(folder);
    });
    panel->open();
}

VoiceSettingsView::VoiceSettingsView(QWidget* parent)
    : VoiceSettingsView(VoicePreferences::shared(), QuenvarlinID::sharedInstalled() ? &QuenvarlinID::shared() : nullptr,
                        VoiceWorkspace::shared(), parent)
{
}

// The preferences, account and workspace are borrowed and must outlive the view; account may be
// null. m_subject starts as the current subject, so the first refresh() does not mistake opening
// the sheet for a change of account.
VoiceSettingsView::VoiceSettingsView(VoicePreferences& preferences, QuenvarlinID* account, VoiceWorkspace& workspace,
                                     QWidget* parent)
    : QWidget(parent), m_prefs(preferences), m_account(account), m_workspace(workspace),
      m_subject(preferences.subject())
{
    setWindowTitle(kTitle);
    setFixedSize(550, 500);
    // The dark look goes on before the palette is read back, so the two tinted roles are added to
    // it and the rest stays as applyDark() left it.
    look::applyDark(this);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, kTint);
    tinted.setColor(QPalette::Link, kTint);
    setPalette(tinted);
    // The order matters: refresh() touches widgets through members that build() fills in, so the
    // signals are connected after it and the first refresh comes last.
    build();
    connect(&m_prefs, &Observable::changed, this, &VoiceSettingsView::refresh);
    if (m_account)
        connect(m_account, &Observable::changed, this, &VoiceSettingsView::refreshAccount);
    refresh();
}

VoiceSettingsView::~VoiceSettingsView() = default;

// Uses the account's name where there is one and the service's name otherwise, so the sentence
// reads properly for accounts that have no name.
QString VoiceSettingsView::accountSentence(const std::optional<QString>& name)
{
    return QStringLiteral("Sync this account’s words, spellings and snippets with %1. Signed-out vocabulary stays "
                          "separate.")
        .arg(name.value_or(QStringLiteral("Quenvarlin")));
}

// Turns language ids into pairs of id and readable label for the combo box. Empty ids and repeats
// are dropped, and an id that QLocale does not recognise is shown as it is.
QList<std::pair<QString, QString>> VoiceSettingsView::languageOptions(const QStringList& languages,
                                                                      const QString& chosen)
{
    QList<std::pair<QString, QString>> options;
    QSet<QString> seen;
    // The chosen language is added at the end of the candidates, so a stored choice that the list
    // does not offer still gets an entry and can be shown as selected. If it is already listed,
    // the seen set drops the second copy.
    for (const QString& id : languages + QStringList{chosen}) {
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        const QLocale locale(id);
        // QLocale falls back to "C" for what it does not know.
        QString label;
        if (locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage) {
            const QString language = QLocale::languageToString(locale.language());
            // The territory is shown only when the id has a separator. "en-US" becomes "English
            // (United States)", while plain "en" becomes "English"; QLocale fills in a default
            // territory for the latter, and showing it would suggest a choice nobody made.
            const bool regional = id.contains(u'-') || id.contains(u'_');
            label = regional ? QStringLiteral("%1 (%2)").arg(language, QLocale::territoryToString(locale.territory()))
                             : language;
        }
        options.append({id, label.isEmpty() ? id : label});
    }
    // Sorts by label and not by id, because the label is what the user reads in the list.
    std::sort(options.begin(), options.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return options;
}

// Creates the fixed parts once: title bar, tab strip, stacked pages and message line. It must run
// before any refresh, which assumes that the widget members are set.
void VoiceSettingsView::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 12, 12, 0);
    bar->addWidget(look::label(kTitle, this, 14, QFont::DemiBold, Qt::white));
    bar->addStretch();
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setDefault(true);
    // dismiss is supplied by whoever shows the sheet and may be empty, in which case the click
    // does nothing. refreshAccount() disables the button while a sync is running.
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
    bar->addWidget(m_done);
    root->addLayout(bar);

    auto* tabs = new QWidget(this);
    tabs->setAccessibleName(QStringLiteral("Voice settings"));
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(16, 10, 16, 10);
    tabRow->setSpacing(0);
    m_tabButtons = new QButtonGroup(this);
    m_tabButtons->setExclusive(true);
    // The loop index becomes the button's id in the group. The same number picks the page in the
    // stack, so the order of kTabs and the order in which the pages are added below have to agree.
    for (int i = 0; i < kTabs.size(); ++i) {
        auto* segment = new QPushButton(kTabs[i], tabs);
        segment->setObjectName(QStringLiteral("tab.") + kTabs[i]);
        segment->setCheckable(true);
        segment->setStyleSheet(
            QStringLiteral("QPushButton { padding: 4px 0; border: 1px solid %1; background: %2; color: white; }"
                           "QPushButton:checked { background: %3; color: black; }")
                .arg(look::css(look::rule()), look::css(look::surface()), look::css(kTint)));
        m_tabButtons->addButton(segment, i);
        tabRow->addWidget(segment, 1);
    }
    m_tabButtons->button(0)->setChecked(true);
    // idClicked comes from clicks, not from setChecked(), so setTab() can check a segment itself
    // without being called again.
    connect(m_tabButtons, &QButtonGroup::idClicked, this, &VoiceSettingsView::setTab);
    root->addWidget(tabs);

    m_pages = new QStackedWidget(this);
    // Each page gets a scroll area of its own, so a long list on one tab scrolls without moving
    // the others. The page widgets are built without a parent; setWidget() takes ownership of
    // them.
    for (QWidget* content : {buildVoiceTab(), buildWordsTab(), buildSnippetsTab(), buildSyncTab()}) {
        auto* scroll = new QScrollArea(m_pages);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(content);
        m_pages->addWidget(scroll);
    }
    root->addWidget(m_pages, 1);

    m_messageLine = look::label(QString(), this, 12, QFont::Normal, look::quiet(), true);
    m_messageLine->setObjectName(QStringLiteral("message"));
    m_messageLine->setContentsMargins(16, 8, 16, 12);
    // Starts hidden so that an empty line takes no room; setMessage() shows it when there is text.
    m_messageLine->hide();
    root->addWidget(m_messageLine);
}

// Gives the hold key row a current value and a callback, and shows the row only when the callback
// is set. Passing an empty function hides it again. Until this is called the row stays hidden, as
// buildVoiceTab() left it.
void VoiceSettingsView::offerHoldKey(HoldKey current, std::function<void(HoldKey)> choose)
{
    m_chooseHoldKey = std::move(choose);
    // Items are found by their stored name, not by their label. findData() returns -1 for a key
    // that is not offered, and the clamp turns that into the first item.
    m_holdKey->setCurrentIndex(std::max(0, m_holdKey->findData(holdKeyName(current))));
    // The combo box's parent is the row widget that also holds its caption, so hiding the parent
    // takes both away together.
    m_holdKey->parentWidget()->setVisible(bool(m_chooseHoldKey));
}

QWidget* VoiceSettingsView::buildVoiceTab()
{
    auto* page = new QWidget;
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(16, 4, 16, 16);

    QVBoxLayout* speech = section(form, QStringLiteral("Speech"), page);
    auto* holdKeyRow = new QWidget(page);
    auto* holdKeyLine = new QHBoxLayout(holdKeyRow);
    holdKeyLine->setContentsMargins(0, 0, 0, 0);
    holdKeyLine->addWidget(new QLabel(QStringLiteral("Hold key"), holdKeyRow));
    m_holdKey = new QComboBox(holdKeyRow);
    m_holdKey->setObjectName(QStringLiteral("holdKey"));
    m_holdKey->setAccessibleName(QStringLiteral("Hold key"));
    for (HoldKey key : holdKeys())
        m_holdKey->addItem(holdKeyLabel(key), holdKeyName(key));
    holdKeyLine->addWidget(m_holdKey, 1);
    holdKeyRow->hide();
    speech->addWidget(holdKeyRow);
    // activated fires when the user picks an item, not when offerHoldKey() sets the index, so the
    // callback does not hear its own value back. An unknown name or a missing callback makes the
    // pick a no-op.
    connect(m_holdKey, &QComboBox::activated, this, [this](int index) {
        const std::optional<HoldKey> key = holdKeyNamed(m_holdKey->itemData(index).toString());
        if (key && m_chooseHoldKey)
            m_chooseHoldKey(*key);
    });
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(new QLabel(QStringLiteral("Language"), page));
    m_language = new QComboBox(page);
    m_language->setObjectName(QStringLiteral("language"));
    m_language->setAccessibleName(QStringLiteral("Language"));
    languageRow->addWidget(m_language, 1);
    speech->addLayout(languageRow);
    // The item's data is the language id, and it is empty for the system language entry. That
    // empty string is passed on as the choice.
    connect(m_language, &QComboBox::activated, this,
            [this](int index) { m_prefs.setLanguage(m_language->itemData(index).toString()); });

    m_preferWhisper = new QCheckBox(QStringLiteral("Prefer Whisper for offline recognition"), page);
    m_preferWhisper->setObjectName(QStringLiteral("preferWhisper"));
    // Unlike activated on the combo boxes, toggled also fires when code changes the box.
    // refreshVoice() therefore blocks the signal while it copies the stored value in.
    connect(m_preferWhisper, &QCheckBox::toggled, this, [this](bool on) { m_prefs.setPreferWhisper(on); });
    speech->addWidget(m_preferWhisper);
    m_whisperCaption = caption(QString(), page);
    m_whisperCaption->setObjectName(QStringLiteral("whisperCaption"));
    speech->addWidget(m_whisperCaption);

    auto* styleRow = new QHBoxLayout;
    styleRow->addWidget(new QLabel(QStringLiteral("Writing style"), page));
    m_style = new QComboBox(page);
    m_style->setObjectName(QStringLiteral("style"));
    m_style->setAccessibleName(QStringLiteral("Writing style"));
    for (const auto& [label, value] : kStyles)
        m_style->addItem(QString::fromLatin1(label), QString::fromLatin1(value));
    styleRow->addWidget(m_style, 1);
    speech->addLayout(styleRow);
    connect(m_style, &QComboBox::activated, this,
            [this](int index) { m_prefs.setStyle(m_style->itemData(index).toString()); });

    m_whisper = new QCheckBox(QStringLiteral("Whisper mode"), page);
    m_whisper->setObjectName(QStringLiteral("whisper"));
    connect(m_whisper, &QCheckBox::toggled, this, [this](bool on) { m_prefs.setWhisper(on); });
    speech->addWidget(m_whisper);
    speech->addWidget(caption(QStringLiteral("Boost quiet speech in a quiet room. Background noise can also get louder."),
                              page));

    QVBoxLayout* editing = section(form, QStringLiteral("Editing"), page);
    // Describes one checkbox as data. box is a reference to the member pointer, so assigning
    // through it in the loop below fills in m_cleanup, m_learn and the others. A new option needs
    // an entry here and another in the table in refreshVoice().
    struct Toggle {
        QCheckBox*& box;
        QString text;
        const char* name;
        void (VoicePreferences::*setter)(bool);
    };
    const Toggle toggles[] = {
        {m_cleanup, QStringLiteral("Clean up speech and spoken lists"), "cleanup", &VoicePreferences::setCleanup},
        {m_learn, QStringLiteral("Learn spellings from transcript edits"), "learn",
         &VoicePreferences::setLearnCorrections},
        {m_model, QStringLiteral("Use on-device AI for commands when available"), "model",
         &VoicePreferences::setUseModel},
        {m_context, QStringLiteral("Use nearby text for spelling"), "context", &VoicePreferences::setReadContext},
    };
    VoicePreferences* prefs = &m_prefs;
    for (const Toggle& t : toggles) {
        t.box = new QCheckBox(t.text, page);
        t.box->setObjectName(QString::fromLatin1(t.name));
        // The table is local to this function, while the connection lives as long as the checkbox.
        // The setter is therefore copied and the lambda captures nothing that belongs to the loop.
        const auto setter = t.setter;
        connect(t.box, &QCheckBox::toggled, this, [prefs, setter](bool on) { (prefs->*setter)(on); });
        editing->addWidget(t.box);
        // This option is shown but cannot be used here: its box is disabled, a caption follows it,
        // and refreshVoice() keeps it unchecked. The caption is added inside the loop so that it
        // lands directly below its own box.
        if (t.box == m_model) {
            m_model->setEnabled(false);
            QLabel* none = caption(kNoModelCaption, page);
            none->setObjectName(QStringLiteral("modelCaption"));
            editing->addWidget(none);
        }
    }
    editing->addWidget(caption(QStringLiteral("While you dictate, Molvik can read nearby words in the focused field. "
                                              "Secure fields are excluded. With learning on, it can also check your "
                                              "last insertion in that field for spelling edits."),
                               page));

    QVBoxLayout* developer = section(form, QStringLiteral("Developer tools"), page);
    developer->addWidget(new WorkspacePicker(m_workspace, page));
    form->addStretch();
    return page;
}

// Builds the input fields and two empty row layouts, m_termRows and m_spellingRows. refreshWords()
// fills them, and it finds the parent for new rows by asking m_term for its parent.
QWidget* VoiceSettingsView::buildWordsTab()
{
    auto* page = new QWidget;
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(16, 4, 16, 16);

    QVBoxLayout* terms = section(form, QStringLiteral("Names and terms"), page);
    auto* addRow = new QHBoxLayout;
    m_term = new QLineEdit(page);
    m_term->setObjectName(QStringLiteral("term"));
    m_term->setPlaceholderText(QStringLiteral("Name or technical term"));
    m_addTerm = new QPushButton(QStringLiteral("Add"), page);
    m_addTerm->setObjectName(QStringLiteral("addTerm"));
    addRow->addWidget(m_term, 1);
    addRow->addWidget(m_addTerm);
    terms->addLayout(addRow);
    m_termRows = new QVBoxLayout;
    m_termRows->setSpacing(2);
    terms->addLayout(m_termRows);
    connect(m_term, &QLineEdit::textChanged, this, &VoiceSettingsView::refreshButtons);
    // Return in the field arrives whether or not the Add button is enabled, so the same condition
    // is checked here. Otherwise a blank field could be submitted from the keyboard.
    connect(m_term, &QLineEdit::returnPressed, this, [this] {
        if (m_addTerm->isEnabled())
            addTerms();
    });
    connect(m_addTerm, &QPushButton::clicked, this, &VoiceSettingsView::addTerms);

    QVBoxLayout* spellings = section(form, QStringLiteral("Learned and custom spellings"), page);
    m_heard = new QLineEdit(page);
    m_heard->setObjectName(QStringLiteral("heard"));
    m_heard->setPlaceholderText(QStringLiteral("When I say"));
    m_spelling = new QLineEdit(page);
    m_spelling->setObjectName(QStringLiteral("spelling"));
    m_spelling->setPlaceholderText(QStringLiteral("Write instead"));
    m_saveSpelling = new QPushButton(QStringLiteral("Save spelling"), page);
    m_saveSpelling->setObjectName(QStringLiteral("saveSpelling"));
    spellings->addWidget(m_heard);
    spellings->addWidget(m_spelling);
    spellings->addWidget(m_saveSpelling, 0, Qt::AlignLeft);
    m_spellingRows = new QVBoxLayout;
    m_spellingRows->setSpacing(2);
    spellings->addLayout(m_spellingRows);
    connect(m_heard, &QLineEdit::textChanged, this, &VoiceSettingsView::refreshButtons);
    connect(m_spelling, &QLineEdit::textChanged, this, &VoiceSettingsView::refreshButtons);
    connect(m_saveSpelling, &QPushButton::clicked, this, &VoiceSettingsView::saveSpelling);

    m_glossaryToggle = new QToolButton(page);
    m_glossaryToggle->setObjectName(QStringLiteral("glossaryToggle"));
    m_glossaryToggle->setText(QStringLiteral("Built-in developer terms"));
    m_glossaryToggle->setCheckable(true);
    m_glossaryToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_glossaryToggle->setArrowType(Qt::RightArrow);
    m_glossaryToggle->setAutoRaise(true);
    // The built-in terms are joined once when the page is built, since refresh() does not touch
    // them. The toggle only shows or hides the finished label.
    m_glossary = look::label(VoiceText::glossary().join(QStringLiteral(", ")), page, 12, QFont::Normal, look::quiet(),
                             true);
    m_glossary->setObjectName(QStringLiteral("glossary"));
    m_glossary->hide();
    connect(m_glossaryToggle, &QToolButton::toggled, this, [this](bool open) {
        m_glossaryToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_glossary->setVisible(open);
    });
    form->addWidget(m_glossaryToggle, 0, Qt::AlignLeft);
    form->addWidget(m_glossary);
    form->addStretch();
    return page;
}

// Builds the snippet editor and an empty layout for the saved ones. Adding and editing share these
// two fields: clicking a saved snippet loads it here, and saving under the same trigger updates
// it.
QWidget* VoiceSettingsView::buildSnippetsTab()
{
    auto* page = new QWidget;
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(16, 4, 16, 16);

    QVBoxLayout* edit = section(form, QStringLiteral("Speak a phrase to insert saved text"), page);
    m_trigger = new QLineEdit(page);
    m_trigger->setObjectName(QStringLiteral("trigger"));
    m_trigger->setPlaceholderText(QStringLiteral("Trigger phrase, e.g. my calendar link"));
    m_expansion = new QPlainTextEdit(page);
    m_expansion->setObjectName(QStringLiteral("expansion"));
    m_expansion->setPlaceholderText(QStringLiteral("Insert this text"));
    // Without this the Tab key would insert a tab character, and keyboard users could not move on
    // from the editor.
    m_expansion->setTabChangesFocus(true);
    const int line = m_expansion->fontMetrics().lineSpacing();
    // The height that does not depend on the number of lines: frame and document margin, at the
    // top and at the bottom. With a frame of 1 and a margin of 4 that makes 2 * (1 + 4) = 10
    // pixels.
    const int chrome = 2 * (m_expansion->frameWidth() + int(m_expansion->document()->documentMargin()));
    m_expansion->setMinimumHeight(3 * line + chrome);
    m_expansion->setMaximumHeight(8 * line + chrome);
    m_expansion->setFixedHeight(3 * line + chrome);
    m_saveSnippet = new QPushButton(QStringLiteral("Add snippet"), page);
    m_saveSnippet->setObjectName(QStringLiteral("saveSnippet"));
    edit->addWidget(m_trigger);
    edit->addWidget(m_expansion);
    edit->addWidget(m_saveSnippet, 0, Qt::AlignLeft);
    connect(m_trigger, &QLineEdit::textChanged, this, &VoiceSettingsView::refreshButtons);
    connect(m_expansion, &QPlainTextEdit::textChanged, this, [this, line, chrome] {
        // Grows with its text from 3 to 8 lines, then scrolls.
        const int lines = std::clamp(int(m_expansion->document()->size().height()), 3, 8);
        m_expansion->setFixedHeight(lines * line + chrome);
        refreshButtons();
    });
    connect(m_saveSnippet, &QPushButton::clicked, this, &VoiceSettingsView::saveSnippet);

    QVBoxLayout* saved = section(form, QStringLiteral("Saved snippets"), page);
    m_snippetRows = new QVBoxLayout;
    m_snippetRows->setSpacing(6);
    saved->addLayout(m_snippetRows);
    form->addStretch();
    return page;
}

// The file buttons are built once, but the account section is left empty here because its rows
// depend on who is signed in; refreshAccount() fills it and keeps it up to date.
QWidget* VoiceSettingsView::buildSyncTab()
{
    auto* page = new QWidget;
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(16, 4, 16, 16);

    QVBoxLayout* file = section(form, QStringLiteral("Move or share a dictionary"), page);
    file->addWidget(look::label(QStringLiteral("Export your words, corrections and full snippet text as a JSON file. "
                                               "Review private snippets before sharing. Imports keep your existing "
                                               "phrases."),
                                page, 12, QFont::Normal, Qt::white, true));
    auto* exporter = new QPushButton(QStringLiteral("Export vocabulary…"), page);
    exporter->setObjectName(QStringLiteral("export"));
    auto* importer = new QPushButton(QStringLiteral("Import vocabulary…"), page);
    importer->setObjectName(QStringLiteral("import"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(exporter);
    buttons->addWidget(importer);
    buttons->addStretch();
    file->addLayout(buttons);
    connect(exporter, &QPushButton::clicked, this, &VoiceSettingsView::openExporter);
    connect(importer, &QPushButton::clicked, this, &VoiceSettingsView::openImporter);

    // Keeps both the layout, which refreshAccount() empties and fills, and the frame, which it
    // disables while a sync is running.
    m_accountRows = section(form, QStringLiteral("Quenvarlin ID"), page, &m_accountSection);
    m_accountSection->setObjectName(QStringLiteral("accountSection"));
    form->addStretch();
    return page;
}

// Shows a page and checks the matching segment, whether the call comes from a click or from code.
// A number outside the list shows the first tab.
void VoiceSettingsView::setTab(int tab)
{
    const int shown = tab >= 0 && tab < kTabs.size() ? tab : 0;
    if (QAbstractButton* segment = m_tabButtons->button(shown))
        segment->setChecked(true);
    m_pages->setCurrentIndex(shown);
    // The message belongs to what was done on the previous tab, so moving to another one clears
    // it. Clicking the current tab again leaves it in place.
    if (tab != m_tab) {
        m_tab = tab;
        setMessage(QString());
    }
}

void VoiceSettingsView::setMessage(const QString& message)
{
    // The one place that changes the message, so the stored text, the label and the label's
    // visibility agree. An empty string hides the line.
    m_message = message;
    m_messageLine->setText(message);
    m_messageLine->setVisible(!message.isEmpty());
}

// Copies the stored preferences into the sheet, on opening and after each change they report.
// Simple controls are updated every time, but the row lists are rebuilt only when their part of
// the profile differs from what is on show.
void VoiceSettingsView::refresh()
{
    // Comes first, so that text typed for the previous account is gone and its dialogs are closed
    // before the new account's words are drawn.
    if (m_prefs.subject() != m_subject) {
        m_subject = m_prefs.subject();
        subjectChanged();
    }
    refreshVoice();
    // m_shown holds the profile drawn last time and is empty on the first run, which forces a full
    // build. Comparing first means that toggling a checkbox, for example, does not tear down and
    // recreate the word rows.
    if (!m_shown || m_shown->terms != m_prefs.terms() || m_shown->corrections != m_prefs.corrections())
        refreshWords();
    if (!m_shown || m_shown->snippets != m_prefs.snippets())
        refreshSnippets();
    // Must follow both comparisons above; if it were updated earlier they would find no difference
    // and the lists would go stale.
    m_shown = m_prefs.profile();
    refreshAccount();
    refreshButtons();
}

void VoiceSettingsView::refreshVoice()
{
    {
        // Refilling or moving the combo box must not look like a user's choice, so its signals
        // stay blocked until the end of this scope.
        const QSignalBlocker block(m_language);
        const auto options = languageOptions(VoicePreferences::languages(), m_prefs.language());
        QList<std::pair<QString, QString>> shown;
        // Reads the present entries back from the box to compare them with the wanted ones. It
        // starts at 1 because entry 0 is the system language, which languageOptions() does not
        // return.
        for (int i = 1; i < m_language->count(); ++i)
            shown.append({m_language->itemData(i).toString(), m_language->itemText(i)});
        // The box is refilled only when it is empty or the options differ, for instance when the
        // stored language is one that the list did not contain before.
        if (m_language->count() == 0 || shown != options) {
            m_language->clear();
            m_language->addItem(kSystemLanguage, QString());
            for (const auto& [id, label] : options)
                m_language->addItem(label, id);
        }
        // An empty stored language matches the empty data of entry 0. A value that is not found
        // gives -1, which the clamp also turns into entry 0.
        m_language->setCurrentIndex(std::max(0, m_language->findData(m_prefs.language())));
    }
    const QString locale = m_prefs.localeID();
    const bool included = LocalWhisper::included();
    m_preferWhisper->setVisible(included);
    m_whisperCaption->setVisible(included);
    // The preference has an effect only where LocalWhisper has a code for the current locale, so
    // the box is greyed out elsewhere. Its checked state still shows the stored choice.
    m_preferWhisper->setEnabled(LocalWhisper::code(locale).has_value());
    {
        const QSignalBlocker block(m_preferWhisper);
        m_preferWhisper->setChecked(m_prefs.preferWhisper());
    }
    // The caption is chosen from the locale and the stored preference together, so it describes
    // what applies now and not merely the state of the box.
    m_whisperCaption->setText(LocalWhisper::usesPack(locale, m_prefs.preferWhisper()) ? kPackCaption : kLiveCaption);
    {
        const QSignalBlocker block(m_style);
        m_style->setCurrentIndex(std::max(0, m_style->findData(m_prefs.style())));
    }
    const std::pair<QCheckBox*, bool> toggles[] = {{m_whisper, m_prefs.whisper()},
                                                   {m_cleanup, m_prefs.cleanup()},
                                                   {m_learn, m_prefs.learnCorrections()},
                                                   {m_model, false}, // never offered here
                                                   {m_context, m_prefs.readContext()}};
    for (const auto& [box, on] : toggles) {
        // setChecked() emits toggled when the state changes. Without the blocker, showing a stored
        // value would call the setter and write that value back into the preferences.
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
}

// Makes the trash button that ends each row. The icon has no text, so the entry's name goes into
// the accessible name and the tooltip, which lets a screen reader tell one row's button from the
// next.
QToolButton* VoiceSettingsView::removeButton(const QString& name, std::function<void()> action, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(QStringLiteral("trash"), QColor(255, 69, 58)));
    button->setAccessibleName(QStringLiteral("Delete ") + name);
    button->setToolTip(QStringLiteral("Delete ") + name);
    connect(button, &QToolButton::clicked, this, std::move(action));
    return button;
}

// Redraws the terms and the spellings together. Handlers capture their own copies of the strings,
// because a row may be waiting for deletion while its click is still being handled.
void VoiceSettingsView::refreshWords()
{
    clearRows(m_termRows);
    // New rows get the input field's parent, so they belong to the same frame as the field they
    // were added from.
    QWidget* page = m_term->parentWidget();
    for (const QString& term : sortedDistinct(m_prefs.terms())) {
        auto* row = new QWidget(page);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(term, row);
        // Stops QLabel from guessing the format, so a term that contains markup is shown as it was
        // typed.
        label->setTextFormat(Qt::PlainText);
        h->addWidget(label, 1);
        h->addWidget(removeButton(term, [this, term] {
            // Reads the list again at the time of the click, so changes made since the row was
            // drawn are kept. removeAll() also takes out duplicates, which the list shows as a
            // single row.
            QStringList terms = m_prefs.terms();
            terms.removeAll(term);
            m_prefs.setTerms(terms);
        }, row));
        m_termRows->addWidget(row);
    }
    clearRows(m_spellingRows);
    const PhraseMap& corrections = m_prefs.corrections();
    for (const QString& heard : sortedKeys(corrections)) {
        const QString spelling = corrections.value(heard);
        auto* row = new QWidget(page);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QPushButton(heard + QStringLiteral(" → ") + spelling, row);
        edit->setFlat(true);
        edit->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; padding: 2px 0; border: none; color: white; }"));
        // Loads the pair into the fields above and does not change what is stored. Saving with the
        // same spoken phrase replaces the entry; saving with a different one adds a second entry
        // and leaves this one as it was.
        connect(edit, &QPushButton::clicked, this, [this, heard, spelling] {
            m_heard->setText(heard);
            m_spelling->setText(spelling);
        });
        h->addWidget(edit, 1);
        h->addWidget(removeButton(heard, [this, heard] {
            PhraseMap map = m_prefs.corrections();
            map.remove(heard);
            m_prefs.setCorrections(map);
        }, row));
        m_spellingRows->addWidget(row);
    }
}

void VoiceSettingsView::refreshSnippets()
{
    clearRows(m_snippetRows);
    QWidget* page = m_trigger->parentWidget();
    const PhraseMap& snippets = m_prefs.snippets();
    for (const QString& trigger : sortedKeys(snippets)) {
        const QString text = snippets.value(trigger);
        auto* row = new QWidget(page);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* edit = new QPushButton(row);
        edit->setFlat(true);
        edit->setAccessibleName(trigger);
        auto* lines = new QVBoxLayout(edit);
        lines->setContentsMargins(0, 2, 0, 2);
        lines->setSpacing(4);
        auto* title = look::label(trigger, edit, 13, QFont::DemiBold, Qt::white);
        auto* body = look::label(QString(), edit, 12, QFont::Normal, look::quiet());
        // The font comes from the finished label, so the cut at 400 pixels is measured with the
        // text size that is actually shown. At most three lines of the snippet appear.
        body->setText(preview(text, body->fontMetrics(), 400, 3));
        for (QLabel* l : {title, body}) {
            // The labels cover the button they sit on. Letting mouse events pass through them
            // makes the whole area clickable.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            lines->addWidget(l);
        }
        // A push button works out its size from its own text and icon and ignores a layout placed
        // inside it, so without this minimum the labels would be squeezed.
        edit->setMinimumHeight(lines->sizeHint().height());
        // The full text goes into the editor, not the shortened preview, so saving again does not
        // lose the lines that were cut from the row.
        connect(edit, &QPushButton::clicked, this, [this, trigger, text] {
            m_trigger->setText(trigger);
            m_expansion->setPlainText(text);
        });
        h->addWidget(edit, 1);
        h->addWidget(removeButton(trigger, [this, trigger] {
            PhraseMap map = m_prefs.snippets();
            map.remove(trigger);
            m_prefs.setSnippets(map);
        }, row), 0, Qt::AlignTop);
        m_snippetRows->addWidget(row);
    }
}

// Called for changes in the preferences and in the account. The rows are kept as long as the same
// account with the same name is signed in; the enabled state and the sync button's text are
// updated on each call.
void VoiceSettingsView::refreshAccount()
{
    const bool syncing = m_prefs.syncing();
    // While a sync is running the sheet cannot be closed with Done, and no second account action
    // can be started. Both come back with the change that ends the sync.
    m_done->setEnabled(!syncing);
    m_accountSection->setEnabled(!syncing);
    std::optional<std::pair<QString, std::optional<QString>>> account;
    // Taken as a pair, so that a changed display name also redraws the sentence, even though the
    // subject is the same.
    if (m_account && m_account->account())
        account = std::pair{m_account->account()->sub, m_account->account()->name};
    if (!m_shownAccount || *m_shownAccount != account) {
        m_shownAccount = account;
        clearRows(m_accountRows);
        // The button it pointed to has just been given up by clearRows(). While signed out it
        // stays null, which is what the check at the end of this method tests.
        m_syncNow = nullptr;
        if (!account) {
            m_accountRows->addWidget(look::label(kSignedOutSync, m_accountSection, 12, QFont::Normal, Qt::white, true));
        } else {
            m_accountRows->addWidget(
                look::label(accountSentence(account->second), m_accountSection, 12, QFont::Normal, Qt::white, true));
            auto* copy = new QPushButton(QStringLiteral("Copy signed-out vocabulary here…"), m_accountSection);
            copy->setObjectName(QStringLiteral("copyDevice"));
            const QString subject = account->first;
            // Ties the button to the account for which it was drawn. copyDeviceVocabulary()
            // compares this subject with the one signed in when the question is answered.
            connect(copy, &QPushButton::clicked, this, [this, subject] { askCopy(subject); });
            m_syncNow = new QPushButton(m_accountSection);
            m_syncNow->setObjectName(QStringLiteral("syncNow"));
            connect(m_syncNow, &QPushButton::clicked, this, [this] { synchronize(false); });
            auto* replace = new QPushButton(QStringLiteral("Replace with synced vocabulary…"), m_accountSection);
            replace->setObjectName(QStringLiteral("replaceSynced"));
            destructive(replace);
            connect(replace, &QPushButton::clicked, this, &VoiceSettingsView::askReplace);
            for (QPushButton* b : {copy, m_syncNow, replace})
                m_accountRows->addWidget(b, 0, Qt::AlignLeft);
        }
    }
    // Set outside the rebuild because syncing starts and ends while the account, and with it the
    // rows, stays the same.
    if (m_syncNow)
        m_syncNow->setText(syncing ? QStringLiteral("Syncing…") : QStringLiteral("Sync now"));
}

// Works out the save buttons from the current field contents. It runs on each edit of the fields
// and after each refresh, because the stored snippets decide the button's wording too.
void VoiceSettingsView::refreshButtons()
{
    m_addTerm->setEnabled(!blank(m_term->text()));
    m_saveSpelling->setEnabled(!blank(m_heard->text()) && !blank(m_spelling->text()));
    // Must match the key that saveSnippet() builds. A trigger typed as " My Link " is looked up as
    // "my link", so the button says "Update snippet" exactly when saving would hit a stored entry.
    const QString key = text::lowercased(text::trimmed(m_trigger->text()));
    m_saveSnippet->setText(m_prefs.snippets().contains(key) ? QStringLiteral("Update snippet")
                                                            : QStringLiteral("Add snippet"));
    m_saveSnippet->setEnabled(!blank(m_trigger->text()) && !blank(m_expansion->toPlainText()));
}

// Drops whatever was begun under the previous subject: typed text, the message and open dialogs.
// Called from refresh() before the new subject's data is drawn.
void VoiceSettingsView::subjectChanged()
{
    // Nothing typed or opened for one account carries over to another.
    for (QLineEdit* field : {m_term, m_heard, m_spelling, m_trigger})
        field->clear();
    m_expansion->clear();
    setMessage(QString());
    closeDialogs();
}

// Dismisses the tracked dialogs without running their handlers. It works on a copy with the member
// already emptied, so a change to m_dialogs while dialogs close cannot disturb the loop.
void VoiceSettingsView::closeDialogs()
{
    const auto dialogs = m_dialogs;
    m_dialogs.clear();
    for (const QPointer<QDialog>& dialog : dialogs) {
        // The list holds guarded pointers. A file panel deletes itself on closing and is not taken
        // off the list, so its entry is simply null here.
        if (dialog) {
            // Closed without an answer: no action of it runs.
            dialog->disconnect(this);
            dialog->reject();
        }
    }
}

// Adds one or more terms separated by commas. Changes go into a copy of the profile and are stored
// in one step; if validation throws, the preferences are untouched and the field keeps its text
// for correction.
void VoiceSettingsView::addTerms()
{
    VoiceProfile changed = m_prefs.profile();
    // "Qt, ,Linux,Qt" yields "Qt" and "Linux": the blank piece is empty after trimming, and the
    // second "Qt" is already in the copy. The comparison here is case-sensitive, so "qt" would
    // pass as another term.
    for (const QString& piece : m_term->text().split(u',', Qt::SkipEmptyParts)) {
        const QString term = text::trimmed(piece);
        if (!term.isEmpty() && !changed.terms.contains(term))
            changed.terms << term;
    }
    try {
        // validated() runs before replace() gets its argument, so a profile that fails the check
        // does not reach the preferences.
        m_prefs.replace(changed.validated());
    } catch (const std::exception& error) {
        setMessage(VocabularyFile::describe(error));
        return;
    }
    setMessage(QString());
    m_term->clear();
}

// Stores a spelling under its trimmed, lower-case spoken form, so "My SQL " and "my sql" are one
// entry and the later save wins. The replacement is trimmed but keeps its capitals, since they are
// the point of the entry. On failure both fields stay filled.
void VoiceSettingsView::saveSpelling()
{
    VoiceProfile changed = m_prefs.profile();
    changed.corrections.insert(text::lowercased(text::trimmed(m_heard->text())), text::trimmed(m_spelling->text()));
    try {
        m_prefs.replace(changed.validated());
    } catch (const std::exception& error) {
        setMessage(VocabularyFile::describe(error));
        return;
    }
    setMessage(QString());
    m_heard->clear();
    m_spelling->clear();
}

void VoiceSettingsView::saveSnippet()
{
    VoiceProfile changed = m_prefs.profile();
    // The trigger is normalised like a spoken phrase, but the text is stored exactly as typed:
    // leading spaces, line breaks and capitals are part of what gets inserted.
    changed.snippets.insert(text::lowercased(text::trimmed(m_trigger->text())), m_expansion->toPlainText());
    try {
        m_prefs.replace(changed.validated());
    } catch (const std::exception& error) {
        setMessage(VocabularyFile::describe(error));
        return;
    }
    setMessage(QString());
    // Cleared only after success. Emptying the fields emits textChanged, which in turn disables
    // the save button and sets its label back.
    m_trigger->clear();
    m_expansion->clear();
}

// Opens a save panel without blocking; the export itself happens when a path has been chosen.
void VoiceSettingsView::openExporter()
{
    auto* panel = new QFileDialog(this, QStringLiteral("Export vocabulary"));
    panel->setObjectName(QStringLiteral("exportVocabulary"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilter(QStringLiteral("JSON (*.json)"));
    // Added when the user types a name without an extension, so the result is found again by the
    // JSON filter used for importing.
    panel->setDefaultSuffix(QStringLiteral("json"));
    panel->selectFile(VocabularyFile::kProposedName + QStringLiteral(".json"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Remembers whose vocabulary the panel was opened for, and exportTo() is given this subject
    // along with the path. An account change in between also closes the panel through m_dialogs.
    m_exportDestination = m_prefs.subject();
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString& path) {
        setMessage(VocabularyTransfer(m_prefs).exportTo(path, m_exportDestination));
    });
    m_dialogs << panel;
    panel->open();
}

void VoiceSettingsView::openImporter()
{
    // Records the subject before the panel opens, so that the import is aimed at the account which
    // was active when the user asked for it.
    m_fileDestination = m_prefs.subject();
    auto* panel = new QFileDialog(this, QStringLiteral("Import vocabulary"));
    panel->setObjectName(QStringLiteral("importVocabulary"));
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QStringLiteral("JSON (*.json)"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::fileSelected, this,
            [this](const QString& path) { imported(path, m_fileDestination); });
    m_dialogs << panel;
    panel->open();
}

// Prepares the chosen file and commits it, at once when no snippet needs a look, or after a
// question when some do. prepare() returns either an error sentence or a review, and nothing is
// committed until the review has passed this method.
void VoiceSettingsView::imported(const QString& path, const std::optional<QString>& destination)
{
    const VocabularyTransfer transfer(m_prefs);
    auto prepared = transfer.prepare(path, destination);
    // The error alternative is already a sentence meant for the user, so it goes to the message
    // line unchanged.
    if (const auto* failure = std::get_if<QString>(&prepared)) {
        setMessage(*failure);
        return;
    }
    const auto review = std::get<VocabularyTransfer::Review>(std::move(prepared));
    // With no multi-line snippets there is nothing to confirm. commit() returns the text to show,
    // so its result goes straight to the message line.
    if (review.multiLine.isEmpty()) {
        setMessage(transfer.commit(review, destination));
        return;
    }
    QStringList quoted;
    for (const QString& trigger : review.multiLine)
        quoted << QStringLiteral("“%1”").arg(trigger);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Import snippets with line breaks?"),
                                QStringLiteral("Import snippets with line breaks?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("reviewSnippets"));
    // The question quotes triggers taken from the file. As plain text they appear literally, and
    // markup in them has no effect on the dialog.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("These snippets from the file insert more than one line, which a terminal "
                                           "can run as commands: %1. Check them before you import.")
                                .arg(quoted.join(QStringLiteral(", "))));
    auto* accept = box->addButton(QStringLiteral("Import"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The review and destination are captured by value, because this method has long returned when
    // the user answers.
    connect(box, &QMessageBox::finished, this, [this, box, accept, review, destination] {
        box->disconnect(this);
        // Taken off the list before acting, since committing changes the preferences and may lead
        // to closeDialogs(), which should not meet a dialog that has already been answered.
        m_dialogs.removeAll(box);
        // Any way out other than the Import button, including Escape, counts as cancelling.
        if (box->clickedButton() == accept)
            setMessage(VocabularyTransfer(m_prefs).commit(review, destination));
        else
            setMessage(kImportCancelled);
    });
    m_dialogs << box;
    box->open();
}

// Asks before stored vocabulary is replaced by the synced one. Only the destructive button starts
// the download-only sync; closing the box in another way does nothing and leaves no message.
void VoiceSettingsView::askReplace()
{
    auto* box = new QMessageBox(QMessageBox::Warning, kReplaceTitle, kReplaceTitle, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("replaceConfirmation"));
    box->setTextFormat(Qt::PlainText);
    auto* replace = box->addButton(kReplaceAction, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, replace] {
        box->disconnect(this);
        m_dialogs.removeAll(box);
        if (box->clickedButton() == replace)
            synchronize(true);
    });
    m_dialogs << box;
    box->open();
}

// Asks before signed-out vocabulary is copied into an account. The subject travels by value with
// the question, so the answer applies to the account for which it was asked.
void VoiceSettingsView::askCopy(const QString& subject)
{
    auto* box = new QMessageBox(QMessageBox::Question, kCopyTitle, kCopyTitle, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("copyConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("Check for private snippets first. Existing phrases in this account take "
                                           "priority. This does not upload anything."));
    auto* copy = box->addButton(kCopyAction, QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, copy, subject] {
        box->disconnect(this);
        m_dialogs.removeAll(box);
        if (box->clickedButton() == copy)
            copyDeviceVocabulary(subject);
    });
    m_dialogs << box;
    box->open();
}

void VoiceSettingsView::copyDeviceVocabulary(const QString& subject)
{
    // Checked again at the time of the answer. An empty optional differs from any subject, so
    // having signed out is refused in the same way as having switched accounts.
    if (signedInSubject(m_account) != subject) {
        setMessage(VoiceProfileIssue::message(VoiceProfileIssue::Case::identity));
        return;
    }
    try {
        m_prefs.importDeviceProfile(subject);
    } catch (const std::exception& error) {
        setMessage(describeSync(error));
        return;
    }
    setMessage(kCopied);
}

void VoiceSettingsView::synchronize(bool downloadOnly)
{
    // The returned task is dropped on purpose. A QCoro task starts at once and goes on without its
    // handle, so the sync finishes even if the view is gone; downloadOnly is true for the replace
    // action and false for "Sync now".
    VoiceSettingsSync::run(QPointer<VoiceSettingsView>(this), &m_prefs, downloadOnly);
}

// Creates and owns a section when the shared account is installed. Otherwise m_section stays null
// and refresh() shows the signed-out text. The subject argument is not used; what to show comes
// from the section.
CloudSettingsView::CloudSettingsView(const QString& /*subject*/, QWidget* parent) : QWidget(parent)
{
    if (QuenvarlinID::sharedInstalled()) {
        VoicePreferences& prefs = VoicePreferences::shared();
        m_owned = std::make_unique<CloudSettingsSection>(QuenvarlinID::shared(), prefs, prefs.defaults());
        // The rest of the class works through m_section, whether the section is owned, as here, or
        // borrowed, as in the other constructor.
        m_section = m_owned.get();
    }
    m_rows = new QVBoxLayout(this);
    m_rows->setSpacing(12);
    m_rows->setAlignment(Qt::AlignTop);
    if (m_section)
        connect(m_section, &Observable::changed, this, &CloudSettingsView::refresh);
    refresh();
}

// Borrows a section that must outlive the view, since the destructor still calls it. m_owned stays
// empty, so nothing is deleted on the way out.
CloudSettingsView::CloudSettingsView(CloudSettingsSection& section, QWidget* parent)
    : QWidget(parent), m_section(&section)
{
    m_rows = new QVBoxLayout(this);
    m_rows->setSpacing(12);
    m_rows->setAlignment(Qt::AlignTop);
    connect(m_section, &Observable::changed, this, &CloudSettingsView::refresh);
    refresh();
}

CloudSettingsView::~CloudSettingsView()
{
    if (m_section) {
        // Disconnected before leave(), so that a change reported while leaving cannot call
        // refresh() on a view that is being destroyed. An owned section is still alive here,
        // because members go after this body has run.
        m_section->disconnect(this);
        m_section->leave();
    }
}

// The new subject is not kept: refresh() asks the section for its content again, and that decides
// what is shown.
void CloudSettingsView::setSubject(const QString&)
{
    refresh();
}

// Returns the main sentence of the last refresh: a signed-out or no-subject notice, or the caption
// when the controls are on show.
QString CloudSettingsView::shownText() const
{
    return m_shown;
}

// Redraws the whole panel from the section's state after each change. Old widgets are deleted
// later, so a click handler that caused the change can finish. What follows the header is one of
// three pictures: a notice, a running comparison or transfer, or the result with its offers.
void CloudSettingsView::refresh()
{
    clearRows(m_rows);
    m_rows->addWidget(look::label(CloudSettingsSection::kHeader, this, 13, QFont::DemiBold, Qt::white));
    const auto text = [this](const QString& t, const QColor& color) {
        QLabel* l = look::label(t, this, 12, QFont::Normal, color, true);
        m_rows->addWidget(l);
        return l;
    };
    using Content = CloudSettingsSection::Content;
    // Without a section there is no account to ask, so the view falls back to the signed-out
    // notice.
    const Content content = m_section ? m_section->content() : Content::signedOut;
    if (content != Content::controls) {
        m_shown = content == Content::signedOut ? CloudSettingsSection::kSignedOut : CloudSettingsSection::kNoSubject;
        text(m_shown, look::quiet());
        return;
    }
    CloudSettingsSection& section = *m_section;
    m_shown = CloudSettingsSection::kCaption;
    // Everything below the header goes into this one widget. clearRows() then removes it in one
    // piece, nested rows included, and a single call greys it out while the section is busy.
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("cloudControls"));
    controls->setEnabled(!section.busy());
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_rows->addWidget(controls);
    const auto label = [&](const QString& t, const QColor& color) {
        column->addWidget(look::label(t, controls, 12, QFont::Normal, color, true));
    };
    // This helper captures locals by reference and is used only during this refresh. The action
    // outlives it as a connection, so actions passed in should capture this and no local variable.
    const auto button = [&](const QString& title, std::function<void()> action, bool red = false) {
        auto* b = new QPushButton(title, controls);
        if (red)
            destructive(b);
        connect(b, &QPushButton::clicked, this, std::move(action));
        column->addWidget(b, 0, Qt::AlignLeft);
        return b;
    };
    const auto row = [&](const QString& name, const QString& value) {
        auto* h = new QHBoxLayout;
        h->addWidget(look::label(name, controls, 12, QFont::DemiBold, Qt::white));
        h->addStretch();
        h->addWidget(look::label(value, controls, 12, QFont::Normal, look::quiet()));
        column->addLayout(h);
    };
    using Action = CloudSettingsSection::Action;
    using Offer = CloudSettingsSection::Offer;
    label(CloudSettingsSection::kCaption, look::quiet());
    if (section.running()) {
        auto* h = new QHBoxLayout;
        auto* progress = new QProgressBar(controls);
        // Equal minimum and maximum turn the bar into a busy indicator, since there is no measure
        // of progress to show.
        progress->setRange(0, 0);
        progress->setFixedWidth(60);
        progress->setTextVisible(false);
        h->addWidget(progress);
        h->addWidget(look::label(CloudSettingsSection::kChecking, controls, 12, QFont::Normal, Qt::white));
        h->addStretch();
        auto* cancel = new QPushButton(CloudSettingsSection::kCancel, controls);
        connect(cancel, &QPushButton::clicked, this, [this] { m_section->cancel(); });
        h->addWidget(cancel);
        column->addLayout(h);
        // While work is running, progress and the cancel button are all that is offered; results
        // and further actions return with the refresh after it.
        return;
    }
    button(section.compareLabel(), [this] { m_section->start(Action::compare); });
    if (section.error())
        label(*section.error(), look::quiet());
    if (const auto& review = section.review()) {
        if (review->changed)
            label(CloudSettingsSection::kChanged, Qt::white);
        row(CloudSettingsSection::kThisDevice, review->local.summary());
        const Offer offer = section.offer();
        // Saving for the first time and recreating a deleted copy both start an upload. They
        // differ in wording, and the second explains first that the copy was deleted.
        if (offer == Offer::save)
            button(CloudSettingsSection::kSave, [this] { m_section->start(Action::upload); });
        if (offer == Offer::recreate) {
            label(CloudSettingsSection::kDeleted, look::quiet());
            button(CloudSettingsSection::kRecreate, [this] { m_section->start(Action::upload); });
        }
        // Without a cloud copy there is nothing to compare, download or delete, so this part is
        // left out. When the two sides match, a tick takes the place of the transfer buttons, but
        // deleting stays available.
        if (review->cloud) {
            row(CloudSettingsSection::kCloud, review->cloud->summary());
            if (offer == Offer::match) {
                auto* h = new QHBoxLayout;
                auto* mark = new QLabel(controls);
                mark->setPixmap(look::symbol(QStringLiteral("checkmark.circle.fill"), 14, look::green()));
                h->addWidget(mark);
                h->addWidget(look::label(CloudSettingsSection::kMatch, controls, 12, QFont::Normal, Qt::white));
                h->addStretch();
                column->addLayout(h);
            } else {
                button(CloudSettingsSection::kDownload, [this] { m_section->start(Action::download); });
                button(CloudSettingsSection::kUpload, [this] { m_section->start(Action::upload); });
            }
            button(CloudSettingsSection::kDelete, [this] { m_section->askRemoval(); }, true);
        }
    }
    // Refreshes can come repeatedly while the question is open. Testing m_confirm keeps a second
    // box from being opened on top of the first.
    if (section.confirmingRemoval() && !m_confirm)
        showRemoval();
    // The section no longer wants an answer, so the open box is rejected. That runs its finished
    // handler, which clears m_confirm and dismisses the removal.
    if (!section.confirmingRemoval() && m_confirm)
        m_confirm->reject();
}

// Shows the delete question for a request that the section already holds. The answer goes back to
// the section as confirmRemoval() or dismissRemoval(), so its state and the box end together.
void CloudSettingsView::showRemoval()
{
    auto* box = new QMessageBox(QMessageBox::Warning, CloudSettingsSection::kConfirmTitle,
                                CloudSettingsSection::kConfirmTitle, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteCloudCopy"));
    box->setTextFormat(Qt::PlainText);
    auto* remove = box->addButton(CloudSettingsSection::kDelete, QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Answered once; the box goes later.
        box->disconnect(this);
        // Cleared before the section is told. Its change signal may lead straight back into
        // refresh(), which would otherwise take this box for an open one and reject it again.
        m_confirm = nullptr;
        if (box->clickedButton() == remove)
            m_section->confirmRemoval();
        else
            m_section->dismissRemoval();
    });
    // Set before the box opens, so that a refresh arriving from then on knows the question is
    // already on screen.
    m_confirm = box;
    box->open();
}

} // namespace molvik
