#pragma once

// The tree stage: the tokens of a page in, events out to a renderer. It
// follows as much of the HTML tree construction as the text needs: the
// element stack and its scopes, implied end tags (p, li, dt/dd, option, the
// table parts, headings), foreign content (svg, math), elements left open at
// the end of the page, and what is not shown at all (hidden, script, style,
// template, ...). It steers the tokenizer that feeds it (the states of raw
// text, CDATA in foreign content), and writes no byte of output.
//
// A renderer is a struct the stage is instantiated on (tree_stage_rules.h),
// so that the common path stays one inlined loop. It has:
//   static constexpr bool wants(El, flags)  the elements it is told to open and close
//                                           (never one the table calls plain);
//   open(const OpenElement&, const Token&)  a wanted element opens, shown;
//   static constexpr bool reads_tag(El)     (may be left out: then true) whether open() reads
//                                           the element's start tag; when not, it may be given
//                                           an empty one;
//   close(const OpenElement&)               it closes;
//   text(data)                              shown text;
//   void_element(El, const Token&)          a void element (br, hr, img, input, ...), shown;
//   untracked(flags)                        a shown element past the depth the stage tracks;
//   bool takes_title() const                whether it shows the page's first title, itself shown;
//   title_text(data), title_close()         that title's text and end;
//   link(url)                               a link outside template, resolved against the base;
//   settled()                               one token's events are through;
//   bool settling() const                   whether settled() may have work to do (when not,
//                                           the commonest paths do not call it);
//   finish()                                the page has ended, every element closed.
// It never sees the element stack.
//
// What is shown: nothing of hidden elements, of closed details but their
// summary, of closed dialogs, of textarea, of what video and audio hold, of
// svg but its text and foreignObject; display:none and visibility:hidden
// from style attributes and the page's sheets (style_rules.h), applied from
// where each sheet stands. An inline element that is a block as a browser
// lays it out (its display block, flex, grid, list-item, table-*; out of
// the flow by position or float; a child of a flex or grid container) is
// told opened with el::kBlock among its flags, a void one as opened and
// closed around it; a block whose display makes it inline without it.
//
// Tables: what the parser moves out of a table (text, and elements other
// than its parts, where a table part is the innermost element) is told
// before the table, whose events are held until it closes (table_hold.h).
// A cell with no row opens one; table parts outside a table are ignored.
// In a select only the options' text is shown; a select, input, keygen or
// textarea in a select closes it.
//
// Memory stays bounded whatever the page: the stack holds at most
// kMaxTreeDepth elements (deeper ones are told as untracked, not tracked),
// the sheets what style_rules.h says, the tables what table_hold.h says.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/elements.h"
#include "html/link_url.h"
#include "html/style_rules.h"
#include "html/table_hold.h"
#include "html/token.h"
#include "html/tokenizer.h"
#include "streams/char_class.h"

namespace txtsieve::html {

inline constexpr std::size_t kMaxTreeDepth = 512;
/// White space in a table held to see whether text follows it; past this it goes into the table.
inline constexpr std::size_t kMaxTableSpace = 4096;

/// An element on the stack.
struct OpenElement {
    std::uint64_t lo = 0, hi = 0;  // the tag name's key (a NameKey)
    std::uint16_t flags = 0;       // its el:: flags in HTML; in foreign content kLeftOut for svg, else none
    std::uint8_t size = 0;  // the key's
    std::uint8_t id = 0;    // an El
    std::uint8_t ns = 0;    // 0 HTML, 1 SVG, 2 MathML
    std::uint8_t marks = 0;      // what opening it did, for closing it to undo
    bool below_foreign = false;  // the element below it is foreign: what `foreign` is once it is popped
    std::uint8_t more = 0;       // more of what opening it did, when marks has tree::kMore
};

/// The open elements, innermost last, in an array of the depth's cap.
/// Below the first stands a sentinel, an HTML element whose size no key
/// has, so that the innermost can be read without asking whether there is one.
struct ElementStack {
    std::array<OpenElement, kMaxTreeDepth + 1> at{};  // at[0] the sentinel
    std::size_t count = 0;

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    OpenElement& operator[](std::size_t i) { return at[i + 1]; }  // from 0, the outermost
    const OpenElement& operator[](std::size_t i) const { return at[i + 1]; }
    OpenElement& back() { return at[count]; }  // the sentinel when empty
    const OpenElement& back() const { return at[count]; }
};

/// What the rules keep of a page, whatever the renderer.
struct TreeState {
    Tokenizer* tokenizer = nullptr;  // the one that feeds the stage, steered by it
    int left_out = 0;   // open elements whose text is left out
    int open_p = 0;     // open HTML p elements: most block tags need not look for one
    int templates = 0;  // open template elements: no links in them
    enum class Raw : std::uint8_t { none, drop, title, sheet } raw = Raw::none;  // text until the next end tag
    bool invisible = false;  // visibility:hidden holds where the innermost element stands (counted in left_out)
    bool styled = false;     // the page's sheets have rules: every start tag is matched against them
    bool foreign = false;  // the innermost element is foreign (SVG or MathML), kept as the stack changes
    bool flex_items = false;  // the innermost element lays out its children as blocks (flex, grid)
    bool told_foreign = false;  // what the tokenizer was last told of it
    // Where events go now: 0 the renderer, k held level k - 1.
    std::uint8_t dest = 0;
    // The innermost element is a table or a table part within one: text and
    // most tags met now are moved before the table.
    bool table_mode = false;
    bool table_route = false;  // table_mode, or dest is not 0: text takes the slow path
    bool plain_off = false;    // table_mode, styled or flex_items: no start tag takes the plain path
    bool title_seen = false;
    bool switch_state = false;  // the token being read switches the tokenizer to switch_to
    State switch_to = State::data;
    bool skip_line_feed = false;  // the one just after <pre>, <listing>, <textarea>
    bool finished = false;

