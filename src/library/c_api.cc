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
#include "library/conversion_flags.h"
#include "passes/code_page.h"
#include "txtsieve/txtsieve.h"

namespace {

using namespace txtsieve;

// The encoding's name as the C interface hands it out: the names are literals.
const char* name_of(Charset e) { return charset_name(e).data(); }

// 0, or -1 with the errno that the status stands for.
int result_of(ConvertStatus s) {
    // ok leaves errno untouched; no_memory falls out of the switch to the ENOMEM below.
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
    // Does not count the NUL, so after the first successful append size stays below capacity.
    size_t size = 0;
    size_t capacity = 0;
};

// Works as a converter sink: 0 means go on, nonzero means stop. Capacity starts at 256 and doubles
// until the data and the NUL fit: 300 bytes added to an empty buffer need 301, so it grows to 512.
int append(void* user, const char* data, size_t size) {
    auto& g = *static_cast<Growing*>(user);
    if (g.capacity - g.size < size + 1) {
        size_t capacity = g.capacity ? g.capacity : 256;
        while (capacity - g.size < size + 1) {
            // Another doubling would overflow size_t and the loop would never reach its goal.
            if (capacity > static_cast<size_t>(-1) / 2) return 1;
            capacity *= 2;
        }
        // A failed realloc leaves the old block allocated, so the result is kept apart until
        // checked; g.data then still points to memory that convert_page can free.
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

// The converter gets one such object as the user pointer of both sinks, and each sink picks its
// own buffer from it.
struct Outputs {
    Growing text, links;
};
int append_text(void* user, const char* data, size_t size) { return append(&static_cast<Outputs*>(user)->text, data, size); }
int append_links(void* user, const char* data, size_t size) { return append(&static_cast<Outputs*>(user)->links, data, size); }

}  // namespace

namespace txtsieve {

namespace {

// What each flag sets in the conversion. A new flag is a row here (and its
// bit in txtsieve.h); any bit without a row is EINVAL.
struct FlagRule {
    unsigned bit;
    void (*set)(Conversion& c);
};
constexpr FlagRule kFlagRules[] = {
    {TXTSIEVE_UTF8, [](Conversion& c) { c.utf8 = true; }},
    {TXTSIEVE_LF, [](Conversion& c) { c.lf = true; }},
    {TXTSIEVE_DROP_SCRIPTS, [](Conversion& c) { c.drop_scripts = true; }},
    // Decoding is into UTF-8 alone, and the layout always decodes.
    {TXTSIEVE_DECODE, [](Conversion& c) { c.decode = c.utf8 = true; }},
    {TXTSIEVE_LAYOUT, [](Conversion& c) { c.pipeline = Pipeline::layout; c.decode = c.utf8 = true; }},
    {TXTSIEVE_CRLF, [](Conversion& c) { c.crlf = true; }},
    {TXTSIEVE_MAIN, [](Conversion& c) { c.main = true; }},
    {TXTSIEVE_MARKDOWN, [](Conversion& c) { c.format = Format::markdown; }},
};

constexpr unsigned kKnownFlags = [] {
    unsigned all = 0;
    for (const FlagRule& f : kFlagRules) all |= f.bit;
    return all;
}();

}  // namespace

bool conversion_of_flags(unsigned code_page, unsigned flags, unsigned refused, Conversion& out) {
    if ((flags & ~kKnownFlags) != 0 || (flags & refused) != 0) return false;
    Conversion c;
    c.code_page = code_page;
    for (const FlagRule& f : kFlagRules)
        if ((flags & f.bit) != 0) f.set(c);
    if (validate(c) != ConversionError::none) return false;
    out = c;
    return true;
}

}  // namespace txtsieve

struct txtsieve_stream {
    Converter* converter;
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
    Conversion conversion;
    if (!conversion_of_flags(code_page, flags, 0, conversion) || (!page && size != 0)) {
        errno = EINVAL;
        return -1;
    }
    conversion.input_encoding = encoding;
    Outputs outputs;
    // An empty output is an empty string, not a null pointer.
    if (append(&outputs.text, "", 0) != 0 || append(&outputs.links, "", 0) != 0) {
        std::free(outputs.text.data);
        std::free(outputs.links.data);
        errno = ENOMEM;
        return -1;
    }
    Converter* c = new_converter(conversion, {append_text, &outputs}, {append_links, &outputs});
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

// DECODE is added to whatever the caller passes, so the output is UTF-8 even without the UTF8
// flag.
int txtsieve_convert_from(const char* page, size_t size, const char* label, unsigned flags,
                          struct txtsieve_output* out) {
    return convert_page(page, size, 437, flags | TXTSIEVE_DECODE, label, out);
}

// The returned name is a literal that the caller must not free; null comes back only with EINVAL.
const char* txtsieve_sniff(const char* page, size_t size) {
    if (!page && size != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return name_of(sniff({reinterpret_cast<const unsigned char*>(page), size}, std::nullopt, true).encoding);
}

// Clearing the struct makes a second call on it harmless, as it then frees null pointers.
void txtsieve_output_free(struct txtsieve_output* out) {
    if (!out) return;
    std::free(out->text);
    std::free(out->links);
    *out = txtsieve_output{};
}

txtsieve_stream* txtsieve_stream_new(unsigned code_page, unsigned flags, txtsieve_sink text, txtsieve_sink links,
                                     void* user) {
    Conversion conversion;
    if (!conversion_of_flags(code_page, flags, 0, conversion) || !text) {
        errno = EINVAL;
        return nullptr;
    }
    auto* s = new (std::nothrow) txtsieve_stream{nullptr};
    if (s) s->converter = new_converter(conversion, {text, user}, {links, user});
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
    if (!s || s->busy || !s->converter->conversion.decode) {
        errno = EINVAL;
        return nullptr;
    }
    if (!label) {
        s->converter->conversion.input_encoding.reset();
        return nullptr;
    }
    const std::optional<Charset> e = charset_for_label(label);
    if (!e) {
        errno = EINVAL;
        return nullptr;
    }
    s->converter->conversion.input_encoding = e;
    return name_of(*e);
}

// Null means either no stream or no encoding to report; errno is not set for either.
const char* txtsieve_stream_encoding(const txtsieve_stream* s) {
    if (!s) return nullptr;
    const std::optional<Charset> e = page_encoding(*s->converter);
    return e ? name_of(*e) : nullptr;
}

int txtsieve_stream_main_whole(const txtsieve_stream* s) {
    if (!s) {
        errno = EINVAL;
        return -1;
    }
    return main_written_whole(*s->converter) ? 1 : 0;
}

int txtsieve_stream_set_base_url(txtsieve_stream* s, const char* url) {
    // Only the layout resolves links; the old rules write them as they stand.
    if (!s || s->busy || s->converter->conversion.pipeline != Pipeline::layout || (url && !html::is_absolute_url(url))) {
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
    // The converter goes first, since its only pointer is lost with the stream.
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
    // The order is the POSIX one, LC_ALL before LC_CTYPE before LANG; an unset variable arrives as
    // a null pointer.
    return code_page_of_locale(first_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
}

const char* txtsieve_version(void) { return TXTSIEVE_VERSION; }

}  // extern "C"
