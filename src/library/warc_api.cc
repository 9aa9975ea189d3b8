// The C interface of the WARC reader, on the record converter: no exception
// and no std:: type crosses it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "library/conversion_flags.h"
#include "txtsieve/txtsieve.h"
#include "warc/lines_file.h"
#include "warc/warc_convert.h"

namespace txtsieve {
std::string library_temporary_folder();  // in c_api.cc, which reads the environment
}

namespace {

using namespace txtsieve;
using namespace txtsieve::warc;

// A record's text is UTF-8 with LF line ends: every flag of a page's but CR LF.
constexpr unsigned kRefusedFlags = TXTSIEVE_CRLF;
constexpr unsigned kKnownOutFlags = TXTSIEVE_JSONL_GZIP;
constexpr std::size_t kReadSize = 256 * 1024;

// The caller's functions, as a record sink.
struct CallbackSink final : RecordSink {
    txtsieve_warc_record_fn on_begin = nullptr;
    txtsieve_sink on_text = nullptr;
    txtsieve_sink on_links = nullptr;
    txtsieve_warc_record_fn on_end = nullptr;
    txtsieve_warc_damage_fn on_damaged = nullptr;
    void* user = nullptr;

    static txtsieve_warc_record fields(const Record& r, std::string_view encoding, bool main_whole = false) {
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
        c.encoding = encoding.data();
        c.truncation = truncation_name(r.truncated).data();
        c.main = main_whole ? 0 : 1;
        return c;
    }

    int begin(const Record& r) override {
        if (!on_begin) return 0;
        const txtsieve_warc_record c = fields(r, "");
        return on_begin(user, &c);
    }
    int text(std::string_view bytes, std::string_view) override { return on_text(user, bytes.data(), bytes.size()); }
    int links(std::string_view bytes) override { return on_links ? on_links(user, bytes.data(), bytes.size()) : 0; }
    int end(const Record& r, std::string_view encoding, bool main_whole) override {
        if (!on_end) return 0;
        const txtsieve_warc_record c = fields(r, encoding, main_whole);
        return on_end(user, &c);
    }
    void damaged(const Damage& d) override {
        if (on_damaged) on_damaged(user, d.offset, d.what.data(), d.record_open ? 1 : 0);
    }
};

}  // namespace

struct txtsieve_warc {
    CallbackSink callbacks;                 // the functions of txtsieve_warc_new
    std::unique_ptr<RecordSink> lines;      // instead: JSON Lines to `callbacks.on_text`, or to `file`
    std::unique_ptr<LinesFile> file;        // the descriptor the lines are written to
    std::unique_ptr<RecordConverter> records;  // into `lines` when there are, else into `callbacks`
    std::string spill_folder;               // where a record's many links wait
    bool finished = false;

    // 0, or -1 with errno: for every way a reader stops, the one mapping. A
    // descriptor's failed write is told by its own errno.
    int result(RecordStatus s) const {
        if (s == RecordStatus::ok) return 0;
        const RecordFailure f = records->failure();
        if (f.what == RecordFailure::no_memory) errno = ENOMEM;
        else if (file && file->error()) errno = file->error();
        else if (f.what == RecordFailure::sink) errno = f.error;
        else errno = ECANCELED;
        return -1;
    }

    RecordStatus feed(std::string_view bytes) { return records->feed(bytes); }
    // The file's end; what the descriptor's lines still hold goes out after the last line.
    RecordStatus finish() {
        const RecordStatus s = records->finish();
        return s == RecordStatus::ok && file && !file->finish() ? RecordStatus::stopped : s;
    }
    const Counts& counts() const { return records->counts(); }
};

namespace {

// How a reader converts its records: always decoded into UTF-8, the
// layout's links resolved against each record's URI.
Conversion conversion_of(unsigned flags) {
    Conversion c;
    conversion_of_flags(437, flags | TXTSIEVE_DECODE, kRefusedFlags, c);  // new_reader checked them
    return c;
}

// A reader with nothing set yet, or null with errno set: EINVAL for flags it
// does not know or no sink to write to, ENOMEM.
txtsieve_warc* new_reader(unsigned flags, bool has_sink) {
    if (Conversion c; !conversion_of_flags(437, flags, kRefusedFlags, c) || !has_sink) {
        errno = EINVAL;
        return nullptr;
    }
    auto* w = new (std::nothrow) txtsieve_warc;
    if (!w) errno = ENOMEM;
    return w;
}

// Gives `w` its JSON Lines, written to `write` with `w` as the user; null
// with errno ENOMEM, `w` freed.
txtsieve_warc* with_lines(txtsieve_warc* w, unsigned flags, int (*write)(void*, const char*, std::size_t)) {
    LinesOutput output;
    output.user = w;
    output.write = write;
    output.damaged = [](void* u, const Damage& d) { static_cast<txtsieve_warc*>(u)->callbacks.damaged(d); };
    try {
        w->spill_folder = library_temporary_folder();
        output.spill_folder = w->spill_folder;
        w->lines = make_record_writer(output);
        w->records = std::make_unique<RecordConverter>(conversion_of(flags), *w->lines);
    } catch (const std::bad_alloc&) {
        delete w;
        errno = ENOMEM;
        return nullptr;
    }
    return w;
}

}  // namespace

extern "C" {

txtsieve_warc* txtsieve_warc_new(unsigned flags, txtsieve_warc_record_fn begin, txtsieve_sink text,
                                 txtsieve_sink links, txtsieve_warc_record_fn end, txtsieve_warc_damage_fn damaged,
                                 void* user) {
    auto* w = new_reader(flags, text != nullptr);
    if (!w) return nullptr;
    CallbackSink& c = w->callbacks;
    c.on_begin = begin, c.on_text = text, c.on_links = links, c.on_end = end, c.on_damaged = damaged, c.user = user;
    try {
        w->records = std::make_unique<RecordConverter>(conversion_of(flags), w->callbacks);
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
    w->callbacks.on_text = out, w->callbacks.on_damaged = damaged, w->callbacks.user = user;
    return with_lines(w, flags, [](void* u, const char* data, std::size_t size) {
        const CallbackSink& c = static_cast<txtsieve_warc*>(u)->callbacks;
        return c.on_text(c.user, data, size);
    });
}

txtsieve_warc* txtsieve_warc_new_jsonl_fd(unsigned flags, int fd, unsigned out_flags, txtsieve_warc_damage_fn damaged,
                                          void* user) {
    if ((out_flags & ~kKnownOutFlags) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    auto* w = new_reader(flags, fd >= 0);
    if (!w) return nullptr;
    w->callbacks.on_damaged = damaged, w->callbacks.user = user;
    w->file.reset(new (std::nothrow) LinesFile(fd, (out_flags & TXTSIEVE_JSONL_GZIP) != 0));
    if (!w->file || w->file->error()) {
        const int error = w->file ? w->file->error() : ENOMEM;
        delete w;
        errno = error;
        return nullptr;
    }
    return with_lines(w, flags, [](void* u, const char* data, std::size_t size) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return txtsieve_warc_finish(w);
        if (txtsieve_warc_write(w, buffer.get(), static_cast<size_t>(n)) != 0) return -1;
    }
}

void txtsieve_warc_get_counts(const txtsieve_warc* w, txtsieve_warc_counts* counts) {
    if (!counts) return;
    *counts = txtsieve_warc_counts{};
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
    const std::size_t known = std::min(size, sizeof t);
    std::memcpy(out, &t, known);
    if (size > known) std::memset(out + known, 0, size - known);
    return 0;
}

void txtsieve_warc_free(txtsieve_warc* w) { delete w; }

}  // extern "C"
