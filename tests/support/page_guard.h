// Memory with an inaccessible page on both sides, for checking that a kernel
// reads nothing outside a window: the usable bytes touch the upper guard page
// (atEnd) or the lower one, so a read one sample past the window faults.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kelsrc_test {

class PageGuardedBytes {
public:
    PageGuardedBytes(size_t bytes, bool atEnd) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        inner_ = (bytes + page_ - 1) / page_ * page_;
        void *m = mmap(nullptr, inner_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(m, MAP_FAILED);
        base_ = static_cast<uint8_t *>(m);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + inner_, page_, PROT_NONE);
        data_ = atEnd ? base_ + page_ + inner_ - bytes : base_ + page_;
    }
    ~PageGuardedBytes() { munmap(base_, inner_ + 2 * page_); }
    PageGuardedBytes(const PageGuardedBytes &) = delete;
    PageGuardedBytes &operator=(const PageGuardedBytes &) = delete;
    uint8_t *data() { return data_; }

private:
    size_t page_, inner_;
    uint8_t *base_, *data_;
};

// A copy of `bytes` bytes of `source` whose last byte is followed directly
// by an inaccessible page.
inline std::unique_ptr<PageGuardedBytes> copyBeforeGuardPage(const void *source, size_t bytes) {
    std::unique_ptr<PageGuardedBytes> copy(new PageGuardedBytes(bytes, true));
    if (bytes != 0) std::memcpy(copy->data(), source, bytes);
    return copy;
}

}  // namespace kelsrc_test
