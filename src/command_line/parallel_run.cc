#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "command_line/list_run.h"
#include "command_line/work_queue.h"

namespace txtsieve {

namespace {

constexpr std::size_t kNamesAhead = WorkQueue::kLookAhead;  // names read ahead of the workers, at most

}  // namespace

bool convert_in_parallel(ListRun& run, int jobs) {
    std::vector<std::unique_ptr<Context>> contexts;
    for (int i = 0; i < jobs; ++i) {
        std::unique_ptr<Context> cx(new (std::nothrow) Context);
        if (!cx) break;
        contexts.push_back(std::move(cx));
    }
    if (contexts.empty()) return false;

    QueueLock lock;
    std::condition_variable_any names_waiting, room;  // for the workers, for the reader of the list
    WorkQueue queue(contexts.size(), lock);
    bool list_ended = false;
    std::atomic<bool> stop{false};  // --fail-fast: no page starts after a failure
    auto stop_all = [&] {
        {
            const std::lock_guard<QueueLock> hold(lock);
            stop = true;
        }
        names_waiting.notify_all();
        room.notify_all();
    };

    auto work = [&](Context* cx) {
        WorkBatch batch;
        for (;;) {
            {
                std::unique_lock<QueueLock> hold(lock);
                queue.release(batch);
                names_waiting.wait(hold, [&] { return queue.size() > 0 || list_ended || stop; });
                if (stop || queue.size() == 0) return;
                batch = queue.take();
            }
            room.notify_one();
            for (auto& [seq, name] : batch.names) {
                // Pages of a run not started after a failure are never reported,
                // and nothing waits for them: the run is ending.
                if (stop) return;
                run.reporter.started(name);
                PageReport report = convert_file(*cx, name, run.place, run.options);
                if (report.failed && run.line.fail_fast) stop_all();
                run.reporter.done(seq, std::move(report));
            }
        }
    };
    std::vector<std::thread> workers = start_workers(contexts, work);
    if (workers.empty()) return false;
    if (workers.size() < contexts.size()) {
        const std::lock_guard<QueueLock> hold(lock);
        queue.set_jobs(workers.size());  // before any name: the batches fit the workers there are
        contexts.resize(workers.size());
    }

    std::string problem;
    for (std::size_t seq = 0; !stop; ++seq) {
        std::optional<std::string> name = run.names.next(problem);
        if (!problem.empty()) {
            run.reporter.done(seq, {true, problem, 0});
            if (run.line.fail_fast) stop_all();
            if (!name) break;
            continue;
        }
        if (!name) break;
        std::unique_lock<QueueLock> hold(lock);
        room.wait(hold, [&] { return queue.size() < kNamesAhead || stop; });
        if (stop) break;
        queue.push(seq, std::move(*name));
        // Waking the workers for every name would cost more than it gives.
        if (queue.size() == 1 || queue.size() % WorkQueue::kLongestBatch == 0) names_waiting.notify_all();
    }
    {
        const std::lock_guard<QueueLock> hold(lock);
        list_ended = true;
        if (stop) queue.clear();
    }
    names_waiting.notify_all();
    for (auto& worker : workers) worker.join();
    return true;
}

}  // namespace txtsieve
