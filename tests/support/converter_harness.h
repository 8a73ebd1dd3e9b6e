// A converter opened in a guarded caller block, and single process calls
// with guarded input and output buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "guarded_bytes.h"
#include "kelsrc.h"
#include "page_guard.h"

namespace kelsrc_test {

struct ProcessCall {
    uint32_t result = 0;
    uint32_t inLeft = 0;    // input count on return
    uint32_t outCount = 0;  // output count on return
    std::vector<uint8_t> out;  // the outCount bytes written
    bool outputGuardsIntact = true;
};

class TestConverter {
public:
    explicit TestConverter(const ConverterParams &p) : params_(p), block_(blockSize(p)) {
        block_.fill(0x77);
        openStatus_ = Kelsrc_Open(&handle_, block_.data(), &p);
    }

    uint32_t openStatus() const { return openStatus_; }
    ConverterState *handle() { return handle_; }
    const ConverterParams &params() const { return params_; }
    bool blockGuardsIntact() const { return block_.guardsIntact(); }
    std::vector<uint8_t> blockBytes() const { return block_.bytes(block_.size()); }

    // One call offering `offer` bytes of `input` with `room` bytes of output.
    // The offered bytes end right at an inaccessible page: reading past them faults.
    ProcessCall process(const uint8_t *input, uint32_t offer, uint32_t room) {
        const std::unique_ptr<PageGuardedBytes> in = copyBeforeGuardPage(input, offer);
        GuardedBytes out(room);
        out.fill(0xC3);
        ProcessCall c;
        c.inLeft = offer;
        c.outCount = room;
        c.result = Kelsrc_Process(handle_, 0, in->data(), &c.inLeft, out.data(), &c.outCount);
        c.outputGuardsIntact = out.guardsIntact();
        if (c.result != 0xFFFFFFFFu) c.out = out.bytes(c.outCount < room ? c.outCount : room);
        return c;
    }
    ProcessCall process(const std::vector<uint8_t> &input, uint32_t room) {
        return process(input.data(), static_cast<uint32_t>(input.size()), room);
    }

private:
    static uint32_t blockSize(const ConverterParams &p) {
        uint32_t size = 0, extra = 0;
        Kelsrc_GetBufferSize(&size, &extra, &p);
        return size;
    }

    ConverterParams params_;
    GuardedBytes block_;
    ConverterState *handle_ = nullptr;
    uint32_t openStatus_ = 0;
};

}  // namespace kelsrc_test
