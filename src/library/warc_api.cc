// The C interface of the WARC reader, on the record converter: no exception
// and no std:: type crosses it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "txtsieve/txtsieve.h"
#include "warc/lines_file.h"
#include "warc/warc_convert.h"

namespace txtsieve {
// Declared by hand, so the parameters must match the definition in c_api.cc; a mismatch shows up
// only at link time.
std::string library_temporary_folder();  // in c_api.cc, which reads the environment
}

namespace {

using namespace txtsieve;
using namespace txtsieve::warc;

// The bits new_reader() lets through. TXTSIEVE_CRLF and TXTSIEVE_MAIN, which a page conversion
// takes, are absent, so either one gives EINVAL here. A new flag needs its bit added here and, if
// it changes the conversion, a line in options_of().
constexpr unsigned kKnownFlags =
    TXTSIEVE_UTF8 | TXTSIEVE_LF | TXTSIEVE_DROP_SCRIPTS | TXTSIEVE_DECODE | TXTSIEVE_LAYOUT | TXTSIEVE_MARKDOWN;
constexpr unsigned kKnownOutFlags = TXTSIEVE_JSONL_GZIP;
constexpr std::size_t kReadSize = 256 * 1024;

// Declared ahead because result() in the struct below calls it; the definition follows in the same
// unnamed namespace, after the struct.
int result_of(RecordStatus s);

}  // namespace

// The opaque handle behind the reader calls, in one of three setups: `records` with the caller's
// callbacks, `lines` writing to the `text` sink, or `lines` writing to `file`. Once a constructor
// function has succeeded, exactly one of `records` and `lines` is set, and feed(), finish() and
// counts() choose by testing `lines`. The converters hold this object's address as their user
// pointer, so it must stay where it was allocated.
struct txtsieve_warc {
    txtsieve_warc_record_fn begin = nullptr;
    txtsieve_sink text = nullptr;
    txtsieve_sink links = nullptr;
    txtsieve_warc_record_fn end = nullptr;
    txtsieve_warc_damage_fn damaged = nullptr;
    void* user = nullptr;
    std::unique_ptr<RecordConverter> records;
    std::unique_ptr<LinesConverter> lines;  // instead of records: JSON Lines to `text`, or to `file`
    std::unique_ptr<LinesFile> file;        // the descriptor the lines are written to
    std::string spill_folder;               // where a record's many links wait
    // Set by the finish call, or by a write that ran out of memory through an exception; from then
    // on write, finish and read_fd give EINVAL, while the counts can still be read.
    bool finished = false;

    // -1 with errno: a failed spill file's or descriptor's own, else the status's.
    int result(RecordStatus s) const {
        // Only a stopped status can hide an error of its own: the descriptor's is looked at first,
        // then the spill file's. If file->error() is ENOSPC, the caller sees ENOSPC; if both are
        // 0, the stop came from a callback and result_of() makes it ECANCELED.
        int error = 0;
        if (s == RecordStatus::stopped)
            error = file && file->error() ? file->error() : lines ? lines->spill_error() : 0;
        if (error) {
            errno = error;
            return -1;
        }
        return result_of(s);
    }

    RecordStatus feed(std::string_view bytes) { return lines ? lines->feed(bytes) : records->feed(bytes); }
    // The file's end; what the descriptor's lines still hold goes out after the last line.
    RecordStatus finish() {
        // The converter must finish first, since it may still write lines into `file`. If it
        // fails, the file is not finished and the converter's status stands; if only the file
        // fails, the status becomes stopped so that result() picks up the file's errno.
        const RecordStatus s = lines ? lines->finish() : records->finish();
        return s == RecordStatus::ok && file && !file->finish() ? RecordStatus::stopped : s;
    }
    const Counts& counts() const { return lines ? lines->counts() : records->counts(); }

    // Fills the C view of a record without copying the strings: each pointer goes with its size,
    // and a caller that wants to keep a value must copy it. The encoding is given only at the
    // record's end and is "" at its beginning. It is read from `records`, so this serves only the
    // reader made by txtsieve_warc_new().
    txtsieve_warc_record fields(const Record& r, bool ended) const {
        txtsieve_warc_record c{};
        c.offset = r.offset;
        c.type = r.type.data(), c.type_size = r.type.size();
        c.uri = r.target_uri.data(), c.uri_size = r.target_uri.size();
        c.date = r.date.data(), c.date_size = r.date.size();
        c.record_id = r.record_id.data(), c.record_id_size = r.record_id.size();
        c.status = r.status;
        c.truncated = r.truncated != Truncation::none ? 1 : 0;
        c.media_type = r.media_type.data(), c.media_type_size = r.media_type.size();
        c.charset = r.charset.data(), c.charset_size = r.charset.size();
        // The names are constants, NUL-terminated.
        c.encoding = ended ? records->encoding().data() : "";
        c.truncation = truncation_name(r.truncated).data();
        return c;
    }

