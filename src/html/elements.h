#pragma once

// The elements the layout knows by name, and what each does to the text and
// to the element stack. A name not in the table is an ordinary inline
// element.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace txtsieve::html {

enum class El : std::uint8_t {
    other,
    // Structure.
    html, head, body, title, base, link, meta,
    // Left out, or switching the tokenizer.
    script, style, template_, noscript, iframe, noembed, noframes, xmp, plaintext, textarea, video, audio, rp,
    datalist, progress, meter,
    // Blocks.
    address, article, aside, blockquote, center, dd, details, dialog, dir, div, dl, dt, fieldset,
    figcaption, figure, footer, form, h1, h2, h3, h4, h5, h6, header, hgroup, hr, legend, li, listing,
    main, menu, nav, ol, p, pre, section, summary, ul, search,
    // Tables.
    table, caption, colgroup, col, thead, tbody, tfoot, tr, td, th,
    // Inline, void or special.
    a, br, img, image, input, area, wbr, embed, param, source, track, keygen, basefont, bgsound,
    frame, frameset, select, option, optgroup, button, object, applet, marquee, font, rt,
    // Foreign content.
    svg, math, foreignobject, desc, mi, mo, mn, ms, mtext, mglyph, malignmark, annotation_xml,
    // Tags that end foreign content when met inside it.
    b, big, code, em, i, nobr, ruby, s, small, span, strong, strike, sub, sup, tt, u, var,
};

namespace el {
inline constexpr std::uint32_t kBlock = 1u << 0;      // begins and ends a line
inline constexpr std::uint32_t kParagraph = 1u << 1;  // set apart by a blank line
inline constexpr std::uint32_t kList = 1u << 2;       // numbers or bullets its items, indents nested lists
inline constexpr std::uint32_t kLeftOut = 1u << 3;    // its text is not shown
inline constexpr std::uint32_t kVoid = 1u << 4;       // never has content, never on the stack
inline constexpr std::uint32_t kClosesP = 1u << 5;    // its start tag ends an open p
inline constexpr std::uint32_t kPre = 1u << 6;        // its text keeps its white space
inline constexpr std::uint32_t kSpecial = 1u << 7;    // stops the search of a stray end tag
inline constexpr std::uint32_t kScope = 1u << 8;      // an element in it is out of scope from outside
inline constexpr std::uint32_t kBreakout = 1u << 9;   // ends foreign content when met inside it
inline constexpr std::uint32_t kRcdata = 1u << 10;    // its text is read as RCDATA
inline constexpr std::uint32_t kRawtext = 1u << 11;   // as RAWTEXT
inline constexpr std::uint32_t kScriptData = 1u << 12;
inline constexpr std::uint32_t kPlaintext = 1u << 13;
inline constexpr std::uint32_t kShowsPart = 1u << 15;  // shows part of what it holds, or is that part, or holds its events (details, summary, option, table)
}  // namespace el

struct ElementRow {
    std::string_view name;  // as the tokenizer gives it: lower-case ASCII
    El id;
    std::uint32_t flags;
};

namespace detail {
using namespace el;
inline constexpr std::uint32_t kBlk = kBlock | kClosesP | kSpecial;
inline constexpr std::uint32_t kPar = kBlk | kParagraph;
}  // namespace detail

