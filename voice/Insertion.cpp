/*
 * Puts text into another application's focused field by way of the clipboard and synthetic paste
 * keys, then judges from the field itself whether it arrived. A destination pairs the frontmost
 * application with its focused element, and its reads ask again for both, so a focus that has
 * moved yields nothing instead of another field's text. The free insert routine settles the
 * insertion point, fits spaces around the text, has the target paste it and passes the result to
 * checkDelivery. The point taken before the paste is the baseline for both the last checks ahead
 * of the keys and the delivery test.
 */
#include "voice/Insertion.h"

#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "voice/DesktopPrograms.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <vector>

namespace molvik {

namespace {

// Substrings of the lower-cased name that mark a terminal.
constexpr std::array kTerminalFragments = {
    "terminal", "iterm", "ghostty", "wezterm", "alacritty", "warp",
    "kitty",    "hyper.is", "tabby", "termus", "termius",
};

// Tabs count as well as newlines, since both are control characters; the Unicode line and
// paragraph separators have categories of their own and are tested apart.
bool hasLineBreakOrControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const auto category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line
               || category == QChar::Separator_Paragraph;
    });
}

// Combining marks count as part of a word, so a letter written as base plus accent is still
// recognised when the accent is the character at the edge.
bool wordLike(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::category(c) == QChar::Mark_NonSpacing ||
           QChar::category(c) == QChar::Mark_SpacingCombining;
}

// Whether the last character of before opens something the text goes into.
bool opens(QStringView before)
{
    // Needs a non-empty before, which spacedBetween checks first. Working in code points keeps a
    // surrogate pair from being split.
    const QList<uint> points = before.toUcs4();
    const char32_t last = points.constLast();
    const auto category = QChar::category(last);
    if (category == QChar::Punctuation_Open || category == QChar::Punctuation_InitialQuote)
        return true;
    // A straight quote opens when nothing or a space or an opening comes before it.
    if (last == U'"' || last == U'\'') {
        // A straight quote looks the same at both ends, so the character ahead of it decides: in '
        // "' it opens and the text follows directly, while in 'a"' it closes and a space is due.
        if (points.size() < 2)
            return true;
        const char32_t previous = points[points.size() - 2];
        const auto kind = QChar::category(previous);
        return QChar::isSpace(previous) || kind == QChar::Punctuation_Open || kind == QChar::Punctuation_InitialQuote;
    }
    return false;
}

