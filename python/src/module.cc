// The native half of the txtsieve module: calls into the C library with the
// GIL released, bytes in, bytes or str out. Everything a user sees (option
// names, messages, the Page type) lives in the Python facade.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "txtsieve/txtsieve.h"

namespace py = pybind11;

namespace {

// Raises the Python exception that matches a failed call's errno.
[[noreturn]] void raise_errno(int error, const char* what) {
    if (error == ENOMEM) throw py::error_already_set((PyErr_NoMemory(), py::error_already_set()));
    if (error == EINVAL) throw py::value_error(what);
    errno = error;
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

// Lines of a link list, without their line ends (CR LF or LF).
py::list split_lines(std::string_view links, bool as_str) {
    py::list lines;
    while (!links.empty()) {
        const std::size_t lf = links.find('\n');
        std::string_view line = links.substr(0, lf);
        links.remove_prefix(lf == std::string_view::npos ? links.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (as_str)
            lines.append(py::str(line.data(), line.size()));
        else
            lines.append(py::bytes(line.data(), line.size()));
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

py::object as_text(std::string_view bytes, bool as_str) {
    if (as_str) return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
    return py::bytes(bytes.data(), bytes.size());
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

    // Feeds a piece of the page; gives the text made so far.
    py::object write(const py::buffer& piece) {
        const PageBytes bytes(piece);
        run([&] { return txtsieve_stream_write(stream_, bytes.data(), bytes.size()); });
        return take_text(false);
    }

    // Ends the page: (the rest of the text, every link).
    py::tuple finish() {
        run([&] { return txtsieve_stream_finish(stream_); });
        return finish_taken();
    }

    // A whole page in one call: (text, links).
    py::tuple convert(const py::buffer& page) {
        const PageBytes bytes(page);
        run([&] {
            const int status = txtsieve_stream_write(stream_, bytes.data(), bytes.size());
            return status != 0 ? status : txtsieve_stream_finish(stream_);
        });
        return finish_taken();
    }

    void reset() {
        txtsieve_stream_reset(stream_);
        text_.clear();
        links_.clear();
    }

private:
    static int gather_text(void* user, const char* data, size_t size) {
        static_cast<Converter*>(user)->text_.append(data, size);
        return 0;
    }
    static int gather_links(void* user, const char* data, size_t size) {
        static_cast<Converter*>(user)->links_.append(data, size);
        return 0;
    }

    template <typename Call>
    void run(Call call) {
        int status = 0;
        int error = 0;
        {
            py::gil_scoped_release unlocked;
            status = call();
            error = errno;
        }
        if (status != 0) {
            reset();
            raise_errno(error, "txtsieve: the page could not be converted");
        }
    }

    py::tuple finish_taken() {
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

}  // namespace

PYBIND11_MODULE(_txtsieve, m) {
    m.doc() = "The native part of txtsieve; use the txtsieve package instead.";
    m.attr("UTF8") = TXTSIEVE_UTF8;
    m.attr("LF") = TXTSIEVE_LF;
    m.attr("DROP_SCRIPTS") = TXTSIEVE_DROP_SCRIPTS;
    py::class_<Converter>(m, "Converter", "A library stream gathering both outputs.")
        .def(py::init<unsigned, unsigned, bool>(), py::arg("code_page"), py::arg("flags"), py::arg("as_str"))
        .def("write", &Converter::write, py::arg("piece"), "Feeds a piece; gives the text made so far.")
        .def("finish", &Converter::finish, "Ends the page: (rest of the text, links).")
        .def("convert", &Converter::convert, py::arg("page"), "A whole page: (text, links).")
        .def("reset", &Converter::reset, "Abandons the page.");
    m.def(
        "convert",
        [](const py::buffer& page, unsigned code_page, unsigned flags, bool as_str) {
            return cached_converter(code_page, flags, as_str).convert(page);
        },
        py::arg("page"), py::arg("code_page"), py::arg("flags"), py::arg("as_str"),
        "A whole page through this thread's converter for these options: (text, links).");
    m.def("version", [] { return std::string(txtsieve_version()); }, "The library's version.");
}
