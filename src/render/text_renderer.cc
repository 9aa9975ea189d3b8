/*
 * Turns element opens, void elements and the end of the page into line breaks, list markers, tabs
 * and indents on the text writer. Opens move counters (lists, cells, pre, indents) that the
 * matching close in the header moves back, so the two must come in pairs. Items of a reversed list
 * without a usable start queue in held_markers until that list closes or holding is given up, and
 * their numbers reach the writer once no held list is open. A page starts with text_renderer_reset
 * and ends with finish, which also hands on the last links.
 */
#include "render/text_renderer.h"

#include <optional>

namespace txtsieve::render {
namespace {

using html::El;

// A valid integer by the HTML rules: white space, a sign, digits, anything
// after them ignored; clamped far inside the range of int64.
std::optional<std::int64_t> parse_integer(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    // A digit must come first: "-" and "x5" give nothing, while "5x" gives 5.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    std::int64_t value = 0;
    constexpr std::int64_t kClamp = std::int64_t{1} << 53;
    // The test precedes the multiplication, so value stays below ten times 2^53, about 9e16;
    // further digits are skipped, and negating the result cannot overflow.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (value < kClamp) value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

// --- Lists whose numbers wait to be counted ---

void release_held(TextRenderer& r) {
    // The numbers go in the order begin_item queued the markers, not list by list, since nested
    // lists interleave theirs.
    std::vector<std::int64_t> numbers;
    numbers.reserve(r.held_markers.size());
    for (const TextRenderer::HeldMarker& m : r.held_markers) numbers.push_back(m.number);
    text_release(r.writer, numbers);
    r.held_markers.clear();
    r.held_lists = 0;
}

// A held list has ended: its items, counted now, are numbered down to 1.
void number_held_list(TextRenderer& r, std::size_t index) {
    const TextRenderer::List& list = r.lists[index];
    std::int64_t count = 0;
    // Nested held lists queue markers between this one's, so the index picks out its own. A list
    // closed earlier may have had the same index, but its markers lie before first_held.
    for (std::size_t i = list.first_held; i < r.held_markers.size(); ++i) count += r.held_markers[i].list == index;
    std::int64_t n = count;
    for (std::size_t i = list.first_held; i < r.held_markers.size(); ++i) {
        TextRenderer::HeldMarker& m = r.held_markers[i];
        if (m.list != index) continue;
        // A value restarts the count from there: three items, the second with value=10, become 3,
        // 10, 9.
        if (m.has_value) n = m.value;
        m.number = n--;
    }
    // While another held list is open its count is unknown, so the numbers found here wait in
    // held_markers.
    if (--r.held_lists == 0) release_held(r);
}

void open_list(TextRenderer& r, El id, const html::Token& t) {
    TextRenderer::List list;
    list.ordered = id == El::ol;
    if (list.ordered) {
        const html::Attribute* start = html::find_attribute(t, "start");
        const std::optional<std::int64_t> first = start ? parse_integer(start->value) : std::nullopt;
        const bool reversed = html::find_attribute(t, "reversed") != nullptr;
        list.step = reversed ? -1 : 1;
        list.next = first.value_or(1);
        // A start that does not parse counts as none, so the list is held; with start=5 the items
        // run 5, 4, 3 with no wait.
        if (reversed && !first) {
            list.held = true;
            list.first_held = r.held_markers.size();
            if (r.held_lists++ == 0) text_hold(r.writer);
        }
    }
    r.lists.push_back(list);
    r.update_indent();
}

void begin_item(TextRenderer& r, const html::Token& t) {
    r.owe_break(1);
    // The marker hangs in the two columns before the item's text; an li outside a list has no
    // indent to give up, hence the floor of 0.
    const int indent = r.writer.indent >= 2 ? r.writer.indent - 2 : 0;
    if (r.lists.empty() || !r.lists.back().ordered) {
        text_marker(r.writer, "\xE2\x80\xA2 ", indent);
        return;
    }
    TextRenderer::List& list = r.lists.back();
    const html::Attribute* value_attribute = html::find_attribute(t, "value");
    const std::optional<std::int64_t> value = value_attribute ? parse_integer(value_attribute->value) : std::nullopt;
    if (list.held) {
        // One queue entry for each placeholder marker, in the same order, as release_held hands
        // over bare numbers.
        r.held_markers.push_back({r.lists.size() - 1, value.has_value(), value.value_or(0), 0});
        text_marker(r.writer, "\xFF. ", indent);
        return;
    }
    const std::int64_t n = value.value_or(list.next);
    // After value=7 the next item is 8, or 6 in a reversed list.
    list.next = n + list.step;
    char digits[26];
    char* const end = format_number(n, digits);
    end[0] = '.';
    end[1] = ' ';
    text_marker(r.writer, std::string_view(digits, static_cast<std::size_t>(end + 2 - digits)), indent);
}

}  // namespace

void text_renderer_reset(TextRenderer& r, bool crlf, const TextSinks& sinks) {
    text_reset(r.writer, sinks.text, sinks.text_user, crlf);
    r.link_sink = sinks.links;
    r.link_user = sinks.links_user;
    r.links.clear();
    r.crlf = crlf;
    r.lists.clear();
    r.held_markers.clear();
    r.held_lists = 0;
    r.pre = r.cells = r.dd_indent = r.list_nesting = r.quote_indent = 0;
    for (int& count : r.row_cells) count = 0;
    r.row_broke = false;
}

void text_renderer_wrap(TextRenderer& r, int width) { text_wrap(r.writer, width); }

// Past the limit the lists still open are numbered as if not reversed.
void TextRenderer::give_up_holding() {
    for (std::size_t index = 0; index < lists.size(); ++index) {
        List& list = lists[index];
        if (!list.held) continue;
        std::int64_t n = 1;
        for (std::size_t i = list.first_held; i < held_markers.size(); ++i) {
            HeldMarker& m = held_markers[i];
            if (m.list != index) continue;
            if (m.has_value) n = m.value;
            m.number = n++;
        }
        // Later items then take the plain path from next, so after three items numbered 1 to 3
        // comes 4, and close_list will not count this list down again.
        list.held = false;
        list.next = n;
        list.step = 1;
    }
    release_held(*this);
}

void TextRenderer::close_list() {
    // Must run before the pop, as it reads the list by its index.
    if (lists.back().held) number_held_list(*this, lists.size() - 1);
    lists.pop_back();
    update_indent();
}

void TextRenderer::open(const html::OpenElement& e, const html::Token& t) {
    const El id = static_cast<El>(e.id);
    if ((e.flags & html::el::kList) != 0) {
        // Tested before the increment, where close decrements first, so both see 0 for an
        // outermost list.
        owe_break(list_nesting == 0 ? 2 : 1);  // lists inside lists are no paragraphs
        ++list_nesting;
        if (id != El::dl) open_list(*this, id, t);
    } else if ((e.flags & html::el::kParagraph) != 0) {
        owe_break(2);
    } else if ((e.flags & html::el::kBlock) != 0) {
        owe_break(1);
    }
    if ((e.flags & html::el::kPre) != 0) ++pre;
    switch (id) {
    case El::li: begin_item(*this, t); break;
    case El::dd:
        dd_indent += 2;
        update_indent();
        break;
    case El::blockquote:
        // Close tests the same condition, so the width must not change while a quote is open.
        if (writer.width > 0) {
            quote_indent += kQuoteIndent;
            update_indent();
        }
        break;
    case El::tr:
        owe_break(1);
        // Cleared after owe_break, which sets it when this row sits inside an outer cell.
        row_broke = false;
        cells_in_row() = 0;
        break;
    case El::td:
    case El::th:
        // After a cell that ended in a block or br, the next begins its own line.
        if (cells_in_row()++ > 0 && !(row_broke && writer.flow.owed_lines > 0)) text_tab(writer);
        // Raised only after cells_in_row, which must pick the same slot that tr zeroed: the one
        // for the cells around the row.
        ++cells;
        break;
    case El::option:
    case El::optgroup: owe_break(1); break;
    default: break;
    }
}

void TextRenderer::void_element(El id, const html::Token& t) {
    const html::Attribute* alt = nullptr;
    switch (id) {
    case El::br:
        // Set by hand because text_line_break does not pass through owe_break.
        if (cells > 0) row_broke = true;
        text_line_break(writer);
        return;
    case El::hr:
        owe_break(2);
        if (writer.width > 0) {
            // A line across what is left of the width, to end where wrapped text may.
            const int columns = writer.width - writer.indent;
            // Width 30 and indent 4 give 26 dashes; a deep indent still leaves 3.
            text_collapsed(writer, std::string(static_cast<std::size_t>(columns > 3 ? columns : 3), '-'));
            owe_break(2);
        }
        return;
    case El::img:
    case El::image:
    case El::area: alt = html::find_attribute(t, "alt"); break;
    case El::input: {
        const html::Attribute* type = html::find_attribute(t, "type");
        if (type && equals_ignoring_case(type->value, "image")) alt = html::find_attribute(t, "alt");
        break;
    }
    default: break;
    }
    if (alt) text_collapsed(writer, alt->value);
}

void TextRenderer::flush_links() {
    if (link_sink) link_sink(link_user, links);
    // Cleared even without a sink, so the gathered lines cannot grow without bound.
    links.clear();
}

void TextRenderer::finish() {
    // Lists still open here will get no count, and their text needs its numbers before the writer
    // finishes.
    if (held_lists > 0) give_up_holding();
    text_finish(writer);
    if (!links.empty() && link_sink) link_sink(link_user, links);
    links.clear();
}

}  // namespace txtsieve::render
