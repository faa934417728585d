// Spoken identifiers and shell commands, and text that already is code.
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

namespace molvik::VoiceText {

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// The maximal runs of letters and numbers, lowercased; a letter keeps the
// marks it carries.
QStringList identifierWords(QStringView text)
{
    QStringList words;
    QString run;
    for (QStringView character : text::graphemes(text)) {
        if (text::isLetterOrNumber(text::firstCodePoint(character))) {
            run += character;
        } else if (!run.isEmpty()) {
            words.append(text::lowercased(run));
            run.clear();
        }
    }
    if (!run.isEmpty())
        words.append(text::lowercased(run));
    return words;
}

QString namingStyle(const QString& cue, const QStringList& words)
{
    if (cue.contains(u"screaming"_qs) || cue.contains(u"constant"_qs))
        return text::uppercased(words.join(u'_'));
    if (cue.contains(u"snake"_qs))
        return words.join(u'_');
    if (cue.contains(u"kebab"_qs))
        return words.join(u'-');
    static const QSet<QString> initialisms{u"id"_qs,   u"api"_qs,  u"url"_qs, u"http"_qs,
                                           u"json"_qs, u"html"_qs, u"sql"_qs, u"uuid"_qs};
    const bool camel = cue.contains(u"camel"_qs);
    QString out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i == 0 && camel)
            out += words[i];
        else if (initialisms.contains(words[i]))
            out += text::uppercased(words[i]);
        else
            out += text::withUppercaseFirst(words[i]);
    }
    return out;
}

QString renderedCommand(const QString& command)
{
    static const TextPattern doubleDash(uR"re((?i)\bdouble dash\s+)re");
    static const TextPattern dash(uR"re((?i)\bdash\s+)re");
    static const TextPattern dot(uR"re((?i)\s+dot\s+)re");
    static const TextPattern slash(uR"re((?i)\s+slash\s+)re");
    QString out = doubleDash.replace(command, u"--");
    out = dash.replace(out, u"-");
    out = dot.replace(out, u".");
    out = slash.replace(out, u"/");
    return out.isEmpty() ? out : text::withLowercaseFirst(out);
}

// The first word of what follows a spoken prefix names a program, so the
// prefix asks for a command rather than opening a sentence.
bool opensWithProgram(const QString& rest)
{
    static const QSet<QString> programs{u"git"_qs,  u"npm"_qs,    u"npx"_qs,     u"pnpm"_qs,       u"yarn"_qs,
                                        u"brew"_qs, u"docker"_qs, u"kubectl"_qs, u"curl"_qs,       u"pip"_qs,
                                        u"pip3"_qs, u"python"_qs, u"python3"_qs, u"swift"_qs,      u"cargo"_qs,
                                        u"cd"_qs,   u"ls"_qs,     u"mkdir"_qs,   u"ssh"_qs,        u"sudo"_qs,
                                        u"echo"_qs, u"grep"_qs,   u"cat"_qs,     u"xcodebuild"_qs, u"node"_qs};
    return programs.contains(text::lowercased(text::firstWhitespaceWord(rest)));
}

// Whether a naming cue asks for an identifier: a verb before
// it ("use camel case"), a colon or comma after it, or a few words that read
// as a name rather than as a clause.
bool asksForName(const QString& cue, const QStringList& words)
{
    static const QSet<QString> clauseWords{
        u"is"_qs,    u"are"_qs,     u"was"_qs,  u"were"_qs,  u"be"_qs,    u"been"_qs,   u"am"_qs,    u"has"_qs,
        u"have"_qs,  u"had"_qs,     u"does"_qs, u"do"_qs,    u"did"_qs,   u"will"_qs,   u"would"_qs, u"can"_qs,
        u"could"_qs, u"should"_qs,  u"than"_qs, u"because"_qs, u"but"_qs, u"and"_qs,    u"or"_qs,    u"so"_qs,
        u"i"_qs,     u"you"_qs,     u"we"_qs,   u"they"_qs,  u"he"_qs,    u"she"_qs,    u"it"_qs,    u"its"_qs,
        u"my"_qs,    u"your"_qs,    u"our"_qs,  u"their"_qs, u"looks"_qs, u"makes"_qs,  u"seems"_qs, u"reads"_qs};
    static const TextPattern verb(uR"re(^(?:use|insert|type|write) )re");
    if (verb.search(cue) || cue.contains(u':') || cue.contains(u','))
        return true;
    return words.size() <= 6 && std::none_of(words.begin(), words.end(),
                                             [](const QString& w) { return clauseWords.contains(w); });
}

