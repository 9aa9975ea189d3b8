#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace txtsieve {

struct ScratchStream;

/// One fixed-size piece of a scratch file's content. A file is a chain of
/// these, so growing it never moves or copies what it already holds.
struct ScratchBlock {
    static constexpr std::size_t kBytes = 64 * 1024 - 2 * sizeof(void*);
    ScratchBlock* next;
    std::size_t used;  // bytes of data[] that hold content
    unsigned char data[kBytes];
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
    ScratchBlock* spare = nullptr;  // emptied blocks kept for the next file
    std::size_t spare_count = 0;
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