    // Lambdas without captures convert to plain function pointers, so each one finds the reader
    // through `u`. Begin, links, end and damaged may be null: a missing one counts as success and
    // its data is dropped.
    RecordHandler handler() {
        RecordHandler h;
        h.user = this;
        h.begin = [](void* u, const Record& r) {
            auto* w = static_cast<txtsieve_warc*>(u);
            if (!w->begin) return 0;
            const txtsieve_warc_record c = w->fields(r, false);
            return w->begin(w->user, &c);
        };
        h.text = [](void* u, const char* data, std::size_t size) {
            auto* w = static_cast<txtsieve_warc*>(u);
            // Called without a null test, because new_reader() has already refused a reader
            // without a text sink.
            return w->text(w->user, data, size);
        };
        h.links = [](void* u, const char* data, std::size_t size) {
            auto* w = static_cast<txtsieve_warc*>(u);
            return w->links ? w->links(w->user, data, size) : 0;
        };
        h.end = [](void* u, const Record& r) {
            auto* w = static_cast<txtsieve_warc*>(u);
            if (!w->end) return 0;
            const txtsieve_warc_record c = w->fields(r, true);
            return w->end(w->user, &c);
        };
        h.damaged = [](void* u, const Damage& d) {
            auto* w = static_cast<txtsieve_warc*>(u);
            if (w->damaged) w->damaged(w->user, d.offset, d.what.data(), d.record_open ? 1 : 0);
        };
        return h;
    }
};

namespace {

// How a reader converts its records: always decoded into UTF-8.
ConverterOptions options_of(unsigned flags) {
    ConverterOptions options;
    options.drop_scripts = (flags & TXTSIEVE_DROP_SCRIPTS) != 0;
    options.decode = true;
    // The layout's links resolve against each record's URI.
    if ((flags & TXTSIEVE_LAYOUT) != 0) options.pipeline = Pipeline::layout;
    options.markdown = (flags & TXTSIEVE_MARKDOWN) != 0;
    return options;
}

// A reader with nothing set yet, or null with errno set: EINVAL for flags it
// does not know or no sink to write to, ENOMEM.
txtsieve_warc* new_reader(unsigned flags, bool has_sink) {
    // Markdown is accepted only together with the layout: TXTSIEVE_MARKDOWN alone is EINVAL,
    // TXTSIEVE_MARKDOWN | TXTSIEVE_LAYOUT passes.
    if ((flags & ~kKnownFlags) != 0 || !has_sink || ((flags & TXTSIEVE_MARKDOWN) != 0 && (flags & TXTSIEVE_LAYOUT) == 0)) {
        errno = EINVAL;
        return nullptr;
    }
    auto* w = new (std::nothrow) txtsieve_warc;
    if (!w) errno = ENOMEM;
    return w;
}

// Gives `w` its JSON Lines converter, the lines to `write` with `w` as the
// user; null with errno ENOMEM, `w` freed.
txtsieve_warc* with_lines(txtsieve_warc* w, unsigned flags, int (*write)(void*, const char*, std::size_t)) {
    LinesOutput output;
    output.user = w;
    output.write = write;
    output.damaged = [](void* u, const Damage& d) {
        auto* self = static_cast<txtsieve_warc*>(u);
        if (self->damaged) self->damaged(self->user, d.offset, d.what.data(), d.record_open ? 1 : 0);
    };
    // Copying the folder's name and building the converter can both throw, and no exception may
    // reach the C caller. Callers hand `w` over and return the result as it is, so they must not
    // touch `w` after a null.
    try {
        w->spill_folder = library_temporary_folder();
        output.spill_folder = w->spill_folder;
        w->lines = std::make_unique<LinesConverter>(options_of(flags), output);
    } catch (const std::bad_alloc&) {
        delete w;
        errno = ENOMEM;
        return nullptr;
    }
    return w;
}

int result_of(RecordStatus s) {
    switch (s) {
        case RecordStatus::ok: return 0;
        case RecordStatus::stopped: errno = ECANCELED; return -1;
        case RecordStatus::no_memory: break;
    }
    errno = ENOMEM;
    return -1;
}

}  // namespace

