/*
 * Shows the header with the tool switcher and turns its clicks into changes of the studio. State
 * flows one way: read() copies what matters from the studio and dictation, toolHeaderModel()
 * derives a plain model from it, and apply() brings the widgets in line. Clicks travel back as
 * signals to select(), chooseTools() and openSettings(), which act on the studio, and its changed
 * signal leads to the next refresh. The buttons do not decide their own selection; the model does.
 */
#include "app/ToolHeader.h"

#include "app/Brand.h"
#include "platform/Palette.h"
#include "app/Studio.h"
#include "platform/Symbols.h"
#include "voice/Dictation.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <array>

namespace molvik {

namespace {

constexpr int kEntryHeight = 32;
constexpr int kEntryIcon = 14;
constexpr int kEntryGap = 6;
constexpr int kIconGlyph = 18;

// Used for both measuring and drawing. If sizeHint() and paintEvent() used different fonts, the
// text could be cut off or leave a gap.
QFont entryFont()
{
    QFont f;
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    return f;
}

// The black capsule behind the entries.
class SwitcherTrack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A radius of half the height makes both ends full half circles.
        const qreal r = height() / 2.0;
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), r, r);
        painter.fillPath(capsule, QColor(0, 0, 0, qRound(0.32 * 255)));
    }
};

} // namespace

const ToolPresentation& presentation(Page page)
{
    // Rows are picked by the numeric value of Page, so they must stand in the order of that enum,
    // and a new page needs a row at its own index. The table is static, so the returned reference
    // stays valid.
    static const std::array<ToolPresentation, 7> table{{
        {Page::dictate, QStringLiteral("Dictate"), QStringLiteral("waveform"), Color::coral(),
         QStringLiteral("Write and edit with your voice")},
        {Page::capture, QStringLiteral("Capture"), QStringLiteral("video"), Color::pink(),
         QStringLiteral("Record your screen or take a screenshot")},
        {Page::notes, QStringLiteral("Notes"), QStringLiteral("note.text"), Color::purple(),
         QStringLiteral("Record meetings and find decisions")},
        {Page::activity, QStringLiteral("Activity"), QStringLiteral("waveform.path.ecg"), Color::orange(),
         QStringLiteral("See which apps keep your computer busy")},
        {Page::storage, QStringLiteral("Storage"), QStringLiteral("internaldrive"), Color::cyan(),
         QStringLiteral("Find large folders and review older files")},
        {Page::library, QStringLiteral("Library"), QStringLiteral("rectangle.stack"), Color::blue(),
         QStringLiteral("Edit recordings and manage shared links")},
        {Page::remote, QStringLiteral("Remote"), QStringLiteral("desktopcomputer"), Color::mint(),
         QStringLiteral("Remote control between your devices")},
    }};
    return table[size_t(page)];
}

ToolHeaderModel toolHeaderModel(const ToolHeaderInput& input)
{
    ToolHeaderModel model;
    // Set before the early return, because the chooser button is shown even when the switcher is
    // not.
    model.chooserEnabled = input.canChooseTools;
    // With no tool or just one there is nothing to switch between, and the entries stay empty.
    model.showsSwitcher = input.tools.size() >= 2;
    if (!model.showsSwitcher)
        return model;
    // From six tools on, space is saved by showing the icon only on the selected entry and by
    // cutting the side padding from 10 to 8.
    const bool crowded = input.tools.size() >= 6;
    // Walking kAllPages gives the entries a fixed order, whatever order the tools are held in.
    for (Page p : kAllPages) {
        if (!input.tools.contains(p))
            continue;
        const ToolPresentation& look = presentation(p);
        SwitcherEntry e;
        e.page = p;
        e.text = look.text;
        e.symbol = look.symbol;
        e.help = look.help;
        // While the notes sheet is up, Notes is the highlighted tool.
        e.selected = input.notesOpen ? p == Page::notes : p == input.page;
        e.showsIcon = !crowded || e.selected;
        e.iconColor = e.selected ? look.tint : Color::quiet();
        e.sidePadding = crowded ? 8 : 10;
        // Studio::openNotes() refuses unless dictation is idle, so the entry is disabled rather
        // than left to do nothing.
        e.enabled = !(p == Page::notes && input.dictating);
        model.entries.push_back(e);
    }
    return model;
}