inline constexpr ElementRow kElementRows[] = {
    {"html", El::html, detail::kSpecial | detail::kScope | detail::kBlock},
    {"head", El::head, detail::kSpecial | detail::kLeftOut | detail::kBreakout},
    {"body", El::body, detail::kSpecial | detail::kBlock | detail::kBreakout},
    {"title", El::title, detail::kSpecial | detail::kRcdata},
    {"base", El::base, detail::kSpecial | detail::kVoid},
    {"link", El::link, detail::kSpecial | detail::kVoid},
    {"meta", El::meta, detail::kSpecial | detail::kVoid | detail::kBreakout},
    {"script", El::script, detail::kSpecial | detail::kLeftOut | detail::kScriptData},
    {"style", El::style, detail::kSpecial | detail::kLeftOut | detail::kRawtext},
    {"template", El::template_, detail::kSpecial | detail::kLeftOut | detail::kScope},
    {"noscript", El::noscript, detail::kSpecial | detail::kLeftOut},
    {"iframe", El::iframe, detail::kSpecial | detail::kLeftOut | detail::kRawtext},
    {"noembed", El::noembed, detail::kSpecial | detail::kLeftOut | detail::kRawtext},
    {"noframes", El::noframes, detail::kSpecial | detail::kLeftOut | detail::kRawtext},
    {"xmp", El::xmp, detail::kPar | detail::kPre | detail::kRawtext},
    {"plaintext", El::plaintext, detail::kBlk | detail::kPre | detail::kPlaintext},
    {"textarea", El::textarea, detail::kSpecial | detail::kLeftOut | detail::kPre | detail::kRcdata},
    // A browser shows a video or audio, not what it holds for those that cannot; nor the parentheses of ruby.
    {"video", El::video, detail::kLeftOut},
    {"audio", El::audio, detail::kLeftOut},
    {"rp", El::rp, detail::kLeftOut},
    // Nor the options of a datalist, nor what a progress bar or a meter holds.
    {"datalist", El::datalist, detail::kLeftOut},
    {"progress", El::progress, detail::kLeftOut},
    {"meter", El::meter, detail::kLeftOut},
    {"address", El::address, detail::kBlk},
    {"article", El::article, detail::kBlk},
    {"aside", El::aside, detail::kBlk},
    {"blockquote", El::blockquote, detail::kPar | detail::kBreakout},
    {"center", El::center, detail::kBlk | detail::kBreakout},
    {"dd", El::dd, detail::kBlk | detail::kBreakout},
    {"details", El::details, detail::kBlk | detail::kShowsPart},
    {"dialog", El::dialog, detail::kBlk},
    {"dir", El::dir, detail::kBlk | detail::kList},
    {"div", El::div, detail::kBlk | detail::kBreakout},
    {"dl", El::dl, detail::kBlk | detail::kList | detail::kBreakout},
    {"dt", El::dt, detail::kBlk | detail::kBreakout},
    {"fieldset", El::fieldset, detail::kBlk},
    {"figcaption", El::figcaption, detail::kBlk},
    {"figure", El::figure, detail::kPar},
    {"footer", El::footer, detail::kBlk},
    {"form", El::form, detail::kBlk},
    {"h1", El::h1, detail::kPar | detail::kBreakout},
    {"h2", El::h2, detail::kPar | detail::kBreakout},
    {"h3", El::h3, detail::kPar | detail::kBreakout},
    {"h4", El::h4, detail::kPar | detail::kBreakout},
    {"h5", El::h5, detail::kPar | detail::kBreakout},
    {"h6", El::h6, detail::kPar | detail::kBreakout},
    {"header", El::header, detail::kBlk},
    {"hgroup", El::hgroup, detail::kBlk},
    {"hr", El::hr, detail::kPar | detail::kVoid | detail::kBreakout},
    {"legend", El::legend, detail::kBlock},
    {"li", El::li, detail::kBlk | detail::kBreakout},
    {"listing", El::listing, detail::kPar | detail::kPre | detail::kBreakout},
    {"main", El::main, detail::kBlk},
    {"menu", El::menu, detail::kBlk | detail::kList | detail::kBreakout},
    {"nav", El::nav, detail::kBlk},
    {"ol", El::ol, detail::kBlk | detail::kList | detail::kBreakout},
    {"p", El::p, detail::kPar | detail::kBreakout},
    {"pre", El::pre, detail::kPar | detail::kPre | detail::kBreakout},
    {"section", El::section, detail::kBlk},
    {"summary", El::summary, detail::kBlk | detail::kShowsPart},
    {"ul", El::ul, detail::kBlk | detail::kList | detail::kBreakout},
    {"search", El::search, detail::kBlk},
    {"table", El::table, detail::kPar | detail::kScope | detail::kBreakout | detail::kShowsPart},
    {"caption", El::caption, detail::kSpecial | detail::kBlock | detail::kScope},
    {"colgroup", El::colgroup, detail::kSpecial},
    {"col", El::col, detail::kSpecial | detail::kVoid},
    {"thead", El::thead, detail::kSpecial},
    {"tbody", El::tbody, detail::kSpecial},
    {"tfoot", El::tfoot, detail::kSpecial},
    {"tr", El::tr, detail::kSpecial},
    {"td", El::td, detail::kSpecial | detail::kScope},
    {"th", El::th, detail::kSpecial | detail::kScope},
    {"a", El::a, 0},
    {"br", El::br, detail::kSpecial | detail::kVoid | detail::kBreakout},
    {"img", El::img, detail::kSpecial | detail::kVoid | detail::kBreakout},
    {"image", El::image, detail::kVoid},
    {"input", El::input, detail::kSpecial | detail::kVoid},
    {"area", El::area, detail::kSpecial | detail::kVoid},
    {"wbr", El::wbr, detail::kSpecial | detail::kVoid},
    {"embed", El::embed, detail::kSpecial | detail::kVoid | detail::kBreakout},
    {"param", El::param, detail::kSpecial | detail::kVoid},
    {"source", El::source, detail::kSpecial | detail::kVoid},
    {"track", El::track, detail::kSpecial | detail::kVoid},
    {"keygen", El::keygen, detail::kSpecial | detail::kVoid},
    {"basefont", El::basefont, detail::kSpecial | detail::kVoid},
    {"bgsound", El::bgsound, detail::kSpecial | detail::kVoid},
    {"frame", El::frame, detail::kSpecial | detail::kVoid},
    {"frameset", El::frameset, detail::kSpecial},
    {"select", El::select, detail::kSpecial | detail::kLeftOut},
    {"option", El::option, detail::kShowsPart},
    {"optgroup", El::optgroup, 0},
    {"button", El::button, detail::kSpecial},
    {"object", El::object, detail::kSpecial | detail::kScope},
    {"applet", El::applet, detail::kSpecial | detail::kScope},
    {"marquee", El::marquee, detail::kSpecial | detail::kScope},
    {"font", El::font, 0},
    {"rt", El::rt, 0},
    {"svg", El::svg, detail::kLeftOut},
    {"math", El::math, 0},
    {"foreignobject", El::foreignobject, 0},
    {"desc", El::desc, 0},
    {"mi", El::mi, 0},
    {"mo", El::mo, 0},
    {"mn", El::mn, 0},
    {"ms", El::ms, 0},
    {"mtext", El::mtext, 0},
    {"mglyph", El::mglyph, 0},
    {"malignmark", El::malignmark, 0},
    {"annotation-xml", El::annotation_xml, 0},
    {"b", El::b, detail::kBreakout},
    {"big", El::big, detail::kBreakout},
    {"code", El::code, detail::kBreakout},
    {"em", El::em, detail::kBreakout},
    {"i", El::i, detail::kBreakout},
    {"nobr", El::nobr, detail::kBreakout},
    {"ruby", El::ruby, detail::kBreakout},
    {"s", El::s, detail::kBreakout},
    {"small", El::small, detail::kBreakout},
    {"span", El::span, detail::kBreakout},
    {"strong", El::strong, detail::kBreakout},
    {"strike", El::strike, detail::kBreakout},
    {"sub", El::sub, detail::kBreakout},
    {"sup", El::sup, detail::kBreakout},
    {"tt", El::tt, detail::kBreakout},
    {"u", El::u, detail::kBreakout},
    {"var", El::var, detail::kBreakout},
};
static_assert(std::size(kElementRows) == static_cast<std::size_t>(El::var), "one row for each element but other");