extern "C" {

txtsieve_warc* txtsieve_warc_new(unsigned flags, txtsieve_warc_record_fn begin, txtsieve_sink text,
                                 txtsieve_sink links, txtsieve_warc_record_fn end, txtsieve_warc_damage_fn damaged,
                                 void* user) {
    auto* w = new_reader(flags, text != nullptr);
    if (!w) return nullptr;
    w->begin = begin, w->text = text, w->links = links, w->end = end, w->damaged = damaged, w->user = user;
    try {
        w->records = std::make_unique<RecordConverter>(options_of(flags), w->handler());
    } catch (const std::bad_alloc&) {
        delete w;
        errno = ENOMEM;
        return nullptr;
    }
    return w;
}

txtsieve_warc* txtsieve_warc_new_jsonl(unsigned flags, txtsieve_sink out, txtsieve_warc_damage_fn damaged,
                                       void* user) {
    auto* w = new_reader(flags, out != nullptr);
    if (!w) return nullptr;
    w->text = out, w->damaged = damaged, w->user = user;
    return with_lines(w, flags, [](void* u, const char* data, std::size_t size) {
        auto* self = static_cast<txtsieve_warc*>(u);
        return self->text(self->user, data, size);
    });
}

txtsieve_warc* txtsieve_warc_new_jsonl_fd(unsigned flags, int fd, unsigned out_flags, txtsieve_warc_damage_fn damaged,
                                          void* user) {
    if ((out_flags & ~kKnownOutFlags) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    // A descriptor stands in for the sink here, so a negative one is refused with EINVAL.
    auto* w = new_reader(flags, fd >= 0);
    if (!w) return nullptr;
    w->damaged = damaged, w->user = user;
    w->file.reset(new (std::nothrow) LinesFile(fd, (out_flags & TXTSIEVE_JSONL_GZIP) != 0));
    if (!w->file || w->file->error()) {
        // The error is read before `delete w` destroys the file that holds it, and errno is set
        // afterwards so that the cleanup cannot overwrite it.
        const int error = w->file ? w->file->error() : ENOMEM;
        delete w;
        errno = error;
        return nullptr;
    }
    return with_lines(w, flags, [](void* u, const char* data, std::size_t size) {
        // write() reports success as true, whereas a sink reports it as 0, hence the reversal.
        return static_cast<txtsieve_warc*>(u)->file->write(data, size) ? 0 : 1;
    });
}

int txtsieve_warc_write(txtsieve_warc* w, const void* data, size_t size) {
    if (!w || (!data && size != 0) || w->finished) {
        errno = EINVAL;
        return -1;
    }
    try {
        return w->result(w->feed({static_cast<const char*>(data), size}));
    } catch (const std::bad_alloc&) {
        // The reader may be midway through anything: it reads no more.
        w->finished = true;
        errno = ENOMEM;
        return -1;
    }
}

int txtsieve_warc_finish(txtsieve_warc* w) {
    if (!w || w->finished) {
        errno = EINVAL;
        return -1;
    }
    // Set before the work, so a finish that fails cannot be repeated either.
    w->finished = true;
    try {
        return w->result(w->finish());
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
}

int txtsieve_warc_read_fd(txtsieve_warc* w, int fd) {
    if (!w || w->finished) {
        errno = EINVAL;
        return -1;
    }
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReadSize]);
    if (!buffer) {
        errno = ENOMEM;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kReadSize);
        // A signal that interrupts the read before any data arrives is no error; the read is
        // simply tried again.
        if (n < 0 && errno == EINTR) continue;
        // errno is still the one read() set. The reader is not marked finished, so what it was fed
        // so far stays and a later call can go on.
        if (n < 0) return -1;
        // End of input also finishes the reader, so the caller must not call finish again after a
        // success: that would be EINVAL.
        if (n == 0) return txtsieve_warc_finish(w);
        if (txtsieve_warc_write(w, buffer.get(), static_cast<size_t>(n)) != 0) return -1;
    }
}

void txtsieve_warc_get_counts(const txtsieve_warc* w, txtsieve_warc_counts* counts) {
    if (!counts) return;
    *counts = txtsieve_warc_counts{};
    // A null reader leaves the counts at zero.
    if (!w) return;
    const Counts& c = w->counts();
    counts->converted = c.converted;
    counts->skipped = c.skipped;
    counts->undecodable = c.undecodable;
    counts->damaged = c.damaged;
    counts->bytes_in = c.bytes_in;
    counts->bytes_out = c.bytes_out;
}

int txtsieve_warc_get_totals(const txtsieve_warc* w, txtsieve_warc_totals* totals, size_t size) {
    if (!totals) {
        errno = EINVAL;
        return -1;
    }
    txtsieve_warc_totals t{};
    if (w) {
        const Counts& c = w->counts();
        t.converted = c.converted, t.skipped = c.skipped, t.undecodable = c.undecodable, t.damaged = c.damaged;
        t.bytes_in = c.bytes_in, t.bytes_out = c.bytes_out, t.truncated = c.truncated;
    }
    // A caller built against a later header may give more: what this library does not know is 0.
    auto* out = reinterpret_cast<unsigned char*>(totals);
    // `size` is the caller's idea of the struct. With 8 bytes fewer than sizeof t, only that
    // shorter prefix is written and nothing past the caller's struct is touched; with 8 more, all
    // of `t` is copied and the last 8 bytes are zeroed. This works only while new fields are added
    // at the end.
    const std::size_t known = std::min(size, sizeof t);
    std::memcpy(out, &t, known);
    if (size > known) std::memset(out + known, 0, size - known);
    return 0;
}

void txtsieve_warc_free(txtsieve_warc* w) { delete w; }

}  // extern "C"