SwitcherButton::SwitcherButton(QWidget* parent)
    : KeyboardFocusRing(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(entryFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The selection follows the model, not the click.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        // A click has already flipped the checked state when this runs, so it is set back to what
        // the entry says. The blocker stops setChecked() from emitting toggled again; clicked
        // still goes out afterwards.
        if (on != m_entry.selected) {
            const QSignalBlocker block(this);
            setChecked(m_entry.selected);
        }
    });
}

void SwitcherButton::setEntry(const SwitcherEntry& entry)
{
    // Stored first, because sizeHint() and the toggled handler both read m_entry.
    m_entry = entry;
    setText(entry.text);
    setToolTip(entry.help);
    setAccessibleName(entry.text);
    setAccessibleDescription(entry.help);
    {
        const QSignalBlocker block(this);
        setChecked(entry.selected);
    }
    setEnabled(entry.enabled);
    // The width depends on the selection in a crowded header, where the icon comes and goes, so
    // the size is fixed again for each new entry.
    setFixedSize(sizeHint());
    update();
}

QSize SwitcherButton::sizeHint() const
{
    // For a text 50 pixels wide, a roomy entry takes 2 * 10 + 50 + 14 + 6 = 90, while an
    // unselected crowded one has no icon and takes 2 * 8 + 50 = 66.
    int w = 2 * m_entry.sidePadding + QFontMetrics(entryFont()).horizontalAdvance(m_entry.text);
    if (m_entry.showsIcon)
        w += kEntryIcon + kEntryGap;
    return {w, kEntryHeight};
}

void SwitcherButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so a disabled entry is dimmed as a whole.
    if (!isEnabled())
        painter.setOpacity(0.4);
    if (m_entry.selected) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, QColor(255, 255, 255, qRound(0.12 * 255)));
    }
    int x = m_entry.sidePadding;
    if (m_entry.showsIcon) {
        const QPixmap icon = Symbols::pixmap(m_entry.symbol, kEntryIcon, m_entry.iconColor, devicePixelRatioF());
        painter.drawPixmap(QPoint(x, (height() - kEntryIcon) / 2), icon);
        x += kEntryIcon + kEntryGap;
    }
    painter.setFont(entryFont());
    painter.setPen(m_entry.selected ? QColor(Qt::white) : Color::quiet());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_entry.text);
    if (showsFocusRing()) {
        QPen ring(Color::coral());
        ring.setWidthF(1.2);
        painter.setPen(ring);
        // The inset of 0.6 is half the pen width, which keeps the whole stroke inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), height() / 2.0, height() / 2.0);
    }
}

HeaderIcon::HeaderIcon(QString symbol, QString label, QWidget* parent)
    : KeyboardFocusRing(parent)
    , m_symbol(std::move(symbol))
{
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(34, 34);
}

void HeaderIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled is tested before pressed, so it wins if both hold.
    painter.setOpacity(!isEnabled() ? 0.35 : isDown() ? 0.65 : 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::surface());
    painter.drawEllipse(QRectF(rect()));
    const QPixmap glyph = Symbols::pixmap(m_symbol, kIconGlyph, Qt::white, devicePixelRatioF());
    // Centres the glyph: (34 - 18) / 2 leaves 8 pixels on each side.
    painter.drawPixmap(QPoint((width() - kIconGlyph) / 2, (height() - kIconGlyph) / 2), glyph);
    if (showsFocusRing()) {
        QPen ring(Color::coral());
        ring.setWidthF(1.2);
        painter.setPen(ring);
        // The brush still holds the surface colour here. Without clearing it, this ellipse would
        // be filled and cover the glyph.
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6));
    }
}

