#include "command_line/warc_records.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace txtsieve {

using warc::Damage;
using warc::LinesStatus;
using warc::Record;

// The job's strings are its own, so the fields outlast the callback that handed over the record.
// `caller` is not set here: begin() works it out from the options.
void RecordJob::take_fields(const Record& r) {
    type = r.type, target_uri = r.target_uri, date = r.date, record_id = r.record_id;
    media_type = r.media_type, charset = r.charset;
    offset = r.offset, status = r.status, truncated = r.truncated;
}

Record RecordJob::record() const {
    Record r;
    r.offset = offset, r.type = type, r.target_uri = target_uri, r.date = date, r.record_id = record_id;
    r.truncated = truncated, r.status = status, r.media_type = media_type, r.charset = charset;
    return r;
}

namespace {

// Appends as std::string does, but never grows `to` past `most` bytes of
// room, so that a held payload or line takes no more than its bound.
void append_within(std::string& to, std::string_view bytes, std::size_t most) {
    const std::size_t size = to.size() + bytes.size();
    if (size > to.capacity()) to.reserve(std::min(std::max(size, 2 * to.capacity()), std::max(size, most)));
    to.append(bytes);
}

// A converting thread's sink: the line of the job at hand, bounded. A line
// that would pass kHeldLine stops the conversion and the record goes back to
// its reader, so that what a pool thread holds stays bounded.
struct Worker final : warc::RecordSink {
    std::string* line = nullptr;
    bool oversized = false;      // the line, or its links, passed kHeldLine
    std::size_t link_bytes = 0;  // the links given for the line so far
    warc::LinesOutput settings;  // the pool's: the lines' format, the spill folder
    std::unique_ptr<warc::RecordSink> builder;
    warc::RecordEngine engine;   // into this sink

    Worker(const Conversion& conversion, const warc::LinesOutput& lines) : settings(lines), engine(conversion, *this) {}

    // A builder stays failed once a write failed, so a new one follows a record handed back.
    void new_builder() {
        warc::LinesOutput out = settings;
        out.user = this;
        out.write = [](void* u, const char* d, std::size_t n) {
            auto* w = static_cast<Worker*>(u);
            if (w->line->size() + n > kHeldLine) {
                w->oversized = true;
                return 1;
            }
            append_within(*w->line, std::string_view(d, n), kHeldLine);
            return 0;
        };
        out.damaged = nullptr;
        builder = warc::make_record_writer(out);
    }

    int begin(const Record& r) override { return builder->begin(r); }
    int text(std::string_view bytes, std::string_view encoding) override { return builder->text(bytes, encoding); }
    // Counted before the builder holds them: past kHeldLine it would spill them to disk.
    int links(std::string_view bytes) override {
        link_bytes += bytes.size();
        if (link_bytes > kHeldLine) {
            oversized = true;
            return 1;
        }
        return builder->links(bytes);
    }
    int end(const Record& r, std::string_view encoding, bool main_whole) override {
        return builder->end(r, encoding, main_whole);
    }
    void abandon() override { builder->abandon(); }
    int error() const override { return builder->error(); }

    void convert(RecordJob& job) {
        line = &job.line;
        oversized = false;
        link_bytes = 0;
        const Record r = job.record();
        warc::RecordStatus s = engine.begin(r, job.caller);
        if (s == warc::RecordStatus::no_memory) {
            job.no_memory = true;
            return;
        }
        if (s == warc::RecordStatus::ok) s = engine.write(job.payload);
        if (s == warc::RecordStatus::ok) s = engine.end(r);
        if (s != warc::RecordStatus::ok) engine.abandon();
        if (oversized) {
            // Its reader converts it again from the payload, streaming its line out.
            builder->abandon();
            new_builder();
            std::string().swap(job.line);
            job.handed_back = true;
            return;
        }
        if (s != warc::RecordStatus::ok || builder->failed()) {
            job.spill_error = builder->error();
            builder->abandon();
            new_builder();
            job.line.clear();
            job.no_memory = job.spill_error == 0;
        }
        std::string().swap(job.payload);
    }
};

}  // namespace

RecordPool::RecordPool(int threads, const Conversion& options, const warc::LinesOutput& lines)
    : options_(options), lines_(lines) {
    for (int i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // the threads there are do the work
        }
    }
    free_slots_ = kSlotsPerThread * static_cast<int>(threads_.size());
}

bool RecordPool::reserve() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (free_slots_ == 0) return false;
    --free_slots_;
    return true;
}

void RecordPool::release() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++free_slots_;
}

int RecordPool::free_slots() {
    const std::lock_guard<std::mutex> hold(lock_);
    return free_slots_;
}

