#include "encoding/sniff.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/labels.h"
#include "encoding/utf8_scan.h"

namespace txtsieve {
namespace {

constexpr bool is_white(int b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
constexpr bool is_letter(int b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
constexpr char lower(unsigned char b) { return static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b); }

// The byte-order mark at the top of `head`: 1 found, 0 none, -1 too few bytes
// to tell.
int find_bom(std::span<const unsigned char> head, bool at_end, Sniffed& s) {
    static constexpr struct {
        std::string_view bytes;
        Charset encoding;
    } kMarks[] = {
        {"\xEF\xBB\xBF", Charset::utf_8},
        {"\xFE\xFF", Charset::utf_16be},
        {"\xFF\xFE", Charset::utf_16le},
    };
    const std::string_view top(reinterpret_cast<const char*>(head.data()), std::min<std::size_t>(head.size(), 3));
    for (const auto& mark : kMarks) {
        if (top.starts_with(mark.bytes)) {
            s = {true, mark.encoding, SniffSource::bom, static_cast<std::uint8_t>(mark.bytes.size())};
            return 1;
        }
        if (!at_end && top.size() < mark.bytes.size() && mark.bytes.starts_with(top)) return -1;
    }
    return 0;
}

// The prescan walks the window with one position; running past its end at any
// point means no declaration.
struct Scan {
    const unsigned char* p;
    std::size_t n;
    std::size_t pos = 0;

    bool out() const { return pos >= n; }
    int at() const { return p[pos]; }
    bool starts(std::string_view s) const {
        return n - pos >= s.size() && std::equal(s.begin(), s.end(), p + pos);
    }
    // Moves to the first `c` at or after `from`; false when there is none.
    bool find(std::size_t from, std::string_view s) {
        const std::string_view all(reinterpret_cast<const char*>(p), n);
        const std::size_t at = from < n ? all.find(s, from) : std::string_view::npos;
        if (at == std::string_view::npos) return false;
        pos = at;
        return true;
    }
};

enum class Got { attribute, none, ran_out };

// One attribute of a tag, its name and value in lower case; the position ends
// after it.
Got get_attribute(Scan& s, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    while (!s.out() && (is_white(s.at()) || s.at() == '/')) ++s.pos;
    if (s.out()) return Got::ran_out;
    if (s.at() == '>') return Got::none;
    // The name, up to '=', white space, '/' or '>'.
    for (;; ++s.pos) {
        if (s.out()) return Got::ran_out;
        const int b = s.at();
        if (b == '=' && !name.empty()) break;
        if (is_white(b)) {
            while (!s.out() && is_white(s.at())) ++s.pos;
            if (s.out()) return Got::ran_out;
            if (s.at() != '=') return Got::attribute;
            break;
        }
        if (b == '/' || b == '>') return Got::attribute;
        name += lower(static_cast<unsigned char>(b));
    }
    ++s.pos;  // past the '='
    while (!s.out() && is_white(s.at())) ++s.pos;
    if (s.out()) return Got::ran_out;
    const int first = s.at();
    if (first == '"' || first == '\'') {
        for (++s.pos; !s.out(); ++s.pos) {
            if (s.at() == first) {
                ++s.pos;
                return Got::attribute;
            }
            value += lower(static_cast<unsigned char>(s.at()));
        }
        return Got::ran_out;
    }
    if (first == '>') return Got::attribute;
    for (; !s.out(); ++s.pos) {
        if (is_white(s.at()) || s.at() == '>') return Got::attribute;
        value += lower(static_cast<unsigned char>(s.at()));
    }
    return Got::ran_out;
}

// The encoding named after "charset=" in a content attribute's value, which is
// already in lower case.
std::optional<Charset> encoding_in_content(std::string_view s) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t word = s.find("charset", pos);
        if (word == std::string_view::npos) return std::nullopt;
        std::size_t i = word + 7;
        while (i < s.size() && is_white(s[i])) ++i;
        if (i == s.size() || s[i] != '=') {
            pos = i;
            continue;
        }
        ++i;
        while (i < s.size() && is_white(s[i])) ++i;
        if (i == s.size()) return std::nullopt;
        if (s[i] == '"' || s[i] == '\'') {
            const std::size_t close = s.find(s[i], i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return charset_for_label(s.substr(i + 1, close - i - 1));
        }
        std::size_t end = i;
        while (end < s.size() && !is_white(s[end]) && s[end] != ';') ++end;
        return charset_for_label(s.substr(i, end - i));
    }
}

// The attributes of a <meta> tag, the position just inside it. Ran out or not,
// and the encoding it declares if it declares one.
bool read_meta(Scan& s, std::optional<Charset>& declared) {
    std::vector<std::string> seen;
    bool got_pragma = false;
    enum { unset, no, yes } need_pragma = unset;
    enum { none, failed, found } charset = none;
    Charset encoding = Charset::windows_1252;
    std::string name, value;
    for (;;) {
        const Got got = get_attribute(s, name, value);
        if (got == Got::ran_out) return false;
        if (got == Got::none) break;
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (name == "http-equiv") {
            if (value == "content-type") got_pragma = true;
        } else if (name == "content") {
            const std::optional<Charset> e = encoding_in_content(value);
            if (e && charset == none) {
                charset = found;
                encoding = *e;
                need_pragma = yes;
            }
        } else if (name == "charset") {
            const std::optional<Charset> e = charset_for_label(value);
            charset = e ? found : failed;
            if (e) encoding = *e;
            need_pragma = no;
        }
    }
    if (need_pragma == unset || (need_pragma == yes && !got_pragma) || charset != found) return true;
    if (encoding == Charset::utf_16be || encoding == Charset::utf_16le) encoding = Charset::utf_8;
    if (encoding == Charset::x_user_defined) encoding = Charset::windows_1252;
    declared = encoding;
    return true;
}

// Whether p starts with "<meta" in any case and white space or '/'.
bool is_meta(const unsigned char* p) {
    for (int i = 0; i < 5; ++i)
        if (lower(p[i]) != "<meta"[i]) return false;
    return is_white(p[5]) || p[5] == '/';
}

// Whether p[0..n), n < 4, is the start of a valid UTF-8 character.
bool utf8_cut_short(const unsigned char* p, std::size_t n) {
    if (n == 0) return false;
    const std::size_t size = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : 2;
    if (n >= size) return false;
    // A whole character built from the start and the smallest continuations
    // is valid exactly when the start is.
    unsigned char whole[4];
    std::copy(p, p + n, whole);
    for (std::size_t i = n; i < size; ++i) whole[i] = 0x80;
    // The second byte's lower bound after E0 and F0 is above 0x80.
    if (n == 1 && p[0] == 0xE0) whole[1] = 0xA0;
    if (n == 1 && p[0] == 0xF0) whole[1] = 0x90;
    return valid_utf8_prefix(whole, size) == size;
}

}  // namespace

std::optional<Charset> prescan(std::span<const unsigned char> head) {
    Scan s{head.data(), std::min(head.size(), kSniffWindow)};
    using namespace std::string_view_literals;
    if (s.starts("<\0?\0x\0"sv)) return Charset::utf_16le;
    if (s.starts("\0<\0?\0x"sv)) return Charset::utf_16be;
    for (; !s.out(); ++s.pos) {
        if (s.at() != '<') continue;
        if (s.starts("<!--")) {
            // The comment ends at the first "-->", whose dashes may be those of "<!--".
            if (!s.find(s.pos + 2, "-->")) return std::nullopt;
            s.pos += 2;
            continue;
        }
        if (s.n - s.pos >= 6 && is_meta(s.p + s.pos)) {
            s.pos += 5;
            std::optional<Charset> declared;
            if (!read_meta(s, declared)) return std::nullopt;
            if (declared) return declared;
            continue;
        }
        const std::size_t after = s.pos + 1 < s.n && s.p[s.pos + 1] == '/' ? s.pos + 2 : s.pos + 1;
        if (after < s.n && is_letter(s.p[after])) {
            // Any other tag: its attributes are read so that a quoted '>' or
            // "<meta" inside one is not taken for markup.
            while (!s.out() && !is_white(s.at()) && s.at() != '>') ++s.pos;
            std::string name, value;
            Got got;
            while ((got = get_attribute(s, name, value)) == Got::attribute) {
            }
            if (got == Got::ran_out) return std::nullopt;
            continue;
        }
        if (s.starts("<!") || s.starts("</") || s.starts("<?")) {
            if (!s.find(s.pos + 1, ">")) return std::nullopt;
        }
    }
    return std::nullopt;
}

Sniffed sniff(std::span<const unsigned char> head, std::optional<Charset> caller, bool at_end) {
    Sniffed s;
    const int bom = find_bom(head, at_end, s);
    if (bom != 0) return s;  // found, or undecided
    if (caller) return {true, *caller, SniffSource::caller, 0};
    if (const std::optional<Charset> declared = prescan(head)) return {true, *declared, SniffSource::meta, 0};
    if (!at_end && head.size() < kSniffWindow) return s;
    const std::size_t window = std::min(head.size(), kSniffWindow);
    const std::size_t valid = valid_utf8_prefix(head.data(), window);
    // A character the window cuts off counts for nothing; one the page's own
    // end cuts off makes the page invalid UTF-8.
    const bool page_goes_on = !at_end || head.size() > kSniffWindow;
    const bool utf8 = valid == window || (page_goes_on && window - valid < 4 &&
                                          utf8_cut_short(head.data() + valid, window - valid));
    return {true, utf8 ? Charset::utf_8 : Charset::windows_1252, utf8 ? SniffSource::utf8 : SniffSource::fallback,
            0};
}

}  // namespace txtsieve