ToolHeaderView::ToolHeaderView(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(78);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(26, 0, 26, 0);
    row->setSpacing(10);

    m_logo = new Brand(this, 0.87);
    m_logo->setFixedWidth(144);
    row->addWidget(m_logo, 0, Qt::AlignVCenter);
    // This stretch and the one after the switcher have equal weight, so the spare width is split
    // evenly on both sides of it.
    row->addStretch(1);

    m_switcher = new SwitcherTrack(this);
    m_switcherRow = new QHBoxLayout(m_switcher);
    // With entries 32 high, these margins make the track 40 high, well within the header's fixed
    // 78.
    m_switcherRow->setContentsMargins(4, 4, 4, 4);
    m_switcherRow->setSpacing(2);
    row->addWidget(m_switcher, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_chooser = new HeaderIcon(QStringLiteral("slider.horizontal.3"), QStringLiteral("Choose tools"), this);
    m_settings = new HeaderIcon(QStringLiteral("gearshape"), QStringLiteral("Settings"), this);
    row->addWidget(m_chooser, 0, Qt::AlignVCenter);
    row->addWidget(m_settings, 0, Qt::AlignVCenter);

    connect(m_chooser, &QAbstractButton::clicked, this, &ToolHeaderView::chooseToolsClicked);
    connect(m_settings, &QAbstractButton::clicked, this, &ToolHeaderView::settingsClicked);
    // The gear's key acts at once, as its click does, and only while the
    // header is shown and enabled.
    m_settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(m_settingsKey, &QShortcut::activated, this, &ToolHeaderView::settingsClicked);
}

std::vector<SwitcherButton*> ToolHeaderView::entries() const
{
    return m_entries;
}

void ToolHeaderView::apply(const ToolHeaderModel& model)
{
    m_switcher->setVisible(model.showsSwitcher);
    // Rebuild the entries only when the set of tools changed; otherwise
    // update them in place so focus and hover survive.
    bool same = m_entries.size() == model.entries.size();
    // Pages are compared by position, so a changed order also counts as a change. The test of same
    // comes first and keeps the index in range when the sizes differ.
    for (size_t i = 0; same && i < m_entries.size(); ++i)
        same = m_entries[i]->entry().page == model.entries[i].page;
    if (!same) {
        for (SwitcherButton* b : m_entries)
            delete b;
        m_entries.clear();
        for (const SwitcherEntry& e : model.entries) {
            auto* button = new SwitcherButton(m_switcher);
            // Copied by value, because the model may be gone by the time the button is clicked.
            const Page page = e.page;
            connect(button, &QAbstractButton::clicked, this, [this, page] { Q_EMIT entryClicked(page); });
            m_switcherRow->addWidget(button);
            m_entries.push_back(button);
        }
    }
    // Both paths meet here with equal sizes. New buttons get their first content from this loop,
    // and entries that did not change are skipped, which spares them a resize and repaint.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (!(m_entries[i]->entry() == model.entries[i]))
            m_entries[i]->setEntry(model.entries[i]);
    m_chooser->setEnabled(model.chooserEnabled);
}

ToolHeader::ToolHeader(Studio& studio, Dictation& voice, QWidget* parent)
    : ToolHeaderView(parent)
    , m_studio(studio)
    , m_voice(voice)
{
    // Both sources are watched because dictation alone can enable or disable the Notes entry.
    connect(&m_studio, &Observable::changed, this, &ToolHeader::refresh);
    connect(&m_voice, &Observable::changed, this, &ToolHeader::refresh);
    connect(this, &ToolHeaderView::entryClicked, this, [this](Page p) { select(m_studio, p); });
    connect(this, &ToolHeaderView::chooseToolsClicked, this, [this] { chooseTools(m_studio); });
    connect(this, &ToolHeaderView::settingsClicked, this, [this] { openSettings(m_studio); });
    // The signals report only later changes, so the first state has to be applied by hand.
    refresh();
}

ToolHeaderInput ToolHeader::read(const Studio& studio, const Dictation& voice)
{
    ToolHeaderInput in;
    in.tools = studio.tools();
    in.page = studio.page();
    in.notesOpen = studio.notes();
    // Any phase other than idle counts as dictating, the same test that openNotes() makes.
    in.dictating = voice.phase() != Dictation::Phase::idle;
    in.canChooseTools = studio.canChooseTools();
    return in;
}

void ToolHeader::select(Studio& studio, Page page)
{
    // Notes opens the notes sheet and leaves the page as it is.
    if (page == Page::notes)
        studio.openNotes(std::nullopt);
    else
        studio.setPage(page);
}

void ToolHeader::chooseTools(Studio& studio)
{
    // First run is ended before the chooser is raised, so whatever reacts to the chooser already
    // sees the new value.
    studio.setFirstRun(false);
    studio.setChoosingTools(true);
}

void ToolHeader::openSettings(Studio& studio)
{
    studio.setSettings(true);
}

void ToolHeader::refresh()
{
    // The model is rebuilt in full each time; apply() works out what differs, so extra calls cost
    // little.
    apply(toolHeaderModel(read(m_studio, m_voice)));
}

} // namespace molvik