std::uint64_t RecordPool::handed_back() {
    const std::lock_guard<std::mutex> hold(lock_);
    return handed_back_;
}

RecordPool::~RecordPool() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so that a thread between testing its condition and going to sleep
        // cannot miss the notice. Jobs still queued are converted before the threads leave.
        stopping_ = true;
    }
    jobs_waiting_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void RecordPool::submit(const std::shared_ptr<RecordJob>& job) {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(job);
    }
    jobs_waiting_.notify_one();
}

void RecordPool::wait(const RecordJob& job) {
    std::unique_lock<std::mutex> hold(lock_);
    // Seeing `done` under the lock also makes the line and no_memory visible, which the converting
    // thread wrote without it. A job taken back never becomes done, so it must not be waited for.
    job_done_.wait(hold, [&] { return job.done; });
}

bool RecordPool::take_back(RecordJob& job) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (job.started) return false;
    // The job stays in the queue; work() sees the mark and drops it.
    job.started = true;
    return true;
}

bool RecordPool::done(const RecordJob& job) {
    const std::lock_guard<std::mutex> hold(lock_);
    return job.done;
}

void RecordPool::work() {
    std::unique_ptr<Worker> w;
    try {
        w = std::make_unique<Worker>(options_, lines_);
        w->new_builder();
        if (!w->engine.made()) w.reset();
    } catch (const std::bad_alloc&) {
        w.reset();
    }
    for (;;) {
        std::shared_ptr<RecordJob> job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // A job its reader took back is passed over.
            while (!queue_.empty() && queue_.front()->started) queue_.pop_front();
            jobs_waiting_.wait(hold, [&] {
                while (!queue_.empty() && queue_.front()->started) queue_.pop_front();
                return stopping_ || !queue_.empty();
            });
            if (queue_.empty()) break;
            job = std::move(queue_.front());
            queue_.pop_front();
            job->started = true;
        }
        if (w) {
            try {
                w->convert(*job);
            } catch (const std::bad_alloc&) {
                job->no_memory = true;
            }
        } else {
            job->no_memory = true;
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            job->done = true;
            if (job->handed_back) ++handed_back_;
        }
        job_done_.notify_all();
    }
}

PooledLines::PooledLines(RecordPool& pool, const Conversion& options, const warc::LinesOutput& output)
    : pool_(pool), out_(output), line_(warc::make_record_writer(output)), engine_(options, *line_), reader_(handler(this)) {
    if (!engine_.made()) status_ = LinesStatus::no_memory;
}

PooledLines::~PooledLines() {
    // The pool's threads may still hold jobs of this file: they are waited
    // for, and their slots go back for the other files.
    while (!in_flight_.empty()) {
        if (!pool_.take_back(*in_flight_.front())) pool_.wait(*in_flight_.front());
        pop_front();
    }
}

warc::RecordFailure PooledLines::failure() const {
    // A pooled record's spill file failed first, or the reader's own line's.
    if (status_ == LinesStatus::stopped && spill_error_) return {warc::RecordFailure::sink, spill_error_};
    return warc::failure_of(status_, *line_);
}

warc::Handler PooledLines::handler(PooledLines* self) {
    warc::Handler h;
    h.user = self;
    h.begin = [](void* u, const Record& r) { static_cast<PooledLines*>(u)->begin(r); };
    h.data = [](void* u, std::string_view piece) { static_cast<PooledLines*>(u)->data(piece); };
    h.end = [](void* u, const Record& r) { static_cast<PooledLines*>(u)->end(r); };
    h.damaged = [](void* u, const Damage& d) { static_cast<PooledLines*>(u)->damaged(d); };
    return h;
}

void PooledLines::fail(LinesStatus s) {
    // The first failure is the one reported; later ones do not replace it.
    if (status_ == LinesStatus::ok) status_ = s;
    mode_ = Mode::none;
}

void PooledLines::pop_front() {
    in_flight_.pop_front();
    pool_.release();
}

bool PooledLines::write_done(std::size_t at_least) {
    for (std::size_t written = 0; !in_flight_.empty() && status_ == LinesStatus::ok; ++written) {
        RecordJob& front = *in_flight_.front();
        if (written < at_least) {
            // Rather than wait for a record no thread has begun, the reader
            // converts it: a busy machine may leave the pool's threads no core.
            if (pool_.take_back(front)) {
                convert_here(front);
                pop_front();
                continue;
            }
            pool_.wait(front);
        } else if (!pool_.done(front)) {
            break;
        }
        if (front.no_memory) {
            fail(LinesStatus::no_memory);
            break;
        }
        if (front.spill_error) {
            spill_error_ = front.spill_error;
            fail(LinesStatus::stopped);
            break;
        }
        if (front.handed_back) convert_here(front);
        else if (!front.line.empty() && out_.write(out_.user, front.line.data(), front.line.size()) != 0)
            fail(LinesStatus::stopped);
        pop_front();
    }
    return status_ == LinesStatus::ok;
}

