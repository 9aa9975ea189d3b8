// The native half of the txtsieve module: calls into the C library with the
// GIL released, bytes in, bytes or str out. Everything a user sees (option
// names, messages, the Page and Record types) lives in the Python facade.
#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "txtsieve/txtsieve.h"

namespace py = pybind11;

namespace {

// Raises the Python exception that matches a failed call's errno.
[[noreturn]] void raise_errno(int error, const char* what) {
    if (error == ENOMEM) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    if (error == EINVAL) throw py::value_error(what);
    errno = error;
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

// Python objects may only be made with the GIL held, and a text of many
// megabytes made there (its decoding, its copy, the page faults of a fresh
// allocation) keeps every other thread waiting. So an output's shape (length
// and widest character) is found with the GIL released, the GIL is held only
// to allocate the object, and a large text's characters are written into it
// with the GIL released again: no other thread can see the object yet.

// The storage CPython picks for a str, by its widest character.
enum class Width : unsigned char { ascii, latin1, ucs2, ucs4 };
constexpr Py_UCS4 kWidest[] = {0x7F, 0xFF, 0xFFFF, 0x10FFFF};

struct StrShape {
    Py_ssize_t length = 0;  // in characters
    Width width = Width::ascii;
};

// The shape `text` has if it is UTF-8 (filling the str checks that): one
// character for each byte that is no continuation byte, and the widest is
// told by the greatest byte, a lead byte. Two sums a compiler widens; no
// Python call, so it runs with the GIL released.
StrShape str_shape(std::string_view text) {
    std::size_t leads = 0;
    unsigned greatest = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        leads += (b & 0xC0u) != 0x80u;
        greatest = b > greatest ? b : greatest;
    }
    const Width width = greatest < 0x80 ? Width::ascii : greatest < 0xC4 ? Width::latin1
                        : greatest < 0xF0 ? Width::ucs2 : Width::ucs4;
    return {static_cast<Py_ssize_t>(leads), width};
}

// One UTF-8 sequence whose lead byte p[0] is not ASCII: its length in bytes
// (0 when it is not well formed, surrogates and overlongs included) and its
// code point.
std::size_t read_sequence(const unsigned char* p, const unsigned char* end, Py_UCS4& cp) {
    const unsigned char c = p[0];
    std::size_t n = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0Fu;
        if (c == 0xE0) lower = 0xA0;
        if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07u;
        if (c == 0xF0) lower = 0x90;
        if (c == 0xF4) upper = 0x8F;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (p[i] < lower || p[i] > upper) return 0;
        lower = 0x80, upper = 0xBF;
        cp = cp << 6 | (p[i] & 0x3Fu);
    }
    return n;
}

// Text is mostly ASCII: it is copied a block at a time, tested in words of
// plain C++ (no instruction set of one machine), and decoded byte by byte
// only in a block that is not all ASCII.
constexpr std::size_t kBlock = 32;

bool ascii_block(const unsigned char* p) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    return ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) == 0;
}

// Writes `length` characters of one width decoded from UTF-8; false when the
// bytes are not UTF-8 or hold another number of characters, the rest then
// unwritten. No Python call.
template <typename Unit>
bool decode_into(Unit* out, Py_ssize_t length, const unsigned char* p, const unsigned char* end) {
    Unit* const out_end = out + length;
    while (p != end) {
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (left >= kBlock && out_end - out >= static_cast<Py_ssize_t>(kBlock) && ascii_block(p)) {
            for (std::size_t i = 0; i < kBlock; ++i) out[i] = p[i];
            p += kBlock, out += kBlock;
            continue;
        }
        for (const auto* const block_end = p + (left < kBlock ? left : kBlock); p < block_end; ++out) {
            if (out == out_end) return false;
            if (*p < 0x80) {
                *out = *p++;
                continue;
            }
            Py_UCS4 cp = 0;
            const std::size_t n = read_sequence(p, end, cp);
            if (n == 0) return false;
            p += n;
            *out = static_cast<Unit>(cp);
        }
    }
    return out == out_end;
}

