#include "command_line/run_command_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "command_line/convert_file.h"
#include "command_line/filter.h"
#include "command_line/list_run.h"
#include "command_line/messages.h"
#include "command_line/name_source.h"
#include "command_line/options.h"
#include "command_line/output_dir.h"
#include "command_line/reporter.h"
#include "command_line/stdout_run.h"
#include "command_line/warc_command.h"
#include "process/context.h"
#include "process/failure.h"
#include "process/page_options.h"
#include "passes/code_page.h"
#include "process/environment.h"
#include "streams/byte_stream.h"

namespace txtsieve {

namespace {

// Help and version go to standard output, whose failure is a failure too.
int print_to_standard_output(std::string_view text) {
    if (write_fd(1, text)) return 0;
    write_fd(2, standard_output_failure_line(errno));
    return 1;
}

}  // namespace

int run_command_line(int argc, char** argv) {
    const Parsed parsed = parse_command_line(argc, argv);
    if (!parsed.error.empty()) {
        write_fd(2, usage_error_text(parsed.error));
        return 2;
    }
    if (parsed.help) return print_to_standard_output(help_text());
    if (parsed.version) return print_to_standard_output(version_text());
    const CommandLine& line = parsed.line;
    // Two operands that would write one output: nothing is written.
    if (const std::string both = operands_sharing_an_output(line); !both.empty()) {
        write_fd(2, usage_error_text(both));
        return 2;
    }
    // A name on standard input (or beneath a folder, which may have changed
    // since it was walked) whose output an earlier one took fails as a page.
    OutputClaims claims(line, line.warc ? (line.gzip_output ? ".jsonl.gz" : ".jsonl") : text_suffix(line.conversion));
    OutputClaims* const claiming =
        (line.files.empty() || line.recursive != 0) && !line.filter && !line.to_stdout ? &claims : nullptr;

    if (line.warc) {
        ScratchStore console;
        NameSource names(line, console, claiming);
        const int status = run_warc(line, [&](std::string& problem) { return names.next(problem); });
        remove_made_output_root();
        return status;
    }

    ConvertOptions options;
    options.conversion = line.conversion;
    // Without -e the old rules write the locale's code set; the layout writes UTF-8.
    if (!line.encoding_given && options.conversion.pipeline == Pipeline::old_rules) {
        const std::string_view locale = locale_from_environment();
        const Encoding encoding = encoding_of_locale(locale, code_page_of_locale(locale));
        set_output_encoding(options.conversion, encoding.utf8, encoding.code_page);
    }
    options.max_page_size = line.max_page_size;
    options.max_page_size_text = line.max_page_size_text;
    if (line.filter) return run_filter(line, options);
    if (line.to_stdout) {
        ScratchStore console;
        NameSource names(line, console);
        Reporter reporter(line.progress);
        return run_to_stdout(line, options, names, reporter, job_count(line.jobs));
    }

    OutputPlace place;
    if (!line.output_dir.empty()) {
        place.root = open_output_root(line.output_dir);
        place.root_name = line.output_dir;
        // A folder that cannot be had fails each page, as any output would.
        if (place.root < 0) place.root_error = errno;
    }
    ScratchStore console;
    NameSource names(line, console, claiming);
    Reporter reporter(line.progress);
    ListRun run{line, place, options, names, reporter};
    const int jobs = job_count(line.jobs);
    if (jobs <= 1 || !convert_in_parallel(run, jobs)) convert_in_order(run);
    reporter.finish();
    if (place.root >= 0) ::close(place.root);
    remove_made_output_root();
    return reporter.any_failed() ? 1 : 0;
}

}  // namespace txtsieve
