#include "warc/inflate.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "warc/warc_test_support.h"

namespace txtsieve::warc {
namespace {

using testing::compress;

// What an inflate tells of `stream`, fed `piece` bytes at a time into
// `room` bytes of output at a time: its output, then how it ended and where.
std::string inflated(InflateEngine engine, Wrapper wrapper, std::string_view stream, std::size_t piece, std::size_t room) {
    Inflater inflater(engine);
    if (!inflater.reset(wrapper)) return "no memory";
    std::string out, buffer(room, '\0');
    std::size_t at = 0;
    for (;;) {
        const std::size_t given = std::min(piece, stream.size() - at);
        const auto* in = reinterpret_cast<const unsigned char*>(stream.data() + at);
        std::size_t in_size = given;
        auto* to = reinterpret_cast<unsigned char*>(buffer.data());
        std::size_t to_size = room;
        const Inflated rc = inflater.run(in, in_size, to, to_size);
        out.append(buffer.data(), room - to_size);
        at += given - in_size;
        // Only a gzip member's end is exact: the callers ignore what follows the others.
        if (rc == Inflated::end)
            return out + " | end" + (wrapper == Wrapper::gzip ? " at " + std::to_string(at - inflater.taken_past_end()) : "");
        if (rc == Inflated::corrupt) return out + " | corrupt";
        if (rc == Inflated::no_memory) return out + " | no memory";
        if (at == stream.size() && to_size > 0) break;
    }
    // Cut short: what the inflate still holds.
    for (;;) {
        auto* to = reinterpret_cast<unsigned char*>(buffer.data());
        std::size_t to_size = room;
        const Inflated rc = inflater.finish(to, to_size);
        out.append(buffer.data(), room - to_size);
        // zlib may find damage in what ISA-L had not yet decoded.
        if (rc == Inflated::corrupt) return out + " | corrupt";
        if (rc != Inflated::more || to_size > 0) return out + " | cut short";
    }
}

std::string page_text(std::size_t size) {
    std::string text;
    for (unsigned x = 1; text.size() < size; x = x * 1103515245u + 12345u)
        text += (x >> 20) % 5 == 0 ? std::string("<p class=\"x\">") : std::string(1, static_cast<char>('a' + (x >> 16) % 26));
    return text;
}

// Every wrapper, whole, in any pieces and into any room: the bytes, and the
// end just after the stream, the next member's bytes left untaken.
TEST(Inflate, BothGiveTheSameBytesOfAWholeStream) {
    const std::string text = page_text(300000);
    for (const auto& [wrapper, bits] : {std::pair{Wrapper::gzip, 16 + 15}, std::pair{Wrapper::zlib, 15}, std::pair{Wrapper::raw, -15}}) {
        const std::string stream = compress(text, bits);
        const std::string after = compress("<p>the next member", 16 + 15);
        const std::string want = text + " | end" + (wrapper == Wrapper::gzip ? " at " + std::to_string(stream.size()) : "");
        for (const auto& [piece, room] : {std::pair<std::size_t, std::size_t>{1 << 20, 64 << 10}, {1, 4096}, {7, 1}, {4096, 100}}) {
            SCOPED_TRACE(std::to_string(bits) + " " + std::to_string(piece) + " " + std::to_string(room));
            EXPECT_EQ(inflated(InflateEngine::zlib, wrapper, stream + after, piece, room), want);
            EXPECT_EQ(inflated(InflateEngine::fast, wrapper, stream + after, piece, room), want);
        }
    }
}

// Damage, cut streams and what zlib refuses in a header: the same output
// before the damage and the same verdict, whatever the pieces.
TEST(Inflate, BothTellTheSameOfADamagedStream) {
    const std::string text = page_text(20000);
    const std::string member = compress(text);
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::size_t at = 0; at < member.size(); at += 1 + at / 40)
        for (int bit : {0, 3, 5, 7}) {
            std::string bad = member;
            bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
            cases.emplace_back("byte " + std::to_string(at) + " bit " + std::to_string(bit), bad);
        }
    const std::size_t flips = cases.size();
    // Cut anywhere: ISA-L may hold back a byte that zlib gives.
    for (std::size_t keep = 1; keep < member.size(); keep += 1 + keep % 7)
        cases.emplace_back("cut at " + std::to_string(keep), member.substr(0, keep));
    // Damage and a cut soon after it: the bytes before the cut may hold it.
    for (std::size_t at = member.size() / 3; at < member.size(); at += 97)
        for (std::size_t after : {1, 2, 4, 7, 12, 30}) {
            std::string bad = member.substr(0, std::min(member.size() - 1, at + after));
            bad[at] = static_cast<char>(bad[at] ^ 0x10);
            cases.emplace_back("byte " + std::to_string(at) + " cut " + std::to_string(after) + " after", bad);
        }
    std::string reserved = member;
    reserved[3] = static_cast<char>(reserved[3] | 0x20);
    cases.emplace_back("a reserved flag", reserved);
    std::size_t corrupt = 0;
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        const std::string by_zlib = inflated(InflateEngine::zlib, Wrapper::gzip, stream, 1 << 20, 64 << 10);
        corrupt += by_zlib.ends_with(" | corrupt");
        ASSERT_EQ(inflated(InflateEngine::fast, Wrapper::gzip, stream, 1 << 20, 64 << 10), by_zlib);
        ASSERT_EQ(inflated(InflateEngine::fast, Wrapper::gzip, stream, 613, 1000), by_zlib);
        // In small pieces ISA-L may hand back, at the damage, bytes it took in earlier calls.
        ASSERT_EQ(inflated(InflateEngine::fast, Wrapper::gzip, stream, 3, 700), by_zlib);
    }
    EXPECT_GT(corrupt, flips / 2) << "most flips are damage";
}

}  // namespace
}  // namespace txtsieve::warc
