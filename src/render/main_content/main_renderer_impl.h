#pragma once

// The main content's renderer, for the two files that instantiate it on
// each renderer it replays into: one unit each, so that the compiler
// inlines for the text as it did when it was the only one.

#include "render/main_content/main_renderer.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "html/tree_stage_rules.h"
#include "render/main_content/scoring.h"

namespace txtsieve::render {
namespace {

using html::El;

template <typename Inner>
constexpr bool kMarkdown = std::is_same_v<Inner, MarkdownRenderer>;

// The attributes each renderer reads of a start tag (list numbers, alt
// text; for Markdown links' targets and titles, code's language, cells'
// spans, images): the only ones kept for the replay.
constexpr std::array<std::string_view, 5> kTextReplayed = {"start", "reversed", "value", "alt", "type"};
constexpr std::array<std::string_view, 9> kMarkdownReplayed = {"start", "alt",     "type",    "href", "title",
                                                               "class", "colspan", "rowspan", "src"};
template <typename Inner>
constexpr std::size_t kReplayedCount = kMarkdown<Inner> ? kMarkdownReplayed.size() : kTextReplayed.size();

template <typename Inner>
bool replayed(std::string_view name) {
    if constexpr (kMarkdown<Inner>) {
        for (std::string_view k : kMarkdownReplayed)
            if (name == k) return true;
    } else {
        for (std::string_view k : kTextReplayed)
            if (name == k) return true;
    }
    return false;
}

void put_u32(std::string& arena, std::size_t n) {
    const auto v = static_cast<std::uint32_t>(n);
    arena.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::uint32_t get_u32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// An image's src as the renderer would resolve it now: the page's base may
// come later than the image, and the replay is at the page's end.
inline std::string_view src_value(MarkdownRenderer& out, std::string_view value) {
    return out.resolver.resolve ? out.resolver.resolve(out.resolver.user, value) : std::string_view();
}

// The start tag's replayed attributes into the arena, each as its name's
// size, name, value's size, value; gives where they begin.
template <typename Inner>
std::uint32_t keep_attributes(MainRendererOf<Inner>& r, const html::Token& t, std::uint32_t& size) {
    const std::size_t at = r.arena.size();
    for (const html::Attribute& a : t.attributes) {
        if (!replayed<Inner>(a.name)) continue;
        std::string_view value = a.value;
        if constexpr (kMarkdown<Inner>) {
            if (a.name == "src") value = src_value(r.out, value);
        }
        r.arena += static_cast<char>(a.name.size());
        r.arena += a.name;
        put_u32(r.arena, value.size());
        r.arena += value;
    }
    size = static_cast<std::uint32_t>(r.arena.size() - at);
    return static_cast<std::uint32_t>(at);
}

// A token of the kept attributes, for the renderer replayed into.
template <std::size_t N>
struct ReplayToken {
    std::array<html::Attribute, N> attributes;
    html::Token token;
    ReplayToken(std::string_view bytes) {
        std::size_t n = 0;
        while (!bytes.empty() && n < attributes.size()) {
            const std::size_t name_size = static_cast<unsigned char>(bytes[0]);
            const std::string_view name = bytes.substr(1, name_size);
            const std::uint32_t value_size = get_u32(bytes.data() + 1 + name_size);
            const std::string_view value = bytes.substr(1 + name_size + 4, value_size);
            attributes[n++] = {name, value};
            bytes.remove_prefix(1 + name_size + 4 + value_size);
        }
        token.kind = html::TokenKind::start_tag;
        token.attributes = std::span<const html::Attribute>(attributes.data(), n);
    }
};

// The srcs recorded are resolved already.
inline std::string_view as_resolved(void*, std::string_view src) { return src; }

// Non-space bytes and commas of a text, added to its node.
template <typename R>
void count_text(R& r, std::string_view data) {
    std::uint32_t solid = 0, commas = 0;
    for (char c : data) {
        solid += static_cast<unsigned char>(c) > ' ';
        commas += c == ',';
    }
    MainNode& n = r.nodes[r.current];
    n.text += solid;
    n.commas += commas;
    if (r.in_link > 0) n.link_text += solid;
}

template <typename R>
std::size_t recorded_bytes(const R& r) {
    return r.arena.size() + r.events.size() * sizeof(MainEvent) + r.nodes.size() * sizeof(MainNode);
}

// Inline, its room checked here: an event a call would cost as much again.
template <typename R>
[[gnu::always_inline]] inline void add_event(R& r, MainEvent::Kind kind, std::uint8_t id, std::uint16_t flags,
                                             std::uint32_t node, std::uint32_t at = 0, std::uint32_t size = 0) {
    if (r.events.size() == r.events.capacity()) [[unlikely]]
        r.events.reserve(r.events.empty() ? 1024 : 2 * r.events.size());
    r.events.push_back({kind, id, flags, node, at, size});
}

template <typename R>
std::uint32_t add_text(R& r, std::string_view data) {
    const auto at = static_cast<std::uint32_t>(r.arena.size());
    r.arena += data;
    return at;
}

// Whether an element the stage tells of is a block of the scoring: one
// the text renderer wants. The rest (links, emphasis, code) belong to the
// block they stand in.
template <typename Inner>
bool is_block(std::uint8_t id, std::uint32_t flags) {
    if constexpr (kMarkdown<Inner>) {
        return TextRenderer::wants(static_cast<El>(id), flags);
    } else {
        return true;
    }
}

// What the start tag's names, role and aria-hidden say of its block.
void read_start_tag(MainNode& n, const html::Token& t) {
    for (const html::Attribute& a : t.attributes) {
        const std::string_view name = a.name;
        if (name == "class" || name == "id") {
            n.weight = static_cast<std::int16_t>(n.weight + name_weight(a.value, n.marks));
        } else if (name == "role") {
            const std::string_view v = a.value;
            if (equals_ignoring_case(v, "navigation") || equals_ignoring_case(v, "banner") ||
                equals_ignoring_case(v, "contentinfo") || equals_ignoring_case(v, "complementary") ||
                equals_ignoring_case(v, "search") || equals_ignoring_case(v, "menu") ||
                equals_ignoring_case(v, "menubar") || equals_ignoring_case(v, "dialog") ||
                equals_ignoring_case(v, "alertdialog"))
                n.marks |= node::kBoilerRole;
            else if (equals_ignoring_case(v, "main") || equals_ignoring_case(v, "article"))
                n.marks |= node::kMainRole;
        } else if (name == "aria-hidden") {
            if (equals_ignoring_case(a.value, "true")) n.marks |= node::kAriaHidden;
        } else if (name == "itemprop") {
            if (a.value.find("articleBody") != std::string_view::npos) n.marks |= node::kMainRole;
        }
    }
}

html::OpenElement element_of(const MainEvent& e) {
    html::OpenElement o;
    o.id = e.id;
    o.flags = e.flags;
    return o;
}

// One recorded event through the renderer. `title`: whether the page's
// title is shown (decided at its first event).
template <typename Inner>
void replay(MainRendererOf<Inner>& r, const MainEvent& e, int& title) {
    Inner& out = r.out;
    const std::string_view bytes(r.arena.data() + e.at, e.size);
    switch (e.kind) {
    case MainEvent::open: {
        const ReplayToken<kReplayedCount<Inner>> t(bytes);
        out.open(element_of(e), t.token);
        break;
    }
    case MainEvent::close: out.close(element_of(e)); break;
    case MainEvent::text: out.text(bytes); break;
    case MainEvent::void_element: {
        const ReplayToken<kReplayedCount<Inner>> t(bytes);
        out.void_element(static_cast<El>(e.id), t.token);
        break;
    }
    case MainEvent::untracked: out.untracked(e.flags); break;
    case MainEvent::link: out.link(bytes); break;
    case MainEvent::title_text:
        if (title < 0) title = out.takes_title() ? 1 : 0;
        if (title == 1) out.title_text(bytes);
        break;
    case MainEvent::title_close:
        if (title < 0) title = out.takes_title() ? 1 : 0;
        if (title == 1) out.title_close();
        break;
    }
    // The stage settles after each token; an event is at most one.
    if (out.settling()) out.settled();
}

// The blocks left out that enclose kept ones and set how their text is
// laid out (lists and their items, pre): their start and end tags are
// replayed around the kept, so that an article inside a list item or pre is
// indented and spaced as the layout does it.
inline std::vector<std::uint8_t> frames(const std::vector<MainNode>& nodes, const std::vector<std::uint8_t>& keep) {
    std::vector<std::uint8_t> frame(nodes.size(), 0), seen(nodes.size(), 0);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        if (keep[i] == 0 || keep[nodes[i].parent] != 0) continue;
        // Up to the root or to an ancestor met before, each node once.
        for (std::uint32_t a = nodes[i].parent; a != 0 && seen[a] == 0; a = nodes[a].parent) {
            seen[a] = 1;
            const El id = static_cast<El>(nodes[a].id);
            frame[a] = (nodes[a].flags & (html::el::kList | html::el::kPre)) != 0 || id == El::li || id == El::dd;
        }
    }
    return frame;
}

// The recorded events through the renderer: those of kept nodes alone, and
// the openings and closings of the frames around them, unless `keep` is null.
template <typename Inner>
void replay_all(MainRendererOf<Inner>& r, const std::vector<std::uint8_t>* keep,
                const std::vector<std::uint8_t>* frame, int& title) {
    [[maybe_unused]] UrlResolver resolver;
    if constexpr (kMarkdown<Inner>) {
        resolver = r.out.resolver;
        r.out.resolver = {as_resolved, nullptr};
    }
    for (const MainEvent& e : r.events)
        if (!keep || (*keep)[e.node] != 0 ||
            ((*frame)[e.node] != 0 && (e.kind == MainEvent::open || e.kind == MainEvent::close)))
            replay(r, e, title);
    if constexpr (kMarkdown<Inner>) r.out.resolver = resolver;
}

template <typename R>
void reset_recording(R& r) {
    r.whole = r.gave_up = false;
    r.events.clear();
    r.nodes.clear();
    r.nodes.push_back(MainNode{});
    r.arena.clear();
    r.open_nodes.clear();
    r.current = 0;
    r.in_link = 0;
    r.title.clear();
    r.has_title = false;
    r.title_shown = -1;
    r.title_offered = false;
}

}  // namespace

template <typename Inner>
void MainRendererOf<Inner>::open(const html::OpenElement& e, const html::Token& t) {
    if (whole) return out.open(e, t);
    if (!is_block<Inner>(e.id, e.flags)) {
        std::uint32_t size = 0;
        const std::uint32_t at = t.attributes.empty() ? 0 : keep_attributes(*this, t, size);
        add_event(*this, MainEvent::open, e.id, e.flags, current, at, size);
        if (recorded_bytes(*this) > kMaxRecorded) [[unlikely]]
            give_up();
        return;
    }
    MainNode n;
    n.parent = current;
    n.first_event = static_cast<std::uint32_t>(events.size());
    n.flags = e.flags;
    n.id = e.id;
    n.depth = static_cast<std::uint16_t>(open_nodes.size() + 1);
    if (!t.attributes.empty()) read_start_tag(n, t);
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(n);
    std::uint32_t size = 0;
    const std::uint32_t at = t.attributes.empty() ? 0 : keep_attributes(*this, t, size);
    add_event(*this, MainEvent::open, e.id, e.flags, index, at, size);
    open_nodes.push_back(index);
    current = index;
    if (recorded_bytes(*this) > kMaxRecorded) [[unlikely]]
        give_up();
}

template <typename Inner>
void MainRendererOf<Inner>::close(const html::OpenElement& e) {
    if (whole) return out.close(e);
    if (!is_block<Inner>(e.id, e.flags)) return add_event(*this, MainEvent::close, e.id, e.flags, current);
    add_event(*this, MainEvent::close, e.id, e.flags, current);
    nodes[current].end_event = static_cast<std::uint32_t>(events.size());
    open_nodes.pop_back();
    current = open_nodes.empty() ? 0 : open_nodes.back();
}

template <typename Inner>
void MainRendererOf<Inner>::text(std::string_view data) {
    if (whole) return out.text(data);
    count_text(*this, data);
    add_event(*this, MainEvent::text, 0, 0, current, add_text(*this, data), static_cast<std::uint32_t>(data.size()));
    if (recorded_bytes(*this) > kMaxRecorded) [[unlikely]]
        give_up();
}

template <typename Inner>
void MainRendererOf<Inner>::void_element(html::El id, const html::Token& t) {
    if (whole) return out.void_element(id, t);
    std::uint32_t size = 0;
    const std::uint32_t at = t.attributes.empty() ? 0 : keep_attributes(*this, t, size);
    add_event(*this, MainEvent::void_element, static_cast<std::uint8_t>(id), 0, current, at, size);
}

template <typename Inner>
void MainRendererOf<Inner>::untracked(std::uint32_t flags) {
    if (whole) return out.untracked(flags);
    add_event(*this, MainEvent::untracked, 0, static_cast<std::uint16_t>(flags), current);
}

template <typename Inner>
void MainRendererOf<Inner>::title_text(std::string_view data) {
    if (whole) {
        if (title_shown < 0) title_shown = 1;  // the stage asked the text renderer itself
        if (title_shown == 1) out.title_text(data);
        return;
    }
    has_title = true;
    title += data;
    add_event(*this, MainEvent::title_text, 0, 0, current, add_text(*this, data),
              static_cast<std::uint32_t>(data.size()));
}

template <typename Inner>
void MainRendererOf<Inner>::title_close() {
    if (whole) {
        if (title_shown < 0) title_shown = 1;
        if (title_shown == 1) out.title_close();
        return;
    }
    add_event(*this, MainEvent::title_close, 0, 0, current);
}

template <typename Inner>
void MainRendererOf<Inner>::link(std::string_view url) {
    if (whole) return out.link(url);
    ++nodes[current].links;
    add_event(*this, MainEvent::link, 0, 0, current, add_text(*this, url), static_cast<std::uint32_t>(url.size()));
}

template <typename Inner>
void MainRendererOf<Inner>::give_up() {
    if (whole) return;
    whole = gave_up = true;
    replay_all(*this, nullptr, nullptr, title_shown);
    // A title begun and none of it told yet: the text renderer is where the
    // stage stood when it asked, since a title's start tag is the last event.
    if (title_offered && title_shown < 0) title_shown = out.takes_title() ? 1 : 0;
    events.clear();
    events.shrink_to_fit();
    nodes.clear();
    nodes.shrink_to_fit();
    arena.clear();
    arena.shrink_to_fit();
}

template <typename Inner>
void MainRendererOf<Inner>::finish() {
    if (whole) return out.finish();
    const MainChoice choice = choose_main(nodes);
    const std::vector<std::uint8_t>& keep = choice.keep;
    if (choice.whole) {
        // Nothing stood out: the page whole, as the layout writes it.
        replay_all(*this, nullptr, nullptr, title_shown);
    } else {
        if (has_title) {
            out.title_text(title);
            out.title_close();
        }
        const std::vector<std::uint8_t> frame = frames(nodes, keep);
        int no_title = 0;
        replay_all(*this, &keep, &frame, no_title);
    }
    out.finish();
}

template <typename Inner>
void main_token(void* stage, const html::Token& t) {
    auto& s = *static_cast<html::TreeStage<MainRendererOf<Inner>>*>(stage);
    if (t.name.size() == 1 && t.name[0] == 'a') {
        if (t.kind == html::TokenKind::start_tag && !t.self_closing) s.renderer.link_element(true);
        if (t.kind == html::TokenKind::end_tag) s.renderer.link_element(false);
    }
    html::tree_token<MainRendererOf<Inner>>(stage, t);
}

}  // namespace txtsieve::render
