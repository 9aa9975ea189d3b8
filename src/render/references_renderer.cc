#include "render/references_renderer.h"


namespace txtsieve::render {
namespace {

bool has_visible(std::string_view data) {
    for (const char c : data)
        if (!is_html_space(c)) return true;
    return false;
}

// "[N]" at the end of the link's text, or, for a link with no text, where it stands.
void write_reference(ReferencesRenderer& r, std::size_t number, bool had_text) {
    char digits[26];
    digits[0] = '[';
    char* const end = format_number(static_cast<std::int64_t>(number), digits + 1);
    *end = ']';
    const std::string_view reference(digits, static_cast<std::size_t>(end + 1 - digits));
    TextWriter& w = r.writer;
    if (!had_text) return r.TextRenderer::text(reference);
    // Glued to the text before it: what the text ended owing (a space, a
    // line end after a block inside the link) is owed after the reference.
    const TextWriter::Flow owed = w.flow;
    const bool space = w.owed_space;
    w.flow.owed_lines = 0;
    w.flow.owed_tabs = 0;
    w.owed_space = false;
    r.TextRenderer::text(reference);
    w.flow.owed_lines = owed.owed_lines;
    w.flow.owed_tabs = owed.owed_tabs;
    w.owed_space = space;
}

// The link's number is taken as it ends, once. Its URL is the last in
// open_urls: each a that opens ends those open before it.
void end_link(ReferencesRenderer& r, ReferencesRenderer::OpenLink& link) {
    if (!link.numbered) return;
    link.numbered = false;
    r.urls.append(r.open_urls, link.url);
    r.url_ends.push_back(r.urls.size());
    write_reference(r, r.url_ends.size(), r.shown != link.shown);
}

}  // namespace

void references_renderer_reset(ReferencesRenderer& r, bool crlf, const TextSinks& sinks) {
    text_renderer_reset(r, crlf, sinks);
    r.open_links.clear();
    r.open_urls.clear();
    r.urls.clear();
    r.url_ends.clear();
    r.fresh_url.clear();
    r.url_fresh = false;
    r.shown = 0;
}

void ReferencesRenderer::open(const html::OpenElement& e, const html::Token& t) {
    const bool fresh = url_fresh;
    url_fresh = false;
    if (static_cast<html::El>(e.id) != html::El::a) return TextRenderer::open(e, t);
    // The stage tells an a's link just before its open; an href that
    // resolved to nothing was told of not at all.
    // An a inside an open a ends it, as the parser's adoption of formatting
    // elements does: its reference stands before the new link.
    for (OpenLink& outer : open_links) end_link(*this, outer);
    const html::Attribute* href = html::find_attribute(t, "href");
    const bool numbered = fresh && href && has_visible(href->value);
    open_links.push_back({numbered, shown, open_urls.size()});
    if (numbered) open_urls += fresh_url;
}

void ReferencesRenderer::close(const html::OpenElement& e) {
    url_fresh = false;
    if (static_cast<html::El>(e.id) != html::El::a) return TextRenderer::close(e);
    if (open_links.empty()) return;
    end_link(*this, open_links.back());
    open_urls.resize(open_links.back().url);
    open_links.pop_back();
}

void ReferencesRenderer::text(std::string_view data) {
    url_fresh = false;
    if (has_visible(data)) ++shown;
    TextRenderer::text(data);
}

void ReferencesRenderer::void_element(html::El id, const html::Token& t) {
    url_fresh = false;
    // As the text renderer shows them: the alt of images and image inputs.
    const bool image = id == html::El::img || id == html::El::image || id == html::El::area || id == html::El::input;
    if (image) {
        const html::Attribute* type = id == html::El::input ? html::find_attribute(t, "type") : nullptr;
        const html::Attribute* alt = html::find_attribute(t, "alt");
        if (alt && has_visible(alt->value) && (id != html::El::input || (type && equals_ignoring_case(type->value, "image"))))
            ++shown;
    }
    TextRenderer::void_element(id, t);
}

void ReferencesRenderer::finish() {
    if (!url_ends.empty()) {
        owe_break(2);
        std::size_t begin = 0;
        for (std::size_t i = 0; i < url_ends.size(); ++i) {
            char digits[26];
            char* const end = format_number(static_cast<std::int64_t>(i + 1), digits);
            end[0] = '.';
            end[1] = ' ';
            TextRenderer::text(std::string_view(digits, static_cast<std::size_t>(end + 2 - digits)));
            TextRenderer::text(std::string_view(urls).substr(begin, url_ends[i] - begin));
            begin = url_ends[i];
            owe_break(1);
        }
    }
    TextRenderer::finish();
}

}  // namespace txtsieve::render
