// The native half of the txtsieve module: calls into the C library with the
// GIL released, bytes in, bytes or str out. Everything a user sees (option
// names, messages, the Page and Record types) lives in the Python facade.
#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

py::object as_text(std::string_view bytes, bool as_str) {
    if (!as_str) return py::bytes(bytes.data(), bytes.size());
    // The library writes valid UTF-8 in every mode that gives str.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// Lines of a link list, without their line ends (CR LF or LF).
py::list split_lines(std::string_view links, bool as_str) {
    py::list lines;
    while (!links.empty()) {
        const std::size_t lf = links.find('\n');
        std::string_view line = links.substr(0, lf);
        links.remove_prefix(lf == std::string_view::npos ? links.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.append(as_text(line, as_str));
    }
    return lines;
}

// The page's bytes, read without a copy from any object with the buffer protocol.
struct PageBytes {
    py::buffer_info info;
    explicit PageBytes(const py::buffer& page) : info(page.request()) {
        if (info.ndim > 1 || (info.ndim == 1 && info.strides[0] != 1 && info.shape[0] > 1))
            throw py::type_error("page: a contiguous bytes-like object is required");
    }
    const char* data() const { return static_cast<const char*>(info.ptr); }
    std::size_t size() const { return static_cast<std::size_t>(info.size * info.itemsize); }
};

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

    // The input encoding from the next page on (None: found from the page);
    // gives its canonical name, or None for an unknown label.
    py::object set_encoding(const py::object& label) {
        const std::string name = label.is_none() ? std::string() : label.cast<std::string>();
        const char* canonical = txtsieve_stream_set_encoding(stream_, label.is_none() ? nullptr : name.c_str());
        if (!canonical) return py::none();
        return py::str(canonical);
    }

    // The base URL from the next page on (None: none); False when not absolute.
    bool set_base_url(const py::object& url) {
        const std::string value = url.is_none() ? std::string() : url.cast<std::string>();
        return txtsieve_stream_set_base_url(stream_, url.is_none() ? nullptr : value.c_str()) == 0;
    }

    // The encoding the current or last page was read in, or None.
    py::object encoding() const {
        const char* name = txtsieve_stream_encoding(stream_);
        if (!name) return py::none();
        return py::str(name);
    }

    // Feeds a piece of the page; gives the text made so far.
    py::object write(const py::buffer& piece) {
        const PageBytes bytes(piece);
        check(unlocked([&] { return txtsieve_stream_write(stream_, bytes.data(), bytes.size()); }));
        return take_text(false);
    }

    // Ends the page: (the rest of the text, every link).
    py::tuple finish() {
        check(unlocked([&] { return txtsieve_stream_finish(stream_); }));
        return take_all();
    }

    // A whole page in one call: (text, links).
    py::tuple convert(const py::buffer& page) {
        const PageBytes bytes(page);
        check(unlocked([&] {
            const int status = txtsieve_stream_write(stream_, bytes.data(), bytes.size());
            return status != 0 ? status : txtsieve_stream_finish(stream_);
        }));
        return take_all();
    }

    void reset() {
        txtsieve_stream_reset(stream_);
        text_.clear();
        links_.clear();
    }

private:
    static int gather_text(void* user, const char* data, size_t size) {
        return append_to(&static_cast<Converter*>(user)->text_, data, size);
    }
    static int gather_links(void* user, const char* data, size_t size) {
        return append_to(&static_cast<Converter*>(user)->links_, data, size);
    }

    void check(std::pair<int, int> result) {
        if (result.first == 0) return;
        reset();
        raise_errno(result.second, "txtsieve: the page could not be converted");
    }

    py::tuple take_all() {
        py::object text = take_text(true);
        py::list links = split_lines(links_, as_str_);
        links_.clear();
        return py::make_tuple(std::move(text), std::move(links));
    }

    // The text gathered, less a character cut at its end unless the page is over.
    py::object take_text(bool all) {
        const std::size_t keep = all || !as_str_ ? 0 : incomplete_tail(text_);
        py::object out = as_text(std::string_view(text_).substr(0, text_.size() - keep), as_str_);
        text_.erase(0, text_.size() - keep);
        return out;
    }

    txtsieve_stream* stream_ = nullptr;
    bool as_str_;
    std::string text_;
    std::string links_;
};

// Sets a decoding converter's encoding and base URL for its next page, in
// the command's words when one is refused.
void configure(Converter& c, const py::object& encoding, const py::object& base_url, bool layout) {
    if (c.set_encoding(encoding).is_none() && !encoding.is_none())
        throw py::value_error("unknown input encoding: '" + encoding.cast<std::string>() +
                              "' (a label such as utf-8, latin1 or euc-kr, or none)");
    if (layout && !c.set_base_url(base_url))
        throw py::value_error("base_url needs an absolute URL, such as https://example.com/: '" +
                              base_url.cast<std::string>() + "'");
}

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
    py::tuple write(const py::buffer& piece) {
        const PageBytes bytes(piece);
        check(unlocked([&] { return txtsieve_warc_write(reader_, bytes.data(), bytes.size()); }));
        return take();
    }

    // The file has ended.
    py::tuple finish() {
        check(unlocked([&] { return txtsieve_warc_finish(reader_); }));
        return take();
    }

    py::dict counts() const {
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
    static int on_end(void* user, const txtsieve_warc_record* r) {
        WarcReader& w = of(user);
        w.current_.encoding = r->encoding ? r->encoding : "";
        w.current_.truncated = r->truncated && r->truncation ? r->truncation : "";
        w.done_.push_back(std::move(w.current_));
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
            records.append(py::make_tuple(py::str(d.uri), py::str(d.date), py::str(d.record_id),
                                          d.status < 0 ? py::object(py::none()) : py::object(py::int_(d.status)),
                                          py::str(d.encoding), as_text(d.text, as_str_), split_lines(d.links, as_str_),
                                          d.truncated.empty() ? py::object(py::none()) : py::object(py::str(d.truncated))));
        }
        done_.clear();
        py::list damage;
        for (const auto& [offset, what] : damage_) damage.append(py::make_tuple(offset, py::str(what)));
        damage_.clear();
        return py::make_tuple(std::move(records), std::move(damage));
    }

    txtsieve_warc* reader_ = nullptr;
    bool as_str_;
    Done current_;
    std::vector<Done> done_;
    std::vector<std::pair<unsigned long long, std::string>> damage_;
};

