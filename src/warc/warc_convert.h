#pragma once

// A WARC file converted record by record: the reader finds the HTML records,
// the record engine converts each payload as it comes, and a record sink
// hears of each record's fields, text and links as they are made. The JSON
// Lines of the command and the library are one sink (LineBuilder).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "engine/converter.h"
#include "warc/json_lines.h"
#include "warc/record_sink.h"
#include "warc/warc_reader.h"

namespace txtsieve::warc {

/// One record at a time through the engine into a sink: the one way from a
/// record's payload to its text and links, for every sink and front end.
/// Not copyable, one thread at a time.
class RecordEngine {
public:
    /// `conversion` as a record's text is made (record_conversion); with
    /// `decode` each payload is decoded from the encoding its header's
    /// charset names (or `input_encoding`, when set), else the one sniffed.
    RecordEngine(const Conversion& conversion, RecordSink& sink);
    ~RecordEngine();
    RecordEngine(const RecordEngine&) = delete;
    RecordEngine& operator=(const RecordEngine&) = delete;

    /// False when the engine could not be made (no memory): every call then gives no_memory.
    bool made() const { return engine_ != nullptr; }
    /// The caller's encoding for a record's payload: the one the conversion
    /// forces, else the one its HTTP header's charset names, else none.
    std::optional<Charset> caller_encoding(const Record& record) const;
    /// A record begins: the engine gets ready for its payload (`caller` its
    /// encoding, for the layout its links' base), then the sink hears of it.
    RecordStatus begin(const Record& record, std::optional<Charset> caller);
    RecordStatus begin(const Record& record) { return begin(record, caller_encoding(record)); }
    RecordStatus write(std::string_view payload);
    /// The payload is whole: what the engine held goes out, then the sink's end.
    RecordStatus end(const Record& record);
    /// The record stops midway: nothing more of it reaches the sink, which abandons it.
    void abandon();
    /// The encoding the record being converted was read in, by its
    /// canonical name ("UTF-8" when the conversion does not decode); valid from its first text on.
    std::string_view encoding() const;
    RecordSink& sink() const { return *sink_; }

private:
    static RecordStatus status_of(ConvertStatus s);

    Conversion conversion_;
    RecordSink* sink_;
    Converter* engine_ = nullptr;
};

/// One WARC file's conversion, record by record as they stream through the
/// reader, into a sink; not copyable, one thread at a time.
class RecordConverter {
public:
    /// `sink` must outlive the converter.
    RecordConverter(const Conversion& conversion, RecordSink& sink);
    ~RecordConverter();
    RecordConverter(const RecordConverter&) = delete;
    RecordConverter& operator=(const RecordConverter&) = delete;

    /// Reads the next bytes of the file. After anything but ok the rest of
    /// the file is ignored and the same status comes back.
    RecordStatus feed(std::string_view bytes);
    /// The file has ended.
    RecordStatus finish();
    /// Why it stopped, after anything but ok.
    RecordFailure failure() const;

    /// The encoding the record being converted was read in, by its
    /// canonical name; valid from its first text on.
    std::string_view encoding() const;

