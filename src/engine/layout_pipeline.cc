#include "engine/layout_pipeline.h"

#include "engine/converter.h"
#include "html/tree_stage_rules.h"

namespace txtsieve {
namespace {

void hand_on(LayoutPipeline& p, Sink sink, std::string_view bytes) {
    if (p.stopped || !sink.write) return;
    p.stopped = sink.write(sink.user, bytes.data(), bytes.size()) != 0;
}

void hand_on_text(void* user, std::string_view bytes) {
    auto& p = *static_cast<LayoutPipeline*>(user);
    hand_on(p, p.text_sink, bytes);
}

void hand_on_links(void* user, std::string_view bytes) {
    auto& p = *static_cast<LayoutPipeline*>(user);
    hand_on(p, p.links_sink, bytes);
}

// The text renderer, plugged into the tree stage, which steers the tokenizer that feeds it.
constexpr html::TokenCallback kOnToken = html::tree_token<render::TextRenderer>;
// The text renderer wants no plain element: their start tags stay on the stage's fast path.
static_assert(html::tree::plain_is_plain<render::TextRenderer>());

constexpr html::TokenCallback kOnTokenReferences = html::tree_token<render::ReferencesRenderer>;
constexpr html::TokenCallback kOnTokenMarkdown = html::tree_token<render::MarkdownRenderer>;
constexpr html::TokenCallback kOnTokenMain = render::main_token<render::TextRenderer>;
constexpr html::TokenCallback kOnTokenMainMarkdown = render::main_token<render::MarkdownRenderer>;

void feed(LayoutPipeline& p, std::string_view utf8) {
    if (p.main) {
        if (p.markdown) return html::tokenizer_feed(p.tokenizer, utf8, kOnTokenMainMarkdown, p.main_markdown_tree.get());
        return html::tokenizer_feed(p.tokenizer, utf8, kOnTokenMain, &p.main_tree);
    }
    if (p.markdown) [[unlikely]]
        return html::tokenizer_feed(p.tokenizer, utf8, kOnTokenMarkdown, p.markdown_tree.get());
    if (p.references) [[unlikely]]
        return html::tokenizer_feed(p.tokenizer, utf8, kOnTokenReferences, p.references_tree.get());
    html::tokenizer_feed(p.tokenizer, utf8, kOnToken, &p.tree);
}

// The main content's renderer, whichever format: f(renderer).
template <typename F>
void with_main_renderer(LayoutPipeline& p, F f) {
    if (p.markdown) return f(p.main_markdown_tree->renderer);
    f(p.main_tree.renderer);
}

// Images resolve their src as the stage resolves links.
std::string_view resolve_for_markdown(void* user, std::string_view href) {
    return html::resolve_link(*static_cast<html::TreeState*>(user), href);
}

void decode_and_feed(LayoutPipeline& p, std::span<const unsigned char> bytes, bool last) {
    // A block at a time, so that the decoded text stays small.
    do {
        std::span<const unsigned char> block = bytes.first(std::min(bytes.size(), kConvertBlock));
        bytes = bytes.subspan(block.size());
        // What decodes to itself (ASCII, valid UTF-8) is read where it lies, not copied.
        if (const std::size_t same = passthrough_prefix(p.decoder, block); same > 0) {
            feed(p, {reinterpret_cast<const char*>(block.data()), same});
            block = block.subspan(same);
        }
        const bool end = last && bytes.empty();
        if (block.empty() && !end) continue;
        p.utf8.clear();
        decode(p.decoder, block, end, p.utf8);
        feed(p, p.utf8);
    } while (!bytes.empty());
}

// The sniffer has spoken: the page's top goes through, less its byte-order mark.
void decide(LayoutPipeline& p, std::span<const unsigned char> top, const Sniffed& sniffed, bool last) {
    p.decided = true;
    p.encoding = sniffed.encoding;
    p.decoder = make_decoder(sniffed.encoding);
    decode_and_feed(p, top.subspan(std::min<std::size_t>(sniffed.bom_size, top.size())), last);
}

std::span<const unsigned char> head_bytes(const LayoutPipeline& p) {
    return {reinterpret_cast<const unsigned char*>(p.head.data()), p.head.size()};
}

void decide_on_head(LayoutPipeline& p, const Sniffed& sniffed, bool last) {
    decide(p, head_bytes(p), sniffed, last);
    p.head.clear();
}

}  // namespace

void layout_begin(LayoutPipeline& p, Sink text, Sink links, const Conversion& conversion) {
    p.text_sink = text;
    p.links_sink = links;
    p.stopped = false;
    p.head.clear();
    p.decided = false;
    p.next_sniff = 1024;
    p.caller = conversion.input_encoding;
    html::tokenizer_reset(p.tokenizer);
    p.main = conversion.main;
    p.main_input = 0;
    p.markdown = conversion.format == Format::markdown;
    p.references = conversion.references && !p.markdown && !p.main;  // validate() refuses the others
    const render::TextSinks sinks{hand_on_text, &p, hand_on_links, &p};
    if (p.main && p.markdown) {
        if (!p.main_markdown_tree)
            p.main_markdown_tree = std::make_unique<html::TreeStage<render::MainMarkdownRenderer>>();
        html::TreeState& state = *p.main_markdown_tree;
        html::tree_reset(state, conversion.base_url, &p.tokenizer);
        render::main_renderer_reset(p.main_markdown_tree->renderer, conversion.crlf, sinks,
                                    {resolve_for_markdown, &state});
    } else if (p.main) {
        html::tree_reset(p.main_tree, conversion.base_url, &p.tokenizer);
        render::main_renderer_reset(p.main_tree.renderer, conversion.crlf, sinks);
        render::text_renderer_wrap(p.main_tree.renderer.out, conversion.width);
    } else if (p.markdown) {
        if (!p.markdown_tree) p.markdown_tree = std::make_unique<html::TreeStage<render::MarkdownRenderer>>();
        html::TreeState& state = *p.markdown_tree;
        html::tree_reset(state, conversion.base_url, &p.tokenizer);
        render::markdown_renderer_reset(p.markdown_tree->renderer, conversion.crlf, sinks, {resolve_for_markdown, &state});
    } else if (p.references) {
        if (!p.references_tree) p.references_tree = std::make_unique<html::TreeStage<render::ReferencesRenderer>>();
        html::tree_reset(*p.references_tree, conversion.base_url, &p.tokenizer);
        render::references_renderer_reset(p.references_tree->renderer, conversion.crlf, sinks);
        render::text_renderer_wrap(p.references_tree->renderer, conversion.width);
    } else {
        html::tree_reset(p.tree, conversion.base_url, &p.tokenizer);
        render::text_renderer_reset(p.tree.renderer, conversion.crlf, sinks);
        render::text_renderer_wrap(p.tree.renderer, conversion.width);
    }
}

void layout_write(LayoutPipeline& p, std::span<const unsigned char> bytes) {
    if (p.main) {
        p.main_input += bytes.size();
        if (p.main_input > p.main_bound) [[unlikely]]
            with_main_renderer(p, [](auto& r) {
                if (!r.whole) r.give_up();
            });
    }
    if (p.decided) {
        decode_and_feed(p, bytes, false);
        return;
    }
    // Most pages tell their encoding in the first block they are written in:
    // its top is sniffed where it lies, as the held top would be, and copied
    // only while it cannot tell.
    if (p.head.empty() && bytes.size() >= p.next_sniff) {
        const std::span<const unsigned char> top = bytes.first(std::min(bytes.size(), kSniffWindow));
        p.next_sniff = 2 * top.size();
        const Sniffed sniffed = sniff(top, p.caller, false);
        if (!sniffed.decided && top.size() < kSniffWindow) {
            p.head.assign(reinterpret_cast<const char*>(top.data()), top.size());  // all of `bytes`
            return;
        }
        decide(p, top, sniffed, false);
        if (top.size() < bytes.size()) decode_and_feed(p, bytes.subspan(top.size()), false);
        return;
    }
    // The top is held until it tells the encoding; the window bounds it.
    const std::size_t take = std::min(bytes.size(), kSniffWindow - std::min(kSniffWindow, p.head.size()));
    p.head.append(reinterpret_cast<const char*>(bytes.data()), take);
    // Tried again each time the top has doubled: a page written a byte at a
    // time costs a few prescans, not one a byte.
    if (p.head.size() < p.next_sniff && p.head.size() < kSniffWindow) return;
    p.next_sniff = 2 * p.head.size();
    const Sniffed sniffed = sniff(head_bytes(p), p.caller, false);
    if (!sniffed.decided && p.head.size() < kSniffWindow) return;
    decide_on_head(p, sniffed, false);  // a full window always decides
    if (take < bytes.size()) decode_and_feed(p, bytes.subspan(take), false);
}

void layout_end(LayoutPipeline& p) {
    if (!p.decided) {
        decide_on_head(p, sniff(head_bytes(p), p.caller, true), true);
    } else {
        decode_and_feed(p, {}, true);
    }
    if (p.main) {
        if (p.markdown) return html::tokenizer_finish(p.tokenizer, kOnTokenMainMarkdown, p.main_markdown_tree.get());
        return html::tokenizer_finish(p.tokenizer, kOnTokenMain, &p.main_tree);
    }
    if (p.markdown) return html::tokenizer_finish(p.tokenizer, kOnTokenMarkdown, p.markdown_tree.get());
    if (p.references) return html::tokenizer_finish(p.tokenizer, kOnTokenReferences, p.references_tree.get());
    html::tokenizer_finish(p.tokenizer, kOnToken, &p.tree);
}

}  // namespace txtsieve
