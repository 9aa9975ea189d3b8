/*
 * Works out the expected text and links of a page in plain whole-string passes, each reading the
 * finished result of the one before. convert runs them: markup takes out the tags and collects the
 * links, entities decodes, trim cuts and strips lines, line_ends and blank_lines tidy what is
 * left. The order matters, since later passes rely on line ends that earlier ones add. The caller
 * applies text_mode before convert and crlf after it.
 */
#include "reference.h"

#include "streams/char_class.h"
#include "tables/break_tags.h"
#include "tables/entity_tables.h"
#include "tables/utf8_entities.h"

namespace txtsieve::reference {

// From a pipe, the first 1A byte ends the input; from a file, a single 1A is dropped if it is the
// last byte. Then a CR directly before an LF goes and other CRs stay, so "\r\r\n" becomes "\r\n".
std::string text_mode(std::string_view bytes, bool pipe) {
    std::string in(bytes);
    if (pipe && in.find('\x1a') != std::string::npos) in.resize(in.find('\x1a'));
    if (!pipe && !in.empty() && in.back() == '\x1a') in.pop_back();
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) out.push_back(in[i]);
    return out;
}

// A CR already in the text is copied too, so CR LF input would come out as CR CR LF.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Where dropping a script or style element that a tag just opened ends: after
// "</NAME" (any case) and a blank, tab, LF, CR, FF, '/' or '>', at the first
// '>' from there; or the end of the input.
std::size_t end_of_element(const std::string& in, std::size_t i, const std::string& tag) {
    for (std::string name : {"script", "style"}) {
        // The tag arrives with its '<' but without '>', so "<script" is 7 bytes, the least that
        // can match.
        if (tag.size() < name.size() + 1) continue;
        std::string head;
        for (char c : tag.substr(1, name.size())) head.push_back(lower(c));
        const std::string after = tag.substr(1 + name.size());
        // The name must end there: "<script" and "<script/" match, "<scripty" does not.
        if (head != name || !(after.empty() || std::string(" \t\n\r\f/").find(after[0]) != std::string::npos)) continue;
        std::string lowered;
        for (char c : in) lowered.push_back(lower(c));
        // lower maps byte for byte, so a position in the lowered copy is valid in the input. A
        // near miss such as "</scripts>" moves the search on by one.
        for (std::size_t j = lowered.find("</" + name, i); j != std::string::npos; j = lowered.find("</" + name, j + 1)) {
            const std::size_t k = j + 2 + name.size();
            if (k < in.size() && std::string(" \t\n\r\f/>").find(in[k]) != std::string::npos) {
                const std::size_t gt = in.find('>', k);
                return gt == std::string::npos ? in.size() : gt + 1;
            }
        }
        // With no proper end tag, the rest of the page is dropped.
        return in.size();
    }
    return i;
}

std::string markup(const std::string& in, std::string& url, bool drop_scripts) {
    std::string out;
    std::size_t i = 0;
    auto more = [&] { return i < in.size(); };
    while (more()) {
        if (in[i] != '<') {
            out.push_back(in[i++]);
            continue;
        }
        std::string work = "<";
        ++i;
        if (in.compare(i, 3, "!--") == 0) {
            i += 3;
            std::string kept;
            bool warn;
            for (;;) {
                if (kept.size() >= 3 && kept.compare(kept.size() - 3, 3, "-->") == 0) {
                    warn = kept.size() == 10234;
                    break;
                }
                if (!more() || kept.size() == 10234) {
                    warn = true;
                    break;
                }
                // Only '-' and '>' are kept, so "- ->" ends a comment just as "-->" does. The
                // 10234 limit therefore counts these two characters and not the length of the
                // comment.
                if (in[i] == '-' || in[i] == '>') kept.push_back(in[i]);
                ++i;
            }
            if (warn) out += "!! EOF found - HTML comment may not be terminated !!\n";
            continue;
        }
        for (;;) {
            // A tag that reaches 10238 bytes, '<' included, comes out as text. A '>' right behind
            // it is swallowed; anything else is read on as ordinary text.
            if (work.size() == 10238) {
                out += work;
                if (more() && in[i] == '>') ++i;
                break;
            }
            if (!more()) {
                out += work;
                break;
            }
            if (in[i] == '>') {
                ++i;
                // This moves the read position past the element, while work still holds its
                // opening tag, so a script tag with an href is listed as a link all the same.
                if (drop_scripts) i = end_of_element(in, i, work);
                // Two spellings count, anywhere in the tag; "Href=" is not one of them. A link tag
                // leaves no break byte in the text.
                if (work.find("href=") != std::string::npos || work.find("HREF=") != std::string::npos) {
                    url += work + ">\n";
                    break;
                }
                std::string upper;
                for (char c : work) upper.push_back(static_cast<char>(to_upper(static_cast<unsigned char>(c))));
                const LookupEntry* row = find_entry(break_tags, upper);
                if (row) {
                    out.push_back(static_cast<char>(row->byte));
                    // The first two rows of the table add CR LF after their byte.
                    if (row - break_tags < 2) out += "\r\n";
                }
                break;
            }
            work.push_back(in[i++]);
        }
    }
    return out + "\n";
}

