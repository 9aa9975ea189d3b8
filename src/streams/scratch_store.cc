#include "streams/scratch_store.h"

#include <new>

#include "streams/scratch_stream.h"

namespace txtsieve {
namespace {

// Spare blocks spare the allocator and the page faults of fresh memory when a
// batch of small files empties and refills the same scratch files.
constexpr std::size_t kMaxSpareBlocks = 64;

void release_block(ScratchStore& store, ScratchBlock* block) {
    if (store.spare_count < kMaxSpareBlocks) {
        block->next = store.spare;
        store.spare = block;
        ++store.spare_count;
    } else {
        ::operator delete(block);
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

ScratchStore& scratch_store() {
    static ScratchStore store;
    return store;
}

ScratchFile* find_scratch_file(std::string_view name) {
    for (auto& file : scratch_store().files)
        if (file->name == name) return file.get();
    return nullptr;
}

ScratchFile* add_scratch_file(std::string_view name) {
    auto file = std::unique_ptr<ScratchFile>(new (std::nothrow) ScratchFile);
    if (!file) return nullptr;
    file->name = name;
    ScratchFile* result = file.get();
    scratch_store().files.push_back(std::move(file));
    return result;
}

void empty_scratch_file(ScratchFile& file) {
    release_chain(scratch_store(), file.head);
    file.head = file.tail = nullptr;
}

void erase_scratch_file(ScratchFile& file) {
    empty_scratch_file(file);
    auto& files = scratch_store().files;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->get() == &file) {
            files.erase(it);
            return;
        }
    }
}

ScratchBlock* append_scratch_block(ScratchFile& file) {
    ScratchStore& store = scratch_store();
    ScratchBlock* block = store.spare;
    if (block) {
        store.spare = block->next;
        --store.spare_count;
    } else {
        block = static_cast<ScratchBlock*>(::operator new(sizeof(ScratchBlock), std::nothrow));
        if (!block) return nullptr;
    }
    block->next = nullptr;
    block->used = 0;
    (file.tail ? file.tail->next : file.head) = block;
    file.tail = block;
    return block;
}

std::size_t scratch_file_size(const ScratchFile& file) {
    if (file.writer) sync_scratch_writer(*file.writer);
    std::size_t size = 0;
    for (const ScratchBlock* b = file.head; b; b = b->next) size += b->used;
    return size;
}

void discard_scratch_store() {
    ScratchStore& store = scratch_store();
    for (auto& file : store.files) {
        ScratchBlock* b = file->head;
        while (b) {
            ScratchBlock* next = b->next;
            ::operator delete(b);
            b = next;
        }
    }
    store.files.clear();
    while (store.spare) {
        ScratchBlock* next = store.spare->next;
        ::operator delete(store.spare);
        store.spare = next;
    }
    store.spare_count = 0;
}

}  // namespace txtsieve
