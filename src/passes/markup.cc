#include "passes/markup.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string_view>

#if TXTSIEVE_HAVE_SSE2
#include <emmintrin.h>
#endif

#include "common/byte_search.h"
#include "streams/char_class.h"
#include "tables/break_tags.h"

namespace txtsieve {

namespace {

constexpr std::size_t kTagLimit = 10238;      // characters that make a tag overlong
constexpr std::size_t kCommentLimit = 10234;  // '-' and '>' bytes a comment may hold
constexpr std::string_view kCommentWarning = "!! EOF found - HTML comment may not be terminated !!\n";
static_assert(kTagLimit + 1 <= kWorkBufferSize && kTagLimit == 4 + kCommentLimit);

// True when the tag's text holds "href=" or "HREF=". Each '=' is looked at,
// which is fewer places than every 'h' and 'H': most tags have none. The
// '=' bytes are found a word at a time, without a call: tags are short.
// Inlined into end_tag, as when it was its only caller.
[[gnu::always_inline]] inline bool word_link(std::string_view tag) {
    const auto* p = reinterpret_cast<const unsigned char*>(tag.data());
    const std::size_t n = tag.size();
    auto named_href = [&](std::size_t eq) {
        const std::string_view name = tag.substr(eq - 4, 4);
        return name == "href" || name == "HREF";
    };
    std::size_t i = 4;
    for (; i + 8 <= n; i += 8) {
        for (std::uint64_t m = bytes_equal_to(load_word(p + i), '='); m != 0; m &= m - 1)
            if (named_href(i + first_marked(m))) return true;
    }
    for (; i < n; ++i)
        if (p[i] == '=' && named_href(i)) return true;
    return false;
}

// The same, a byte at a time.
bool plain_link(std::string_view tag) {
    for (std::size_t i = 4; i < tag.size(); ++i)
        if (tag[i] == '=' && (tag.substr(i - 4, 4) == "href" || tag.substr(i - 4, 4) == "HREF")) return true;
    return false;
}

bool has_link(std::string_view tag) {
#if TXTSIEVE_PLAIN_PATHS
    return plain_link(tag);
#else
    return word_link(tag);
#endif
}

// A link is too long to be a break tag, and a break tag too short to hold a link.
static_assert(kLongestBreakTag < std::string_view("<href=").size());

constexpr bool ends_element_name(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/'; }

constexpr int to_lower(int c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// "script" or "style" when the complete tag `tag` (from its '<') opens one of
// them, in any letter case; else empty.
std::string_view script_element(std::string_view tag) {
    for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
        if (tag.size() < name.size() + 1) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = to_lower(static_cast<unsigned char>(tag[1 + i])) == name[i];
        if (same && (tag.size() == name.size() + 1 || ends_element_name(static_cast<unsigned char>(tag[name.size() + 1]))))
            return name;
    }
    return {};
}

using State = MarkupPass::State;

// True where the four bytes before p[eq] read "href" or "HREF".
bool href_before(const unsigned char* p, std::size_t eq) {
    return eq >= 4 && ((p[eq - 4] == 'h' && p[eq - 3] == 'r' && p[eq - 2] == 'e' && p[eq - 1] == 'f') ||
                       (p[eq - 4] == 'H' && p[eq - 3] == 'R' && p[eq - 2] == 'E' && p[eq - 1] == 'F'));
}

// The scan of a tag from byte `i` on, which has found neither its '>' nor
// a link before `i`, up to `limit`.
inline TagInBlock scan_tag_from(const unsigned char* p, std::size_t i, std::size_t limit, TagInBlock t) {
    for (; i < limit && p[i] != '>'; ++i)
        if (p[i] == '=' && !t.link) t.link = href_before(p, i);
    if (i >= limit) return {};
    t.close = i;
    if (t.close >= 4 && p[1] == '!' && p[2] == '-' && p[3] == '-') return {};
    return t;
}

// The ones the header names, here where the pass's own calls can take them
// inline.
inline TagInBlock plain_tag(std::span<const unsigned char> window) {
    return scan_tag_from(window.data(), 1, std::min(window.size(), kTagLimit), {});
}

#if TXTSIEVE_HAVE_SSE2
// Its '>' and its '=' bytes found together, sixteen bytes at a time.
inline TagInBlock sse2_tag(std::span<const unsigned char> window) {
    const std::size_t limit = std::min(window.size(), kTagLimit);
    const unsigned char* const p = window.data();
    TagInBlock t;
    std::size_t i = 1;
    const __m128i gt = _mm_set1_epi8('>'), eq = _mm_set1_epi8('=');
    for (; i + 16 <= limit; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, gt)));
        auto equals = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, eq)));
        if (closes) equals &= (closes & (0u - closes)) - 1;  // only those before the '>'
        for (; equals && !t.link; equals &= equals - 1)
            t.link = href_before(p, i + static_cast<std::size_t>(std::countr_zero(equals)));
        if (closes) {
            t.close = i + static_cast<std::size_t>(std::countr_zero(closes));
            if (t.close >= 4 && p[1] == '!' && p[2] == '-' && p[3] == '-') return {};
            return t;
        }
    }
    return scan_tag_from(p, i, limit, t);
}
#endif

