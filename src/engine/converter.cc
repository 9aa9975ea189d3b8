#include "engine/converter.h"

#include <cstring>
#include <new>

#include "common/byte_search.h"

namespace txtsieve {

namespace {

// Every buffer begins with room for what one block gives, so the first
// page of a run does not grow them byte by byte.
constexpr std::size_t kFirstRoom = 2 * kConvertBlock + 2 * kWorkBufferSize;

void start_page(Converter& c) {
    const ConverterOptions& o = c.options;
    c.raw = RawPass{o.pipe_rule};
    c.markup.drop_scripts = o.drop_scripts;
    c.markup.state = MarkupPass::State::text;
    c.markup.n = 0;
    c.entities.code_page = o.code_page;
    c.entities.utf8 = o.utf8;
    c.entities.state = EntityPass::State::text;
    c.trim.utf8 = o.utf8;
    c.trim.n = 0;
    c.trim.full = false;
    c.tidy = TidyPass{!o.lf};
    for (ByteBuffer* b : {&c.between[0], &c.between[1], &c.text, &c.links, &c.line_ends}) {
        b->clear();
        b->failed = false;
    }
    c.page_open = true;
}

// Hands `b` to the sink and empties it; false when the sink said stop.
bool deliver(Converter& c, Sink sink, ByteBuffer& b, bool crlf) {
    if (b.size == 0) return true;
    const ByteBuffer* from = &b;
    if (crlf && sink.write) {
        // Each line feed as CR LF: the links are few, so one copy costs little.
        ByteBuffer& room = c.line_ends;
        room.clear();
        if (!reserve(room, 2 * b.size)) return true;  // the caller sees no_memory
        for (std::size_t i = 0; i < b.size;) {
            const std::size_t run = find_byte({b.data + i, b.size - i}, '\n');
            std::memcpy(room.data + room.size, b.data + i, run);
            room.size += run;
            i += run;
            if (i == b.size) break;
            room.data[room.size++] = '\r';
            room.data[room.size++] = '\n';
            ++i;
        }
        from = &room;
    }
    const int said = sink.write ? sink.write(sink.user, reinterpret_cast<const char*>(from->data), from->size) : 0;
    b.clear();
    return said == 0;
}

bool out_of_memory(const Converter& c) {
    return c.between[0].failed || c.between[1].failed || c.text.failed || c.links.failed || c.line_ends.failed;
}

ConvertStatus fail(Converter& c, ConvertStatus status) {
    c.page_open = false;
    return status;
}

// The passes after the first, on the block that it gave in between[0].
void run_block(Converter& c) {
    ByteBuffer& a = c.between[0];
    ByteBuffer& b = c.between[1];
    feed_markup(c.markup, a.bytes(), b, c.links);
    a.clear();
    feed_entities(c.entities, b.bytes(), a);
    b.clear();
    feed_trim(c.trim, a.bytes(), b);
    a.clear();
    feed_tidy(c.tidy, b.bytes(), c.text);
    b.clear();
}

// Sends on the outputs once they hold a chunk, or all they hold.
ConvertStatus send(Converter& c, bool all) {
    if (out_of_memory(c)) return fail(c, ConvertStatus::no_memory);
    if ((all || c.text.size >= kSinkChunk) && !deliver(c, c.text_sink, c.text, false))
        return fail(c, ConvertStatus::stopped);
    if ((all || c.links.size >= kSinkChunk) && !deliver(c, c.links_sink, c.links, !c.options.lf))
        return fail(c, ConvertStatus::stopped);
    if (out_of_memory(c)) return fail(c, ConvertStatus::no_memory);
    return ConvertStatus::ok;
}

}  // namespace

Converter* new_converter(const ConverterOptions& options, Sink text, Sink links) {
    auto* c = new (std::nothrow) Converter;
    if (!c) return nullptr;
    c->options = options;
    c->text_sink = text;
    c->links_sink = links;
    for (ByteBuffer* b : {&c->between[0], &c->between[1], &c->text}) {
        if (!reserve(*b, kFirstRoom)) {
            delete c;
            return nullptr;
        }
    }
    return c;
}

void free_converter(Converter* c) { delete c; }

ConvertStatus write(Converter& c, std::span<const unsigned char> bytes) {
    if (!c.page_open) start_page(c);
    while (!bytes.empty()) {
        const std::span<const unsigned char> block = bytes.first(std::min(bytes.size(), kConvertBlock));
        bytes = bytes.subspan(block.size());
        feed_raw(c.raw, block, c.between[0]);
        run_block(c);
        if (const ConvertStatus s = send(c, false); s != ConvertStatus::ok) return s;
        if (c.raw.ended) break;
    }
    return ConvertStatus::ok;
}

ConvertStatus finish(Converter& c) {
    if (!c.page_open) start_page(c);
    ByteBuffer& a = c.between[0];
    ByteBuffer& b = c.between[1];
    finish_raw(c.raw, a);
    feed_markup(c.markup, a.bytes(), b, c.links);
    finish_markup(c.markup, b);
    a.clear();
    feed_entities(c.entities, b.bytes(), a);
    finish_entities(c.entities, a);
    b.clear();
    feed_trim(c.trim, a.bytes(), b);
    finish_trim(c.trim, b);
    a.clear();
    feed_tidy(c.tidy, b.bytes(), c.text);
    finish_tidy(c.tidy);
    b.clear();
    const ConvertStatus s = send(c, true);
    c.page_open = false;
    return s;
}

void reset(Converter& c) { c.page_open = false; }

}  // namespace txtsieve