    std::string url_scratch;   // an href rebuilt without its tabs and line ends
    std::string url_resolved;  // a link resolved against the base
    UrlBase base_url;   // the caller's
    UrlBase page_base;  // from the page's first <base href>, when it gave one
    bool base_seen = false;

    // The page's style sheets: their rules, the sheet being read, and what
    // the rules look at of the open elements (names[i] of stack[i], once
    // styled), of the page's html and body, and of the start tag being read.
    StyleRules rules;
    std::string sheet;
    std::vector<ElementNames> names;
    ElementNames html_names, body_names, tag_names;

    // Tables and elements moved out of them, innermost last: where events
    // went before each (restore), and for a held table its level + 1.
    struct Redirect {
        std::uint8_t restore = 0;
        std::uint8_t level = 0;
    };
    std::array<Redirect, kMaxTreeDepth> redirects{};
    std::size_t redirect_count = 0;
    std::size_t held_levels = 0;  // held tables open
    std::string table_space;      // white space in a table, held until what follows says where it goes
    TableHold hold;

    ElementStack stack;
};

template <typename R>
struct RendererOfStage {
    R renderer;
};

/// The stage on a renderer of type R, which it holds: first, so that the
/// renderer's hot fields sit near the stage's, not past the stack.
template <typename R>
struct TreeStage : RendererOfStage<R>, TreeState {};

/// Makes the stage's rules ready for a new page that `tokenizer` reads
/// (the renderer is reset by its own function); `base_url`: absolute, or
/// empty for none.
void tree_reset(TreeState& s, std::string_view base_url, Tokenizer* tokenizer);

/// The callback to give tokenizer_feed and tokenizer_finish, with a
/// TreeStage<R> as its user: reads the token, emits its events, then tells
/// the tokenizer what the token asks of it. Defined in tree_stage_rules.h.
/// It is tree_token_shortcuts, or tree_token_plain in a TXTSIEVE_PLAIN build.
template <typename R>
void tree_token(void* stage, const Token& token);

/// The same with the shortcuts of the commonest tokens (a plain start tag,
/// an end tag of the innermost element, text), and with the rules alone, its
/// plain twin: every event the same, which the tests and fuzzers hold them to.
template <typename R>
void tree_token_shortcuts(void* stage, const Token& token);
template <typename R>
void tree_token_plain(void* stage, const Token& token);

// --- Helpers of the rules that know no renderer ---

const Attribute* find_attribute(const Token& t, std::string_view name);

/// A link's href trimmed and resolved against the page's base, or the
/// caller's; empty when nothing is left of it. Inline in put_link: a link
/// in every few tags pays for one frame, not two.
inline std::string_view resolve_link(TreeState& s, std::string_view href) {
    std::string_view url = trim_url(href, s.url_scratch);
    if (url.empty()) return url;
    const UrlBase& base = has_url_base(s.page_base) ? s.page_base : s.base_url;
    if (has_url_base(base)) {
        s.url_resolved.clear();  // its room kept from link to link
        if (resolve_url(base, url, s.url_resolved)) url = s.url_resolved;
    }
    return url;
}

/// The longest id or class attribute the rules look at (past it, cut).
inline constexpr std::size_t kMaxNameBytes = 256;

/// A start tag's name, id and class, for the sheets' rules.
void read_names(const Token& t, ElementNames& names);

/// What the sheets' rules say of the start tag in tag_names, under the open elements.
StyleEffect sheet_effect(TreeState& s);

/// The <style> sheet read so far is at its end: its rules apply from here on.
void end_sheet(TreeState& s);

/// The page's first <base href>.
void set_page_base(TreeState& s, std::string_view href);

}  // namespace txtsieve::html
