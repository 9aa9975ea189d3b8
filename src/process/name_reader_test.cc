/*
 * Checks read_name against lists held in memory, a list on disk, descriptors that fail and a
 * process with almost no memory left. read_all drives one NameList from call to call, so that the
 * state carried past an over-long line is tested along with the names, and expect_lines compares
 * what came with what was wanted. The lists in memory go through the scratch store, which the
 * fixture empties before and after a test so that no list reaches the next one.
 */
#include "process/name_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <string_view>
#include <vector>

#include "sanitized.h"
#include "streams/test_support.h"

namespace txtsieve {
namespace {

using namespace std::string_literals;
using testing::put_scratch;
using testing::TempDir;
using testing::write_file;

const char* status_name(NameStatus s) {
    switch (s) {
        case NameStatus::name: return "name";
        case NameStatus::end: return "end";
        case NameStatus::read_error: return "read_error";
        case NameStatus::too_long: return "too_long";
    }
    return "?";
}

// Every result up to and including the first end or read error.
std::vector<NameLine> read_all(ByteStream& in, char delimiter) {
    std::vector<NameLine> lines;
    NameList list{in, delimiter};
    // The bound keeps a reader that never reports an end from hanging the test; the surplus
    // results then fail the size check in expect_lines.
    for (int i = 0; i < 100; ++i) {
        lines.push_back(read_name(list));
        if (lines.back().status == NameStatus::end || lines.back().status == NameStatus::read_error) break;
    }
    return lines;
}

void expect_lines(const std::vector<NameLine>& got, const std::vector<NameLine>& want) {
    // A fatal check, since the loop below indexes both vectors by the wanted size.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("result " + std::to_string(i));
        EXPECT_STREQ(status_name(got[i].status), status_name(want[i].status));
        EXPECT_EQ(got[i].name.size(), want[i].name.size());
        // Names over 80 bytes are compared as a bool, so that a mismatch does not print 64 KB of
        // text.
        if (want[i].name.size() <= 80) EXPECT_EQ(got[i].name, want[i].name);
        else EXPECT_TRUE(got[i].name == want[i].name) << "long names differ";
    }
}

NameLine name(std::string text) { return {NameStatus::name, std::move(text)}; }
NameLine too_long(std::string shown) { return {NameStatus::too_long, std::move(shown)}; }
const NameLine end{NameStatus::end, {}};

class Names : public ::testing::Test {
protected:
    void SetUp() override { discard_scratch_store(); }
    void TearDown() override { discard_scratch_store(); }
};

TEST_F(Names, ReadsEachLineOfAList) {
    const std::string x64k(kMaxNameBytes, 'x');
    // 4096 bytes of the line and the mark of three: 4099 in all.
    const std::string shown = std::string(kShownNameBytes, 'x') + "...";
    struct Case {
        const char* what;
        std::string input;
        char delimiter;
        std::vector<NameLine> want;
    };
    // The limit is met from both sides: 65536 bytes before the delimiter are all taken and make a
    // name, while with 65537 one byte is left over and the line is too_long. A NUL among the kept
    // bytes wins over the length, so "a.htm" stays a name although its line was cut. The good name
    // after a long line shows that the next call first skips the rest of it.
    const Case cases[] = {
        {"ordinary lines", "a.htm\nb.htm\n", '\n', {name("a.htm"), name("b.htm"), end}},
        {"no final delimiter", "a.htm\nlast.htm", '\n', {name("a.htm"), name("last.htm"), end}},
        {"empty lines are names", "\n\nc\n", '\n', {name(""), name(""), name("c"), end}},
        {"empty input", "", '\n', {end}},
        {"a NUL ends a name", "a.htm\0junk\nb\n"s, '\n', {name("a.htm"), name("b"), end}},
        {"exactly the limit", x64k + "\nok\n", '\n', {name(x64k), name("ok"), end}},
        {"one byte past the limit", x64k + "y\nok\n", '\n', {too_long(shown), name("ok"), end}},
        {"past the limit at the end", x64k + "y", '\n', {too_long(shown), end}},
        {"a 1 MB line, then a good one", std::string(1 << 20, 'x') + "\ngood.htm\n", '\n',
         {too_long(shown), name("good.htm"), end}},
        {"NUL within the kept bytes of a long line", "a.htm\0"s + std::string(100000, 'z') + "\nb\n", '\n',
         {name("a.htm"), name("b"), end}},
        {"NUL only past the kept bytes", x64k + "\0tail\nb\n"s, '\n', {too_long(shown), name("b"), end}},
        {"NUL-separated, LF inside names", "a\nb\0c d\0\0e"s, '\0', {name("a\nb"), name("c d"), name(""), name("e"), end}},
        {"NUL-separated, too long", x64k + "\nmore\0f\0"s, '\0', {too_long(shown), name("f"), end}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_scratch("list", c.input);
        ByteStream* in = open_stream("list", "rb type=memory");
        ASSERT_NE(in, nullptr);
        expect_lines(read_all(*in, c.delimiter), c.want);
        EXPECT_EQ(close(in), 0);
    }
}

TEST_F(Names, ReadsThroughSmallDiskWindowsAndPushedBackBytes) {
    // A disk stream hands out a few KB at a time, CR LF already made LF.
    TempDir dir;
    // The 100000 bytes pass kMaxNameBytes, so the long name is put together from several windows
    // before it is cut.
    write_file(dir.path("list"), "first.htm\r\n" + std::string(100000, 'q') + "\r\nsecond.htm\r\n");
    ByteStream* in = open_stream(dir.path("list"), "r");
    ASSERT_NE(in, nullptr);
    // A byte taken and put back sends read_name through its one-byte path first; the name must
    // still begin with that 'f'.
    ASSERT_EQ(read_byte(*in), 'f');
    ASSERT_EQ(unread_byte(*in, 'f'), 'f');
    expect_lines(read_all(*in, '\n'),
                 {name("first.htm"), too_long(std::string(kShownNameBytes, 'q') + "..."), name("second.htm"), end});
    EXPECT_EQ(close(in), 0);
}

TEST_F(Names, AReadFailureIsNotAName) {
    // Offset 0 of a process's own memory is unmapped: the first read gives EIO.
    ByteStream* in = open_stream("/proc/self/mem", "r");
    // Opening succeeds; it is the read inside read_name that fails.
    ASSERT_NE(in, nullptr);
    NameList list{*in, '\n'};
    const NameLine line = read_name(list);
    EXPECT_STREQ(status_name(line.status), "read_error");
    EXPECT_EQ(line.name, "");
    EXPECT_STREQ(status_name(read_name(list).status), "read_error") << "the failure stays";
    close(in);
}

TEST_F(Names, ALineCutShortByAReadFailureIsNotAName) {
    // The first window is read from a real file, the refill after it from a
    // descriptor that fails, so the line is never finished.
    TempDir dir;
    write_file(dir.path("list"), std::string(3 * kStreamBufferSize, 'p'));
    ByteStream* in = open_stream(dir.path("list"), "r");
    ASSERT_NE(in, nullptr);
    // Fills the stream's buffer from the real file before the descriptor is exchanged beneath it.
    ASSERT_EQ(read_byte(*in), 'p');
    const int failing = ::open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(failing, 0);
    // dup2 keeps the descriptor's number, so the stream goes on using it unaware and fails at its
    // next refill, with part of the line already stored.
    ASSERT_EQ(::dup2(failing, in->fd), in->fd);
    ::close(failing);
    NameList list{*in, '\n'};
    const NameLine line = read_name(list);
    EXPECT_STREQ(status_name(line.status), "read_error");
    EXPECT_EQ(line.name, "");
    close(in);
}

#ifdef TXTSIEVE_LIMITS_MEMORY
TEST_F(Names, ExhaustedMemoryGivesTooLongAndTheNextLineStillComes) {
    // Stored before the fork, so the child has its copy of the list before its memory is taken
    // away.
    put_scratch("list", std::string(200000, 'x') + "\nb\n");
    // The limit and the hoarded blocks stay in the child. Its exit codes tell which step failed:
    // 10 and 11 in the preparation, 12 to 14 in the results.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ByteStream* in = open_stream("list", "rb type=memory");
        if (!in) ::_exit(10);
        // Leave the child almost no address space, then take what is left.
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        std::string status = testing::read_file("/proc/self/statm");
        // The first field of statm is the process's total size in pages, and stoul stops at the
        // space after it. With 25000 pages of 4096 bytes the limit is 102400000 + 1048576 =
        // 103448576 bytes, which leaves 1 MB to grow.
        limit.rlim_cur = std::stoul(status) * static_cast<rlim_t>(::sysconf(_SC_PAGE_SIZE)) + (1u << 20);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(11);
        // Kept in a chain, so that the compiler cannot leave the calls out.
        void* volatile chain = nullptr;
        // Goes from 1 MB down to 16 bytes by quarters: when a size no longer fits, smaller blocks
        // fill the gaps that are left.
        for (std::size_t size = 1u << 20; size >= 16; size /= 4) {
            while (void* block = std::malloc(size)) {
                *static_cast<void**>(block) = chain;
                chain = block;
            }
        }
        NameList list{*in, '\n'};
        // Storing the line now throws bad_alloc, which read_name catches and treats like a line
        // past the limit.
        const NameLine first = read_name(list);
        const NameLine second = read_name(list);
        if (first.status != NameStatus::too_long) ::_exit(12);
        // How much was kept depends on the memory left, and the mark may be missing, so only an
        // upper size is checked and that nothing but the last three bytes differs from 'x'. For a
        // full 4099 bytes the first other byte is at 4096, which is just allowed.
        if (first.name.size() > kShownNameBytes + 3 || first.name.find_first_not_of('x') < first.name.size() - 3) ::_exit(13);
        // Skipping the long line's rest stores nothing, so the next name comes even with the
        // memory gone.
        if (second.status != NameStatus::name || second.name != "b") ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace txtsieve
