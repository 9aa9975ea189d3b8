// The C interface, the library's only exports, on the engine directly: no
// exception and no std:: type crosses it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "encoding/labels.h"
#include "encoding/sniff.h"
#include "engine/converter.h"
#include "html/link_url.h"
#include "passes/code_page.h"
#include "txtsieve/txtsieve.h"

namespace {

using namespace txtsieve;

constexpr unsigned kKnownFlags =
    TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS | TXTSIEVE_DECODE | TXTSIEVE_LAYOUT | TXTSIEVE_CRLF |
    TXTSIEVE_MARKDOWN;
// Flags that only the layout knows.
constexpr unsigned kLayoutOnly = TXTSIEVE_CRLF | TXTSIEVE_MARKDOWN;

bool valid_flags(unsigned flags) {
    return (flags & ~kKnownFlags) == 0 && ((flags & kLayoutOnly) == 0 || (flags & TXTSIEVE_LAYOUT) != 0);
}

ConverterOptions options_of(unsigned code_page, unsigned flags) {
    ConverterOptions o;
    o.code_page = code_page;
    o.decode = (flags & TXTSIEVE_DECODE) != 0;
    o.utf8 = (flags & TXTSIEVE_UTF8) != 0 || o.decode;
    o.lf = (flags & TXTSIEVE_LF) != 0;
    o.drop_scripts = (flags & TXTSIEVE_DROP_SCRIPTS) != 0;
    if ((flags & TXTSIEVE_LAYOUT) != 0) {
        o.pipeline = Pipeline::layout;
        o.crlf = (flags & TXTSIEVE_CRLF) != 0;
        o.markdown = (flags & TXTSIEVE_MARKDOWN) != 0;
    }
    return o;
}

// The encoding's name as the C interface hands it out: the names are literals.
const char* name_of(Charset e) { return charset_name(e).data(); }

// 0, or -1 with the errno that the status stands for.
int result_of(ConvertStatus s) {
    switch (s) {
        case ConvertStatus::ok: return 0;
        case ConvertStatus::stopped: errno = ECANCELED; return -1;
        case ConvertStatus::no_memory: break;
    }
    errno = ENOMEM;
    return -1;
}

// An output of txtsieve_convert growing in malloc'd memory, a NUL kept behind it.
struct Growing {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

int append(void* user, const char* data, size_t size) {
    auto& g = *static_cast<Growing*>(user);
    if (g.capacity - g.size < size + 1) {
        size_t capacity = g.capacity ? g.capacity : 256;
        while (capacity - g.size < size + 1) {
            if (capacity > static_cast<size_t>(-1) / 2) return 1;
            capacity *= 2;
        }
        auto* grown = static_cast<char*>(std::realloc(g.data, capacity));
        if (!grown) return 1;
        g.data = grown;
        g.capacity = capacity;
    }
    std::memcpy(g.data + g.size, data, size);
    g.size += size;
    g.data[g.size] = '\0';
    return 0;
}

struct Outputs {
    Growing text, links;
};
int append_text(void* user, const char* data, size_t size) { return append(&static_cast<Outputs*>(user)->text, data, size); }
int append_links(void* user, const char* data, size_t size) { return append(&static_cast<Outputs*>(user)->links, data, size); }

}  // namespace

struct txtsieve_stream {
    Converter* converter;
    unsigned flags;
    // Set while a write or finish runs: a sink that calls back into its own
    // stream would change the buffers the call is still reading from.
    bool busy = false;
};

namespace {

int convert_page(const char* page, size_t size, unsigned code_page, unsigned flags, const char* label,
                 struct txtsieve_output* out) {
    if (!out) {
        errno = EINVAL;
        return -1;
    }
    *out = txtsieve_output{};
    std::optional<Charset> encoding;
    if (label && !(encoding = charset_for_label(label))) {
        errno = EINVAL;
        return -1;
    }
    if (!valid_flags(flags) || (!page && size != 0)) {
        errno = EINVAL;
        return -1;
    }
    Outputs outputs;
    // An empty output is an empty string, not a null pointer.
    if (append(&outputs.text, "", 0) != 0 || append(&outputs.links, "", 0) != 0) {
        std::free(outputs.text.data);
        std::free(outputs.links.data);
        errno = ENOMEM;
        return -1;
    }
    ConverterOptions options = options_of(code_page, flags);
    options.input_encoding = encoding;
    Converter* c = new_converter(options, {append_text, &outputs}, {append_links, &outputs});
    ConvertStatus s = ConvertStatus::no_memory;
    if (c) {
        s = write(*c, {reinterpret_cast<const unsigned char*>(page), size});
        if (s == ConvertStatus::ok) s = finish(*c);
        free_converter(c);
    }
    if (s != ConvertStatus::ok) {
        // Only memory can fail here: the sinks stop only when theirs ran out.
        std::free(outputs.text.data);
        std::free(outputs.links.data);
        errno = ENOMEM;
        return -1;
    }
    *out = {outputs.text.data, outputs.text.size, outputs.links.data, outputs.links.size};
    return 0;
}

}  // namespace

extern "C" {

int txtsieve_convert(const char* page, size_t size, unsigned code_page, unsigned flags, struct txtsieve_output* out) {
    return convert_page(page, size, code_page, flags, nullptr, out);
}

int txtsieve_convert_from(const char* page, size_t size, const char* label, unsigned flags,
                          struct txtsieve_output* out) {
    return convert_page(page, size, 437, flags | TXTSIEVE_DECODE, label, out);
}

const char* txtsieve_sniff(const char* page, size_t size) {
    if (!page && size != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return name_of(sniff({reinterpret_cast<const unsigned char*>(page), size}, std::nullopt, true).encoding);
}

void txtsieve_output_free(struct txtsieve_output* out) {
    if (!out) return;
    std::free(out->text);
    std::free(out->links);
    *out = txtsieve_output{};
}

txtsieve_stream* txtsieve_stream_new(unsigned code_page, unsigned flags, txtsieve_sink text, txtsieve_sink links,
                                     void* user) {
    if (!valid_flags(flags) || !text) {
        errno = EINVAL;
        return nullptr;
    }
    auto* s = new (std::nothrow) txtsieve_stream{nullptr, flags};
    if (s) s->converter = new_converter(options_of(code_page, flags), {text, user}, {links, user});
    if (!s || !s->converter) {
        delete s;
        errno = ENOMEM;
        return nullptr;
    }
    return s;
}

int txtsieve_stream_write(txtsieve_stream* s, const void* data, size_t size) {
    if (!s || s->busy || (!data && size != 0)) {
        errno = EINVAL;
        return -1;
    }
    s->busy = true;
    const ConvertStatus got = write(*s->converter, {static_cast<const unsigned char*>(data), size});
    s->busy = false;
    return result_of(got);
}

int txtsieve_stream_finish(txtsieve_stream* s) {
    if (!s || s->busy) {
        errno = EINVAL;
        return -1;
    }
    s->busy = true;
    const ConvertStatus got = finish(*s->converter);
    s->busy = false;
    return result_of(got);
}

const char* txtsieve_stream_set_encoding(txtsieve_stream* s, const char* label) {
    // Only a stream that decodes reads the setting.
    if (!s || s->busy || (s->flags & (TXTSIEVE_DECODE | TXTSIEVE_LAYOUT)) == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (!label) {
        s->converter->options.input_encoding.reset();
        return nullptr;
    }
    const std::optional<Charset> e = charset_for_label(label);
    if (!e) {
        errno = EINVAL;
        return nullptr;
    }
    s->converter->options.input_encoding = e;
    return name_of(*e);
}

const char* txtsieve_stream_encoding(const txtsieve_stream* s) {
    if (!s) return nullptr;
    const std::optional<Charset> e = page_encoding(*s->converter);
    return e ? name_of(*e) : nullptr;
}

int txtsieve_stream_set_base_url(txtsieve_stream* s, const char* url) {
    // Only the layout resolves links; the old rules write them as they stand.
    if (!s || s->busy || (s->flags & TXTSIEVE_LAYOUT) == 0 || (url && !html::is_absolute_url(url))) {
        errno = EINVAL;
        return -1;
    }
    if (!set_base_url(*s->converter, url ? url : "")) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

void txtsieve_stream_reset(txtsieve_stream* s) {
    if (s && !s->busy) reset(*s->converter);
}

void txtsieve_stream_free(txtsieve_stream* s) {
    if (!s) return;
    free_converter(s->converter);
    delete s;
}

}  // extern "C"

namespace txtsieve {

// The WARC reader's links wait in this folder; read here, with the locale,
// since the C interface is the library's one front end.
std::string library_temporary_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : P_tmpdir;
}

}  // namespace txtsieve

extern "C" {

// The C interface is a front end of its own: it reads the environment here.
unsigned txtsieve_code_page_from_environment(void) {
    return code_page_of_locale(first_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
}

const char* txtsieve_version(void) { return TXTSIEVE_VERSION; }

}  // extern "C"