// Numbers are looked up in their own table first and then among the names. -1 means no entry, and
// the caller then puts the text back.
int walk(const EntityTables& t, const std::string& text) {
    const LookupEntry* row = nullptr;
    if (text.size() >= 2 && text[1] == '#') row = find_entry(text.size() >= 3 && text[2] == 'X' ? t.hex : t.decimal, text);
    if (!row) row = find_entry(t.named, text);
    return row ? row->byte : -1;
}

std::string entities(const std::string& in, std::uint32_t code_page, bool utf8) {
    const EntityTables tables = entity_tables(code_page);
    std::string out;
    std::size_t i = 0;
    // Past the end this gives -1, which equals no character, so the scanning below needs no bounds
    // checks.
    auto at = [&](std::size_t k) { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };
    while (i < in.size()) {
        if (in[i] != '&') {
            out.push_back(in[i++]);
            continue;
        }
        std::string text = "&";
        ++i;
        // Numbers are brought to one form for the lookup: leading zeros go, and hex digits and the
        // x become capitals, so "&#x0E9;" is looked up as "&#XE9". An unknown one comes out in
        // that form too: "&#xzz;" as "&#XZZ;".
        bool hex = false;
        if (at(i) == '#') {
            text += '#';
            ++i;
            while (at(i) == '0') ++i;
            if (at(i) == 'x' || at(i) == 'X') {
                text += 'X';
                hex = true;
                ++i;
                while (at(i) == '0') ++i;
            }
        }
        // Ten characters, '&' included; a name under UTF-8 as long as HTML's longest.
        const std::size_t limit = utf8 && text.size() == 1 ? 1 + kLongestHtmlName : 10;
        while (is_alnum(at(i)) && text.size() < limit) text.push_back(static_cast<char>(hex ? to_upper(at(i++)) : at(i++)));
        // Cut short by the limit when the byte after it would have gone on.
        const bool cut_short = text.size() == limit && is_alnum(at(i));
        // The semicolon is optional and is consumed with the entity; it is written back only when
        // the lookup finds nothing.
        const bool semicolon = at(i) == ';';
        if (semicolon) ++i;
        if (utf8) {
            char scratch[kUtf8Max];
            const std::string_view bytes = utf8_entity(text, cut_short, scratch);
            if (!bytes.empty()) out += bytes;
            else out += text + (semicolon ? ";" : "");
            continue;
        }
        const int byte = walk(tables, text);
        if (byte >= 0) out.push_back(static_cast<char>(byte));
        else out += text + (semicolon ? ";" : "");
    }
    return out + "\n";
}

std::string trim(const std::string& in, bool utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t lf = in.find('\n', i);
        std::size_t n = (lf == std::string::npos ? in.size() : lf + 1) - i;
        // A line of 10240 bytes gives a piece of 10237 and one of 3, and each gets an LF below, so
        // the cut becomes a line break.
        if (n > 10237) n = 10237;
        if (lf == std::string::npos && n < 10237) break;  // the read that meets the end stops the pass
        // A cut that would split a character whose first byte is among the
        // last three, only continuation bytes after it, moves it on.
        const auto byte = [&](std::size_t k) -> unsigned char { return k < in.size() ? static_cast<unsigned char>(in[k]) : 0; };
        const auto continues = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
        if (utf8 && in[i + n - 1] != '\n' && continues(byte(i + n))) {
            // Take E2 80 94 cut after E2 80: one step back finds 80, two steps find E2, so n
            // shrinks by 2 and the character starts the next piece. Three steps suffice for a
            // four-byte character.
            for (std::size_t back = 1; back <= 3 && continues(byte(i + n - back + 1)); ++back) {
                if (byte(i + n - back) >= 0xC0) {
                    n -= back;
                    break;
                }
            }
        }
        std::string piece = in.substr(i, n);
        i += n;
        while (!piece.empty() && is_space(static_cast<unsigned char>(piece.back()))) piece.pop_back();
        out += piece + "\n";
    }
    return out;
}

// trim has already stripped the CRs at line ends, so those turned into LF here stood inside a
// line.
std::string line_ends(const std::string& in) {
    const std::size_t first = in.find_first_not_of("\r\n");
    if (first == std::string::npos) return "";
    std::string out = in.substr(first);
    for (char& c : out)
        if (c == '\r') c = '\n';
    return out;
}

// Three or more LFs in a row shrink to two, that is one empty line. CRs must have become LFs
// before this, or they would break up a run.
std::string blank_lines(const std::string& in) {
    std::string out;
    int run = 0;
    for (char c : in) {
        run = c == '\n' ? run + 1 : 0;
        if (run <= 2) out.push_back(c);
    }
    return out;
}

}  // namespace

Converted convert(std::string_view delivered, std::uint32_t code_page, Flags flags) {
    std::string text(delivered);
    for (char& c : text)
        if (c == '\0') c = ' ';
    Converted result;
    // The links are filled in here and pass through no later step, so entities inside them stay
    // undecoded.
    text = markup(text, result.url, flags.drop_scripts);
    text = entities(text, code_page, flags.utf8);
    result.txt = blank_lines(line_ends(trim(text, flags.utf8)));
    return result;
}

}  // namespace txtsieve::reference
