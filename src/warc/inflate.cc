#include "warc/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "common/fast_paths.h"

#if defined(TXTSIEVE_HAVE_ISAL) && !TXTSIEVE_PLAIN_PATHS
#define TXTSIEVE_USE_ISAL 1
#include <isa-l/igzip_lib.h>
#else
#define TXTSIEVE_USE_ISAL 0
#endif

namespace txtsieve::warc {

bool have_fast_inflate() { return TXTSIEVE_USE_ISAL != 0; }

namespace {

constexpr std::size_t kMostAtOnce = 1u << 30;  // both libraries count in 32 bits

int window_bits(Wrapper w) {
    switch (w) {
        case Wrapper::gzip: return 16 + MAX_WBITS;
        case Wrapper::zlib: return MAX_WBITS;
        case Wrapper::raw: break;
    }
    return -MAX_WBITS;
}

Inflated from_zlib(int rc) {
    switch (rc) {
        case Z_OK:
        case Z_BUF_ERROR: return Inflated::more;  // no progress: the input is used up
        case Z_STREAM_END: return Inflated::end;
        case Z_MEM_ERROR: return Inflated::no_memory;  // zlib takes its window at the first output
        default: return Inflated::corrupt;
    }
}

}  // namespace

struct Inflater::State {
    InflateEngine engine;
    Wrapper wrapper = Wrapper::gzip;
    z_stream z{};
    bool z_ready = false;
    std::size_t past_end = 0;
#if TXTSIEVE_USE_ISAL
    std::unique_ptr<inflate_state> isal;
    bool on_isal = false;
    // The stream's bytes ISA-L took, while they fit in kInflateHeld.
    std::vector<unsigned char> held;
    bool held_all = true;
    // ISA-L's output, held back while it fits in kInflateHeld: ISA-L takes
    // some blocks whose code zlib refuses, and gives their first bytes.
    std::vector<unsigned char> pending;
    std::size_t pending_len = 0, pending_at = 0;  // pending[pending_at..pending_len) is due
    bool holding = true;   // ISA-L decodes into `pending`
    bool draining = false; // pending is being given; then `after`, or decoding into the caller's buffer
    Inflated after = Inflated::more;
    std::uint64_t given = 0;  // bytes of this stream given to the caller
    // zlib taking the held bytes again, passing over `skip` bytes of output.
    bool replaying = false;
    std::size_t replay_at = 0;
    std::uint64_t skip = 0;
#endif

    explicit State(InflateEngine e) : engine(e) {}
    ~State() {
        if (z_ready) inflateEnd(&z);
    }

    bool zlib_reset() {
        if (z_ready) return inflateReset2(&z, window_bits(wrapper)) == Z_OK;
        z = z_stream{};
        if (inflateInit2(&z, window_bits(wrapper)) != Z_OK) return false;
        z_ready = true;
        return true;
    }

    Inflated zlib_run(const unsigned char*& in, std::size_t& in_size, unsigned char*& out, std::size_t& out_size) {
        const auto in_given = static_cast<uInt>(std::min(in_size, kMostAtOnce));
        const auto out_given = static_cast<uInt>(std::min(out_size, kMostAtOnce));
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = in_given;
        z.next_out = out;
        z.avail_out = out_given;
        const int rc = inflate(&z, Z_NO_FLUSH);
        in += in_given - z.avail_in;
        in_size -= in_given - z.avail_in;
        out += out_given - z.avail_out;
        out_size -= out_given - z.avail_out;
        return from_zlib(rc);
    }

#if TXTSIEVE_USE_ISAL
    // Gives what is due of `pending`; true once it is all given.
    bool drain(unsigned char*& out, std::size_t& out_size) {
        const std::size_t n = std::min(out_size, pending_len - pending_at);
        std::copy_n(pending.data() + pending_at, n, out);
        pending_at += n;
        out += n;
        out_size -= n;
        given += n;
        if (pending_at < pending_len) return false;
        draining = false;
        pending_at = pending_len = 0;
        return true;
    }

    Inflated isal_run(const unsigned char*& in, std::size_t& in_size, unsigned char*& out, std::size_t& out_size) {
        if (draining) {
            if (!drain(out, out_size)) return Inflated::more;
            if (after != Inflated::more) return after;
        }
        // zlib refuses a gzip header with reserved flags set, which ISA-L takes.
        if (wrapper == Wrapper::gzip && held_all && held.size() <= 3 && held.size() + in_size > 3 &&
            (in[3 - held.size()] & 0xE0) != 0)
            return to_zlib(in, in_size, out, out_size);
        inflate_state& st = *isal;
        if (holding && pending.size() < kInflateHeld) pending.resize(kInflateHeld);
        unsigned char* const to = holding ? pending.data() + pending_len : out;
        const std::size_t room = holding ? kInflateHeld - pending_len : out_size;
        const auto in_given = static_cast<std::uint32_t>(std::min(in_size, kMostAtOnce));
        const auto out_given = static_cast<std::uint32_t>(std::min(room, kMostAtOnce));
        st.next_in = const_cast<unsigned char*>(in);
        st.avail_in = in_given;
        st.next_out = to;
        st.avail_out = out_given;
        const int rc = isal_inflate(&st);
        // ISA-L may hand back bytes it buffered from earlier calls: its
        // next_in then lies before `in`.
        const auto next = reinterpret_cast<std::uintptr_t>(st.next_in), at = reinterpret_cast<std::uintptr_t>(in);
        const std::size_t took = next >= at ? next - at : 0, handed_back = next >= at ? 0 : at - next;
        const std::size_t gave = out_given - st.avail_out;
        if (held_all && held.size() + took <= kInflateHeld) {
            held.insert(held.end(), in, in + took);
        } else {
            held_all = false;
            held.clear();
        }
        in += took;
        in_size -= took;
        if (rc < 0 || rc == ISAL_NEED_DICT) {
            // What this call wrote is dropped: zlib gives what comes before
            // the damage, from the held bytes.
            if (held_all) {
                pending_len = pending_at = 0;
                return to_zlib(in, in_size, out, out_size);
            }
            // Past kInflateHeld ISA-L's verdict stands, after what it held back.
            return finish_with(Inflated::corrupt, out, out_size);
        }
        if (!holding) {
            out += gave;
            out_size -= gave;
            given += gave;
        } else {
            pending_len += gave;
        }
        if (st.block_state == ISAL_BLOCK_FINISH) {
            past_end = handed_back;
            return finish_with(Inflated::end, out, out_size);
        }
        if (holding && (pending_len == kInflateHeld || !held_all)) {
            // Too much to hold back, or to take again: given from here on as it comes.
            holding = false;
            draining = true;
            drain(out, out_size);
        }
        return Inflated::more;
    }

