/*
 * Converts the list one page at a time on the calling thread, numbering entries without gaps so
 * that the reporter can print each outcome at once.
 */
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "command_line/list_run.h"
#include "command_line/messages.h"

namespace txtsieve {

void convert_in_order(ListRun& run) {
    // If this allocation gives null, the loop still runs and reports each page as out of memory.
    const std::unique_ptr<Context> cx(new (std::nothrow) Context);
    std::string problem;
    for (std::size_t seq = 0;; ++seq) {
        const std::optional<std::string> name = run.names.next(problem);
        if (!problem.empty()) {
            run.reporter.done(seq, {true, problem, 0});
            // A bad entry uses up its number and the list goes on; a problem without a name ends
            // it.
            if (run.line.fail_fast || !name) return;
            continue;
        }
        if (!name) return;
        run.reporter.started(*name);
        PageReport report = cx ? convert_file(*cx, *name, run.place, run.options)
                               : PageReport{true, failure_line(*name, Problem::out_of_memory), 0};
        const bool failed = report.failed;
        run.reporter.done(seq, std::move(report));
        if (failed && run.line.fail_fast) return;
    }
}

}  // namespace txtsieve
