#pragma once

// The page's main content on the tree stage's events. The renderer records
// the page compactly (one small event per open, close, text, void element
// and link; the text in one arena; one node per block with what its start
// tag says of it), scores the blocks when the page ends (scoring.h), and
// replays the events of the kept blocks through the renderer it is made on
// (the TextRenderer, or the MarkdownRenderer), so that the content is
// written exactly as that renderer writes a page: the page's title line
// first, then the kept content, and the links found inside it.
//
// The blocks are the text renderer's elements whatever renderer replays
// them, so that both formats keep the same content: the elements only the
// Markdown renderer wants (a, em, code, ...) are recorded as events of the
// block they stand in, not as nodes.
//
// Past a bound (give_up, or kMaxRecorded bytes of its own) it replays all it
// has recorded and from then on passes every event straight through: the
// page comes out whole, byte for byte as the layout writes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/elements.h"
#include "html/token.h"
#include "html/tree_stage.h"
#include "render/markdown_renderer.h"
#include "render/text_renderer.h"

namespace txtsieve::render {

/// Pages up to so many input bytes have their main content extracted;
/// past it they are written whole.
inline constexpr std::size_t kMainInputBound = std::size_t{64} << 20;

/// The most the recorder holds of a page (events, nodes, text) before it
/// gives up and writes the page whole.
inline constexpr std::size_t kMaxRecorded = std::size_t{192} << 20;

/// What a block's start tag says of it, as the recorder reads it.
namespace node {
inline constexpr std::uint8_t kAriaHidden = 1 << 0;  // aria-hidden="true"
inline constexpr std::uint8_t kBoilerRole = 1 << 1;  // navigation, banner, contentinfo, complementary, search, ...
inline constexpr std::uint8_t kMainRole = 1 << 2;    // role main or article, itemprop articleBody
inline constexpr std::uint8_t kComments = 1 << 3;    // its names say comments
}  // namespace node

struct MainNode {
    std::uint32_t parent = 0;       // the enclosing node; the root is its own
    std::uint32_t first_event = 0;  // its open event
    std::uint32_t end_event = 0;    // one past its close event
    std::uint16_t flags = 0;        // the el:: flags it opened with
    std::uint8_t id = 0;            // an El
    std::uint8_t marks = 0;         // node:: marks
    std::int16_t weight = 0;        // what its class and id names say: above 0 content, below boilerplate
    std::uint16_t depth = 0;
    std::uint32_t text = 0;       // non-space bytes of its own text (not its child blocks')
    std::uint32_t link_text = 0;  // of them, inside links
    std::uint32_t commas = 0;     // in its own text
    std::uint32_t links = 0;      // links begun in its own text
};

struct MainEvent {
    enum Kind : std::uint8_t { open, close, text, void_element, untracked, link, title_text, title_close };
    Kind kind = text;
    std::uint8_t id = 0;
    std::uint16_t flags = 0;
    std::uint32_t node = 0;  // the node it belongs to (for a block's open and close, the node itself)
    std::uint32_t at = 0;    // text, a link's URL or the attributes, in the arena
    std::uint32_t size = 0;
};

template <typename Inner>
struct MainRendererOf {
    Inner out;  // what the kept events are replayed through
    bool whole = false;         // written whole: every event goes straight to `out`
    bool gave_up = false;       // whole because of the bound, not by choice
    std::vector<MainEvent> events;
    std::vector<MainNode> nodes;  // nodes[0] the root: what stands outside every block
    std::string arena;
    std::vector<std::uint32_t> open_nodes;  // the nodes open now, innermost last
    std::uint32_t current = 0;              // open_nodes.back(), or the root
    int in_link = 0;                        // a link's element is open (told by the token hook)
    std::string title;
    bool has_title = false;
    int title_shown = -1;  // written whole: whether the title is shown, once its first event told (-1 before)
    mutable bool title_offered = false;  // the stage has begun the title with this renderer's consent

    static constexpr bool wants(html::El id, std::uint32_t flags) { return Inner::wants(id, flags); }

    void open(const html::OpenElement& e, const html::Token& t);
    void close(const html::OpenElement& e);
    void text(std::string_view data);
    void void_element(html::El id, const html::Token& t);
    void untracked(std::uint32_t flags);
    // Taken whenever the stage offers it: whether the layout would have is
    // asked when the page is replayed whole.
    bool takes_title() const {
        if (whole) return out.takes_title();
        title_offered = true;
        return true;
    }
    void title_text(std::string_view data);
    void title_close();
    void link(std::string_view url);
    void settled() {
        if (whole) out.settled();
    }
    bool settling() const { return whole && out.settling(); }
    void finish();

    /// The page's tokens as they come, before the stage: a link's element opens or closes.
    /// Links do not nest: an a start tag inside an open a closes that one
    /// first, so one end tag ends whatever link is open.
    void link_element(bool opens) { in_link = opens ? 1 : 0; }

    /// Replays all that is recorded and writes the rest of the page whole.
    void give_up();
};

/// The main content as text, and as Markdown.
using MainRenderer = MainRendererOf<TextRenderer>;
using MainMarkdownRenderer = MainRendererOf<MarkdownRenderer>;
extern template struct MainRendererOf<TextRenderer>;
extern template struct MainRendererOf<MarkdownRenderer>;

/// Makes `r` ready for a new page, as text_renderer_reset does.
void main_renderer_reset(MainRenderer& r, bool crlf, const TextSinks& sinks);
/// The same as markdown_renderer_reset does.
void main_renderer_reset(MainMarkdownRenderer& r, bool crlf, const TextSinks& sinks, UrlResolver resolver);

/// The tree stage's token callback, with a TreeStage<MainRendererOf<Inner>>
/// as its user: tells the renderer of links' elements, then hands on to the stage.
template <typename Inner>
void main_token(void* stage, const html::Token& t);
extern template void main_token<TextRenderer>(void*, const html::Token&);
extern template void main_token<MarkdownRenderer>(void*, const html::Token&);

}  // namespace txtsieve::render