    // The stream is over with `r` once what is held back is given.
    Inflated finish_with(Inflated r, unsigned char*& out, std::size_t& out_size) {
        after = r;
        draining = true;
        return drain(out, out_size) ? r : Inflated::more;
    }

    // The stream from its start by zlib, which goes on with it: the held
    // bytes first, the output already given passed over, then `in`.
    Inflated to_zlib(const unsigned char*& in, std::size_t& in_size, unsigned char*& out, std::size_t& out_size) {
        on_isal = false;
        if (!zlib_reset()) return Inflated::no_memory;
        replaying = true;
        replay_at = 0;
        skip = given;
        const Inflated r = replay(out, out_size);
        if (r != Inflated::more || replaying) return r;
        return zlib_run(in, in_size, out, out_size);
    }

    // zlib over the held bytes; replaying stays true while output room ran out first.
    Inflated replay(unsigned char*& out, std::size_t& out_size) {
        std::array<unsigned char, 4096> passed_over;
        for (;;) {
            unsigned char* const to = skip > 0 ? passed_over.data() : out;
            const auto room = static_cast<uInt>(skip > 0 ? std::min<std::uint64_t>(skip, passed_over.size()) : std::min(out_size, kMostAtOnce));
            if (room == 0) return Inflated::more;
            const auto left = static_cast<uInt>(held.size() - replay_at);
            z.next_in = held.data() + replay_at;
            z.avail_in = left;
            z.next_out = to;
            z.avail_out = room;
            const Inflated r = from_zlib(inflate(&z, Z_NO_FLUSH));
            replay_at += left - z.avail_in;
            const std::size_t gave = room - z.avail_out;
            if (skip > 0) {
                skip -= gave;
            } else {
                out += gave;
                out_size -= gave;
            }
            if (r == Inflated::end) past_end = held.size() - replay_at;
            if (r != Inflated::more || (replay_at == held.size() && z.avail_out > 0)) {
                replaying = false;
                held.clear();
                return r;
            }
        }
    }
#endif
};

Inflater::Inflater(InflateEngine engine) : state_(new State(engine)) {}
Inflater::~Inflater() = default;

bool Inflater::reset(Wrapper wrapper) {
    State& s = *state_;
    s.wrapper = wrapper;
    s.past_end = 0;
#if TXTSIEVE_USE_ISAL
    s.replaying = false;
    s.on_isal = s.engine == InflateEngine::fast;
    if (s.on_isal) {
        if (!s.isal) {
            s.isal.reset(new (std::nothrow) inflate_state);
            if (!s.isal) return false;
            isal_inflate_init(s.isal.get());
        }
        isal_inflate_reset(s.isal.get());
        s.isal->crc_flag = wrapper == Wrapper::gzip ? ISAL_GZIP : wrapper == Wrapper::zlib ? ISAL_ZLIB : ISAL_DEFLATE;
        s.isal->hist_bits = 0;  // the largest window, as zlib's 15 bits
        s.held.clear();
        s.held_all = true;
        s.pending_len = s.pending_at = 0;
        s.holding = true;
        s.draining = false;
        s.after = Inflated::more;
        s.given = 0;
        return true;
    }
#endif
    return s.zlib_reset();
}

Inflated Inflater::run(const unsigned char*& in, std::size_t& in_size, unsigned char*& out, std::size_t& out_size) {
    State& s = *state_;
#if TXTSIEVE_USE_ISAL
    if (s.replaying) {
        const Inflated r = s.replay(out, out_size);
        if (r != Inflated::more || s.replaying) return r;
    }
    if (s.on_isal) return s.isal_run(in, in_size, out, out_size);
#endif
    return s.zlib_run(in, in_size, out, out_size);
}

Inflated Inflater::finish(unsigned char*& out, std::size_t& out_size) {
#if TXTSIEVE_USE_ISAL
    State& s = *state_;
    if (s.on_isal && s.held_all) {
        // zlib's output of the stream cut here, less what was given.
        s.on_isal = false;
        s.pending_len = s.pending_at = 0;
        s.draining = false;
        s.holding = false;
        if (!s.zlib_reset()) return Inflated::no_memory;
        s.replaying = true;
        s.replay_at = 0;
        s.skip = s.given;
    }
    if (s.on_isal && s.draining) {
        s.drain(out, out_size);
        return Inflated::more;
    }
    if (s.replaying) return s.replay(out, out_size);
#else
    (void)out;
    (void)out_size;
#endif
    return Inflated::more;
}

std::size_t Inflater::taken_past_end() const { return state_->past_end; }

}  // namespace txtsieve::warc
