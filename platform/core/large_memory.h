// Buffers of whole frames: tens to hundreds of megabytes, most of the time a
// frame reader spends is the kernel handing their pages over one by one. Two
// things make that cheaper: huge pages (one fault for 2 MiB instead of 512),
// and not clearing memory that is written over at once anyway.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace velaro {

// Below this a buffer is not worth a system call.
inline constexpr std::size_t kLargeBufferBytes = std::size_t(4) << 20;

// Asks the kernel to back [p, p + bytes) with huge pages where whole ones fit;
// only a wish, which a kernel without them ignores. Call it before the memory
// is first touched.
inline void AdviseHugePages(const void* p, std::size_t bytes) {
    if (bytes < kLargeBufferBytes) return;
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Room for n elements in an empty vector, in huge pages where it is large.
template <class T, class A>
void ReserveLarge(std::vector<T, A>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(n);
    AdviseHugePages(v.data(), n * sizeof(T));
}

// An allocator whose vectors leave new elements uninitialised (resize does not
// clear them) and whose large blocks come in huge pages: for bytes that are
// read into at once.
template <class T>
struct UncleanAllocator {
    using value_type = T;
    UncleanAllocator() = default;
    template <class U>
    UncleanAllocator(const UncleanAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        AdviseHugePages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UncleanAllocator<U>&) const noexcept {
        return true;
    }
};

// Bytes of a file read whole.
using ByteBuffer = std::vector<std::uint8_t, UncleanAllocator<std::uint8_t>>;

}  // namespace velaro
