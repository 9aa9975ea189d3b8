#pragma once

#include <string>

namespace txtsieve {

/// What stopped the conversion of a page. Each front end says it in its own words.
enum class Failure : unsigned char {
    none,
    page_not_found,       // the page cannot be opened (missing, unreadable, a folder)
    page_not_read,        // reading the page failed part-way
    page_too_large,       // the page passed the size it may have
    output_not_created,   // an output cannot be created
    output_is_page,       // an existing output is the page itself
    output_not_written,   // an output could not be written whole
    scratch_not_created,  // memory ran out for the text in between
    scratch_not_opened,
    scratch_not_found,
    scratch_not_written,
};

/// A failure, the name it concerns (the page, an output or a scratch file)
/// and the system's errno where it gave one.
struct PageFailure {
    Failure what = Failure::none;
    std::string name;
    int error = 0;
    explicit operator bool() const { return what != Failure::none; }
};

/// True for the failures that mean the memory for the text in between ran out.
constexpr bool is_scratch_failure(Failure f) {
    return f == Failure::scratch_not_created || f == Failure::scratch_not_opened || f == Failure::scratch_not_found ||
           f == Failure::scratch_not_written;
}

}  // namespace txtsieve
