#include "platform/graphics/pixel_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <mutex>
#include <vector>

namespace velaro {

namespace {

// Small blocks come cheap from the allocator; only frame-sized ones are kept.
constexpr std::size_t kMinPooledCount = std::size_t(1) << 16;
// At most this many blocks wait for reuse, and never more than this many bytes:
// enough for the frames a refresh tick replaces, bounded for any picture size.
constexpr std::size_t kMaxPooledBlocks = 2;
constexpr std::size_t kMaxPooledBytes = std::size_t(1) << 30;

struct Block {
    PixelStorage data;
    std::size_t count;
};

struct Pool {
    std::mutex mutex;
    std::vector<Block> blocks;
    std::size_t bytes = 0;
};

Pool& ThePool() {
    static Pool* pool = new Pool;  // outlives every bitmap, also static ones
    return *pool;
}

constexpr std::size_t kHugePage = std::size_t(2) << 20;

PixelStorage Allocate(std::size_t count) {
    const std::size_t bytes = count * sizeof(TColor);
    void* p = nullptr;
    if (bytes >= kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        // Only a hint: without transparent huge pages the block works all the same.
        if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        p = std::malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    return PixelStorage(static_cast<TColor*>(p));
}

}  // namespace

PixelBuffer::PixelBuffer(std::size_t count) : count_(count) {
    if (count == 0) return;
    if (count >= kMinPooledCount) {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        // Only a block of exactly this size: frames of one session share their size,
        // and a larger block would hold memory the picture never uses.
        auto it = std::find_if(pool.blocks.begin(), pool.blocks.end(), [&](const Block& b) { return b.count == count; });
        if (it != pool.blocks.end()) {
            data_ = std::move(it->data);
            pool.bytes -= count * sizeof(TColor);
            pool.blocks.erase(it);
            return;
        }
    }
    data_ = Allocate(count);
}

PixelBuffer::~PixelBuffer() { Release(); }

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::move(other.data_);
        count_ = other.count_;
        other.count_ = 0;
    }
    return *this;
}

void PixelBuffer::Release() noexcept {
    if (!data_) return;
    const std::size_t bytes = count_ * sizeof(TColor);
    if (count_ >= kMinPooledCount && bytes <= kMaxPooledBytes) {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        // The oldest block makes room: the newest is the likeliest size of the next frame.
        while (!pool.blocks.empty() &&
               (pool.blocks.size() >= kMaxPooledBlocks || pool.bytes + bytes > kMaxPooledBytes)) {
            pool.bytes -= pool.blocks.front().count * sizeof(TColor);
            pool.blocks.erase(pool.blocks.begin());
        }
        try {
            pool.blocks.push_back({std::move(data_), count_});
            pool.bytes += bytes;
        } catch (...) {
            data_.reset();  // no room in the list: just free it
        }
    }
    data_.reset();
    count_ = 0;
}

std::size_t PixelBuffer::PooledBytes() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    return pool.bytes;
}

}  // namespace velaro