// A held record converted by the reader, its line straight to the output.
void PooledLines::convert_here(RecordJob& job) {
    const Record r = job.record();
    LinesStatus s = engine_.begin(r, job.caller);
    if (s == LinesStatus::ok) s = engine_.write(job.payload);
    if (s == LinesStatus::ok) s = engine_.end(r);
    if (s != LinesStatus::ok) fail(s);
}

void PooledLines::begin(const Record& r) {
    if (status_ != LinesStatus::ok) return;
    job_ = std::make_shared<RecordJob>();
    job_->take_fields(r);
    job_->caller = engine_.caller_encoding(r);
    mode_ = Mode::held;
}

void PooledLines::stream(std::string_view piece) {
    const LinesStatus s = engine_.write(piece);
    if (s != LinesStatus::ok) fail(s);
    else if (line_->failed()) fail(LinesStatus::stopped);
}

void PooledLines::data(std::string_view piece) {
    if (status_ != LinesStatus::ok) return;
    if (mode_ == Mode::held) {
        if (job_->payload.size() + piece.size() <= kHeldPayload) {
            append_within(job_->payload, piece, kHeldPayload);
            return;
        }
        // Too large to hold: the reader converts it, after the lines before it.
        if (!write_done(kAll)) return;
        mode_ = Mode::streamed;
        streamed_ = job_->record();
        if (const LinesStatus s = engine_.begin(streamed_, job_->caller); s != LinesStatus::ok) return fail(s);
        stream(job_->payload);
        std::string().swap(job_->payload);
    }
    if (mode_ == Mode::streamed) stream(piece);
}

void PooledLines::end(const Record& r) {
    if (status_ != LinesStatus::ok) return;
    // Damage that cut the record short is known only now.
    if (job_) job_->truncated = r.truncated;
    streamed_.truncated = r.truncated;
    if (mode_ == Mode::held) {
        mode_ = Mode::none;
        if (!write_done(0)) return;
        // With every slot taken the reader writes its own lines out until one
        // is free, or, when the other files hold them all, converts the record.
        while (!pool_.reserve()) {
            if (in_flight_.empty()) {
                convert_here(*job_);
                job_.reset();
                return;
            }
            if (!write_done(1)) return;
        }
        in_flight_.push_back(job_);
        pool_.submit(job_);
        job_.reset();
        write_done(0);
        return;
    }
    if (mode_ == Mode::streamed) {
        mode_ = Mode::none;
        if (const LinesStatus s = engine_.end(streamed_); s != LinesStatus::ok) return fail(s);
        job_.reset();
    }
}

// A held record damaged: as the serial conversion would have, the reader
// converts what came of its payload and abandons it there, so that its line
// (or none) is the same under any -j.
void PooledLines::convert_damaged() {
    if (!write_done(kAll)) return;
    streamed_ = job_->record();
    if (const LinesStatus s = engine_.begin(streamed_, job_->caller); s != LinesStatus::ok) return fail(s);
    stream(job_->payload);
    std::string().swap(job_->payload);
}

void PooledLines::damaged(const Damage& d) {
    if (status_ != LinesStatus::ok) return;
    // A record open ends next, with what came, as without the pool.
    if (d.record_open) {
        if (out_.damaged) out_.damaged(out_.user, d);
        return;
    }
    if (mode_ == Mode::held) {
        convert_damaged();
        if (status_ != LinesStatus::ok) return;
        mode_ = Mode::streamed;
    }
    if (mode_ == Mode::streamed) {
        engine_.abandon();
        if (line_->failed()) return fail(LinesStatus::stopped);
    }
    mode_ = Mode::none;
    job_.reset();
    if (out_.damaged) out_.damaged(out_.user, d);
}

LinesStatus PooledLines::feed(std::string_view bytes) {
    if (status_ == LinesStatus::ok && !reader_.feed(bytes)) fail(LinesStatus::no_memory);
    return status_;
}

LinesStatus PooledLines::finish() {
    if (status_ == LinesStatus::ok && !reader_.finish()) fail(LinesStatus::no_memory);
    if (status_ == LinesStatus::ok) write_done(kAll);
    return status_;
}

}  // namespace txtsieve
