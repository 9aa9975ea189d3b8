#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace txtsieve {

struct ScratchStream;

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
    ScratchStream* writer = nullptr;  // the write stream on it, if one is open
};

/// The process-wide set of scratch files, at most one per name.
struct ScratchStore {
    std::vector<std::unique_ptr<ScratchFile>> files;
    // Emptied blocks kept for the next file, small and large ones apart.
    ScratchBlock* spare[2] = {};
    std::size_t spare_count[2] = {};

    /// Frees every file and every spare block.
    void clear();
    ~ScratchStore() { clear(); }
};

/// The one store of the process.
ScratchStore& scratch_store();

/// The file of exactly that name, or nullptr.
ScratchFile* find_scratch_file(std::string_view name);

/// Adds an empty file of that name; nullptr when memory is exhausted.
ScratchFile* add_scratch_file(std::string_view name);

/// Drops a file's content; the file stays, empty.
void empty_scratch_file(ScratchFile& file);

/// Removes a file and its content from the store.
void erase_scratch_file(ScratchFile& file);

/// Appends a new empty block to the file; nullptr when memory is exhausted.
ScratchBlock* append_scratch_block(ScratchFile& file);

/// Bytes the file holds, counting what its open writer has not yet synced.
std::size_t scratch_file_size(const ScratchFile& file);

/// Discards every file and every spare block. Only with no stream open.
void discard_scratch_store();

}  // namespace txtsieve
