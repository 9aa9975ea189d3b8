#include "streams/scratch_store.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "streams/memory_budget.h"
#include "streams/byte_stream.h"

namespace txtsieve {
namespace {

constexpr std::size_t kSmallBlock = 64 * 1024;        // from the heap
constexpr std::size_t kLargeBlock = 2 * 1024 * 1024;  // mapped, huge-page aligned
constexpr std::size_t kBlockBytes[2] = {kSmallBlock, kLargeBlock};

// Spare blocks spare the allocator and the page faults of fresh memory when a
// batch empties and refills the same scratch files; at most this many are kept.
constexpr std::size_t kMaxSpare[2] = {64, 16};

int size_class(const ScratchBlock* block) { return block->capacity + sizeof(ScratchBlock) == kLargeBlock; }

ScratchBlock* allocate_block(int large) {
    void* memory = nullptr;
    if (!large) {
        memory = ::operator new(kSmallBlock, std::nothrow);
    } else {
        // Map twice the size and keep the aligned middle, so the kernel can
        // back it with one huge page where it offers them.
        void* p = ::mmap(nullptr, 2 * kLargeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (start + kLargeBlock - 1) & ~(kLargeBlock - 1);
        if (aligned > start) ::munmap(p, aligned - start);
        ::munmap(reinterpret_cast<void*>(aligned + kLargeBlock), start + kLargeBlock - aligned);
        memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
        ::madvise(memory, kLargeBlock, MADV_HUGEPAGE);
#endif
    }
    if (!memory) return nullptr;
    auto* block = static_cast<ScratchBlock*>(memory);
    block->capacity = kBlockBytes[large] - sizeof(ScratchBlock);
    return block;
}

void free_block(ScratchBlock* block) {
    if (size_class(block)) ::munmap(block, kLargeBlock);
    else ::operator delete(block);
}

void free_chain(ScratchBlock* block) {
    while (block) {
        ScratchBlock* next = block->next;
        free_block(block);
        block = next;
    }
}

void free_spares(ScratchStore& store) {
    for (int c = 0; c < 2; ++c) {
        free_chain(store.spare[c]);
        store.spare[c] = nullptr;
        store.spare_count[c] = 0;
    }
}

// A block that leaves a file stops counting against the ceiling, whether it
// is kept as a spare or freed.
void release_block(ScratchStore& store, ScratchBlock* block) {
    const int c = size_class(block);
    release_scratch_memory(kBlockBytes[c]);
    if (store.spare_count[c] < kMaxSpare[c]) {
        block->next = store.spare[c];
        store.spare[c] = block;
        ++store.spare_count[c];
    } else {
        free_block(block);
    }
}

void release_chain(ScratchStore& store, ScratchBlock* block) {
    while (block) {
        ScratchBlock* next = block->next;
        release_block(store, block);
        block = next;
    }
}

}  // namespace

ScratchFile* find_scratch_file(ScratchStore& store, std::string_view name) {
    for (auto& file : store.files)
        if (file->name == name) return file.get();
    return nullptr;
}

ScratchFile* add_scratch_file(ScratchStore& store, std::string_view name) {
    auto file = std::unique_ptr<ScratchFile>(new (std::nothrow) ScratchFile);
    if (!file) return nullptr;
    try {
        file->name = name;
        store.files.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return store.files.back().get();
}

void empty_scratch_file(ScratchStore& store, ScratchFile& file) {
    release_chain(store, file.head);
    file.head = file.tail = nullptr;
}

void erase_scratch_file(ScratchStore& store, ScratchFile& file) {
    empty_scratch_file(store, file);
    auto& files = store.files;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->get() == &file) {
            files.erase(it);
            return;
        }
    }
}

ScratchBlock* append_scratch_block(ScratchStore& store, ScratchFile& file) {
    const int c = file.head != nullptr;
    if (!reserve_scratch_memory(kBlockBytes[c])) {
        // Past the ceiling: the spares go back to the system before the request fails.
        free_spares(store);
        return nullptr;
    }
    ScratchBlock* block = store.spare[c];
    if (block) {
        store.spare[c] = block->next;
        --store.spare_count[c];
    } else {
        block = allocate_block(c);
        if (!block) {
            release_scratch_memory(kBlockBytes[c]);
            free_spares(store);
            return nullptr;
        }
    }
    block->next = nullptr;
    block->used = 0;
    (file.tail ? file.tail->next : file.head) = block;
    file.tail = block;
    return block;
}

void clear_scratch_store(ScratchStore& store) {
    for (auto& file : store.files) empty_scratch_file(store, *file);
    store.files.clear();
    free_spares(store);
}

ScratchStore::~ScratchStore() {
    close_all_streams(*this);
    clear_scratch_store(*this);
}

}  // namespace txtsieve
