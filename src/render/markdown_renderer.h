#pragma once

// CommonMark, with the pipe tables of GitHub's Markdown, on the tree stage's
// events: ATX headings, paragraphs, hard breaks, emphasis and strong, code
// spans and fenced code blocks (from pre, the language from a language-X or
// lang-X class), block quotes, nested lists (ordered ones keep their start),
// thematic breaks, links and images, and pipe tables. The lines, blank lines
// and the prefixes of containers ("> ", a list item's indent) are the text
// writer's; text is escaped so that it stays text.
//
// Inline markup is written lazily: an opening delimiter waits for the first
// text inside it, so that an empty element leaves nothing, and is left out
// where CommonMark would not read it as an opener (a letter before it,
// punctuation after it). A closing delimiter waits for what follows it, so
// that two spans of one kind that touch become one. A block boundary inside
// an open span closes it, and the span opens again after the boundary.
//
// Held, and their bounds:
//   a pipe table, whole, up to kMaxHeldTable bytes of cells, past which it
//     becomes rows of paragraphs (as does a table whose cells hold blocks,
//     rowspan or a table);
//   a code block, up to kMaxHeldCode bytes, to choose a fence longer than any
//     run of backticks at a line's start in it; past the bound the fence is
//     chosen from what was held and the rest streamed;
//   a code span, up to kMaxHeldCodeSpan bytes, for its run of backticks; past
//     it, its text is written as text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/elements.h"
#include "html/token.h"
#include "html/tree_stage.h"
#include "render/text_renderer.h"
#include "render/text_writer.h"

namespace txtsieve::render {

inline constexpr std::size_t kMaxHeldTable = std::size_t{1} << 20;
inline constexpr std::size_t kMaxHeldCode = std::size_t{1} << 20;
inline constexpr std::size_t kMaxHeldCodeSpan = 64 * 1024;

/// How the renderer resolves an image's src as the stage resolves links:
/// the URL, or empty for none; valid until the next call.
struct UrlResolver {
    std::string_view (*resolve)(void* user, std::string_view href) = nullptr;
    void* user = nullptr;
};

struct MarkdownRenderer {
    enum class Kind : std::uint8_t { em, strong, link };
    // never: an a without href, or opened in code or pre, whose text stays text in every block it spans.
    enum class MarkState : std::uint8_t { pending, written, skipped, never };
    struct Mark {
        Kind kind;
        MarkState state = MarkState::pending;
        std::size_t at = 0;       // where its opener went in the writer's buffer
        std::uint64_t flushes = 0;  // the writer's flushes then: the opener is still there while they are the same
    };
    struct Closer {
        Kind kind;
        std::size_t at = 0;  // its opener's, as in Mark
        std::uint64_t flushes = 0;
    };
    struct Container {
        std::size_t prefix_size = 0;   // the prefix's size before it
        std::size_t marker_from = 0;   // the pending marker's size before it added to it
        std::size_t marker_to = 0;     // and after (equal when it added nothing)
    };
    struct List {
        bool ordered = false;
        std::int64_t next = 1;
    };
    struct Row {
        std::size_t first = 0;  // its first cell in cells
    };
    enum class TableMode : std::uint8_t { none, pipe, paragraphs };

    TextWriter writer;       // the page's Markdown
    TextWriter cell_writer;  // a held pipe table's cell
    TextWriter* w = &writer;  // where inline text goes now
    UrlResolver resolver;
    std::string scratch;  // escaped text
    char32_t last = 0;    // the last character written as content, 0 at a line's start
    char pending = 0;     // a '!' or '&' that ended the last text, not yet written
    int line_digits = -1;  // the digits that begin the line, while nothing else followed them

    std::vector<Container> containers;
    std::vector<List> lists;
    int inline_only = 0;  // open headings: no line may break

    std::vector<Mark> marks;
    int em = 0, strong = 0, links_open = 0;  // open elements of each kind: only the outermost is marked
    std::string closing;              // closing delimiters waiting for what follows them
    std::vector<Closer> closers;      // what they close, innermost first
    std::string link_url, link_title;  // of the open link
    std::string fresh_link;            // the last link the stage told of, for the a that follows
    bool link_fresh = false;
    bool hard_break = false;  // a br is owed, written only if text follows in its block

    int code = 0;  // open code and tt elements, outside pre
    std::string code_held;
    bool code_overflow = false;
    bool code_done = false;  // a code span ended, not yet written
    std::size_t code_marks = 0;  // the marks open when it ended

    int pre = 0;
    std::string pre_held;
    std::string pre_lang;
    bool pre_streaming = false;
    int pre_fence = 3;
    int pre_newlines = 0;  // line ends in the block not yet written

    TableMode table_mode = TableMode::none;
    int tables = 0;  // open tables
    int cells_in_row = 0;  // cells begun in the current row (of a table of paragraphs)
    bool in_cell = false;  // inside a held pipe table's cell
    bool cell_block_closed = false;  // a paragraph in it has ended
    std::vector<std::string> cells;
    std::vector<Row> rows;
    std::size_t held_bytes = 0;
    int cell_span = 1;

    ByteSink link_sink = nullptr;
    void* link_user = nullptr;
    std::string links;
    bool crlf = false;

    static constexpr bool wants(html::El id, std::uint32_t flags) {
        using html::El;
        return (flags & (html::el::kList | html::el::kParagraph | html::el::kBlock | html::el::kPre)) != 0 ||
               id == El::li || id == El::dd || id == El::tr || id == El::td || id == El::th || id == El::option ||
               id == El::optgroup || id == El::a || id == El::b || id == El::strong || id == El::i || id == El::em ||
               id == El::code || id == El::tt;
    }

    void open(const html::OpenElement& e, const html::Token& t);
    void close(const html::OpenElement& e);
    void text(std::string_view data);
    void void_element(html::El id, const html::Token& t);
    void untracked(std::uint32_t flags) {
        if ((flags & (html::el::kBlock | html::el::kParagraph)) != 0) block_break(1);
    }
    bool takes_title() const { return !writer.flow.line_open; }
    void title_text(std::string_view data) { text(data); }
    void title_close() { block_break(2); }
    void link(std::string_view url) {
        fresh_link.assign(url);
        link_fresh = true;
        links += url;
        if (crlf) links += '\r';
        links += '\n';
        if (links.size() >= kLinkFlush) flush_links();
    }
    void settled() {}
    bool settling() const { return false; }
    void finish();

    void block_break(int lines);
    void flush_links();
};

/// Makes `r` ready for a new page; `crlf`: CR LF line ends in the Markdown and the links.
void markdown_renderer_reset(MarkdownRenderer& r, bool crlf, const TextSinks& sinks, UrlResolver resolver);

/// `text` with what Markdown would read as markup escaped, into `out`;
/// `line_start`: it begins a line (its leading white space already dropped).
/// Gives `text` itself when nothing needs escaping.
std::string_view markdown_escape(std::string_view text, bool line_start, std::string& out);

/// The same for text that goes on a line, `digits` the count of digits that
/// began it while nothing else followed them (else -1), kept up to date:
/// the . or ) after them is escaped in whichever text it comes.
std::string_view markdown_escape(std::string_view text, bool line_start, int& digits, std::string& out);

}  // namespace txtsieve::render