inline TagInBlock scan_tag(std::span<const unsigned char> window) {
#if TXTSIEVE_USE_SSE2
    return sse2_tag(window);
#else
    return plain_tag(window);
#endif
}

}  // namespace

TagInBlock plain_scan_tag(std::span<const unsigned char> window) { return plain_tag(window); }

#if TXTSIEVE_HAVE_SSE2
TagInBlock sse2_scan_tag(std::span<const unsigned char> window) { return sse2_tag(window); }
#endif

namespace {

// finish_tag for a page in pieces; `link` says whether the tag holds a link,
// when the caller has looked already.
void end_tag(const MarkupPass& p, std::string_view closed, ByteBuffer& out, ByteBuffer& url, int link = -1) {
    const std::string_view tag = closed.substr(0, closed.size() - 1);
    if (tag.size() > kLongestBreakTag && (link < 0 ? has_link(tag) : link == 1)) {
        if (!p.crlf_links) {
            put(url, closed);
            put(url, '\n');
            return;
        }
        // A line feed inside the tag goes out as CR LF too, as a text-mode file takes it.
        for (std::size_t lf; (lf = closed.find('\n')) != std::string_view::npos; closed.remove_prefix(lf + 1)) {
            put(url, closed.substr(0, lf));
            put(url, "\r\n");
        }
        put(url, closed);
        put(url, "\r\n");
        return;
    }
    const LookupEntry* row = find_break_tag(tag);
    if (!row) return;
    put(out, static_cast<unsigned char>(row->byte));
    if (static_cast<std::size_t>(row - break_tags) < kParagraphRows) put(out, "\r\n");
}

// After a complete tag whose text (from '<', without '>') is `tag`.
void after_tag(MarkupPass& p, std::string_view tag) {
    p.state = State::text;
    if (!p.drop_scripts) return;
    p.element = script_element(tag);
    if (!p.element.empty()) p.state = State::skip_scan;
}

// The comment's bytes from `r`; gives where it stopped: at `end`, or after the comment.
const unsigned char* comment_bytes(MarkupPass& p, const unsigned char* r, const unsigned char* end, ByteBuffer& out) {
    constexpr unsigned kClose = ('-' << 16) | ('-' << 8) | '>';
    while (r != end) {
        const unsigned char c = *r++;
        if (c != '-' && c != '>') continue;
        p.last3 = (p.last3 << 8) | c;
        // At the limit the count decides, even when this byte closed the comment.
        if (++p.stored == kCommentLimit) {
            put(out, kCommentWarning);
            p.state = State::text;
            break;
        }
        if (p.stored >= 3 && (p.last3 & 0xFFFFFF) == kClose) {
            p.state = State::text;
            break;
        }
    }
    return r;
}

// One step of a tag held in work, `*r` its current byte.
const unsigned char* tag_bytes(MarkupPass& p, const unsigned char* r, const unsigned char* end, ByteBuffer& out,
                               ByteBuffer& url) {
    const unsigned char c = *r;
    if (p.n == kTagLimit) {
        put(out, p.work, p.n);
        // A '>' ends the overlong tag; anything else is read again as text.
        p.state = State::text;
        return c == '>' ? r + 1 : r;
    }
    if (c == '>') {
        p.work[p.n] = '>';
        end_tag(p, std::string_view(p.work, p.n + 1), out, url);
        after_tag(p, std::string_view(p.work, p.n));
        return r + 1;
    }
    p.work[p.n++] = static_cast<char>(c);
    ++r;
    // Bytes before the next '>' join the tag at once, up to the limit.
    const std::size_t rest = static_cast<std::size_t>(end - r);
    const std::size_t take = find_byte({r, std::min(rest, kTagLimit - p.n)}, '>');
    std::memcpy(p.work + p.n, r, take);
    p.n += take;
    return r + take;
}

// Inside a dropped element: everything up to and including its end tag goes.
const unsigned char* skipped_bytes(MarkupPass& p, const unsigned char* r, const unsigned char* end) {
    const unsigned char c = *r;
    switch (p.state) {
        case State::skip_scan:
            r += find_byte({r, static_cast<std::size_t>(end - r)}, '<');
            if (r != end) {
                p.state = State::skip_slash;
                ++r;
            }
            return r;
        case State::skip_slash:
            // Anything but '/' is looked at again: it may open the end tag itself.
            p.state = c == '/' ? State::skip_name : State::skip_scan;
            p.matched = 0;
            return c == '/' ? r + 1 : r;
        case State::skip_name:
            if (to_lower(c) != p.element[p.matched]) {
                p.state = State::skip_scan;
                return r;
            }
            if (++p.matched == p.element.size()) p.state = State::skip_after_name;
            return r + 1;
        case State::skip_after_name:
            if (c == '>') p.state = State::text;
            else if (ends_element_name(c)) p.state = State::skip_to_close;
            else return (p.state = State::skip_scan), r;
            return r + 1;
        default:  // skip_to_close
            r += find_byte({r, static_cast<std::size_t>(end - r)}, '>');
            if (r != end) {
                p.state = State::text;
                ++r;
            }
            return r;
    }
}

}  // namespace