// Two missing ranges count as equal, so a field that never reports its caret can still pass the
// comparison.
bool sameRange(const std::optional<FieldRange>& a, const std::optional<FieldRange>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

QString spacedBetween(const QString& text, const QString& before, const QString& after)
{
    // The first and last code points are read below, which needs at least one.
    if (text.isEmpty())
        return text;
    const QList<uint> points = text.toUcs4();
    QString out = text;
    // With before "o," the text "world" becomes " world"; with before "(" it stays as it is, and
    // so does a text that starts with punctuation.
    if (!before.isEmpty() && wordLike(points.constFirst())) {
        const char32_t last = before.toUcs4().constLast();
        if (!QChar::isSpace(last) && !opens(before))
            out.prepend(u' ');
    }
    // An empty after means the end of the field or an unreadable neighbour, and then no space is
    // added. Text already ending in white space gets no second one.
    if (!after.isEmpty() && !QChar::isSpace(points.constLast()) && wordLike(after.toUcs4().constFirst()))
        out.append(u' ');
    return out;
}

QString message(InsertionOutcome outcome, const QString& app)
{
    const QString name = app.isEmpty() ? QStringLiteral("App") : app;
    switch (outcome) {
    case InsertionOutcome::inserted: return QStringLiteral("Inserted in ") + name;
    case InsertionOutcome::lineBreaks: return QStringLiteral("Check line breaks before pasting.");
    case InsertionOutcome::lostField: return QStringLiteral("Lost the field in ") + name + QLatin1Char('.');
    case InsertionOutcome::focusChanged: return QStringLiteral("Focus changed.");
    case InsertionOutcome::selectionChanged: return QStringLiteral("Selection changed.");
    case InsertionOutcome::keysHeld: return QStringLiteral("Keys still held.");
    case InsertionOutcome::unverified: return QStringLiteral("Check ") + name + QStringLiteral(". If empty, use Copy.");
    case InsertionOutcome::pasteUnavailable: return QStringLiteral("Paste unavailable.");
    }
    return {};
}

InsertionPorts InsertionPorts::from(const Platform& platform)
{
    InsertionPorts ports;
    ports.fields = platform.textFields;
    ports.windows = platform.activeWindow;
    ports.keys = platform.keys;
    ports.clipboard = platform.clipboard;
    ports.clock = platform.clock;
    ports.ownPid = QCoreApplication::applicationPid();
    return ports;
}

Destination::Destination(InsertionPorts ports, ActiveApp application, std::shared_ptr<AccessibleField> field)
    : m_ports(ports), m_application(std::move(application)), m_field(std::move(field))
{
}

std::optional<Destination> Destination::current(const InsertionPorts& ports)
{
    if (!ports.windows)
        return std::nullopt;
    std::optional<ActiveApp> app = ports.windows->current();
    // A window without a usable process id is refused like our own, because focus lookups and
    // later comparisons all go by pid. The destination returned below may still hold a null field;
    // its point() then yields nothing.
    if (!app || app->pid <= 0 || app->pid == ports.ownPid)
        return std::nullopt;
    return Destination(ports, *app, focused(ports, *app));
}

std::shared_ptr<AccessibleField> Destination::focused(const InsertionPorts& ports, const ActiveApp& application)
{
    if (!ports.fields || !ports.fields->available())
        return nullptr;
    // The service answers only for elements of that process, so the
    // Part's two lookups (system-wide, then the application's) are one.
    return ports.fields->focused(application.pid);
}

bool Destination::secure() const
{
    return m_field && m_field->secure();
}

bool Destination::hasTextRole() const
{
    if (!m_field)
        return false;
    const auto role = m_field->role();
    return role == AccessibleField::Role::textField || role == AccessibleField::Role::textArea
           || role == AccessibleField::Role::comboBox;
}

// Gives nothing for a secure field. Negative values are dropped here so that callers can do
// arithmetic on the range without checking it again.
std::optional<FieldRange> Destination::selectedRange() const
{
    if (!m_field || m_field->secure())
        return std::nullopt;
    std::optional<FieldRange> range = m_field->selectedRange();
    if (!range || range->location < 0 || range->length < 0)
        return std::nullopt;
    return range;
}

// The gate for reading content: the application must still be frontmost, its focused element must
// be the very one held here, and that element must not be secure. The focus is looked up anew at
// each call.
bool Destination::readable() const
{
    if (!m_field || !m_ports.windows)
        return false;
    const std::optional<ActiveApp> active = m_ports.windows->current();
    if (!active || active->pid != m_application.pid)
        return false;
    const std::shared_ptr<AccessibleField> now = focused(m_ports, m_application);
    return now && now->sameAs(*m_field) && !m_field->secure();
}

std::optional<QString> Destination::slice(qint64 location, qint64 length) const
{
    // A length of 0 gives nothing rather than an empty string, so callers reading at the edge of a
    // field substitute the empty string themselves.
    if (!readable() || location < 0 || length < 1 || length > kSliceLimit)
        return std::nullopt;
    return m_field->text(location, length);
}

std::optional<QString> Destination::selection() const
{
    if (!readable())
        return std::nullopt;
    const std::optional<FieldRange> range = selectedRange();
    if (!range || range->length < 1 || range->length > kSliceLimit)
        return std::nullopt;
    // Some fields report a range but no text for it; the field's own notion of its selected text
    // is the second source.
    if (std::optional<QString> text = slice(range->location, range->length))
        return text;
    return m_field->selectedText();
}

QString Destination::nearby() const
{
    if (!readable())
        return {};
    const std::optional<FieldRange> range = selectedRange();
    if (!range)
        return {};
    const qint64 end = range->location + range->length;
    // Without a character count the total is taken to end at the selection, so the length asked
    // for after it is 0 and that part stays empty.
    const qint64 total = m_field->characterCount().value_or(end);
    // For a selection at 1000 of length 20 in a field of 5000, this reads 300 to 1000 before it
    // and 1020 to 1320 after it. Near the start the clamp to 0 shortens the first part.
    const qint64 start = std::max<qint64>(range->location - kNearbyBefore, 0);
    const std::optional<QString> before = slice(start, range->location - start);
    const std::optional<QString> after = slice(end, std::min(total - end, kNearbyAfter));
    return before.value_or(QString()) + QLatin1Char(' ') + after.value_or(QString());
}

std::optional<InsertionPoint> Destination::point() const
{
    if (!readable())
        return std::nullopt;
    if (m_field->enabled() == false)
        return std::nullopt;
    InsertionPoint point;
    point.range = selectedRange();
    // Three answers are possible. A plain no ends here; an unknown is accepted when the role is a
    // text role or the field reports a caret range, either of which suggests that it takes text.
    const std::optional<bool> editable = m_field->editable();
    if (editable == false)
        return std::nullopt;
    if (!editable && !hasTextRole() && !point.range)
        return std::nullopt;
    point.count = m_field->characterCount();
    return point;
}

QString Destination::appName() const
{
    if (m_ports.fields) {
        const QString name = m_ports.fields->applicationName(m_application.pid);
        if (!name.isEmpty())
            return name;
    }
    return m_application.windowClass;
}

QString Destination::name() const
{
    // The instance name stands for the bundle identifier: it names the
    // program, where the class is what the desktop shows.
    QStringList parts;
    // The same word from both sources is kept once, so an application and instance both called
    // "kitty" give "kitty".
    for (const QString& part : {appName(), m_application.instance})
        if (!part.isEmpty() && !parts.contains(part))
            parts.append(part);
    return parts.join(QLatin1Char(' '));
}

qint64 Destination::lengthOf(const QString& text) const
{
    // Without a field to ask, UTF-16 units stand in.
    return m_field ? m_field->lengthOf(text) : text.size();
}

bool Destination::terminal() const
{
    if (m_field && m_field->role() == AccessibleField::Role::terminal)
        return true;
    // All known names are joined and lower-cased so that one substring search covers them; the
    // blanks keep neighbouring names from running together into a false match.
    const QString lowered =
        (name() + QLatin1Char(' ') + m_application.windowClass + QLatin1Char(' ') + m_application.program).toLower();
    for (const char* fragment : kTerminalFragments)
        if (lowered.contains(QLatin1String(fragment)))
            return true;
    // Linux terminals whose names the fragments miss, by whole name.
    for (const QString& word : {m_application.windowClass, m_application.instance, m_application.program})
        if (programs::kindOf(word.toLower()) == programs::Kind::terminal)
            return true;
    return false;
}

// Looser than readable(): a lookup that finds no focused element still counts as worth waiting
// for, since the field may come back, whereas a different element or application ends the wait.
bool Destination::worthWaitingFor() const
{
    if (!m_field || m_field->secure() || !m_ports.windows)
        return false;
    const std::optional<ActiveApp> active = m_ports.windows->current();
    if (!active || active->pid != m_application.pid)
        return false;
    const std::shared_ptr<AccessibleField> now = focused(m_ports, m_application);
    return !now || now->sameAs(*m_field);
}

Clock& Destination::clock() const
{
    return *m_ports.clock;
}

// Compares the field with the point taken earlier, caret and count alike, and with the replaced
// text if there is one. paste() calls it both before touching the clipboard and right before the
// keys.
bool Destination::stillValid(const InsertionPoint& expected, const std::optional<QString>& replacing,
                             const CancelToken& token) const
{
    const std::optional<InsertionPoint> now = point();
    if (!now || !sameRange(now->range, expected.range) || now->count != expected.count)
        return false;
    if (replacing) {
        const std::optional<QString> selected = selection();
        if (!selected || *selected != *replacing)
            return false;
    }
    // point() has already looked at the frontmost application, but the reads since then take time,
    // so it is asked once more.
    const std::optional<ActiveApp> active = m_ports.windows->current();
    if (!active || active->pid != m_application.pid)
        return false;
    // A modifier the user still holds would combine with the paste chord and turn it into another
    // shortcut.
    if (m_ports.keys && m_ports.keys->modifiersHeld())
        return false;
    return !token.cancelled();
}

QCoro::Task<bool> Destination::paste(QString text, InsertionPoint expected, std::optional<QString> replacing,
                                     CancelToken token) const
{
    Clipboard* clipboard = m_ports.clipboard;
    if (!clipboard || !m_ports.keys)
        co_return false;
    // The change counter shows whether someone else wrote to the clipboard while the field was
    // being checked; if so, their content is left alone.
    const quint64 before = clipboard->changeCount();
    if (!stillValid(expected, replacing, token) || clipboard->changeCount() != before)
        co_return false;
    clipboard->setText(text);
    // Taken after our own write, so any later difference means the clipboard no longer holds our
    // text.
    const quint64 ours = clipboard->changeCount();
    // No menu item to press: the keys go to the window that has the
    // keyboard, checked once more to be the destination's just before.
    if (m_ports.keys->available() && stillValid(expected, replacing, token) && clipboard->changeCount() == ours) {
        const auto chord = terminal() ? SyntheticKeys::Chord::terminalPaste : SyntheticKeys::Chord::paste;
        // The text stays on the clipboard here: the application reads it when it handles the keys,
        // and clearing it now could leave that paste empty.
        co_return m_ports.keys->press(chord);
    }
    // Take our text back off unless someone has replaced it since.
    if (clipboard->changeCount() == ours)
        clipboard->clear();
    co_return false;
}

QCoro::Task<InsertionOutcome> Destination::insert(QString text, std::optional<FieldRange> initialRange,
                                                  std::optional<QString> replacing, CancelToken token) const
{
    // The qualified name reaches the free routine; a plain insert would find this member function.
    return molvik::insert(std::make_shared<Destination>(*this), std::move(text), initialRange, std::move(replacing),
                          std::move(token));
}

// Without initialRange the caret is taken where it stands now; with it, the field must be back at
// exactly that range. Giving replacing as well demands that the selection still holds that text.
QCoro::Task<InsertionOutcome> insert(std::shared_ptr<const InsertionTarget> target, QString text,
                                     std::optional<FieldRange> initialRange, std::optional<QString> replacing,
                                     CancelToken token)
{
    if (text.isEmpty())
        co_return InsertionOutcome::lostField;
    if (hasLineBreakOrControl(text) && target->terminal())
        co_return InsertionOutcome::lineBreaks;
    std::optional<InsertionPoint> now = target->point();
    InsertionPoint expected;
    if (!initialRange) {
        if (!now)
            co_return InsertionOutcome::lostField;
        // No selection was remembered, so one found now is not known to be meant for overwriting,
        // and a paste would replace it.
        if (now->range && now->range->length >= 1)
            co_return InsertionOutcome::selectionChanged;
        expected = *now;
    } else {
        // Together with the read above, this allows up to four reads over 280 ms for a field whose
        // caret is not yet available. Any range ends the wait, even a wrong one, which is judged
        // below.
        static constexpr std::array<Duration, 3> kWaits = {40ms, 80ms, 160ms};
        for (Duration wait : kWaits) {
            if ((now && now->range) || !target->worthWaitingFor())
                break;
            const bool slept = co_await target->clock().sleep(wait, token);
            // An interrupted sleep ends the polling only; the last point read still decides.
            if (!slept)
                break;
            now = target->point();
        }
        if (!now)
            co_return InsertionOutcome::lostField;
        // With {10, 0} remembered, finding {10, 3} is a changed selection, while {14, 0} or no
        // range at all is reported as changed focus.
        if (now->range && *now->range == *initialRange) {
            expected = *now;
        } else if (replacing) {
            co_return InsertionOutcome::focusChanged;
        } else if ((now->range && now->range->length > 0) || initialRange->length > 0) {
            co_return InsertionOutcome::selectionChanged;
        } else {
            co_return InsertionOutcome::focusChanged;
        }
    }
    if (replacing) {
        // Reads the point again and compares the selected text itself, since equal offsets could
        // cover different words. An empty replacing, or one given without initialRange, fails this
        // test.
        const std::optional<InsertionPoint> again = target->point();
        const std::optional<QString> selected = target->selection();
        const bool same = initialRange && expected.range && again && sameRange(again->range, expected.range)
                          && again->count == expected.count && !replacing->isEmpty() && initialRange->length > 0
                          && *initialRange == *expected.range && selected && *selected == *replacing;
        if (!same)
            co_return InsertionOutcome::focusChanged;
    }
    // Typed text keeps its spaces from the words around it; a terminal's
    // line and a replaced selection are taken as they are.
    if (!replacing && !target->terminal() && expected.range) {
        // Two units are read so that a straight quote can be judged by what precedes it. With the
        // caret at 1 this is slice(0, 1); at 0 nothing is read.
        const qint64 at = expected.range->location;
        const qint64 from = std::max<qint64>(at - 2, 0);
        const QString before = at > 0 ? target->slice(from, at - from).value_or(QString()) : QString();
        const QString after = target->slice(at + expected.range->length, 1).value_or(QString());
        // The spaced text replaces the original from here on, so an added space also counts in the
        // length that checkDelivery expects.
        text = spacedBetween(text, before, after);
    }
    const bool pasted = co_await target->paste(text, expected, replacing, token);
    if (!pasted)
        co_return InsertionOutcome::pasteUnavailable;
    // A true result from paste means that the keys were sent, not that the field took them.
    const InsertionOutcome outcome = co_await checkDelivery(target, text, expected, token);
    co_return outcome;
}

QCoro::Task<InsertionOutcome> checkDelivery(std::shared_ptr<const InsertionTarget> target, QString text,
                                            InsertionPoint before, CancelToken token)
{
    const qint64 n = target->lengthOf(text);
    // Polls with growing pauses, 675 ms in all, or 1875 ms with the two added for long texts.
    std::vector<Duration> waits = {45ms, 90ms, 180ms, 360ms};
    // Long texts take the field longer to show.
    if (text.size() >= 1000) {
        waits.push_back(500ms);
        waits.push_back(700ms);
    }
    for (Duration wait : waits) {
        const bool slept = co_await target->clock().sleep(wait, token);
        if (!slept)
            co_return InsertionOutcome::unverified;
        const std::optional<InsertionPoint> after = target->point();
        // A point that cannot be read is passed over, as a later read may succeed.
        if (!after || n <= 0)
            continue;
        if (before.range && after->range) {
            const bool countsAgree = !before.count || !after->count
                                     || *after->count - *before.count == n - before.range->length;
            // Pasting 6 units over {10, 4} in a field of 50 must leave an empty selection at 16
            // and a count of 52, as 52 - 50 = 6 - 4. A count missing on either side is not held
            // against it.
            if (after->range->length == 0 && after->range->location == before.range->location + n && countsAgree)
                co_return InsertionOutcome::inserted;
        } else if (before.count && after->count) {
            const qint64 replaced = before.range ? before.range->length : 0;
            // With a caret range missing, the count is the only evidence, so it has to have moved:
            // replacing 4 units by 4 leaves it unchanged and proves nothing.
            if (*after->count != *before.count && *after->count - *before.count == n - replaced)
                co_return InsertionOutcome::inserted;
        }
    }
    // Not a failure as such: the keys were sent, and the text may be there without the field
    // having shown it.
    co_return InsertionOutcome::unverified;
}

} // namespace molvik