// Writes all of `data` to `fd`; 0, or -1 with errno.
int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// One WARC file made JSON Lines in another, as the command makes it; the GIL
// is released for the whole file. Gives the reader's counts.
py::dict warc_to_jsonl(const std::string& in_path, const std::string& out_path, unsigned flags) {
    struct Run {
        int out = -1;
        int write_error = 0;
    } run;
    txtsieve_warc_counts counts{};
    int error = 0;
    const char* failed = nullptr;
    {
        py::gil_scoped_release released;
        const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            error = errno, failed = "cannot open";
        } else {
            run.out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (run.out < 0) error = errno, failed = "cannot create";
        }
        if (!failed) {
            auto sink = [](void* user, const char* data, size_t size) {
                auto* r = static_cast<Run*>(user);
                if (write_all(r->out, data, size) == 0) return 0;
                r->write_error = errno;
                return 1;
            };
            txtsieve_warc* w = txtsieve_warc_new_jsonl(flags, sink, nullptr, &run);
            if (!w) {
                error = errno, failed = "cannot read";
            } else {
                if (txtsieve_warc_read_fd(w, in) != 0)
                    error = run.write_error ? run.write_error : errno, failed = run.write_error ? "cannot write" : "cannot read";
                txtsieve_warc_get_counts(w, &counts);
                txtsieve_warc_free(w);
            }
        }
        if (run.out >= 0 && ::close(run.out) != 0 && !failed) error = errno, failed = "cannot write";
        if (failed && run.out >= 0) ::unlink(out_path.c_str());
        if (in >= 0) ::close(in);
    }
    if (failed) {
        if (error == ENOMEM) {
            PyErr_NoMemory();
            throw py::error_already_set();
        }
        const std::string& name = std::strcmp(failed, "cannot create") == 0 || std::strcmp(failed, "cannot write") == 0
                                      ? out_path : in_path;
        errno = error;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
        throw py::error_already_set();
    }
    py::dict d;
    d["converted"] = counts.converted;
    d["skipped"] = counts.skipped;
    d["damaged"] = counts.damaged;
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

    py::class_<Converter>(m, "Converter", "A library stream gathering both outputs.")
        .def(py::init<unsigned, unsigned, bool>(), py::arg("code_page"), py::arg("flags"), py::arg("as_str"))
        .def("configure", &configure, py::arg("encoding"), py::arg("base_url"), py::arg("layout"),
             "The encoding and base URL from the next page on.")
        .def("encoding", &Converter::encoding)
        .def("write", &Converter::write, py::arg("piece"), "Feeds a piece; gives the text made so far.")
        .def("finish", &Converter::finish, "Ends the page: (rest of the text, links).")
        .def("convert", &Converter::convert, py::arg("page"), "A whole page: (text, links).")
        .def("reset", &Converter::reset, "Abandons the page.");
    m.def(
        "convert",
        [](const py::buffer& page, unsigned code_page, unsigned flags, bool as_str, const py::object& encoding,
           const py::object& base_url) {
            Converter& c = cached_converter(code_page, flags, as_str);
            if ((flags & (TXTSIEVE_DECODE | TXTSIEVE_LAYOUT)) != 0)
                configure(c, encoding, base_url, (flags & TXTSIEVE_LAYOUT) != 0);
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
          "One WARC file made JSON Lines in another: the reader's counts.");

    m.def("version", [] { return std::string(txtsieve_version()); }, "The library's version.");
}