// Fills a fresh str of `text`'s shape; false when `text` is not UTF-8. No
// Python call.
bool fill_str(PyObject* str, std::string_view text, const StrShape& shape) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    void* data = PyUnicode_DATA(str);
    switch (shape.width) {
        case Width::ascii: std::memcpy(data, text.data(), text.size()); return true;
        case Width::latin1: return decode_into(static_cast<Py_UCS1*>(data), shape.length, p, end);
        case Width::ucs2: return decode_into(static_cast<Py_UCS2*>(data), shape.length, p, end);
        case Width::ucs4: return decode_into(static_cast<Py_UCS4*>(data), shape.length, p, end);
    }
    return false;
}

// Below these sizes, writing an output with the GIL held costs less than
// letting the GIL go and waiting to take it back, which other threads make
// long: a plain copy goes fast, decoding into wider characters slower.
constexpr std::size_t kCopyUnlocked = 32 * 1024;
constexpr std::size_t kDecodeUnlocked = 4 * 1024;

// `fill` with the GIL released when the output is large.
template <typename Fill>
auto fill_object(bool large, Fill fill) {
    if (!large) return fill();
    py::gil_scoped_release released;
    return fill();
}

PyObject* checked(PyObject* made) {
    if (!made) throw py::error_already_set();
    return made;
}

PyObject* decode_replacing(std::string_view bytes) {
    return checked(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

// The output as a Python object (str or bytes), its shape found already.
// The library writes UTF-8 wherever it gives str; bytes that are not would
// still be decoded, with replacements.
py::object make_text(std::string_view text, const StrShape& shape, bool as_str) {
    if (!as_str) {
        PyObject* bytes = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(text.size())));
        fill_object(text.size() >= kCopyUnlocked,
                    [&] { std::memcpy(PyBytes_AS_STRING(bytes), text.data(), text.size()); });
        return py::reinterpret_steal<py::object>(bytes);
    }
    auto str = py::reinterpret_steal<py::object>(
        checked(PyUnicode_New(shape.length, kWidest[static_cast<int>(shape.width)])));
    const bool large = text.size() >= (shape.width == Width::ascii ? kCopyUnlocked : kDecodeUnlocked);
    if (fill_object(large, [&] { return fill_str(str.ptr(), text, shape); })) return str;
    return py::reinterpret_steal<py::object>(decode_replacing(text));
}

// A header field's bytes as the command writes them: any byte that is not
// UTF-8 becomes U+FFFD, one for each maximal ill-formed sequence.
py::str field(std::string_view bytes) { return py::reinterpret_steal<py::str>(decode_replacing(bytes)); }

// The facade's Page, a named tuple of two, made here so that a call runs no
// Python code for its result; a plain tuple until the facade names it.
PyObject* page_type = nullptr;

py::object make_page(py::object text, py::list links) {
    py::tuple items = py::make_tuple(std::move(text), std::move(links));
    if (!page_type) return items;
    const py::tuple args = py::make_tuple(std::move(items));
    // What the named tuple's own __new__ does, without its Python frame.
    return py::reinterpret_steal<py::object>(
        checked(PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(page_type), args.ptr(), nullptr)));
}

// A line of a link list: where it is in the list, its shape, and the
// earlier line it repeats (a page names many links more than once, and one
// str for them all spares the GIL an allocation and a free each).
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Line {
    std::size_t begin, size;
    StrShape shape;
    std::size_t same_as = kNone;
};

