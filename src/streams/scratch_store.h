#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace txtsieve {

struct ByteStream;

/// One piece of a scratch file's content, its bytes right behind it. A file
/// is a chain of these, so growing it never moves or copies what it holds.
/// The first block of a file is small, so that a batch of small pages stays
/// small; the others are large, for fewer page faults on a large one.
struct ScratchBlock {
    ScratchBlock* next;
    std::size_t used;      // bytes that hold content
    std::size_t capacity;  // bytes of room
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

/// A named in-memory file. Its content outlives every stream on it.
struct ScratchFile {
    std::string name;
    ScratchBlock* head = nullptr;
    ScratchBlock* tail = nullptr;
    int open_count = 0;
    ByteStream* writer = nullptr;  // the write stream on it, if one is open
};

/// The scratch files of one conversion context, at most one per name, the
/// blocks kept for reuse, and every stream opened on the context. Two stores
/// share nothing but the process's memory ceiling.
struct ScratchStore {
    std::vector<std::unique_ptr<ScratchFile>> files;
    // Emptied blocks kept for the next file, small and large ones apart.
    ScratchBlock* spare[2] = {};
    std::size_t spare_count[2] = {};
    ByteStream* open_streams = nullptr;  // every stream open_stream gave and close has not taken

    ScratchStore() = default;
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;
    /// Closes every open stream, frees every file and every spare block.
    ~ScratchStore();
};

/// The file of exactly that name, or nullptr.
ScratchFile* find_scratch_file(ScratchStore& store, std::string_view name);

/// Adds an empty file of that name; nullptr when memory is exhausted.
ScratchFile* add_scratch_file(ScratchStore& store, std::string_view name);

/// Drops a file's content; the file stays, empty.
void empty_scratch_file(ScratchStore& store, ScratchFile& file);

/// Removes a file and its content from the store.
void erase_scratch_file(ScratchStore& store, ScratchFile& file);

/// Appends a new empty block to the file; nullptr when memory is exhausted or
/// the process's ceiling for scratch memory is reached.
ScratchBlock* append_scratch_block(ScratchStore& store, ScratchFile& file);

/// Frees every file and every spare block. Only with no stream open.
void clear_scratch_store(ScratchStore& store);

}  // namespace txtsieve
