#pragma once

// A WARC file converted record by record: the reader finds the HTML records,
// the streaming engine converts each payload as it comes, and the caller
// hears of each record's fields, text and links as they are made. The JSON
// Lines of the command sit on top of it.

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
#include "warc/warc_reader.h"

namespace txtsieve::warc {

/// What a record converter tells, each call given `user`; any may be null
/// but text. A non-zero return stops the conversion. Between a record's begin
/// and its end only its text and links come, or the damage that cuts it short
/// (its end, truncated as damaged, then comes with the text of what came);
/// the record's views stay valid until its end.
struct RecordHandler {
    void* user = nullptr;
    int (*begin)(void* user, const Record& record) = nullptr;
    int (*text)(void* user, const char* data, std::size_t size) = nullptr;
    int (*links)(void* user, const char* data, std::size_t size) = nullptr;  // one a line, LF-ended
    int (*end)(void* user, const Record& record) = nullptr;
    void (*damaged)(void* user, const Damage& damage) = nullptr;
};

/// What stopped a conversion.
enum class RecordStatus : unsigned char { ok, stopped /* a handler gave non-zero */, no_memory };

/// One WARC file's conversion; not copyable, one thread at a time.
class RecordConverter {
public:
    /// `options` as for the engine; the text is UTF-8 with LF line ends
    /// whatever they say. With `decode` each payload is decoded from the
    /// encoding its header's charset names (or `input_encoding`, when set),
    /// else the one sniffed.
    RecordConverter(const Conversion& options, const RecordHandler& handler);
    ~RecordConverter();
    RecordConverter(const RecordConverter&) = delete;
    RecordConverter& operator=(const RecordConverter&) = delete;

    /// Reads the next bytes of the file. After anything but ok the rest of
    /// the file is ignored and the same status comes back.
    RecordStatus feed(std::string_view bytes);
    /// The file has ended.
    RecordStatus finish();

    /// The encoding the record being converted was read in, by its
    /// canonical name; valid from its first text on.
    std::string_view encoding() const;

    /// After the end of a record converted for its main content: whether it
    /// was too large for it, and written whole.
    bool main_written_whole() const;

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
};

using LinesStatus = RecordStatus;

/// The bytes of a line gathered before they are written.
inline constexpr std::size_t kLineChunk = 64 * 1024;

/// The encoding the page `engine` converts was decoded from, by its
/// canonical name ("UTF-8" when it does not decode); valid from its first
/// text on.
std::string_view text_encoding(const Converter& engine);

/// What the layout's links in a record resolve against: its target URI,
/// without the "<...>" that some writers put around it.
std::string_view link_base(const Record& record);

/// Gets the engine ready for the record's payload: the caller's encoding,
/// and for the layout the base of its links. False without memory.
bool prepare_engine(Converter& engine, const Conversion& options, const Record& record,
                    std::optional<Charset> caller);

/// The caller's encoding for a record's payload: the one `options` force,
/// else the one its HTTP header's charset names, else none.
std::optional<Charset> caller_encoding(const Conversion& options, const Record& record);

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
class LineBuilder {
public:
    /// `write` as for LinesOutput (its `damaged` is not used).
    explicit LineBuilder(const LinesOutput& output);
    ~LineBuilder();
    LineBuilder(const LineBuilder&) = delete;
    LineBuilder& operator=(const LineBuilder&) = delete;

    /// A record begins; `record` must stay valid until its end or abandon.
    void begin(const Record& record);
    int text(const char* data, std::size_t size, std::string_view encoding);
    int links(const char* data, std::size_t size);
    /// The record's text and links are whole: the rest of the line goes out;
    /// `main_whole`: the record was too large for its main content, and is
    /// written whole (LinesOutput::main_whole is told).
    int end(std::string_view encoding, bool main_whole = false);
    /// The record's conversion failed: a line that had begun to go out is
    /// ended as it stands, so that it stays a whole object; one that had not
    /// is dropped.
    void abandon();
    bool open() const { return record_ != nullptr; }
    /// A write gave non-zero, or the spill failed; every later call gives
    /// non-zero, until the next begin() after a spill's failure.
    bool failed() const { return failed_ || spill_error_ != 0; }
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

/// One WARC file made JSON Lines: one line a converted record.
///
/// A record's line is written in pieces of about kLineChunk as its text is
/// made; its links are held until its text ends, since they come after it.
/// A record whose payload is not whole (WARC-Truncated, or damaged after its
/// heads were read) has the text of what came and a last key "truncated".
class LinesConverter {
public:
    LinesConverter(const Conversion& options, const LinesOutput& output);
    ~LinesConverter();
    LinesConverter(const LinesConverter&) = delete;
    LinesConverter& operator=(const LinesConverter&) = delete;

    LinesStatus feed(std::string_view bytes);
    LinesStatus finish();
    const Counts& counts() const;
    /// After `stopped`: the errno of the links' spill file when it failed.
    int spill_error() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace txtsieve::warc
