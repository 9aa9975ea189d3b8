#pragma once

// The records of a WARC file converted on other threads while one thread
// reads the file: the reader holds each record's payload (up to
// kHeldPayload) and hands it to a pool of converting threads, and writes the
// lines out in record order as they come back. A larger record is converted
// by the reader itself, streaming, once the records before it are written;
// so is one whose line grows past kHeldLine on a pool thread (it is handed
// back, its payload still held), and one that finds every slot of the pool
// taken. Memory stays bounded by the pool's slots, whatever the records
// hold: at most two records a converting thread are held at once, over all
// the files being read.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/converter.h"
#include "warc/warc_convert.h"
#include "warc/warc_reader.h"

namespace txtsieve {

/// The most payload bytes of one record held for the pool.
inline constexpr std::size_t kHeldPayload = 1 << 20;
/// The most bytes of a line a pool thread makes, and of the links it is given
/// for it; past that the record goes back to its reader.
inline constexpr std::size_t kHeldLine = 1 << 20;
/// The records held for the pool at once, a converting thread.
inline constexpr int kSlotsPerThread = 2;

/// One record held for the pool: its fields and payload, then its line.
struct RecordJob {
    std::string type, target_uri, date, record_id, media_type, charset;
    std::uint64_t offset = 0;
    int status = -1;
    warc::Truncation truncated = warc::Truncation::none;
    std::optional<Charset> caller;  // the caller's encoding for the payload
    std::string payload;
    std::string line;        // the whole JSON line, once done
    bool no_memory = false;  // the conversion ran out of memory
    int spill_error = 0;     // the errno of its links' spill file's failure, or 0
    bool handed_back = false;  // its line grew past kHeldLine: the reader converts it from the payload
    bool started = false;    // a thread has taken it; guarded by the pool's lock
    bool done = false;       // guarded by the pool's lock

    void take_fields(const warc::Record& r);
    warc::Record record() const;
};

/// Threads converting held records, shared by the readers of all files. A
/// reader that would wait for a record no thread has begun takes it back.
class RecordPool {
public:
    /// `threads` converting threads (each with an engine of its own); fewer
    /// when the system gives fewer. Their lines are made as `lines` says
    /// (its format, and spill_folder, where records' many links wait, kept
    /// alive by the caller); its write and damaged are not used.
    RecordPool(int threads, const Conversion& options, const warc::LinesOutput& lines = {});
    ~RecordPool();
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    int threads() const { return static_cast<int>(threads_.size()); }
    /// Takes one of the slots a held record needs, false when none is free.
    /// A slot is given back by release() once the record's line is written.
    bool reserve();
    void release();
    /// Queues `job`, for which a slot was reserved.
    void submit(const std::shared_ptr<RecordJob>& job);
    /// Waits until `job` is done.
    void wait(const RecordJob& job);
    /// Whether `job` is done, without waiting.
    bool done(const RecordJob& job);
    /// Takes back a job no thread has begun, for the caller to convert;
    /// false when one has.
    bool take_back(RecordJob& job);
    /// The slots free now, and the records handed back so far: what the
    /// tests look at.
    int free_slots();
    std::uint64_t handed_back();

private:
    void work();

    Conversion options_;
    warc::LinesOutput lines_;
    std::mutex lock_;
    std::condition_variable jobs_waiting_, job_done_;
    std::deque<std::shared_ptr<RecordJob>> queue_;
    int free_slots_ = 0;
    std::uint64_t handed_back_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

/// One WARC file made JSON Lines through the pool; the same lines, in the
/// same order, as warc::LinesConverter writes.
class PooledLines {
public:
    PooledLines(RecordPool& pool, const Conversion& options, const warc::LinesOutput& output);
    ~PooledLines();
    PooledLines(const PooledLines&) = delete;
    PooledLines& operator=(const PooledLines&) = delete;

    warc::LinesStatus feed(std::string_view bytes);
    warc::LinesStatus finish();
    const warc::Counts& counts() const { return reader_.counts(); }
    /// Why it stopped, after anything but ok.
    warc::RecordFailure failure() const;

private:
    enum class Mode : unsigned char { none, held, streamed };

    static warc::Handler handler(PooledLines* self);
    void begin(const warc::Record& r);
    void data(std::string_view piece);
    void end(const warc::Record& r);
    void damaged(const warc::Damage& d);
    void stream(std::string_view piece);
    void convert_here(RecordJob& job);
    void convert_damaged();
    // Writes the lines that are done, and waits for (or takes back) the first
    // `at_least` records in flight; false once a write failed.
    bool write_done(std::size_t at_least);
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
    void pop_front();                // the first record in flight is written: its slot goes back
    void fail(warc::LinesStatus s);

    RecordPool& pool_;
    warc::LinesOutput out_;
    std::deque<std::shared_ptr<RecordJob>> in_flight_;
    std::shared_ptr<RecordJob> job_;  // the record being read
    warc::Record streamed_;           // its fields, when the reader converts it
    Mode mode_ = Mode::none;
    std::unique_ptr<warc::RecordSink> line_;  // the lines the reader writes itself
    warc::RecordEngine engine_;       // the reader's own into line_, for the records it converts itself
    warc::LinesStatus status_ = warc::LinesStatus::ok;
    int spill_error_ = 0;  // a pooled record's
    warc::Reader reader_;
};

}  // namespace txtsieve
