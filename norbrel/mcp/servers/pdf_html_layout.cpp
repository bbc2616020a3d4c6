// The HTML operations of PdfMcpServer: the block layout of generate_pdf and
// the plain-text reduction of create_pdf. Every pattern is matched by a
// forward scan; an element's closing tag is looked up in an index built once
// per text, so a missing one fails at once instead of being searched for
// again from every later opening tag.
#include "norbrel/mcp/servers/pdf_mcp_server.h"

#include "mcp_core/utils/lenient_read.h"

#include <QHash>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QRgb kHeadingColour = 0xFF37474F;
constexpr QRgb kHeaderRowColour = 0xFF455A64;
constexpr QRgb kShadedRowColour = 0xFFEEEEEE;

bool isWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

char16_t lowerAscii(char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c; }

// `name` (lower-case ASCII) at `pos`, in any case.
bool nameAt(const QString& text, qsizetype pos, std::string_view name) {
    if (pos < 0 || pos + static_cast<qsizetype>(name.size()) > text.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (lowerAscii(text[pos + static_cast<qsizetype>(i)].unicode()) != name[i]) return false;
    return true;
}

// `name` at `pos` followed by a word boundary.
bool wordAt(const QString& text, qsizetype pos, std::string_view name) {
    if (!nameAt(text, pos, name)) return false;
    const qsizetype after = pos + static_cast<qsizetype>(name.size());
    return after >= text.size() || !isWordChar(text[after]);
}

// Returned when the name is there but no ">" follows anywhere: then no later
// tag can end either, and a scan for more can stop.
constexpr qsizetype kNoTagEnds = -2;

// The end of "<" name \b [^>]* ">" at `pos`, -1, or kNoTagEnds.
qsizetype openingTagEnd(const QString& text, qsizetype pos, std::string_view name) {
    if (pos >= text.size() || text[pos] != u'<' || !wordAt(text, pos + 1, name)) return -1;
    const qsizetype gt = text.indexOf(u'>', pos + 1 + static_cast<qsizetype>(name.size()));
    return gt < 0 ? kNoTagEnds : gt + 1;
}

// The end of "<br" \s* "/"? ">" at `pos`, or -1.
qsizetype breakTagEnd(const QString& text, qsizetype pos) {
    if (pos >= text.size() || text[pos] != u'<' || !nameAt(text, pos + 1, "br")) return -1;
    qsizetype i = pos + 3;
    while (i < text.size() && text[i].isSpace()) ++i;
    if (i < text.size() && text[i] == u'/') ++i;
    return i < text.size() && text[i] == u'>' ? i + 1 : -1;
}

// A closing tag "</" name \s* ">" at a position: its lower-cased name and extent.
struct ClosingTag {
    QString name;
    qsizetype start = -1;
    qsizetype end = -1;
};

std::optional<ClosingTag> closingTagAt(const QString& text, qsizetype pos) {
    if (pos + 1 >= text.size() || text[pos] != u'<' || text[pos + 1] != u'/') return std::nullopt;
    qsizetype i = pos + 2;
    QString name;
    while (i < text.size() && isWordChar(text[i])) name += QChar(lowerAscii(text[i++].unicode()));
    if (name.isEmpty()) return std::nullopt;
    while (i < text.size() && text[i].isSpace()) ++i;
    if (i >= text.size() || text[i] != u'>') return std::nullopt;
    return ClosingTag{name, pos, i + 1};
}

bool oneOf(const QString& name, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) {
        return name == QLatin1StringView(n.data(), static_cast<qsizetype>(n.size()));
    });
}

// The first closing tag of one of `names` that starts at or after `from`.
std::optional<ClosingTag> nextClosingTag(const QString& text, qsizetype from,
                                         std::initializer_list<std::string_view> names) {
    for (qsizetype c = text.indexOf(u"</"_s, from); c >= 0; c = text.indexOf(u"</"_s, c + 1)) {
        auto closing = closingTagAt(text, c);
        if (closing && oneOf(closing->name, names)) return closing;
    }
    return std::nullopt;
}

