/*
 * Chooses the calendar event that fits a call on a given service and returns its title and
 * attendee names as plain text. suggestion() drives the rest: it filters candidates by time and
 * title, asks linkedServices() and providerLabel() which service each belongs to, and scores what
 * remains. Links are cut out of free text by httpsLinks() and recognised by provider(). The
 * functions share no changing state, so they can be called in any order.
 */
#include "meetings/CalendarMeeting.h"

#include "platform/DisplayText.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace molvik {

namespace {

// The character before the suffix must be a dot: "eu.zoom.us" belongs to "zoom.us", "notzoom.us"
// does not. Both sides must be lower case, and the size test keeps the index from going below
// zero.
bool isDomainOrSubdomain(const QString& host, QLatin1String domain)
{
    return host == domain || (host.endsWith(domain) && host.size() > domain.size() &&
                              host.at(host.size() - domain.size() - 1) == QLatin1Char('.'));
}

bool isAnyDomainOrSubdomain(const QString& host, std::initializer_list<QLatin1String> domains)
{
    return std::any_of(domains.begin(), domains.end(),
                       [&](QLatin1String domain) { return isDomainOrSubdomain(host, domain); });
}

bool isOneOf(const QString& piece, std::initializer_list<QLatin1String> words)
{
    return std::any_of(words.begin(), words.end(), [&](QLatin1String word) { return piece == word; });
}

// [a-z]{3}-[a-z]{4}-[a-z]{3}, the whole component.
bool isMeetCode(const QString& piece)
{
    // Three, four and three letters with two dashes make 12, which puts the dashes at 3 and 8, as
    // in "abc-defg-hij".
    if (piece.size() != 12)
        return false;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char16_t c = piece.at(i).unicode();
        const bool dash = i == 3 || i == 8;
        if (dash ? c != u'-' : (c < u'a' || c > u'z'))
            return false;
    }
    return true;
}

// Characters that never stand inside a link written in text.
bool endsLink(QChar c)
{
    // Round and square brackets are left out on purpose, since a link may contain them;
    // trimTrailingPunctuation() decides about those at the end.
    static const QString stops = QStringLiteral("<>\"'`{}|\\^");
    return c.isSpace() || c.category() == QChar::Other_Control || isControlOrBidi(c.unicode()) || stops.contains(c);
}

// Punctuation after a link belongs to the sentence, and a closing bracket to
// the text around it unless the link opened it.
QStringView trimTrailingPunctuation(QStringView link)
{
    // Each pass drops one character, so mixed endings come off in turn: "a_(b))." loses the full
    // stop, then one bracket because two close and one opens, and stops at "a_(b)".
    while (!link.isEmpty()) {
        const QChar last = link.back();
        if (QStringLiteral(".,;:!?").contains(last)) {
            link.chop(1);
            continue;
        }
        const QChar open = last == u')' ? u'(' : last == u']' ? u'[' : QChar();
        if (!open.isNull() && link.count(open) < link.count(last)) {
            link.chop(1);
            continue;
        }
        break;
    }
    return link;
}

bool hasLetter(const QString& text)
{
    // Whole code points are tested, because a letter outside the basic plane is two surrogates in
    // a QString and neither half counts as a letter.
    const auto points = QStringView(text).toUcs4();
    return std::any_of(points.begin(), points.end(), [](char32_t c) { return QChar::isLetter(c); });
}

} // namespace

QStringList httpsLinks(const QString& text)
{
    static const QString scheme = QStringLiteral("https://");
    QStringList links;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(scheme, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        qsizetype end = start + scheme.size();
        while (end < text.size() && !endsLink(text.at(end)))
            ++end;
        const QStringView link = trimTrailingPunctuation(QStringView(text).mid(start, end - start));
        if (link.size() > scheme.size())
            links << link.toString();
        from = end;
    }
    return links;
}

std::optional<MeetingService> CalendarMeeting::provider(const QUrl& link)
{
    // The host is compared in its ASCII form, so a name with lookalike letters turns into "xn--"
    // text and cannot equal a service's host.
    const QString host = link.host(QUrl::EncodeUnicode).toLower();
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || host.isEmpty() || scheme != QLatin1String("https") || !link.userName().isEmpty())
        return std::nullopt;
    const QStringList components = link.path(QUrl::FullyDecoded).toLower().split(u'/', Qt::SkipEmptyParts);
    if (components.isEmpty())
        return std::nullopt;
    const QString& first = components.constFirst();

    if (host == QLatin1String("meet.google.com") && isMeetCode(first))
        return MeetingService::meet;
    if (host == QLatin1String("facetime.apple.com") && first == QLatin1String("join"))
        return MeetingService::faceTime;
    // The word may stand anywhere in the path, so "/acme/j.php" counts as well as "/join".
    if (isDomainOrSubdomain(host, QLatin1String("webex.com")) &&
        std::any_of(components.begin(), components.end(), [](const QString& piece) {
            return isOneOf(piece, {QLatin1String("j.php"), QLatin1String("join"), QLatin1String("meet")});
        }))
        return MeetingService::webex;
    if (host == QLatin1String("discord.gg"))
        return MeetingService::discord;
    // The services below need something after the first component: "/j/123" can be a Zoom meeting,
    // "/j" alone cannot. This also keeps components.at(1) in range.
    if (components.size() < 2)
        return std::nullopt;
    if (isAnyDomainOrSubdomain(host, {QLatin1String("zoom.us"), QLatin1String("zoom.com"), QLatin1String("zoomgov.com")}) &&
        isOneOf(first, {QLatin1String("j"), QLatin1String("s"), QLatin1String("w"), QLatin1String("my"),
                        QLatin1String("wc")}))
        return MeetingService::zoom;
    if (isAnyDomainOrSubdomain(host, {QLatin1String("teams.microsoft.com"), QLatin1String("teams.live.com"),
                                      QLatin1String("teams.cloud.microsoft")}) &&
        (first == QLatin1String("meet") ||
         (first == QLatin1String("l") && components.at(1) == QLatin1String("meetup-join"))))
        return MeetingService::teams;
    if (isDomainOrSubdomain(host, QLatin1String("slack.com")) && first == QLatin1String("huddle"))
        return MeetingService::slack;
    if (isDomainOrSubdomain(host, QLatin1String("discord.com")) &&
        isOneOf(first, {QLatin1String("invite"), QLatin1String("channels")}))
        return MeetingService::discord;
    return std::nullopt;
}

