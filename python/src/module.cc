// The native half of the txtsieve module: calls into the C library with the
// GIL released, bytes in, bytes or str out. Everything a user sees (option
// names, messages, the Page and Record types) lives in the Python facade.
#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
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
        if (n == 0) return errno = EIO, -1;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// The JSON Lines on their way to the file: gathered into large writes, and
// gzipped first when asked, as the command writes them. The first failure's
// errno is kept and every later call fails at once.
class LinesFile {
public:
    static constexpr size_t kBuffer = 256 * 1024;

    LinesFile(int fd, bool gzip) : fd_(fd), gzip_(gzip), buffer_(new (std::nothrow) char[kBuffer]) {
        if (!buffer_) error_ = ENOMEM;
        if (gzip_ && !error_) {
            if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK)
                z_ready_ = true;
            else
                error_ = ENOMEM;
        }
    }
    LinesFile(const LinesFile&) = delete;
    LinesFile& operator=(const LinesFile&) = delete;
    ~LinesFile() {
        if (z_ready_) deflateEnd(&z_);
    }

    bool write(const char* data, size_t size) {
        if (error_) return false;
        if (gzip_) return deflate_some(data, size, Z_NO_FLUSH);
        if (used_ + size > kBuffer) {
            if (!flush()) return false;
            if (size >= kBuffer) return put(data, size);
        }
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
        return true;
    }

    // Writes out what is held, the end of the gzip stream too.
    bool finish() {
        if (error_) return false;
        if (gzip_ && !deflate_some(nullptr, 0, Z_FINISH)) return false;
        return flush();
    }

    int error() const { return error_; }

private:
    bool put(const char* data, size_t size) {
        if (write_all(fd_, data, size) == 0) return true;
        error_ = errno ? errno : EIO;
        return false;
    }
    bool flush() {
        const size_t n = used_;
        used_ = 0;
        return n == 0 || put(buffer_.get(), n);
    }
    bool deflate_some(const char* data, size_t size, int mode) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(buffer_.get() + used_);
            z_.avail_out = static_cast<uInt>(kBuffer - used_);
            const int rc = deflate(&z_, mode);
            used_ = kBuffer - z_.avail_out;
            if (rc == Z_STREAM_ERROR) return error_ = EIO, false;
            if (z_.avail_out == 0 && !flush()) return false;
            if (mode == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return true;
        }
    }

    int fd_;
    bool gzip_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    z_stream z_{};
    bool z_ready_ = false;
    int error_ = 0;
};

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
            LinesFile file(out.fd, gzip);
            auto sink = [](void* user, const char* data, size_t size) {
                return static_cast<LinesFile*>(user)->write(data, size) ? 0 : 1;
            };
            txtsieve_warc* w = file.error() ? nullptr : txtsieve_warc_new_jsonl(flags, sink, nullptr, &file);
            if (!w) {
                fail(JsonlFailure::input, file.error() ? file.error() : errno);
            } else {
                const int read = txtsieve_warc_read_fd(w, in.fd);
                const int error = errno;
                txtsieve_warc_get_totals(w, &counts, sizeof counts);
                txtsieve_warc_free(w);
                if (read != 0) fail(file.error() ? JsonlFailure::output : JsonlFailure::input, file.error() ? file.error() : error);
                else if (!file.finish()) fail(JsonlFailure::output, file.error());
            }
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
          py::arg("gzip") = false, "One WARC file made JSON Lines (gzipped) in another: the reader's counts.");

    m.def("version", [] { return std::string(txtsieve_version()); }, "The library's version.");
}