// Every closing tag of the given names in one text, for "the first closing
// tag after here" in logarithmic time.
class ClosingTagIndex {
public:
    ClosingTagIndex(const QString& text, std::initializer_list<const char*> names) {
        for (const char* name : names) _tags.insert(QString::fromLatin1(name), {});
        for (qsizetype pos = text.indexOf(u"</"_s); pos >= 0; pos = text.indexOf(u"</"_s, pos + 1)) {
            const auto tag = closingTagAt(text, pos);
            if (!tag) continue;
            const auto it = _tags.find(tag->name);
            if (it != _tags.end()) it->push_back({tag->start, tag->end});
        }
    }

    std::optional<std::pair<qsizetype, qsizetype>> first(const QString& name, qsizetype from) const {
        const auto it = _tags.constFind(name);
        if (it == _tags.constEnd()) return std::nullopt;
        const auto found = std::lower_bound(it->begin(), it->end(), std::make_pair(from, qsizetype(-1)));
        if (found == it->end()) return std::nullopt;
        return *found;
    }

private:
    QHash<QString, std::vector<std::pair<qsizetype, qsizetype>>> _tags;
};

// The table tags of a text as one left-to-right walk finds them, with the
// matching closing tag of every opening worked out once: the depth before
// each tag is a prefix sum, and a table opened at tag m ends at the first
// later closing tag whose depth equals the depth just after m.
class TableTagIndex {
public:
    explicit TableTagIndex(const QString& text) {
        qsizetype i = text.indexOf(u'<');
        while (i >= 0) {
            const bool closing = i + 1 < text.size() && text[i + 1] == u'/';
            const qsizetype name = i + (closing ? 2 : 1);
            if (wordAt(text, name, "table")) {
                const qsizetype gt = text.indexOf(u'>', name + 5);
                if (gt < 0) break; // no later tag can end either
                _tags.push_back({i, gt + 1, closing});
                i = text.indexOf(u'<', gt + 1);
            } else {
                i = text.indexOf(u'<', i + 1);
            }
        }
        const auto n = static_cast<qsizetype>(_tags.size());
        std::vector<qsizetype> depth(static_cast<size_t>(n + 1), 0);
        for (qsizetype k = 0; k < n; ++k)
            depth[static_cast<size_t>(k + 1)] = depth[static_cast<size_t>(k)] + (tag(k).closing ? -1 : 1);
        // Depths lie in -n..n.
        std::vector<qsizetype> nextClosing(static_cast<size_t>(2 * n + 3), -1);
        const auto slot = [&](qsizetype d) { return static_cast<size_t>(d + n + 1); };
        _match.assign(static_cast<size_t>(n), -1);
        for (qsizetype m = n - 1; m >= 0; --m) {
            _match[static_cast<size_t>(m)] = nextClosing[slot(depth[static_cast<size_t>(m + 1)])];
            if (tag(m).closing) nextClosing[slot(depth[static_cast<size_t>(m)])] = m;
        }
    }

    // For a table opening tag at `pos`: the end of its closing tag, or -1.
    qsizetype closingEnd(qsizetype pos) const {
        // A walk started at `pos` ends its first tag where the walk's tag
        // holding `pos` ends, and sees the same tags from there on.
        auto it =
            std::upper_bound(_tags.begin(), _tags.end(), pos, [](qsizetype p, const Tag& t) { return p < t.start; });
        if (it == _tags.begin()) return -1;
        --it;
        if (pos >= it->end) return -1;
        const qsizetype match = _match[static_cast<size_t>(it - _tags.begin())];
        return match < 0 ? -1 : tag(match).end;
    }

private:
    struct Tag {
        qsizetype start;
        qsizetype end;
        bool closing;
    };
    const Tag& tag(qsizetype k) const { return _tags[static_cast<size_t>(k)]; }

    std::vector<Tag> _tags;
    std::vector<qsizetype> _match;
};

// "<name ...>content</name>": where it starts, where its content lies, where it ends.
struct Element {
    qsizetype start = -1;
    qsizetype contentStart = -1;
    qsizetype contentEnd = -1;
    qsizetype end = -1;
    QString name;
};