void feed_markup(MarkupPass& p, std::span<const unsigned char> in, ByteBuffer& out, ByteBuffer& url) {
    const unsigned char* r = in.data();
    const unsigned char* const end = r + in.size();
    while (r != end) {
        switch (p.state) {
            case State::text: {
                const std::size_t run = find_byte({r, static_cast<std::size_t>(end - r)}, '<');
                put(out, r, run);  // text moves as it is
                r += run;
                if (r == end) break;
                // Most tags lie whole in the block, and are taken where they lie.
                if (const TagInBlock t = scan_tag({r, static_cast<std::size_t>(end - r)}); t.close > 0) {
                    const std::size_t tag = t.close;
                    const std::string_view closed(reinterpret_cast<const char*>(r), tag + 1);
                    end_tag(p, closed, out, url, t.link ? 1 : 0);
                    after_tag(p, closed.substr(0, tag));
                    r += tag + 1;
                    break;
                }
                p.work[0] = '<';
                p.n = 1;
                p.state = State::open;
                ++r;
                break;
            }
            case State::open:
                // Up to three more bytes tell a comment's "<!--" from a tag.
                if (*r != "!--"[p.n - 1]) {
                    p.state = State::tag;  // the byte that did not match is the tag's current byte
                    break;
                }
                p.work[p.n++] = static_cast<char>(*r++);
                if (p.n == 4) {
                    p.state = State::comment;
                    p.stored = 0;
                    p.last3 = 0;
                }
                break;
            case State::tag: r = tag_bytes(p, r, end, out, url); break;
            case State::comment: r = comment_bytes(p, r, end, out); break;
            default: r = skipped_bytes(p, r, end); break;
        }
    }
}

void finish_markup(MarkupPass& p, ByteBuffer& out) {
    if (p.state == State::open || p.state == State::tag) put(out, p.work, p.n);  // an unterminated tag is text
    if (p.state == State::comment) put(out, kCommentWarning);
    put(out, '\n');
    p.state = State::text;
    p.n = 0;
}

// Apart from the pass, for the tests and the scan fuzzer.
bool word_has_link(std::string_view tag) { return word_link(tag); }
bool plain_has_link(std::string_view tag) { return plain_link(tag); }

}  // namespace txtsieve
