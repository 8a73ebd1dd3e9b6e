// A byte buffer with guard zones on both sides, for checking that a call
// writes nothing outside the room it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelsrc_test {

class GuardedBytes {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xC3;

    // `misalign` shifts the data off a 16-byte boundary, as a caller's
    // pointer into a larger buffer may be.
    explicit GuardedBytes(size_t bytes, size_t misalign = 0)
        : bytes_(bytes), storage_(bytes + 2 * kGuard + 32, kGuardByte) {
        uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data()) + kGuard;
        p = ((p + 15) & ~uintptr_t(15)) + misalign;
        data_ = reinterpret_cast<uint8_t *>(p);
    }
    // data_ points into storage_: a copy would watch the wrong guards.
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return bytes_; }
    uint8_t &operator[](size_t i) { return data_[i]; }

    void fill(uint8_t v) { std::memset(data_, v, bytes_); }
    void assign(const std::vector<uint8_t> &v) { std::memcpy(data_, v.data(), v.size() < bytes_ ? v.size() : bytes_); }
    std::vector<uint8_t> bytes(size_t n) const { return std::vector<uint8_t>(data_, data_ + n); }

    // True when no byte outside [data, data + size) changed.
    bool guardsIntact() const {
        for (const uint8_t *p = storage_.data(); p < data_; ++p)
            if (*p != kGuardByte) return false;
        for (const uint8_t *p = data_ + bytes_; p < storage_.data() + storage_.size(); ++p)
            if (*p != kGuardByte) return false;
        return true;
    }

private:
    size_t bytes_;
    std::vector<uint8_t> storage_;
    uint8_t *data_;
};

// Distinct, non-zero bytes: byte i of a pattern never equals byte j for
// nearby i != j, so a misplaced copy shows.
inline std::vector<uint8_t> bytePattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(1 + (seed + i * 37 + i / 251) % 255);
    return v;
}

}  // namespace kelsrc_test
