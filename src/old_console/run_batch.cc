/*
 * Reads page names from standard input and strips one page at a time, telling progress and the
 * first failure on standard output. The stream setup wraps descriptors 0 and 1, the list loop
 * hands each name to strip_file, and the returned failure is turned into a console message. One
 * Context and one set of options serve the whole run. Messages go out unchecked, so the final
 * flush must come last: it decides whether the console output counts as written.
 */
#include "old_console/run_batch.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "old_console/messages.h"
#include "old_console/strip_file.h"
#include "passes/code_page.h"
#include "process/environment.h"
#include "process/memory_limits.h"
#include "process/name_reader.h"
#include "streams/byte_stream.h"

namespace txtsieve {

namespace {

using namespace messages;

constexpr std::string_view kStandardInput = "standard input";

// Writes `message` with its "%s" replaced by `text`.
void print(ByteStream& out, std::string_view message, std::string_view text = {}) {
    // Only the first "%s" is replaced, and the inserted text is not searched, so a file name
    // containing "%s" prints as it is. In "Stripping %s\n" the mark is at 10, and the rest resumes
    // at 12 with the line feed.
    const std::size_t at = message.find("%s");
    if (at == std::string_view::npos) {
        write_text(out, message);
        return;
    }
    write_text(out, message.substr(0, at));
    write_text(out, text);
    write_text(out, message.substr(at + 2));
}

std::string_view message_of(Failure what) {
    switch (what) {
        case Failure::page_not_found:
        case Failure::scratch_not_found: return kNotFound;
        case Failure::page_not_read: return kNotRead;
        case Failure::output_not_created:
        case Failure::output_is_page:
        case Failure::scratch_not_created: return kNotCreated;
        case Failure::scratch_not_opened: return kNotOpened;
        case Failure::output_not_written:
        case Failure::scratch_not_written:
        case Failure::page_too_large:  // the old console knows no limit but its ceiling
        case Failure::none: break;
    }
    return kNotWritten;
}

// A list line that is no name: a read error, or a line too long to be one.
bool print_bad_line(ByteStream& out, const NameLine& line) {
    if (line.status == NameStatus::read_error) print(out, kNotRead, kStandardInput);
    else if (line.status == NameStatus::too_long) print(out, kNotFound, line.name);
    else return false;
    return true;
}

// Once the console itself cannot be written, standard error is all that is left.
void report_console_failure(int error) {
    const std::string line = std::string("txtsieve: standard output: cannot write: ") + std::strerror(error) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

int strip_list(ByteStream& in, ByteStream& out, std::string_view invocation_name) {
    NameList list{in, '\n'};
    NameLine line = read_name(list);
    // Tested before the empty-name check, so a read error on the first line gives status 1, not
    // the usage screen and 0.
    if (print_bad_line(out, line)) return 1;
    if (line.status == NameStatus::end || line.name.empty()) {
        for (std::string_view text : kUsage) print(out, text, invocation_name);
        return 0;
    }
    const std::unique_ptr<Context> cx(new (std::nothrow) Context);
    if (!cx) {
        print(out, kNotCreated, "__null_tmp__");
        return 1;
    }
    ConvertOptions options;
    options.conversion.code_page = code_page_of_locale(locale_from_environment());
    options.memory_ceiling = machine_memory_ceiling();
    // Only the first line is tested for being empty: a later one is a name.
    do {
        // A reference into `line`, which the callback also uses: `line` must not be read anew
        // until strip_file has returned.
        const std::string& name = line.name;
        // The callback runs only once the page is open, so a missing page prints its failure
        // without "Stripping" before it.
        const PageFailure f = strip_file(*cx, name, options, [&] { print(out, kStripping, name); });
        if (f) {
            print(out, message_of(f.what), f.name);
            return 1;
        }
        // An empty line here goes to strip_file, is refused as page_not_found and ends the run
        // with 1.
        line = read_name(list);
        if (print_bad_line(out, line)) return 1;
    } while (line.status != NameStatus::end);
    return 0;
}

}  // namespace

int run_batch(std::string_view invocation_name) {
    ScratchStore console;
    ByteStream* in = open_fd_stream(console, 0, "r", false);
    ByteStream* out = open_fd_stream(console, 1, "w", false);
    if (!in || !out) return 1;
    int status = strip_list(*in, *out, invocation_name);
    // A failed flush overrides even a successful run's status.
    if (flush(*out) != 0) {
        report_console_failure(out->error_number ? out->error_number : EIO);
        status = 1;
    }
    return status;
}

}  // namespace txtsieve