    const Counts& counts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Where the lines go and what is told of damage, each given `user`.
/// `write` gives 0 to go on; anything else stops the conversion. `damaged`
/// may be null.
struct LinesOutput {
    void* user = nullptr;
    int (*write)(void* user, const char* data, std::size_t size) = nullptr;
    void (*damaged)(void* user, const Damage& damage) = nullptr;
    /// The folder where a record's links past kHeldLinks wait, in a file
    /// without a name; empty for P_tmpdir. The front end finds it (TMPDIR)
    /// and keeps it alive.
    std::string_view spill_folder = {};
    /// Writes to the spill file: ::write, or a test's stand-in for it.
    ssize_t (*spill_write)(int fd, const void* data, std::size_t size) = nullptr;
    /// A record at `offset` too large for the main content was written whole; may be null.
    void (*main_whole)(void* user, std::uint64_t offset) = nullptr;
    RecordFormat format = RecordFormat::json_lines;
};

/// The sink that writes records in `output.format` to `output`.
std::unique_ptr<RecordSink> make_record_writer(const LinesOutput& output);

using LinesStatus = RecordStatus;

/// The bytes of a line gathered before they are written.
inline constexpr std::size_t kLineChunk = 64 * 1024;

/// What the layout's links in a record resolve against: its target URI,
/// without the "<...>" that some writers put around it.
std::string_view link_base(const Record& record);

/// The bytes of a record's links held in memory; more wait in a temporary
/// file until the text is whole.
inline constexpr std::size_t kHeldLinks = 1 << 20;

/// One record's JSON line, made from its fields and the engine's text and
/// links as they come, and written out in pieces of about kLineChunk: the
/// fields once the first text came (the encoding is known then), the text as
/// it grows, the links at the end, since they come after the text. Memory
/// stays bounded: links past kHeldLinks wait in an unnamed temporary file.
/// A write or read of that file that falls short fails the record and every
/// later call (spill_error() then tells why), as a failed write does.
/// Damage goes on to the output's `damaged` while no write failed.
class LineBuilder final : public RecordSink {
public:
    explicit LineBuilder(const LinesOutput& output);
    ~LineBuilder();
    LineBuilder(const LineBuilder&) = delete;
    LineBuilder& operator=(const LineBuilder&) = delete;

    /// A record begins; `record` must stay valid until its end or abandon.
    int begin(const Record& record) override;
    int text(std::string_view bytes, std::string_view encoding) override;
    int links(std::string_view bytes) override;
    /// The record's text and links are whole: the rest of the line goes out.
    int end(const Record& record, std::string_view encoding, bool main_whole) override;
    /// The record's conversion failed: a line that had begun to go out is
    /// ended as it stands, so that it stays a whole object; one that had not
    /// is dropped.
    void abandon() override;
    void damaged(const Damage& damage) override;
    int error() const override { return spill_error_; }
    bool open() const { return record_ != nullptr; }
    /// A write gave non-zero, or the spill failed; every later call gives
    /// non-zero, until the next begin() after a spill's failure.
    bool failed() const override { return failed_ || spill_error_ != 0; }
    /// The errno of the spill file's failure (making, writing or reading it
    /// back), or 0.
    int spill_error() const { return spill_error_; }
    /// The folder the spill file is made in.
    std::string_view spill_folder() const;

private:
    int flush();
    void head(std::string_view encoding);
    int links_out();  // the links held and spilled, into the line
    bool spill(std::string_view bytes);  // false with spill_error_ set
    int spill_failed(int error);

    LinesOutput out_;
    const Record* record_ = nullptr;
    bool failed_ = false;
    bool head_out_ = false;  // the fields are in the line
    bool line_out_ = false;  // some of the line has been written
    std::string line_;
    std::string links_;
    int spill_ = -1;  // the links past kHeldLinks, this record's from its start
    std::uint64_t spilled_ = 0;
    int spill_error_ = 0;
    JsonString text_;
    Truncation truncated_ = Truncation::none;  // of the line being ended
    bool main_whole_ = false;                  // of the line being ended
};

/// One WARC file made JSON Lines (or output.format): one line a converted record.
///
/// A record's line is written in pieces of about kLineChunk as its text is
/// made; its links are held until its text ends, since they come after it.
/// A record whose payload is not whole (WARC-Truncated, or damaged after its
/// heads were read) has the text of what came and a last key "truncated".
class LinesConverter {
public:
    LinesConverter(const Conversion& conversion, const LinesOutput& output)
        : line_(make_record_writer(output)), records_(conversion, *line_) {}
    LinesConverter(const LinesConverter&) = delete;
    LinesConverter& operator=(const LinesConverter&) = delete;

    LinesStatus feed(std::string_view bytes) { return records_.feed(bytes); }
    LinesStatus finish() { return records_.finish(); }
    const Counts& counts() const { return records_.counts(); }
    /// Why it stopped, after anything but ok.
    RecordFailure failure() const { return records_.failure(); }

private:
    std::unique_ptr<RecordSink> line_;
    RecordConverter records_;
};

}  // namespace txtsieve::warc
