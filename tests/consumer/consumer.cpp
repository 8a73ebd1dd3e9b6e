// A C++ program built against kelsrc through find_package (or FetchContent):
// the one-shot call of kelsrc.hpp over a cascade and a streamed, drained
// conversion give the same frames.
#include <cstdio>
#include <vector>

#include "kelsrc.hpp"

int main() {
    const kelsrc::config cfg{8000, 96000, 2};
    std::vector<int32_t> in(2 * 8000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int32_t((i * 7919) % 200001) - 100000;
    std::vector<int32_t> whole;
    if (kelsrc::resample<kelsrc::format::s32>(cfg, in.data(), 8000, whole) != kelsrc::status::ok ||
        whole.size() != 2 * 96000u) {
        std::fprintf(stderr, "one-shot conversion failed\n");
        return 1;
    }
    kelsrc::converter<kelsrc::format::s32> c(cfg);
    std::vector<int32_t> streamed, out(2 * 1000);
    for (size_t at = 0; at < 8000;) {
        const kelsrc::result r = c.process(in.data() + 2 * at, 8000 - at < 333 ? 8000 - at : 333, out.data(), 1000);
        if (!r) return 1;
        streamed.insert(streamed.end(), out.begin(), out.begin() + long(2 * r.produced));
        at += r.consumed;
    }
    while (!c.drained()) {
        const kelsrc::result r = c.drain(out.data(), 1000);
        if (!r) return 1;
        streamed.insert(streamed.end(), out.begin(), out.begin() + long(2 * r.produced));
    }
    if (streamed != whole) {
        std::fprintf(stderr, "streamed output differs\n");
        return 1;
    }
    std::printf("C++ consumer: %zu frames through %u stages\n", whole.size() / 2, c.plan().stages);
    return 0;
}
