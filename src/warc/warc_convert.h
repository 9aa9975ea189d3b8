#pragma once

// A WARC file converted into JSON Lines: the reader finds the HTML records,
// the streaming engine converts each payload as it comes, and each record
// becomes one line, written out in pieces.

#include <cstddef>
#include <memory>
#include <string_view>

#include "engine/converter.h"
#include "warc/warc_reader.h"

namespace txtsieve::warc {

/// Where the lines go and what is told of damage, each given `user`.
/// `write` gives 0 to go on; anything else stops the conversion. `damaged`
/// may be null.
struct LinesOutput {
    void* user = nullptr;
    int (*write)(void* user, const char* data, std::size_t size) = nullptr;
    void (*damaged)(void* user, const Damage& damage) = nullptr;
};

/// What stopped a conversion.
enum class LinesStatus : unsigned char { ok, stopped /* write gave non-zero */, no_memory };

/// The bytes of a line gathered before they are written.
inline constexpr std::size_t kLineChunk = 64 * 1024;

/// One WARC file's conversion; not copyable, one thread at a time.
///
/// A record's line is written in pieces of about kLineChunk as its text is
/// made; its links are held until its text ends, since they come after it.
/// A record damaged before any of its line went out leaves no line; one
/// damaged later has its line ended where the damage came, so that every
/// line stays a whole JSON object.
class LinesConverter {
public:
    /// `options` as for the engine; the text must be UTF-8 with LF line ends
    /// for JSON, so utf8 and lf are set whatever they say.
    LinesConverter(const ConverterOptions& options, const LinesOutput& output);
    ~LinesConverter();
    LinesConverter(const LinesConverter&) = delete;
    LinesConverter& operator=(const LinesConverter&) = delete;

    /// Reads the next bytes of the file. After anything but ok the rest of
    /// the file is ignored.
    LinesStatus feed(std::string_view bytes);
    /// The file has ended.
    LinesStatus finish();

    const Counts& counts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace txtsieve::warc