// A hash of a link from its length and its first and last 8 bytes, where
// links that differ nearly always differ: a cost that does not grow with
// the link, the few collisions settled by comparing the whole lines.
std::size_t line_hash(std::string_view line) {
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = line.size() < 8 ? line.size() : 8;
    std::memcpy(&head, line.data(), n);
    std::memcpy(&tail, line.data() + line.size() - n, n);
    std::uint64_t h = (head ^ line.size() * 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u;
    h = (h ^ (h >> 31) ^ tail) * 0x94D049BB133111EBu;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// The lines of a link list, without their line ends (CR LF or LF), each
// repeat pointed at the first line it repeats; `slots` is scratch memory. No
// Python call.
void find_lines(std::string_view links, bool as_str, std::vector<Line>& lines, std::vector<std::size_t>& slots) {
    lines.clear();
    // Links are short and nearly always ASCII: one look at the whole list
    // spares a look at each line.
    const bool ascii = !as_str || str_shape(links).width == Width::ascii;
    std::size_t at = 0;
    while (at < links.size()) {
        const std::size_t lf = links.find('\n', at);
        const std::size_t stop = lf == std::string_view::npos ? links.size() : lf;
        std::size_t size = stop - at;
        if (size > 0 && links[stop - 1] == '\r') --size;
        StrShape shape{static_cast<Py_ssize_t>(size), Width::ascii};
        if (!ascii) shape = str_shape(links.substr(at, size));
        lines.push_back({at, size, shape});
        at = stop + (lf == std::string_view::npos ? 0 : 1);
    }
    if (lines.size() < 2) return;
    // An open-addressed table of first lines, at most half full.
    std::size_t mask = 15;
    while (mask < 2 * lines.size()) mask = mask << 1 | 1;
    slots.assign(mask + 1, kNone);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = links.substr(lines[i].begin, lines[i].size);
        for (std::size_t j = line_hash(line) & mask;; j = (j + 1) & mask) {
            if (slots[j] == kNone) {
                slots[j] = i;
                break;
            }
            if (links.substr(lines[slots[j]].begin, lines[slots[j]].size) == line) {
                lines[i].same_as = slots[j];
                break;
            }
        }
    }
}

// The list of those lines; each is small, made and copied with the GIL held.
py::list make_lines(std::string_view links, const std::vector<Line>& lines, bool as_str) {
    auto list = py::reinterpret_steal<py::list>(checked(PyList_New(static_cast<Py_ssize_t>(lines.size()))));
    PyObject** items = PySequence_Fast_ITEMS(list.ptr());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.same_as != kNone) {
            Py_INCREF(items[l.same_as]);
            items[i] = items[l.same_as];
            continue;
        }
        items[i] = make_text(links.substr(l.begin, l.size), l.shape, as_str).release().ptr();
    }
    return list;
}

