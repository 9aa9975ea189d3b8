#pragma once

// The layout for today: the tokens of a page in, its text and its links out,
// one token at a time. An element stack follows as much of the HTML tree
// construction as the text needs: implied end tags (p, li, dt/dd, option,
// the table parts, headings), foreign content (svg, math), and elements left
// open at the end of the page.
//
// Memory stays bounded whatever the page: the stack holds at most
// kMaxLayoutDepth elements (deeper ones still break lines but are not
// tracked), the text is handed on in pieces, and a reversed list without a
// start is held back to be counted only up to kMaxHeldText bytes, past which
// it is numbered as if it were not reversed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/link_url.h"
#include "html/text_writer.h"
#include "html/token.h"

namespace txtsieve::html {

inline constexpr std::size_t kMaxLayoutDepth = 512;
inline constexpr std::size_t kMaxHeldText = std::size_t{1} << 20;

struct LayoutOptions {
    bool crlf = false;           // CR LF line ends in the text and the links
    std::string_view base_url;   // absolute, or empty for none
};

struct LayoutSinks {
    ByteSink text = nullptr;  // the text, in pieces, in order
    void* text_user = nullptr;
    ByteSink links = nullptr;  // the links, one a line
    void* links_user = nullptr;
};

/// What the tokenizer must be told after a token: the state to switch to
/// after a start tag whose text is read otherwise, and whether the adjusted
/// current node is in foreign content (where CDATA sections open).
struct TokenizerControl {
    bool set_state = false;
    State state = State::data;
    bool foreign = false;
    bool unused = false;  // four bytes, which the caller receives in one register
};

struct Layout {
    struct Entry {
        std::uint64_t lo = 0, hi = 0;  // the tag name's key (a NameKey)
        std::uint16_t flags = 0;
        std::uint8_t size = 0;  // the key's
        std::uint8_t id = 0;    // an El
        std::uint8_t ns = 0;    // 0 HTML, 1 SVG, 2 MathML
        std::uint8_t marks = 0;
        bool below_foreign = false;  // the element below it is foreign: what `foreign` is once it is popped
    };
    /// The open elements, innermost last, in an array of the depth's cap.
    /// Below the first stands a sentinel, an HTML element whose size no key
    /// has, so that the innermost can be read without asking whether there is one.
    struct Stack {
        std::array<Entry, kMaxLayoutDepth + 1> at{};  // at[0] the sentinel
        std::size_t count = 0;

        std::size_t size() const { return count; }
        bool empty() const { return count == 0; }
        Entry& operator[](std::size_t i) { return at[i + 1]; }  // from 0, the outermost
        const Entry& operator[](std::size_t i) const { return at[i + 1]; }
        Entry& back() { return at[count]; }  // the sentinel when empty
        const Entry& back() const { return at[count]; }
    };
    struct List {
        bool ordered = false;
        bool held = false;  // reversed without a start: its items are counted before they are numbered
        std::int64_t next = 1;
        std::int64_t step = 1;
        std::size_t first_held = 0;  // its first marker in held_markers
    };
    struct HeldMarker {
        std::size_t list = 0;  // index in lists
        bool has_value = false;
        std::int64_t value = 0;
        std::int64_t number = 0;
    };

    TextWriter text;
    ByteSink link_sink = nullptr;
    void* link_user = nullptr;
    std::string links;  // link lines not yet handed on
    std::string url_scratch;  // an href rebuilt without its tabs and line ends
    bool crlf = false;
    std::string url_resolved;  // a link resolved against the base
    UrlBase base_url;   // the caller's
    UrlBase page_base;  // from the page's first <base href>, when it gave one
    bool base_seen = false;

    Stack stack;
    bool foreign = false;  // the innermost element is foreign (SVG or MathML), kept as the stack changes
    std::vector<List> lists;
    std::vector<HeldMarker> held_markers;
    std::size_t held_lists = 0;  // open lists that are held

    int left_out = 0;   // open elements whose text is left out
    int open_p = 0;     // open HTML p elements: most block tags need not look for one
    int templates = 0;  // open template elements: no links in them
    int pre = 0;
    int cells = 0;
    int dd_indent = 0;
    int list_nesting = 0;  // open lists of any kind, dl too
    int row_cells = 0;  // cells begun in the current row of an outermost table
    enum class Raw : std::uint8_t { none, drop, title } raw = Raw::none;  // text until the next end tag
    bool title_seen = false;
    bool switch_state = false;  // the token being laid out switches the tokenizer to switch_to
    State switch_to = State::data;
    bool skip_line_feed = false;  // the one just after <pre>, <listing>, <textarea>
    bool finished = false;
};

/// Makes `layout` ready for a new page.
void layout_reset(Layout& layout, const LayoutOptions& options, const LayoutSinks& sinks);

/// Lays out one token; the end_of_file token ends the text and hands on every byte.
TokenizerControl layout_token(Layout& layout, const Token& token);

struct Tokenizer;

/// A layout and the tokenizer it steers, for layout_and_steer.
struct LayoutSteering {
    Layout* layout = nullptr;
    Tokenizer* tokenizer = nullptr;
    bool foreign = false;  // what the tokenizer was last told
};

/// The callback to give tokenizer_feed and tokenizer_finish, with a
/// LayoutSteering as its user: lays out the token, then tells the tokenizer
/// what the token asks of it (layout_token and the calls its answer asks
/// for, in one call a token).
void layout_and_steer(void* steering, const Token& token);

}  // namespace txtsieve::html