// Each element opened by one of `names` and closed by the first closing tag
// of `closingNames` after it, left to right; stops at the first opening
// without such a closing tag, as no later opening can have one.
std::vector<Element> allElements(const QString& text, std::initializer_list<std::string_view> names,
                                 std::initializer_list<std::string_view> closingNames) {
    std::vector<Element> out;
    qsizetype pos = text.indexOf(u'<');
    while (pos >= 0) {
        qsizetype openEnd = -1;
        QString name;
        for (auto n : names) {
            openEnd = openingTagEnd(text, pos, n);
            if (openEnd >= 0) {
                name = QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
                break;
            }
            if (openEnd == kNoTagEnds) return out;
        }
        if (openEnd < 0) {
            pos = text.indexOf(u'<', pos + 1);
            continue;
        }
        const auto closing = nextClosingTag(text, openEnd, closingNames);
        if (!closing) break;
        out.push_back({pos, openEnd, closing->start, closing->end, name});
        pos = text.indexOf(u'<', closing->end);
    }
    return out;
}

QString decodeEntities(QString text, bool quotes) {
    text.replace(u"&nbsp;"_s, u" "_s);
    text.replace(u"&amp;"_s, u"&"_s);
    text.replace(u"&lt;"_s, u"<"_s);
    text.replace(u"&gt;"_s, u">"_s);
    if (quotes) text.replace(u"&quot;"_s, u"\""_s);
    return text;
}

QString replaceBreakTags(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    for (qsizetype lt = text.indexOf(u'<'); lt >= 0; lt = text.indexOf(u'<', i)) {
        const qsizetype end = breakTagEnd(text, lt);
        if (end < 0) {
            out += QStringView(text).mid(i, lt + 1 - i);
            i = lt + 1;
            continue;
        }
        out += QStringView(text).mid(i, lt - i);
        out += u'\n';
        i = end;
    }
    out += QStringView(text).mid(i);
    return out;
}

// Every "<", one or more characters other than ">", ">" becomes one blank.
QString replaceOtherTags(const QString& text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    for (qsizetype lt = text.indexOf(u'<'); lt >= 0; lt = text.indexOf(u'<', i)) {
        const qsizetype gt = text.indexOf(u'>', lt + 1);
        if (gt < 0) break; // no tag can close after this point
        if (gt == lt + 1) {
            out += QStringView(text).mid(i, lt + 1 - i);
            i = lt + 1;
            continue;
        }
        out += QStringView(text).mid(i, lt - i);
        out += u' ';
        i = gt + 1;
    }
    out += QStringView(text).mid(i);
    return out;
}

