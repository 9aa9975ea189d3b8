#pragma once

// The way of the layout from a page's bytes to its text: the encoding
// sniffed from the page's top, the decoder to UTF-8, the HTML tokenizer, the
// tree stage and the text renderer (or the Markdown one) on its events, fed
// block by block.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "encoding/decoder.h"
#include "encoding/sniff.h"
#include "engine/converter.h"
#include "html/tokenizer.h"
#include "html/tree_stage.h"
#include "render/main_content/main_renderer.h"
#include "render/markdown_renderer.h"
#include "render/references_renderer.h"
#include "render/text_renderer.h"

namespace txtsieve {

struct LayoutPipeline {
    std::string head;  // the page's first bytes, while the sniffer waits for more
    bool decided = false;
    std::size_t next_sniff = 0;  // the size of head at which to try the sniffer again
    std::optional<Charset> caller;    // the encoding the caller gave, which wins but for a byte-order mark
    std::optional<Charset> encoding;  // the page's once decided
    Decoder decoder;
    std::string utf8;  // one block, decoded
    html::Tokenizer tokenizer;
    html::TreeStage<render::TextRenderer> tree;  // steers the tokenizer
    // The main content's stage, in place of `tree` when main is set; as
    // Markdown, made for the first page that asks for it.
    bool main = false;
    html::TreeStage<render::MainRenderer> main_tree;
    std::unique_ptr<html::TreeStage<render::MainMarkdownRenderer>> main_markdown_tree;
    std::size_t main_input = 0;  // the page's bytes so far
    std::size_t main_bound = render::kMainInputBound;  // past so many, the page is written whole
    // The stage on the Markdown renderer, made for the first page that asks for it.
    std::unique_ptr<html::TreeStage<render::MarkdownRenderer>> markdown_tree;
    bool markdown = false;  // the page goes to markdown_tree (main_markdown_tree with main)
    // The stage on the text renderer with references, made for the first page that asks for it.
    std::unique_ptr<html::TreeStage<render::ReferencesRenderer>> references_tree;
    bool references = false;  // the page goes to references_tree
    // The layout's own buffers go straight to the sinks, with no copy
    // between: once either gives non-zero, neither is called again for the page.
    Sink text_sink, links_sink;
    bool stopped = false;
};

/// Begins a page whose text and links the layout hands to `text` and
/// `links` (a null write drops them), made as `conversion` says.
void layout_begin(LayoutPipeline& p, Sink text, Sink links, const Conversion& conversion);

/// Takes the page's next bytes.
void layout_write(LayoutPipeline& p, std::span<const unsigned char> bytes);

/// Ends the page: everything held goes out.
void layout_end(LayoutPipeline& p);

/// Of a page with main set, after layout_end: whether it was written whole
/// because it was past the bound.
inline bool layout_main_gave_up(const LayoutPipeline& p) {
    if (!p.main) return false;
    return p.markdown ? p.main_markdown_tree->renderer.gave_up : p.main_tree.renderer.gave_up;
}

}  // namespace txtsieve
