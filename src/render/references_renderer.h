#pragma once

// The text renderer with references, as text browsers show links: after
// each link's text a "[N]", and after the text a blank line and the list of
// the links' URLs, "N. URL" a line. Every a element with an href gets its
// own number as it closes, in the order they close: the same URL twice is
// two numbers, and a link with no text still gets one, standing where the
// link was. The links' sink gets the same lines as without references.
//
// It wants a as well, so its start tags leave the stage's fast path: the
// plain text renderer keeps it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/text_renderer.h"

namespace txtsieve::render {

struct ReferencesRenderer : TextRenderer {
    struct OpenLink {
        bool numbered = false;    // it has an href, and so a reference
        std::uint64_t shown = 0;  // `shown` when it opened
        std::size_t url = 0;      // its URL's start in open_urls
    };
    std::vector<OpenLink> open_links;  // the a elements open, innermost last
    std::string open_urls;             // their URLs, one after another, with no allocation each
    // The references so far, one after another, and where each ends: the first for [1].
    std::string urls;
    std::vector<std::size_t> url_ends;
    std::string fresh_url;  // the last URL the stage told of, for the a that follows at once
    bool url_fresh = false;
    std::uint64_t shown = 0;  // texts and alts with a visible byte, so far

    static constexpr bool wants(html::El id, std::uint32_t flags) {
        return id == html::El::a || TextRenderer::wants(id, flags);
    }
    static constexpr bool reads_tag(html::El id) { return id == html::El::a || TextRenderer::reads_tag(id); }

    void open(const html::OpenElement& e, const html::Token& t);
    void close(const html::OpenElement& e);
    void text(std::string_view data);
    void void_element(html::El id, const html::Token& t);
    void link(std::string_view url) {
        TextRenderer::link(url);
        fresh_url.assign(url);
        url_fresh = true;
    }
    void finish();
};

/// Makes `r` ready for a new page, as text_renderer_reset does.
void references_renderer_reset(ReferencesRenderer& r, bool crlf, const TextSinks& sinks);

}  // namespace txtsieve::render
