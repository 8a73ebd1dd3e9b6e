// Real-time discipline of the calls a caller makes in its audio path: opens,
// process calls of every mode, format and channel layout, group processing,
// rate changes, resets, silences. Around them there must be no heap
// allocation (counted by replacing the allocator, or through the
// sanitizer's allocator hooks in instrumented builds) and no system call
// (a seccomp filter in a child process traps every one of them).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#include "kelsrc.h"
#include "pcm_codec.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELSRC_TEST_SANITIZED_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELSRC_TEST_SANITIZED_ALLOCATOR 1
#endif

namespace {

// Allocations seen while `counting` is set.
volatile bool counting = false;
volatile size_t allocations = 0;

void noteAllocation() {
    if (counting) allocations = allocations + 1;
}

}  // namespace

#if defined(KELSRC_TEST_SANITIZED_ALLOCATOR)
// The sanitizers' allocator hooks (declared here: not every compiler ships
// the header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
namespace {
void onSanitizerMalloc(const volatile void *, size_t) { noteAllocation(); }
void onSanitizerFree(const volatile void *) {}
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(onSanitizerMalloc, onSanitizerFree); }
} installHooks;
}  // namespace
#else
// The C library's allocator under its internal names; every allocation of
// the process passes through these replacements.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    noteAllocation();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    noteAllocation();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    noteAllocation();
    return __libc_realloc(p, n);
}
void *memalign(size_t alignment, size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
void *aligned_alloc(size_t alignment, size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void **out, size_t alignment, size_t n) {
    noteAllocation();
    void *p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void *p) { __libc_free(p); }
}
#endif

namespace {

using kelsrc_test::callerInSampleBytes;
using kelsrc_test::callerOutSampleBytes;

struct Single {
    ConverterParams params;
    std::vector<uint8_t> block, in, out;
    ConverterState *handle = nullptr;
};

struct Multi {
    ConverterParams params;
    std::vector<uint8_t> block, work, in, out;
    MultiChannelState *handle = nullptr;
};

// Everything the workload touches, allocated before it starts.
struct Workload {
    std::vector<Single> singles;
    std::vector<Multi> groups;

    Workload() {
        const ConverterParams kSingles[] = {
            {44100, 2, 48000, 2, 0}, {48000, 1, 44100, 1, 3}, {11025, 1, 64000, 2, 5}, {48000, 4, 37000, 2, 6},
            {32000, 2, 32000, 4, 4}, {96000, 2, 32000, 1, 1}, {44100, 2, 4000, 2, 2},  {8000, 1, 48000, 3, 0},
        };
        for (const ConverterParams &p : kSingles) {
            Single s;
            s.params = p;
            uint32_t size = 0, extra = 0;
            Kelsrc_GetBufferSize(&size, &extra, &p);
            s.block.assign(size, 0);
            s.in.assign(size_t{3000} * callerInSampleBytes(p.format) * p.inChannels, 0);
            for (size_t i = 0; i < s.in.size(); ++i) s.in[i] = static_cast<uint8_t>(i * 131 + i / 7);
            s.out.assign(size_t{8000} * callerOutSampleBytes(p.format) * p.outChannels, 0);
            singles.push_back(std::move(s));
        }
        const ConverterParams kGroups[] = {{44100, 6, 48000, 6, 0}, {48000, 3, 44100, 3, 5}};
        for (const ConverterParams &p : kGroups) {
            Multi g;
            g.params = p;
            uint32_t size = 0, work = 0;
            Kelsrc_MultiChannel_GetBufferSize(&size, &work, &p);
            g.block.assign(size, 0);
            g.work.assign(work, 0);
            g.in.assign(size_t{3000} * callerInSampleBytes(p.format) * p.inChannels, 0x21);
            g.out.assign(size_t{8000} * callerOutSampleBytes(p.format) * p.inChannels, 0);
            groups.push_back(std::move(g));
        }
    }