QString collapseBlanksAndTabs(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t') {
            while (i + 1 < text.size() && (text[i + 1] == u' ' || text[i + 1] == u'\t')) ++i;
            out += u' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Every element of `name` with its content replaced by `replacement`. The
// opening is "<" name \b [^>]* ">" when `wholeTag`, else just "<" name.
QString replaceElements(const QString& text, std::string_view name, bool wholeTag, const QString& replacement) {
    QString out;
    qsizetype copied = 0;
    qsizetype lt = text.indexOf(u'<');
    while (lt >= 0) {
        qsizetype openEnd = -1;
        if (wholeTag) {
            openEnd = openingTagEnd(text, lt, name);
            if (openEnd == kNoTagEnds) break;
        } else if (nameAt(text, lt + 1, name)) openEnd = lt + 1 + static_cast<qsizetype>(name.size());
        if (openEnd < 0) {
            lt = text.indexOf(u'<', lt + 1);
            continue;
        }
        const auto closing = nextClosingTag(text, openEnd, {name});
        if (!closing) break; // no later opening can close either
        out += QStringView(text).mid(copied, lt - copied);
        out += replacement;
        copied = closing->end;
        lt = text.indexOf(u'<', copied);
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Openings "<th" or "<td" followed by a word boundary.
bool cellOpeningAt(const QString& text, qsizetype lt) {
    return wordAt(text, lt + 1, "th") || wordAt(text, lt + 1, "td");
}

} // namespace

double PdfMcpServer::_headingFontPt(const QString& tag, double scale) {
    static const QHash<QString, double> sizes = {{u"h1"_s, 18}, {u"h2"_s, 15}, {u"h3"_s, 13},
                                                 {u"h4"_s, 12}, {u"h5"_s, 11}, {u"h6"_s, 10}};
    return sizes.value(tag.toLower(), 12) * scale;
}

QString PdfMcpServer::_stripInlineTags(const QString& fragment) {
    const QString text = collapseBlanksAndTabs(decodeEntities(replaceOtherTags(replaceBreakTags(fragment)), true));
    return mcp_core::trimWhitespace(text);
}

qsizetype PdfMcpServer::_findClosingTagEnd(const QString& text) { return TableTagIndex(text).closingEnd(0); }

std::vector<pdf::Block> PdfMcpServer::_renderHtmlTableRows(const QString& tableHtml, double scale) {
    std::vector<pdf::Block> blocks;
    QStringList rows;
    qsizetype columns = 0;
    for (const auto& r : allElements(tableHtml, {"tr"}, {"tr"})) {
        rows << tableHtml.mid(r.contentStart, r.contentEnd - r.contentStart);
        qsizetype openings = 0;
        for (qsizetype lt = rows.back().indexOf(u'<'); lt >= 0; lt = rows.back().indexOf(u'<', lt + 1))
            if (cellOpeningAt(rows.back(), lt)) ++openings;
        columns = std::max(columns, openings);
    }
    if (columns == 0) return blocks;

    for (qsizetype j = 0; j < rows.size(); ++j) {
        const QString& content = rows[j];
        bool header = false;
        for (qsizetype lt = content.indexOf(u'<'); lt >= 0 && !header; lt = content.indexOf(u'<', lt + 1))
            header = wordAt(content, lt + 1, "th");
        pdf::TableRowBlock block;
        for (const auto& cell : allElements(content, {"th", "td"}, {"th", "td"}))
            block.cells << _stripInlineTags(content.mid(cell.contentStart, cell.contentEnd - cell.contentStart));
        while (block.cells.size() < columns) block.cells << QString();
        block.fontSize = 9 * scale;
        block.header = header;
        if (header) block.background = kHeaderRowColour;
        else if (j % 2 == 1) block.background = kShadedRowColour;
        blocks.emplace_back(std::move(block));
    }
    return blocks;
}

std::vector<pdf::Block> PdfMcpServer::_htmlToPdfBlocks(const QString& html, double scale) {
    QString text = html;
    for (std::string_view name : {"head", "script", "style"}) text = replaceElements(text, name, true, QString());
    for (qsizetype lt = text.indexOf(u'<'); lt >= 0; lt = text.indexOf(u'<', lt + 1)) {
        const qsizetype openEnd = openingTagEnd(text, lt, "body");
        if (openEnd == kNoTagEnds) break;
        if (openEnd < 0) continue;
        // Only the first opening can close: a later one has fewer closing tags after it.
        if (const auto closing = nextClosingTag(text, openEnd, {"body"}))
            text = text.mid(openEnd, closing->start - openEnd);
        break;
    }
    text = mcp_core::trimWhitespace(text);

    std::vector<pdf::Block> blocks;
    const auto paragraph = [&](const QString& t) {
        blocks.emplace_back(pdf::TextBlock{t, 10 * scale});
        blocks.emplace_back(pdf::GapBlock{4});
    };
    const ClosingTagIndex closings(text, {"h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "p", "div"});
    const TableTagIndex tables(text);
    // An element of one of `names` at `pos` whose closing tag of the same name follows.
    const auto elementAt = [&](qsizetype pos, std::initializer_list<std::string_view> names) -> std::optional<Element> {
        for (auto n : names) {
            const qsizetype openEnd = openingTagEnd(text, pos, n);
            if (openEnd < 0) continue;
            const QString name = QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
            const auto closing = closings.first(name, openEnd);
            if (!closing) return std::nullopt;
            return Element{pos, openEnd, closing->first, closing->second, name};
        }
        return std::nullopt;
    };
    const auto contentOf = [&](const Element& e) { return text.mid(e.contentStart, e.contentEnd - e.contentStart); };

    const qsizetype end = text.size();
    qsizetype pos = 0;
    for (;;) {
        while (pos < end && mcp_core::isTrimWhitespace(text[pos])) ++pos;
        if (pos >= end) break;
        if (text[pos] != u'<') {
            const qsizetype lt = text.indexOf(u'<', pos);
            const QString run = decodeEntities(text.mid(pos, (lt < 0 ? end : lt) - pos), true).simplified();
            if (!run.isEmpty()) paragraph(run);
            if (lt < 0) break;
            pos = lt;
            continue;
        }
        if (openingTagEnd(text, pos, "table") >= 0) {
            const qsizetype tableEnd = tables.closingEnd(pos);
            if (tableEnd >= 0) {
                auto rows = _renderHtmlTableRows(text.mid(pos, tableEnd - pos), scale);
                if (!rows.empty()) {
                    for (auto& row : rows) blocks.push_back(std::move(row));
                    blocks.emplace_back(pdf::GapBlock{8});
                }
                pos = tableEnd;
                continue;
            }
        }
        if (const auto h = elementAt(pos, {"h1", "h2", "h3", "h4", "h5", "h6"})) {
            const QString content = _stripInlineTags(contentOf(*h));
            if (!content.isEmpty()) {
                blocks.emplace_back(pdf::TextBlock{content, _headingFontPt(h->name, scale), true, kHeadingColour});
                blocks.emplace_back(pdf::GapBlock{6});
            }
            pos = h->end;
            continue;
        }
        if (const auto list = elementAt(pos, {"ul", "ol"})) {
            const bool numbered = list->name == u"ol"_s;
            const QString content = contentOf(*list);
            int n = 0;
            for (const auto& item : allElements(content, {"li"}, {"li"})) {
                const QString marker = numbered ? QString::number(++n) + u'.' : u"•"_s;
                const QString itemText =
                    _stripInlineTags(content.mid(item.contentStart, item.contentEnd - item.contentStart));
                blocks.emplace_back(pdf::TextBlock{marker + u' ' + itemText, 10 * scale, false, 0xFF000000, 16});
                blocks.emplace_back(pdf::GapBlock{2});
            }
            blocks.emplace_back(pdf::GapBlock{6});
            pos = list->end;
            continue;
        }
        if (const auto p = elementAt(pos, {"p", "div"})) {
            const QString content = _stripInlineTags(contentOf(*p));
            if (!content.isEmpty()) paragraph(content);
            pos = p->end;
            continue;
        }
        if (const qsizetype br = breakTagEnd(text, pos); br >= 0) {
            blocks.emplace_back(pdf::GapBlock{4});
            pos = br;
            continue;
        }
        const qsizetype gt = text.indexOf(u'>', pos);
        if (gt < 0) break;
        pos = gt + 1;
    }
    if (blocks.empty()) blocks.emplace_back(pdf::TextBlock{QString(), 10 * scale});
    return blocks;
}

QString PdfMcpServer::_htmlToPlainText(const QString& html) {
    QString text = replaceElements(html, "script", false, u" "_s);
    text = replaceElements(text, "style", false, u" "_s);
    text = replaceBreakTags(text);

    // The closing tag of a block ends its line.
    QString lines;
    lines.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype c = text.indexOf(u"</"_s); c >= 0; c = text.indexOf(u"</"_s, std::max(c + 1, copied))) {
        const auto closing = closingTagAt(text, c);
        if (!closing || !oneOf(closing->name, {"p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6"})) continue;
        lines += QStringView(text).mid(copied, c - copied);
        lines += u'\n';
        copied = closing->end;
    }
    lines += QStringView(text).mid(copied);

    text = collapseBlanksAndTabs(decodeEntities(replaceOtherTags(lines), false));
    QString out;
    out.reserve(text.size());
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (text[k] != u'\n') {
            out += text[k];
            continue;
        }
        qsizetype run = 1;
        while (k + 1 < text.size() && text[k + 1] == u'\n') ++k, ++run;
        out += run >= 3 ? u"\n\n"_s : QString(run, u'\n');
    }
    return mcp_core::trimWhitespace(out);
}

} // namespace norbrel