// A page's bytes, read without a copy from any object with the buffer
// protocol whose memory is C-contiguous (an array of ints, say, is taken as
// its bytes).
class PageBytes {
public:
    explicit PageBytes(const py::handle& page) {
        if (PyObject_GetBuffer(page.ptr(), &view_, PyBUF_SIMPLE) == 0) return;
        if (!PyObject_CheckBuffer(page.ptr())) {
            PyErr_Format(PyExc_TypeError, "page: a bytes-like object is required, not %.200s",
                         Py_TYPE(page.ptr())->tp_name);
        } else if (PyErr_ExceptionMatches(PyExc_BufferError)) {
            PyErr_SetString(PyExc_TypeError, "page: a contiguous bytes-like object is required");
        }
        throw py::error_already_set();
    }
    PageBytes(const PageBytes&) = delete;
    PageBytes& operator=(const PageBytes&) = delete;
    ~PageBytes() { PyBuffer_Release(&view_); }
    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// A str argument given to the library as a C string: refused when it holds
// a NUL (the library would see it cut there) or a lone surrogate.
std::string c_string(const py::handle& value, const char* name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(value.ptr()) ? PyUnicode_AsUTF8AndSize(value.ptr(), &size) : nullptr;
    if (!utf8) {
        PyErr_Clear();
        if (!PyUnicode_Check(value.ptr())) throw py::type_error(std::string(name) + ": a str is required");
        throw py::value_error(std::string(name) + ": not valid Unicode (a lone surrogate): " +
                              py::repr(value).cast<std::string>());
    }
    if (std::memchr(utf8, '\0', static_cast<std::size_t>(size)))
        throw py::value_error(std::string(name) + ": a NUL character is not allowed: " +
                              py::repr(value).cast<std::string>());
    return std::string(utf8, static_cast<std::size_t>(size));
}

// The number of bytes at the end of `text` that begin a UTF-8 character not
// yet whole, held back so that a str is made of whole characters only.
std::size_t incomplete_tail(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// Runs a library call with the GIL released; gives (status, errno).
template <typename Call>
std::pair<int, int> unlocked(Call call) {
    py::gil_scoped_release released;
    const int status = call();
    return {status, errno};
}

// One object's lock, held for a whole call so that a second thread using
// the same object waits for the first instead of sharing its state. The
// wait is made with the GIL released: the holder takes the GIL back before
// it ends, and nothing waits for the lock while holding the GIL.
class CallLock {
public:
    explicit CallLock(std::mutex& m) : lock_(m, std::try_to_lock) {
        if (lock_.owns_lock()) return;
        py::gil_scoped_release released;
        lock_.lock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

int append_to(void* user, const char* data, size_t size) {
    static_cast<std::string*>(user)->append(data, size);
    return 0;
}

// A library stream whose sinks gather both outputs in strings, reused page
// after page so that a conversion allocates nothing once warm.
class Converter {
public:
    Converter(unsigned code_page, unsigned flags, bool as_str) : as_str_(as_str) {
        stream_ = txtsieve_stream_new(code_page, flags, &gather_text, &gather_links, this);
        if (!stream_) raise_errno(errno, "txtsieve: unknown flag");
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() { txtsieve_stream_free(stream_); }

    // The encoding and base URL from the next page on, in the command's
    // words when one is refused. None: found from the page; none.
    void configure(const py::object& encoding, const py::object& base_url, bool layout) {
        const CallLock lock(mutex_);
        // convert() configures its converter at every call, nearly always to
        // find the encoding with no base URL, as the converter already does.
        const bool defaults = encoding.is_none() && (!layout || base_url.is_none());
        if (defaults && at_defaults_) return;
        at_defaults_ = false;
        const std::string label = encoding.is_none() ? std::string() : c_string(encoding, "input_encoding");
        const std::string url = !layout || base_url.is_none() ? std::string() : c_string(base_url, "base_url");
        if (!txtsieve_stream_set_encoding(stream_, encoding.is_none() ? nullptr : label.c_str()) && !encoding.is_none())
            throw py::value_error("unknown input encoding: '" + label +
                                  "' (a label such as utf-8, latin1 or euc-kr, or none)");
        if (layout && txtsieve_stream_set_base_url(stream_, base_url.is_none() ? nullptr : url.c_str()) != 0)
            throw py::value_error("base_url needs an absolute URL, such as https://example.com/: '" + url + "'");
        at_defaults_ = defaults;
    }

    // The encoding the current or last page was read in, or None.
    py::object encoding() {
        const CallLock lock(mutex_);
        const char* name = txtsieve_stream_encoding(stream_);
        if (!name) return py::none();
        return py::str(name);
    }

    // Feeds a piece of the page; gives the text made so far, in whole
    // characters.
    py::object write(const py::object& piece) {
        const CallLock lock(mutex_);
        const PageBytes bytes(piece);
        check(unlocked([&] {
            const int status = txtsieve_stream_write(stream_, bytes.data(), bytes.size());
            if (status == 0) measure(false);
            return status;
        }));
        return take_text();
    }

    // Ends the page: (the rest of the text, every link).
    py::object finish() {
        const CallLock lock(mutex_);
        check(unlocked([&] {
            const int status = txtsieve_stream_finish(stream_);
            if (status == 0) measure(true);
            return status;
        }));
        return take_all();
    }

    // A whole page in one call: (text, links).
    py::object convert(const py::object& page) {
        const CallLock lock(mutex_);
        const PageBytes bytes(page);
        check(unlocked([&] {
            int status = txtsieve_stream_write(stream_, bytes.data(), bytes.size());
            if (status == 0) status = txtsieve_stream_finish(stream_);
            if (status == 0) measure(true);
            return status;
        }));
        return take_all();
    }

    void reset() {
        const CallLock lock(mutex_);
        reset_unlocked();
    }

private:
    static int gather_text(void* user, const char* data, size_t size) {
        return append_to(&static_cast<Converter*>(user)->text_, data, size);
    }
    static int gather_links(void* user, const char* data, size_t size) {
        return append_to(&static_cast<Converter*>(user)->links_, data, size);
    }

    void reset_unlocked() {
        txtsieve_stream_reset(stream_);
        text_.clear();
        links_.clear();
    }

    void check(std::pair<int, int> result) {
        if (result.first == 0) return;
        reset_unlocked();
        raise_errno(result.second, "txtsieve: the page could not be converted");
    }

    // With the GIL released: how much of the text to give (all of it once
    // the page is over, else less a character cut at its end), and the
    // shapes of what is given.
    void measure(bool page_over) {
        given_ = text_.size() - (page_over || !as_str_ ? 0 : incomplete_tail(text_));
        if (as_str_) text_shape_ = str_shape(std::string_view(text_).substr(0, given_));
        if (page_over) find_lines(links_, as_str_, lines_, slots_);
    }

    py::object take_text() {
        py::object out = make_text(std::string_view(text_).substr(0, given_), text_shape_, as_str_);
        text_.erase(0, given_);
        return out;
    }

    py::object take_all() {
        py::object text = take_text();
        py::list links = make_lines(links_, lines_, as_str_);
        links_.clear();
        return make_page(std::move(text), std::move(links));
    }

    txtsieve_stream* stream_ = nullptr;
    bool as_str_;
    bool at_defaults_ = true;  // no encoding and no base URL set
    std::mutex mutex_;
    std::string text_;
    std::string links_;
    std::size_t given_ = 0;
    StrShape text_shape_;
    std::vector<Line> lines_;
    std::vector<std::size_t> slots_;
};

// convert() on each thread reuses one converter for each set of options.
Converter& cached_converter(unsigned code_page, unsigned flags, bool as_str) {
    struct Entry {
        unsigned code_page, flags;
        bool as_str;
        std::unique_ptr<Converter> converter;
    };
    thread_local std::vector<Entry> cache;
    for (Entry& e : cache)
        if (e.code_page == code_page && e.flags == flags && e.as_str == as_str) return *e.converter;
    cache.push_back({code_page, flags, as_str, std::make_unique<Converter>(code_page, flags, as_str)});
    return *cache.back().converter;
}

// One WARC file read in pieces: the records each piece completes, and the
// damage it met, gathered while the GIL is released and handed over after.
class WarcReader {
public:
    WarcReader(unsigned flags, bool as_str) : as_str_(as_str) {
        reader_ = txtsieve_warc_new(flags, &on_begin, &gather_text, &gather_links, &on_end, &on_damage, this);
        if (!reader_) raise_errno(errno, "txtsieve: unknown flag");
    }
    WarcReader(const WarcReader&) = delete;
    WarcReader& operator=(const WarcReader&) = delete;
    ~WarcReader() { txtsieve_warc_free(reader_); }

    // Takes the file's next bytes: ([record tuples], [(offset, what)]).
    py::tuple write(const py::object& piece) {
        const CallLock lock(mutex_);
        const PageBytes bytes(piece);
        check(unlocked([&] { return txtsieve_warc_write(reader_, bytes.data(), bytes.size()); }));
        return take();
    }

    // The file has ended.
    py::tuple finish() {
        const CallLock lock(mutex_);
        check(unlocked([&] { return txtsieve_warc_finish(reader_); }));
        return take();
    }

    py::dict counts() {
        const CallLock lock(mutex_);
        txtsieve_warc_counts c{};
        txtsieve_warc_get_counts(reader_, &c);
        py::dict d;
        d["converted"] = c.converted;
        d["skipped"] = c.skipped;
        d["damaged"] = c.damaged;
        d["bytes_in"] = c.bytes_in;
        d["bytes_out"] = c.bytes_out;
        txtsieve_warc_totals t{};
        txtsieve_warc_get_totals(reader_, &t, sizeof t);
        d["truncated"] = t.truncated;
        return d;
    }

private:
    struct Done {
        std::string uri, date, record_id, encoding, text, links;
        std::string truncated;  // why the payload is not whole; empty when it is
        int status = -1;
        bool main = true;  // false: too large for its main content, written whole
        StrShape text_shape;
        std::vector<Line> lines;
    };

    static WarcReader& of(void* user) { return *static_cast<WarcReader*>(user); }
    static int on_begin(void* user, const txtsieve_warc_record* r) {
        Done& d = of(user).current_;
        d = Done{};
        d.uri.assign(r->uri, r->uri_size);
        d.date.assign(r->date, r->date_size);
        d.record_id.assign(r->record_id, r->record_id_size);
        d.status = r->status;
        return 0;
    }
    static int gather_text(void* user, const char* data, size_t size) {
        return append_to(&of(user).current_.text, data, size);
    }
    static int gather_links(void* user, const char* data, size_t size) {
        return append_to(&of(user).current_.links, data, size);
    }
    // Called with the GIL released: the record's shapes are found here.
    static int on_end(void* user, const txtsieve_warc_record* r) {
        WarcReader& w = of(user);
        Done& d = w.current_;
        d.encoding = r->encoding ? r->encoding : "";
        d.truncated = r->truncated && r->truncation ? r->truncation : "";
        d.main = r->main != 0;
        if (w.as_str_) d.text_shape = str_shape(d.text);
        find_lines(d.links, w.as_str_, d.lines, w.slots_);
        w.done_.push_back(std::move(d));
        w.current_ = Done{};
        return 0;
    }
    static void on_damage(void* user, unsigned long long offset, const char* what, int) {
        of(user).damage_.emplace_back(offset, what ? what : "");
    }

    void check(std::pair<int, int> result) {
        if (result.first != 0) raise_errno(result.second, "txtsieve: the WARC file could not be read");
    }

    py::tuple take() {
        py::list records;
        for (const Done& d : done_) {
            records.append(py::make_tuple(field(d.uri), field(d.date), field(d.record_id),
                                          d.status < 0 ? py::object(py::none()) : py::object(py::int_(d.status)),
                                          field(d.encoding), make_text(d.text, d.text_shape, as_str_),
                                          make_lines(d.links, d.lines, as_str_),
                                          d.truncated.empty() ? py::object(py::none()) : py::object(py::str(d.truncated)),
                                          py::bool_(d.main)));
        }
        done_.clear();
        py::list damage;
        for (const auto& [offset, what] : damage_) damage.append(py::make_tuple(offset, field(what)));
        damage_.clear();
        return py::make_tuple(std::move(records), std::move(damage));
    }

    txtsieve_warc* reader_ = nullptr;
    bool as_str_;
    std::mutex mutex_;
    Done current_;
    std::vector<Done> done_;
    std::vector<std::pair<unsigned long long, std::string>> damage_;
    std::vector<std::size_t> slots_;
};

// The bytes of a WARC file read at a time, as the command reads them.
constexpr size_t kReadSize = 256 * 1024;

// A descriptor closed at the end of its scope, errno kept.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd < 0) return;
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
};

// The hidden name an output is written under until it is whole:
// ".NAME.txtsieve-XXXXXX" beside it, the command's own pattern, NAME cut to keep within NAME_MAX.
std::string temporary_name(const std::string& leaf) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr size_t kRandom = 6;
    unsigned char noise[kRandom];
    if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
        // Only the name's uniqueness rests on this; O_EXCL keeps it safe.
        std::random_device device;
        for (unsigned char& c : noise) c = static_cast<unsigned char>(device());
    }
    static constexpr std::string_view kMark = ".txtsieve-";
    const size_t room = NAME_MAX - (1 + kMark.size() + kRandom);
    std::string name = "." + leaf.substr(0, room) + std::string(kMark);
    for (unsigned char c : noise) name += kLetters[c % (sizeof kLetters - 1)];
    return name;
}

// Why warc_to_jsonl failed: an errno about one of the two files, or the
// output being the input, or not a regular file.
struct JsonlFailure {
    enum What { none, input, output, is_input, not_regular } what = none;
    int error = 0;
};

// One WARC file made JSON Lines in another, as the command makes it beneath
// -o: never through a symbolic link at the output's name, never into the
// input itself (a hard link of it), always under a hidden temporary name in
// the output's folder, renamed into place once whole and removed on any
// failure. A replaced output is a new file (mode 0666 less the umask, one
// link); another name of the old file keeps the old bytes. The GIL is
// released for the whole file. Gives the reader's counts.
py::dict warc_to_jsonl(const py::object& in_name, const py::object& out_name, unsigned flags, bool gzip) {
    py::object in_bytes = py::reinterpret_steal<py::object>(PyOS_FSPath(in_name.ptr()));
    if (!in_bytes) throw py::error_already_set();
    py::object out_bytes = py::reinterpret_steal<py::object>(PyOS_FSPath(out_name.ptr()));
    if (!out_bytes) throw py::error_already_set();
    const auto fs_bytes = [](const py::object& path) {
        PyObject* encoded = nullptr;
        if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw py::error_already_set();
        return py::reinterpret_steal<py::bytes>(encoded).cast<std::string>();
    };
    const std::string in_path = fs_bytes(in_bytes);
    const std::string out_path = fs_bytes(out_bytes);
    const size_t slash = out_path.rfind('/');
    const std::string folder_path = slash == std::string::npos ? "." : slash == 0 ? "/" : out_path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? out_path : out_path.substr(slash + 1);

    txtsieve_warc_totals counts{};
    JsonlFailure failed;
    {
        py::gil_scoped_release released;
        const auto fail = [&failed](JsonlFailure::What what, int error) {
            if (failed.what == JsonlFailure::none) failed = {what, error};
        };
        Descriptor in(::open(in_path.c_str(), O_RDONLY | O_CLOEXEC));
        Descriptor folder(-1);
        struct stat input {}, existing {};
        if (in.fd < 0 || ::fstat(in.fd, &input) != 0) {
            fail(JsonlFailure::input, errno);
        } else if (leaf.empty()) {
            fail(JsonlFailure::output, EISDIR);
        } else if (folder.fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder.fd < 0) {
            fail(JsonlFailure::output, errno);
        } else if (::fstatat(folder.fd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            // The name is replaced, never written through: a link there is
            // refused as the command refuses it, a hard link of the input too.
            if (S_ISLNK(existing.st_mode)) fail(JsonlFailure::output, ELOOP);
            else if (S_ISDIR(existing.st_mode)) fail(JsonlFailure::output, EISDIR);
            else if (existing.st_dev == input.st_dev && existing.st_ino == input.st_ino) fail(JsonlFailure::is_input, 0);
            else if (!S_ISREG(existing.st_mode)) fail(JsonlFailure::not_regular, 0);
        } else if (errno != ENOENT) {
            fail(JsonlFailure::output, errno);
        }
        // Removed on every way out but the rename, an exception's too.
        struct Temporary {
            int folder;
            std::string name;
            ~Temporary() {
                if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
            }
        } temporary{folder.fd, {}};
        Descriptor out(-1);
        for (int attempt = 0; failed.what == JsonlFailure::none && out.fd < 0; ++attempt) {
            std::string name = temporary_name(leaf);
            out.fd = ::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (out.fd >= 0) temporary.name = std::move(name);
            else if (errno != EEXIST || attempt == 100) fail(JsonlFailure::output, errno);
        }
        if (failed.what == JsonlFailure::none) {
            // Read here, not by txtsieve_warc_read_fd, so that a failed read
            // names the input; the reader's own failures (a write, memory, the
            // file a record's many links wait in) are told against the output.
            txtsieve_warc* w =
                txtsieve_warc_new_jsonl_fd(flags, out.fd, gzip ? TXTSIEVE_JSONL_GZIP : 0, nullptr, nullptr);
            const std::unique_ptr<char[]> buffer(w ? new (std::nothrow) char[kReadSize] : nullptr);
            if (!w || !buffer) fail(JsonlFailure::input, w ? ENOMEM : errno);
            while (w && buffer) {
                const ssize_t n = ::read(in.fd, buffer.get(), kReadSize);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    fail(JsonlFailure::input, errno);
                    break;
                }
                const int done =
                    n == 0 ? txtsieve_warc_finish(w) : txtsieve_warc_write(w, buffer.get(), static_cast<size_t>(n));
                if (done != 0) fail(JsonlFailure::output, errno);
                if (n == 0 || done != 0) break;
            }
            txtsieve_warc_get_totals(w, &counts, sizeof counts);
            txtsieve_warc_free(w);
            const int closed = ::close(out.fd);
            out.fd = -1;
            if (closed != 0) fail(JsonlFailure::output, errno);
            if (failed.what == JsonlFailure::none) {
                if (::renameat(folder.fd, temporary.name.c_str(), folder.fd, leaf.c_str()) == 0) temporary.name.clear();
                else fail(JsonlFailure::output, errno);
            }
        }
    }
    switch (failed.what) {
    case JsonlFailure::none: break;
    case JsonlFailure::is_input:
        PyErr_Format(PyExc_ValueError, "txtsieve: %S: output is the page itself: %S", in_bytes.ptr(), out_bytes.ptr());
        throw py::error_already_set();
    case JsonlFailure::not_regular:
        PyErr_Format(PyExc_ValueError, "txtsieve: %S: cannot create %S: Not a regular file", in_bytes.ptr(),
                     out_bytes.ptr());
        throw py::error_already_set();
    case JsonlFailure::input:
    case JsonlFailure::output:
        if (failed.error == ENOMEM) {
            PyErr_NoMemory();
            throw py::error_already_set();
        }
        errno = failed.error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError,
                                             (failed.what == JsonlFailure::input ? in_bytes : out_bytes).ptr());
        throw py::error_already_set();
    }
    py::dict d;
    d["converted"] = counts.converted;
    d["skipped"] = counts.skipped;
    d["damaged"] = counts.damaged;
    d["truncated"] = counts.truncated;
    return d;
}

}  // namespace

