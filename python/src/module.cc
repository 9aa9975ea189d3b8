// The native half of the txtsieve module: calls into the C library with the
// GIL released, bytes in, bytes or str out. Everything a user sees (option
// names, messages, the Page type) lives in the Python facade.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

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

// One call of txtsieve_convert: (text, links), as bytes.
py::tuple convert_classic(const py::buffer& page, unsigned code_page, unsigned flags) {
    const PageBytes bytes(page);
    txtsieve_output out{};
    int status = 0;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        status = txtsieve_convert(bytes.data(), bytes.size(), code_page, flags, &out);
        error = errno;
    }
    if (status != 0) raise_errno(error, "txtsieve: unknown flag");
    py::bytes text(out.text, out.text_size);
    py::list links = split_lines({out.links, out.links_size}, false);
    txtsieve_output_free(&out);
    return py::make_tuple(std::move(text), std::move(links));
}

}  // namespace

PYBIND11_MODULE(_txtsieve, m) {
    m.doc() = "The native part of txtsieve; use the txtsieve package instead.";
    m.attr("UTF8") = TXTSIEVE_UTF8;
    m.attr("LF") = TXTSIEVE_LF;
    m.attr("DROP_SCRIPTS") = TXTSIEVE_DROP_SCRIPTS;
    m.def("convert_classic", &convert_classic, py::arg("page"), py::arg("code_page"), py::arg("flags"),
          "(text, links) as bytes, by the old rules.");
    m.def("version", [] { return std::string(txtsieve_version()); }, "The library's version.");
}