/// A name's hash, for a name too long for the words below: FNV-1a, 64 bits.
constexpr std::uint64_t name_hash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

namespace detail {
// A name of one to sixteen bytes as two words, read by loads that stay inside
// it: its first and last eight bytes, or four, or for a name of one to three
// its first, middle and last byte. With the length they tell every such name
// from every other, so one comparison of each word replaces a loop over the
// name's bytes.
struct NameWords {
    std::uint64_t lo = 0, hi = 0;
};
inline constexpr std::size_t kMaxWordsName = 16;

template <std::size_t N>
constexpr std::uint64_t load_little(const char* p) {
    if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
        if constexpr (N == 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        } else {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < N; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return v;
}

constexpr NameWords name_words(std::string_view name) {
    const char* p = name.data();
    const std::size_t n = name.size();
    if (n >= 8) [[unlikely]]
        return {load_little<8>(p), load_little<8>(p + n - 8)};
    if (n >= 4) return {load_little<4>(p), load_little<4>(p + n - 4)};
    const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
    return {byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16, 0};
}

// Each name of the table in a slot of its own, so that a lookup is one load
// and one comparison with no probing. A name added to the table may need
// another multiplier: any odd one for which the static_assert below holds.
inline constexpr unsigned kSlotBits = 9;
inline constexpr std::uint64_t kSlotMultiplier = 0x7df2fc1e45c6723dull;

constexpr std::size_t slot_of(NameWords w, std::size_t size) {
    return static_cast<std::size_t>(((w.lo ^ std::rotl(w.hi, 32) ^ size) * kSlotMultiplier) >> (64 - kSlotBits));
}

}  // namespace detail

/// A tag name as the stack records it, for a later end tag to match: a name
/// of one to sixteen bytes by its words and length, which tell it from every
/// other, with no lookup; a longer one by its hash, with size 0.
struct NameKey {
    std::uint64_t lo = 0, hi = 0;
    std::uint32_t size = 0;
};

constexpr NameKey name_key(std::string_view name) {
    const std::size_t n = name.size();
    if (n - 1 < detail::kMaxWordsName) [[likely]] {
        const detail::NameWords w = detail::name_words(name);
        return {w.lo, w.hi, static_cast<std::uint32_t>(n)};
    }
    return {name_hash(name), 0, 0};
}

namespace el {
// Derived, not written in the rows: the element only stands on the stack in
// HTML content, with no effect on the text, on other elements or on the
// tokenizer. Every name the table lacks is such an inline element, and so is
// any row with no flag but kBreakout, but for the few that the layout treats
// by name (option and optgroup close one another, as rt and rp do, math opens
// foreign content).
inline constexpr std::uint32_t kPlain = 1u << 14;
}  // namespace el

namespace detail {
constexpr bool is_plain_row(const ElementRow& row) {
    return (row.flags & ~el::kBreakout) == 0 && row.id != El::option && row.id != El::optgroup && row.id != El::math &&
           row.id != El::rt;
}

// What a slot holds: the name and everything the layout needs of it, in one
// load. An empty slot's size matches no key.
struct Slot {
    std::uint64_t lo = 0, hi = 0;
    std::uint32_t flags = 0;
    std::uint8_t size = 0xFF;
    El id = El::other;
};

constexpr std::size_t slot_of(const NameKey& key) { return slot_of(NameWords{key.lo, key.hi}, key.size); }

struct Slots {
    std::array<Slot, std::size_t{1} << kSlotBits> at{};
    bool each_its_own = true;
};
inline constexpr Slots kElementSlots = [] {
    Slots slots;
    for (const ElementRow& row : kElementRows) {
        const NameKey key = name_key(row.name);
        Slot& at = slots.at[slot_of(key)];
        if (at.id != El::other) slots.each_its_own = false;
        at = {key.lo, key.hi, row.flags | (is_plain_row(row) ? el::kPlain : 0), static_cast<std::uint8_t>(key.size), row.id};
    }
    return slots;
}();
static_assert(kElementSlots.each_its_own, "two names share a slot: choose another multiplier");
static_assert([] {
    for (const ElementRow& row : kElementRows)
        if (row.name.empty() || row.name.size() > kMaxWordsName) return false;
    return true;
}());
}  // namespace detail

struct ElementInfo {
    El id = El::other;
    std::uint32_t flags = el::kPlain;
};

/// What the table says of a lower-cased tag name, by its key; El::other, a
/// plain element, for a name it lacks.
constexpr ElementInfo element_info(const NameKey& key) {
    const detail::Slot& slot = detail::kElementSlots.at[detail::slot_of(key)];
    if (slot.size != key.size || slot.lo != key.lo || slot.hi != key.hi) return {};
    return {slot.id, slot.flags};
}

constexpr ElementInfo element_info(std::string_view name) { return element_info(name_key(name)); }

static_assert(element_info("blockquote").id == El::blockquote && element_info("var").id == El::var);
static_assert(element_info("annotation-xml").id == El::annotation_xml && element_info("a").id == El::a);
static_assert(element_info("blink").id == El::other && element_info("").id == El::other);
static_assert(element_info("annotation-xmlx").id == El::other && element_info("ab").id == El::other);
static_assert(element_info("a-custom-element-of-a-long-name").id == El::other);
static_assert([] {
    for (const ElementRow& row : kElementRows)
        if (element_info(row.name).id != row.id || (element_info(row.name).flags & ~el::kPlain) != row.flags) return false;
    return true;
}());
static_assert((element_info("span").flags & el::kPlain) != 0 && (element_info("x-y").flags & el::kPlain) != 0 &&
              (element_info("option").flags & el::kPlain) == 0 && (element_info("div").flags & el::kPlain) == 0);

}  // namespace txtsieve::html
