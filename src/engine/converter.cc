#include "engine/converter.h"

#include <cstring>
#include <new>

#include "common/byte_search.h"
#include "encoding/sniff.h"
#include "engine/layout_pipeline.h"

namespace txtsieve {

namespace {

// Every buffer begins with room for what one block gives, so the first
// page of a run does not grow them byte by byte.
constexpr std::size_t kFirstRoom = 2 * kConvertBlock + 2 * kWorkBufferSize;

void start_page(Converter& c) {
    const ConverterOptions& o = c.options;
    c.raw = RawPass{o.pipe_rule};
    c.markup.drop_scripts = o.drop_scripts;
    c.markup.crlf_links = !o.lf;
    c.markup.state = MarkupPass::State::text;
    c.markup.n = 0;
    c.entities.code_page = o.code_page;
    c.entities.utf8 = o.utf8 || o.decode;  // decoded text is UTF-8
    c.entities.state = EntityPass::State::text;
    c.trim.utf8 = o.utf8 || o.decode;
    c.trim.n = 0;
    c.trim.full = false;
    c.tidy = TidyPass{!o.lf};
    c.encoding_known = false;
    c.caller_encoding = o.input_encoding;
    c.next_sniff = 1024;
    for (ByteBuffer* b : {&c.between[0], &c.between[1], &c.text, &c.links, &c.head, &c.decoded}) {
        b->clear();
        b->failed = false;
    }
    c.page_open = true;
}

// Begins a page of the layout; false without memory.
bool start_layout_page(Converter& c) {
    try {
        if (!c.layout) c.layout = std::make_unique<LayoutPipeline>();
        start_page(c);
        layout_begin(*c.layout, c.text_sink, c.links_sink, c.options.crlf, c.base_url, c.options.input_encoding,
                     c.options.markdown);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Hands `b` to the sink and empties it; false when the sink said stop.
bool deliver(Sink sink, ByteBuffer& b) {
    if (b.size == 0) return true;
    const int said = sink.write ? sink.write(sink.user, reinterpret_cast<const char*>(b.data), b.size) : 0;
    b.clear();
    return said == 0;
}

bool out_of_memory(const Converter& c) {
    return c.between[0].failed || c.between[1].failed || c.text.failed || c.links.failed ||
           c.head.failed || c.decoded.failed;
}

ConvertStatus fail(Converter& c, ConvertStatus status) {
    c.page_open = false;
    return status;
}

// The passes after the first, on the text it gave for a block.
void run_block(Converter& c, std::span<const unsigned char> text) {
    ByteBuffer& a = c.between[0];
    ByteBuffer& b = c.between[1];
    feed_markup(c.markup, text, b, c.links);
    a.clear();
    feed_entities(c.entities, b.bytes(), a);
    b.clear();
    feed_trim(c.trim, a.bytes(), c.tidy, c.text);
    a.clear();
}

// Sends on the outputs once they hold a chunk, or all they hold.
ConvertStatus send(Converter& c, bool all) {
    if (out_of_memory(c)) return fail(c, ConvertStatus::no_memory);
    // Both outputs come with their line ends made: CR LF where they belong.
    if ((all || c.text.size >= kSinkChunk) && !deliver(c.text_sink, c.text)) return fail(c, ConvertStatus::stopped);
    if ((all || c.links.size >= kSinkChunk) && !deliver(c.links_sink, c.links))
        return fail(c, ConvertStatus::stopped);
    if (out_of_memory(c)) return fail(c, ConvertStatus::no_memory);
    return ConvertStatus::ok;
}

// The raw pass on the page's next bytes, decoded first when the converter
// decodes: what decodes to itself (ASCII, valid UTF-8) goes in as it is.
void feed_page_bytes(Converter& c, std::span<const unsigned char> block) {
    if (!c.options.decode) {
        feed_raw(c.raw, block, c.between[0]);
        return;
    }
    const std::size_t same = passthrough_prefix(c.decoder, block);
    feed_raw(c.raw, block.first(same), c.between[0]);
    if (same == block.size()) return;
    decode(c.decoder, block.subspan(same), false, c.decoded);
    feed_raw(c.raw, c.decoded.bytes(), c.between[0]);
    c.decoded.clear();
}

// The page's bytes through all the passes, a block at a time.
ConvertStatus convert_bytes(Converter& c, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const std::span<const unsigned char> block = bytes.first(std::min(bytes.size(), kConvertBlock));
        bytes = bytes.subspan(block.size());
        // Most blocks need nothing of the first pass, and are read where they lie.
        if (!c.options.decode && raw_as_is(c.raw, block)) {
            run_block(c, block);
        } else {
            feed_page_bytes(c, block);
            run_block(c, c.between[0].bytes());
        }
        if (const ConvertStatus s = send(c, false); s != ConvertStatus::ok) return s;
        if (c.raw.ended) break;
    }
    return ConvertStatus::ok;
}

// Once the sniffer has decided, the top it read goes through, less its mark.
ConvertStatus settle_encoding(Converter& c, const Sniffed& s) {
    c.encoding_known = true;
    c.encoding = s.encoding;
    c.decoder = make_decoder(s.encoding);
    const ConvertStatus status = convert_bytes(c, c.head.bytes().subspan(s.bom_size));
    c.head.clear();
    return status;
}

}  // namespace

std::optional<Charset> page_encoding(const Converter& c) {
    if (c.options.pipeline == Pipeline::layout) {
        if (!c.layout || (c.page_open && !c.layout->decided)) return std::nullopt;
        return c.layout->encoding;
    }
    if (!c.options.decode || (c.page_open && !c.encoding_known)) return std::nullopt;
    return c.encoding;  // none before the first page
}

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

Converter::Converter() = default;
Converter::~Converter() = default;

bool set_base_url(Converter& c, std::string_view url) {
    try {
        c.base_url.assign(url);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

// The layout's strings and stacks grow with the C++ allocator: running out
// of memory there is a failure of the page like any other. The layout
// hands its text and links to the sinks itself, from its own buffers.
ConvertStatus write_layout(Converter& c, std::span<const unsigned char> bytes) {
    if (!c.page_open && !start_layout_page(c)) return fail(c, ConvertStatus::no_memory);
    try {
        // A block at a time, so that a sink's stop is seen soon.
        while (!bytes.empty()) {
            const std::span<const unsigned char> block = bytes.first(std::min(bytes.size(), kConvertBlock));
            bytes = bytes.subspan(block.size());
            layout_write(*c.layout, block);
            if (c.layout->stopped) return fail(c, ConvertStatus::stopped);
        }
    } catch (const std::bad_alloc&) {
        return fail(c, ConvertStatus::no_memory);
    }
    return ConvertStatus::ok;
}

ConvertStatus finish_layout(Converter& c) {
    if (!c.page_open && !start_layout_page(c)) return fail(c, ConvertStatus::no_memory);
    try {
        layout_end(*c.layout);
    } catch (const std::bad_alloc&) {
        return fail(c, ConvertStatus::no_memory);
    }
    c.page_open = false;
    return c.layout->stopped ? ConvertStatus::stopped : ConvertStatus::ok;
}

}  // namespace

ConvertStatus write(Converter& c, std::span<const unsigned char> bytes) {
    if (c.options.pipeline == Pipeline::layout) return write_layout(c, bytes);
    if (!c.page_open) start_page(c);
    if (c.options.decode && !c.encoding_known) {
        // The top of the page waits until the sniffer can tell its encoding;
        // it is tried again each time the top has doubled, so that a page
        // written a byte at a time costs a few prescans, not one a byte.
        const std::size_t take = std::min(bytes.size(), kSniffWindow - c.head.size);
        put(c.head, bytes.first(take));
        bytes = bytes.subspan(take);
        if (c.head.failed) return fail(c, ConvertStatus::no_memory);
        if (c.head.size < c.next_sniff && c.head.size < kSniffWindow) return ConvertStatus::ok;
        c.next_sniff = 2 * c.head.size;
        const Sniffed s = sniff(c.head.bytes(), c.caller_encoding, false);
        if (!s.decided) return ConvertStatus::ok;
        if (const ConvertStatus status = settle_encoding(c, s); status != ConvertStatus::ok) return status;
    }
    return convert_bytes(c, bytes);
}

ConvertStatus finish(Converter& c) {
    if (c.options.pipeline == Pipeline::layout) return finish_layout(c);
    if (!c.page_open) start_page(c);
    ByteBuffer& a = c.between[0];
    ByteBuffer& b = c.between[1];
    if (c.options.decode) {
        if (!c.encoding_known) {
            const ConvertStatus s = settle_encoding(c, sniff(c.head.bytes(), c.caller_encoding, true));
            if (s != ConvertStatus::ok) return s;
        }
        // What the decoder still holds: U+FFFD for a character cut short.
        if (!c.raw.ended) {
            decode(c.decoder, {}, true, c.decoded);
            feed_raw(c.raw, c.decoded.bytes(), a);
            c.decoded.clear();
        }
    }
    finish_raw(c.raw, a);
    feed_markup(c.markup, a.bytes(), b, c.links);
    finish_markup(c.markup, b);
    a.clear();
    feed_entities(c.entities, b.bytes(), a);
    finish_entities(c.entities, a);
    b.clear();
    feed_trim(c.trim, a.bytes(), c.tidy, c.text);
    finish_trim(c.trim, c.tidy, c.text);
    finish_tidy(c.tidy);
    a.clear();
    const ConvertStatus s = send(c, true);
    c.page_open = false;
    return s;
}

void reset(Converter& c) { c.page_open = false; }

}  // namespace txtsieve