PYBIND11_MODULE(_txtsieve, m) {
    m.doc() = "The native part of txtsieve; use the txtsieve package instead.";
    m.attr("UTF8") = TXTSIEVE_UTF8;
    m.attr("LF") = TXTSIEVE_LF;
    m.attr("DROP_SCRIPTS") = TXTSIEVE_DROP_SCRIPTS;
    m.attr("DECODE") = TXTSIEVE_DECODE;
    m.attr("LAYOUT") = TXTSIEVE_LAYOUT;
    m.attr("CRLF") = TXTSIEVE_CRLF;
    m.attr("MAIN") = TXTSIEVE_MAIN;
    m.attr("MARKDOWN") = TXTSIEVE_MARKDOWN;

    py::class_<Converter>(m, "Converter", "A library stream gathering both outputs.")
        .def(py::init<unsigned, unsigned, bool>(), py::arg("code_page"), py::arg("flags"), py::arg("as_str"))
        .def("configure", &Converter::configure, py::arg("encoding"), py::arg("base_url"), py::arg("layout"),
             "The encoding and base URL from the next page on.")
        .def("encoding", &Converter::encoding)
        .def("write", &Converter::write, py::arg("piece"), "Feeds a piece; gives the text made so far.")
        .def("finish", &Converter::finish, "Ends the page: (rest of the text, links).")
        .def("convert", &Converter::convert, py::arg("page"), "A whole page: (text, links).")
        .def("reset", &Converter::reset, "Abandons the page.");
    m.def(
        "convert",
        [](const py::object& page, unsigned code_page, unsigned flags, bool as_str, const py::object& encoding,
           const py::object& base_url) {
            Converter& c = cached_converter(code_page, flags, as_str);
            if ((flags & (TXTSIEVE_DECODE | TXTSIEVE_LAYOUT)) != 0)
                c.configure(encoding, base_url, (flags & TXTSIEVE_LAYOUT) != 0);
            return c.convert(page);
        },
        py::arg("page"), py::arg("code_page"), py::arg("flags"), py::arg("as_str"), py::arg("encoding"),
        py::arg("base_url"), "A whole page through this thread's converter for these options: (text, links).");

    py::class_<WarcReader>(m, "WarcReader", "A library WARC reader gathering each record.")
        .def(py::init<unsigned, bool>(), py::arg("flags"), py::arg("as_str"))
        .def("write", &WarcReader::write, py::arg("piece"))
        .def("finish", &WarcReader::finish)
        .def("counts", &WarcReader::counts);

    m.def("warc_to_jsonl", &warc_to_jsonl, py::arg("in_path"), py::arg("out_path"), py::arg("flags"),
          py::arg("gzip") = false, "One WARC file made JSON Lines (gzipped) in another: the reader's counts.");

    m.def(
        "set_page_type", [](const py::object& type) { page_type = type.inc_ref().ptr(); }, py::arg("type"),
        "The type convert() and Converter.finish() give (a tuple subclass of two items).");
    m.def("version", [] { return std::string(txtsieve_version()); }, "The library's version.");
}