std::set<MeetingService> CalendarMeeting::linkedServices() const
{
    // A set, so one service linked in several places counts once, while links to two services
    // leave two entries, which suggestion() turns down.
    std::set<MeetingService> services;
    if (url) {
        if (const auto service = provider(*url))
            services.insert(*service);
    }
    for (const std::optional<QString>& text : {location, notes, std::optional<QString>(title)}) {
        if (!text)
            continue;
        for (const QString& link : httpsLinks(*text)) {
            if (const auto service = provider(QUrl(link)))
                services.insert(*service);
        }
    }
    return services;
}

std::optional<MeetingService> CalendarMeeting::providerLabel() const
{
    struct Label {
        const char* text;
        MeetingService service;
    };
    // The size must match the number of rows. A spare element would have a null text, which equals
    // the empty text of a missing location, and would give such events a service. Rows must be
    // lower case, like the text they are compared with.
    static constexpr std::array<Label, 17> kLabels{{
        {"zoom", MeetingService::zoom},
        {"zoom meeting", MeetingService::zoom},
        {"zoom video meeting", MeetingService::zoom},
        {"microsoft teams", MeetingService::teams},
        {"microsoft teams meeting", MeetingService::teams},
        {"teams meeting", MeetingService::teams},
        {"google meet", MeetingService::meet},
        {"google meet meeting", MeetingService::meet},
        {"slack huddle", MeetingService::slack},
        {"discord", MeetingService::discord},
        {"discord call", MeetingService::discord},
        {"facetime", MeetingService::faceTime},
        {"facetime call", MeetingService::faceTime},
        {"webex", MeetingService::webex},
        {"webex meeting", MeetingService::webex},
        {"cisco webex", MeetingService::webex},
        {"cisco webex meeting", MeetingService::webex},
    }};
    const QString text = location.value_or(QString()).trimmed().toLower();
    for (const Label& label : kLabels) {
        if (text == QLatin1String(label.text))
            return label.service;
    }
    return std::nullopt;
}

std::optional<QString> CalendarMeeting::displayText(const QString& text)
{
    QStringList pieces;
    qsizetype begin = -1;
    // Runs one step past the end and treats that step as a space, so the last word is closed like
    // the others.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && begin >= 0) {
            // The qualified name is needed, as the bare one would find this member function. Words
            // left empty are skipped, so no double spaces arise.
            const QString piece = molvik::displayText(text.mid(begin, i - begin));
            if (!piece.isEmpty())
                pieces << piece;
            begin = -1;
        } else if (!space && begin < 0) {
            begin = i;
        }
    }
    const QString joined = pieces.join(u' ');
    if (joined.isEmpty() || joined.contains(u'@') || joined.contains(QLatin1String("://")) ||
        joined.toLower().startsWith(QLatin1String("mailto:")))
        return std::nullopt;
    return joined;
}

std::optional<MeetingSuggestion> CalendarMeeting::suggestion(MeetingService service, const QDateTime& now,
                                                             const std::vector<CalendarMeeting>& candidates)
{
    const QDateTime horizon = now.addSecs(kCalendarLookAheadSeconds);
    int best = 0;
    std::optional<MeetingSuggestion> answer;
    for (const CalendarMeeting& meeting : candidates) {
        // The bounds are strict: at 10:00 an event starting at 10:04 counts, one starting at 10:05
        // or ending at 10:00 does not.
        if (!(meeting.start < horizon && meeting.end > now && meeting.end > meeting.start))
            continue;
        const std::optional<QString> title = displayText(meeting.title);
        if (!title)
            continue;
        const std::set<MeetingService> linked = meeting.linkedServices();
        const std::optional<MeetingService> label = meeting.providerLabel();
        int score = 0;
        if (!linked.empty()) {
            // Links outweigh the label but must agree with it: the event is skipped if it also
            // links to another service or its location names one.
            if (linked != std::set<MeetingService>{service} || (label && *label != service))
                continue;
            score = 2;
        } else {
            if (label != service)
                continue;
            score = 1;
        }
        // Being under way outweighs having a link. Upcoming events score 1 by label and 2 by link,
        // running ones 3 and 4.
        if (meeting.start <= now)
            score += 2;
        if (score < best)
            continue;

        MeetingSuggestion found{*title, {}};
        QStringList taken;
        for (const QString& name : meeting.names) {
            const std::optional<QString> shown = displayText(name);
            if (!shown || !hasLetter(*shown))
                continue;
            const QString folded = shown->toLower();
            if (folded.startsWith(QLatin1String("tel:")) || taken.contains(folded))
                continue;
            taken << folded;
            found.attendees << *shown;
        }

        if (score > best) {
            best = score;
            answer = std::move(found);
        } else if (!(answer && *answer == found)) {
            // best keeps its value, so after a tie between differing events a further one with the
            // same score cannot bring an answer back; only a higher score can.
            answer.reset();
        }
    }
    return answer;
}

} // namespace molvik
