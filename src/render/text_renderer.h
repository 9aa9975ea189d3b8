#pragma once

// Today's text on the tree stage's events: blocks begin lines, paragraphs
// and lists stand apart by a blank line, list items get their markers and
// nested lists their indent, and the links go one a line to a sink of their
// own. It keeps counters of what is open (lists, cells, pre) from the events
// alone; it never sees the element stack.
//
// Tables as a browser's text has them, in the order the stage tells them
// (it holds a table until its end tag); the renderer holds nothing of them:
// each row begins a line, and inside a cell blocks, list items and br break
// lines as anywhere else. Cells of a row are joined by a tab where they meet
// on one line; a cell that begins while a line break owed from inside the
// row's cells is still unpaid (the cell before ended in a block) begins a
// line of its own, without the tab. Rows of one-line cells are thus tab
// separated columns, and a layout table's menu and body keep their lines.
// Each option of a select is a line of its own.
//
// A reversed list without a start is held back to be counted, only up to
// kMaxHeldText bytes, past which it is numbered as if it were not reversed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/elements.h"
#include "html/token.h"
#include "html/tree_stage.h"
#include "render/text_writer.h"

namespace txtsieve::render {

inline constexpr std::size_t kMaxHeldText = std::size_t{1} << 20;
inline constexpr std::size_t kLinkFlush = 64 * 1024;  // link lines gathered before they go to their sink

struct TextSinks {
    ByteSink text = nullptr;  // the text, in pieces, in order
    void* text_user = nullptr;
    ByteSink links = nullptr;  // the links, one a line
    void* links_user = nullptr;
};

struct TextRenderer {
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

    TextWriter writer;
    std::vector<List> lists;
    std::vector<HeldMarker> held_markers;
    std::size_t held_lists = 0;  // open lists that are held
    int pre = 0;
    int cells = 0;
    int dd_indent = 0;
    int list_nesting = 0;  // open lists of any kind, dl too
    int quote_indent = 0;  // with a width, the columns block quotes indent by
    // Cells begun in the current row of a table, by how many cells enclose
    // the row (deeper tables share the last count).
    static constexpr int kRowDepths = 8;
    int row_cells[kRowDepths] = {};
    bool row_broke = false;  // a line break owed from inside a cell since the row began

    ByteSink link_sink = nullptr;
    void* link_user = nullptr;
    std::string links;  // link lines not yet handed on
    bool crlf = false;

    /// The elements whose opening and closing change the text: only they
    /// are told to open and close.
    static constexpr bool wants(html::El id, std::uint32_t flags) {
        using html::El;
        return (flags & (html::el::kList | html::el::kParagraph | html::el::kBlock | html::el::kPre)) != 0 ||
               id == El::li || id == El::dd || id == El::tr || id == El::td || id == El::th || id == El::option ||
               id == El::optgroup;
    }

    void open(const html::OpenElement& e, const html::Token& t);
    /// The opens that read their start tag: an ordered list's start, an item's value.
    static constexpr bool reads_tag(html::El id) { return id == html::El::ol || id == html::El::li; }
    inline void close(const html::OpenElement& e);
    /// Shown text, outside the title.
    inline void text(std::string_view data);
    void void_element(html::El id, const html::Token& t);
    /// An element too deep for the stage to track: it still breaks its line.
    void untracked(std::uint32_t flags) {
        if ((flags & (html::el::kBlock | html::el::kParagraph)) != 0) owe_break(1);
    }
    /// The page's first title, shown: taken only before any text.
    bool takes_title() const { return !writer.flow.line_open; }
    void title_text(std::string_view data) { text_collapsed(writer, data); }
    void title_close() { text_break(writer, 2); }
    void link(std::string_view url) {
        links += url;
        if (crlf) links += '\r';  // byte by byte: an append of a string checks more
        links += '\n';
        if (links.size() >= kLinkFlush) flush_links();
    }
    /// A token's events are through: held text is bounded here alone.
    void settled() {
        if (settling() && writer.held.size() + held_markers.size() * sizeof(HeldMarker) > kMaxHeldText) [[unlikely]]
            give_up_holding();
    }
    bool settling() const { return held_lists > 0; }
    void finish();

    // A line end or blank line.
    void owe_break(int lines) {
        row_broke |= cells > 0;
        text_break(writer, lines);
    }
    int& cells_in_row() { return row_cells[cells < kRowDepths ? cells : kRowDepths - 1]; }
    void update_indent() { writer.indent = 2 * static_cast<int>(lists.size()) + dd_indent + quote_indent; }
    void give_up_holding();
    void flush_links();
    void close_list();
};

/// Makes `r` ready for a new page; `crlf`: CR LF line ends in the text and the links.
void text_renderer_reset(TextRenderer& r, bool crlf, const TextSinks& sinks);

/// After text_renderer_reset: the text for a terminal `width` columns wide
/// (0: as a browser shows it): lines wrapped, block quotes indented by
/// kQuoteIndent and thematic breaks a line of dashes.
void text_renderer_wrap(TextRenderer& r, int width);

inline constexpr int kQuoteIndent = 4;

// Inline where the stage pops: end tags call it for every element it wants.
[[gnu::always_inline]] inline void TextRenderer::close(const html::OpenElement& e) {
    using html::El;
    switch (static_cast<El>(e.id)) {
    case El::li: text_flush_marker(writer); break;
    case El::dd:
        dd_indent -= 2;
        update_indent();
        break;
    case El::td:
    case El::th: --cells; break;
    case El::tr: owe_break(1); break;
    case El::blockquote:
        if (writer.width > 0) {
            quote_indent -= kQuoteIndent;
            update_indent();
        }
        break;
    case El::option:
    case El::optgroup: owe_break(1); break;
    default: break;
    }
    if ((e.flags & html::el::kPre) != 0) --pre;
    if ((e.flags & html::el::kList) != 0) {
        if (static_cast<El>(e.id) != El::dl) close_list();  // the one it opened
        --list_nesting;
        owe_break(list_nesting == 0 ? 2 : 1);  // lists inside lists are no paragraphs
    } else if ((e.flags & html::el::kParagraph) != 0) {
        owe_break(2);
    } else if ((e.flags & html::el::kBlock) != 0) {
        owe_break(1);
    }
}

inline void TextRenderer::text(std::string_view data) {
    if (pre == 0) return text_collapsed(writer, data);
    text_preformatted(writer, data);
}

}  // namespace txtsieve::render