// The whole text is one web address ("http://" or "https://" and more) or
// one word with an at sign inside: ^(?:https?://\S+$|\S+@\S+$) under (?i),
// checked in one pass (the pattern would retry every at sign of a long word).
bool isAddress(QStringView text)
{
    // $ also matches before a line break that ends the text.
    if (!text.isEmpty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u'\x85' ||
                            text.back() == u'\u2028' || text.back() == u'\u2029'))
        text.chop(text.endsWith(u"\r\n") ? 2 : 1);
    if (text.isEmpty() || text::hasWhitespace(text))
        return false;
    for (const QStringView scheme : {QStringView(u"http://"), QStringView(u"https://")})
        if (text.startsWith(scheme, Qt::CaseInsensitive) && text.size() > scheme.size())
            return true;
    const qsizetype at = text.indexOf(u'@', 1);
    return at > 0 && at < text.size() - 1;
}

} // namespace

std::optional<QString> developerCommand(const QString& text, const QString& tone)
{
    static const TextPattern sentences(uR"re([.!?]\s+)re");
    static const TextPattern naming(
        uR"re((?i)^(?:(?:use|insert|type|write) )?(?:camel|pascal|snake|kebab|constant|screaming snake) ?case[,:]? )re");
    static const TextPattern prefix(uR"re((?i)^(?:terminal command|shell command|command line|cli)[: ,]+)re");
    static const TextPattern tool(uR"re((?i)^(?:git|npm|npx|pnpm|yarn|swift|docker|curl|brew) )re");
    static const TextPattern spokenDash(uR"re((?i)\bdash\b)re");

    if (text::utf8Length(text) > 320 || std::any_of(text.begin(), text.end(), isLineBreak) || sentences.search(text))
        return std::nullopt;
    const QString command = text::trimmedOf(text, u".!?");

    if (const auto cue = naming.first(command)) {
        const QStringList words = identifierWords(QStringView(command).sliced(cue->end));
        if (words.isEmpty())
            return std::nullopt;
        const QString spoken = text::lowercased(QStringView(command).first(cue->end));
        // "snake case is easier to read" is a sentence about the style, not
        // a request for a name, in code as anywhere.
        if (!asksForName(spoken, words))
            return std::nullopt;
        return namingStyle(spoken, words);
    }

    if (const auto spoken = prefix.first(command)) {
        const QString rest = command.sliced(spoken->end);
        const QStringView separator = QStringView(command).sliced(spoken->start, spoken->length());
        // Outside code, "Command line tools are great" is a sentence.
        const bool asked =
            tone == u"code"_qs || separator.contains(u':') || separator.contains(u',') || opensWithProgram(rest);
        if (asked)
            return renderedCommand(rest);
        return std::nullopt;
    }
    if (tool.search(command) && spokenDash.search(command))
        return renderedCommand(command);
    return std::nullopt;
}

bool looksLikeSource(const QString& text)
{
    // A shell tool and white space at the start, unless a verb follows:
    // "python is my favorite language" is a sentence about the tool.
    static const TextPattern shell(
        uR"re((?i)^(?:git|npm|npx|pnpm|yarn|brew|docker|kubectl|curl|pip3?|python3?|swift(?! ui\b)|cargo|cd|ls|mkdir|ssh|sudo|echo|grep|cat|xcodebuild|node(?! (?:dot )?js\b))\s(?!\s*(?:is|isn't|was|are|were|has|had|have|can|could|will|would|should|does|doesn't|did|and|or|makes|lets|gives|seems|looks|feels|sounds|rocks|keeps|needs|works)\b))re");
    // A call, a prompt or an assignment at the start.
    static const TextPattern code(
        uR"re(^(?:[\w$.]+\(|[>$%]\s|(?:(?:let|var|const|val|export|int|double|float)\s+)?[\w$]+\s*=))re");
    // A brace, "=>", "==", "::" or a backtick anywhere.
    const bool symbols = text.contains(u'{') || text.contains(u'}') || text.contains(u'`') || text.contains(u"=>"_qs) ||
                         text.contains(u"=="_qs) || text.contains(u"::"_qs);
    return symbols || isAddress(text) || shell.search(text) || code.search(text);
}

} // namespace molvik::VoiceText