    // The calls of a real-time path; returns false when a call failed.
    bool run() {
        bool ok = true;
        for (Single &s : singles) {
            ok &= Kelsrc_Open(&s.handle, s.block.data(), &s.params) == 0;
            Kelsrc_SetZeroPending(s.handle);
            Kelsrc_SetUpMixWithZero(s.handle);
            for (int call = 0; call < 12; ++call) {
                if (call == 4) ok &= Kelsrc_SetSamplingRate(s.handle, s.params.inRate + 400) == 0;
                if (call == 8) ok &= Kelsrc_Reset(s.handle) == 0;
                // Ragged offers of a few hundred frames, room for all of them.
                uint32_t inCount = static_cast<uint32_t>(s.in.size() / 12 * (1 + call % 3) / 2 + call);
                uint32_t outCount = static_cast<uint32_t>(s.out.size());
                ok &= Kelsrc_Process(s.handle, 0, s.in.data(), &inCount, s.out.data(), &outCount) != 0xFFFFFFFFu;
            }
        }
        for (Multi &g : groups) {
            ok &= Kelsrc_MultiChannel_Open(&g.handle, g.block.data(), &g.params) == 0;
            Kelsrc_MultiChannel_SetZeroPending(g.handle);
            for (int call = 0; call < 6; ++call) {
                if (call == 2) ok &= Kelsrc_MultiChannel_SetSamplingRate(g.handle, g.params.inRate - 100) == 0;
                if (call == 4) ok &= Kelsrc_MultiChannel_Reset(g.handle) == 0;
                uint32_t inCount = static_cast<uint32_t>(g.in.size() / 3), outCount = static_cast<uint32_t>(g.out.size());
                ok &= Kelsrc_MultiChannel_Process(g.handle, g.work.data(), g.in.data(), &inCount, g.out.data(),
                                                  &outCount) != 0xFFFFFFFFu;
            }
        }
        uint8_t mix[64] = {};
        uint32_t inCount = 32, outCount = 32;
        ok &= Kelsrc_ChannelConvert_Downmix(4, 2, 0, mix, &inCount, mix, &outCount) == 0;
        inCount = 16;
        outCount = 64;
        ok &= Kelsrc_ChannelConvert_Upmix(1, 4, 0, mix, &inCount, mix, &outCount, 1) == 0;
        return ok;
    }
};

TEST(RealTimeCalls, NoHeapAllocation) {
    Workload w;
    ASSERT_TRUE(w.run());  // once to be sure every call succeeds
    allocations = 0;
    counting = true;
    const bool ok = w.run();
    counting = false;
    EXPECT_TRUE(ok);
    EXPECT_EQ(allocations, 0u) << "heap allocations during the calls of a real-time path";
}

// What a child under the seccomp filter reports through shared memory.
struct TrapReport {
    volatile int filterInstalled;
    volatile int finished;
    volatile int callsOk;
    volatile int trapped;      // system calls the filter caught
    volatile long firstNumber;  // the first of them
};

TrapReport *report = nullptr;

void onTrappedSystemCall(int, siginfo_t *info, void *) {
    if (report->trapped == 0) report->firstNumber = info->si_syscall;
    report->trapped = report->trapped + 1;
}

#if defined(__linux__) && defined(SECCOMP_MODE_FILTER) && defined(SECCOMP_RET_TRAP)
// Traps every system call but the two that end the child and return from
// the trap handler.
bool trapEverySystemCall() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#else
bool trapEverySystemCall() { return false; }
#endif

TEST(RealTimeCalls, NoSystemCall) {
    void *shared = mmap(nullptr, sizeof(TrapReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    report = static_cast<TrapReport *>(shared);
    std::memset(shared, 0, sizeof(TrapReport));

    Workload w;
    ASSERT_TRUE(w.run());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action = {};
        action.sa_sigaction = onTrappedSystemCall;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
        if (trapEverySystemCall()) {
            report->filterInstalled = 1;
            report->callsOk = w.run() ? 1 : 0;
            report->finished = 1;
        }
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const TrapReport r = *report;
    munmap(shared, sizeof(TrapReport));
    if (!r.filterInstalled) GTEST_SKIP() << "no seccomp filter here (an emulator or an old kernel)";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(r.finished, 1);
    EXPECT_EQ(r.callsOk, 1);
    EXPECT_EQ(r.trapped, 0) << "system calls during the calls of a real-time path, the first number "
                            << r.firstNumber;
}

}  // namespace
