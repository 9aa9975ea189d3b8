#pragma once

// Where a WARC file's converted records go. The record engine calls a sink
// for each record's begin, its text and links as the engine makes them, and
// its end; the reader's damage reports come to it too. The JSON Lines
// writer is one sink, the C interface's functions another, a pool thread's
// bounded line a third: the way from the reader through the engine is the
// same for all of them (warc_convert.h). A new output format is a sink
// that writes its bytes to a LinesOutput, and a row in make_record_writer.

#include <string_view>

#include "warc/warc_reader.h"

namespace txtsieve::warc {

/// A record's receiver. Each call but damaged and abandon gives 0 to go on;
/// anything else stops the file. Between a record's begin and its end only
/// its text and links come; the record's views stay valid until its end.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual int begin(const Record& record) = 0;
    /// `encoding`: the canonical name of the one the payload is read in, known from the first text on.
    virtual int text(std::string_view bytes, std::string_view encoding) = 0;
    virtual int links(std::string_view bytes) = 0;  // one a line, LF-ended
    /// `main_whole`: converted for its main content, the record was too large for it and is written whole.
    virtual int end(const Record& record, std::string_view encoding, bool main_whole) = 0;
    /// The record's conversion stopped midway; its end does not come.
    virtual void abandon() {}
    /// Damage; a record open then ends next, truncated as damaged, with the text of what came.
    virtual void damaged(const Damage&) {}
    /// The errno of the sink's own failure (a file it holds links in), or 0.
    virtual int error() const { return 0; }
    /// A write gave non-zero, or the sink's own failure: every later call gives non-zero.
    virtual bool failed() const { return error() != 0; }
};

/// The formats a WARC file's records are written in, each by a sink of its
/// own (make_record_writer).
enum class RecordFormat : unsigned char { json_lines };

/// What stopped a file's records.
enum class RecordStatus : unsigned char { ok, stopped /* a sink gave non-zero */, no_memory };

/// Why a file's records stopped, told the same way to every front end.
struct RecordFailure {
    enum What : unsigned char {
        none,
        no_memory,
        sink,     // the sink's own failure: `error` is its errno
        stopped,  // a sink's write, or a caller's function, said stop
    } what = none;
    int error = 0;
};

inline RecordFailure failure_of(RecordStatus status, const RecordSink& sink) {
    switch (status) {
    case RecordStatus::ok: return {};
    case RecordStatus::no_memory: return {RecordFailure::no_memory, 0};
    case RecordStatus::stopped: break;
    }
    if (const int e = sink.error()) return {RecordFailure::sink, e};
    return {RecordFailure::stopped, 0};
}

}  // namespace txtsieve::warc
