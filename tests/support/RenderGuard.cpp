/*
 * Counts the heap operations and blocking calls a thread makes while it is inside a render scope,
 * and keeps the stack of the first one. Replacements for the C library's lock, wait, sleep and
 * allocation functions, or a sanitizer's allocation hooks, call record() and then let the real
 * operation go ahead. Scopes come from the platform's observer callbacks or from
 * kxtest::RenderThread, and a thread-local depth decides whether a call counts. install() must run
 * before render threads start, so that nothing is loaded or looked up on them. take() empties the
 * counters and turns the stored return addresses into readable text on the calling thread, and
 * expectClean() makes a test failure of what it finds.
 */
#include "tests/support/RenderGuard.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Audio/RenderThread.hpp"
#include "tests/support/ChildProcess.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, while Clang answers through __has_feature. That
// test sits in a nested #if because a compiler without __has_feature could not parse it as part of
// one condition.
#define KX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_SANITIZED 1
#endif
#endif

#ifdef KX_SANITIZED
#include <sanitizer/common_interface_defs.h>
// Declared by <sanitizer/allocator_interface.h>, which GCC does not ship.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

// Selects which of the two counters record() raises.
enum class Kind { Heap, Blocking };

// These three belong to one thread each and need no atomics. Their constant initialisers make them
// usable even from an allocation that runs before any constructor.
thread_local int tDepth = 0;      // render scopes the thread is in
thread_local int tPaused = 0;     // RenderGuardPause scopes
// Set while the thread is inside record(), so that an allocation or lock made by backtrace() does
// not enter it again.
thread_local bool tRecording = false;

// Totals since the last take(), over all threads. Relaxed order is enough because no other data is
// published through them.
std::atomic<std::int64_t> gHeap{0};
std::atomic<std::int64_t> gBlocking{0};

// The first forbidden call since the last take: 0 free, 1 being written, 2 written.
constexpr int kMaxFrames = 48;
std::atomic<int> gFirstState{0};
// Plain data handed over through gFirstState: the thread that moved the state from 0 to 1 writes
// it, and take() reads it only in state 2.
const char* gFirstCall = nullptr;
void* gFirstFrames[kMaxFrames];
int gFirstFrameCount = 0;

// Reads only the calling thread's own state, so the common case, a call outside any render scope,
// costs a few loads.
bool watching() noexcept { return tDepth > 0 && tPaused == 0 && !tRecording; }

// Runs on the offending thread: counts, and keeps the stack of the first call. backtrace() was
// called once at install, so it neither loads its unwinder nor allocates here.
void record(Kind kind, const char* call) noexcept {
    if (!watching()) return;
    tRecording = true;
    (kind == Kind::Heap ? gHeap : gBlocking).fetch_add(1, std::memory_order_relaxed);
    // Only the thread that finds the slot free stores its stack; later calls are just counted. The
    // acquire pairs with the release in take(), so the old stack has been read before it is
    // overwritten.
    int expected = 0;
    if (gFirstState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
        gFirstCall = call;
        gFirstFrameCount = backtrace(gFirstFrames, kMaxFrames);
        // Publishes the name and the frames together: whoever reads 2 with acquire sees both
        // complete.
        gFirstState.store(2, std::memory_order_release);
    }
    tRecording = false;
}

// Called by the platform on the thread that enters or leaves a render entry point. A depth rather
// than a flag, so that leaving an inner scope does not end the outer one.
void enterRender() noexcept { ++tDepth; }
void leaveRender() noexcept { --tDepth; }
const platform::RenderThreadObserver kObserver{&enterRender, &leaveRender};

// ---- Forwarding to the next definition ---------------------------------------------------------

template <typename Function>
Function nextFunction(std::atomic<void*>& slot, const char* name) noexcept {
    // Two threads may both find the slot empty; they look up the same symbol and store the same
    // value, so relaxed order does no harm.
    void* symbol = slot.load(std::memory_order_relaxed);
    if (!symbol) {
        symbol = dlsym(RTLD_NEXT, name);
        // Without the real function there is nothing to forward to, and a call through null would
        // hide the cause.
        if (!symbol) std::abort();
        slot.store(symbol, std::memory_order_relaxed);
    }
    // Copies the bits because dlsym returns an object pointer, which C++ does not promise to
    // convert to a function pointer.
    Function function;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// Builds both the slot's name and the symbol's text from one word: KX_NEXT(sleep) uses next_sleep,
// looks up "sleep" and yields a pointer of sleep's own type. A new interposed function therefore
// needs a slot named next_ plus its name, and a line in resolveAll().
#define KX_NEXT(name) nextFunction<decltype(&::name)>(next_##name, #name)

// One slot per forwarded function, null until first used. Being constant-initialised, they also
// work for locks taken while other static objects are still being built.
std::atomic<void*> next_pthread_mutex_lock, next_pthread_mutex_timedlock, next_pthread_mutex_clocklock;
std::atomic<void*> next_pthread_rwlock_rdlock, next_pthread_rwlock_wrlock, next_pthread_rwlock_timedrdlock,
    next_pthread_rwlock_timedwrlock, next_pthread_rwlock_clockrdlock, next_pthread_rwlock_clockwrlock;
std::atomic<void*> next_pthread_cond_wait, next_pthread_cond_timedwait, next_pthread_cond_clockwait;
std::atomic<void*> next_sem_wait, next_sem_timedwait, next_sem_clockwait;
std::atomic<void*> next_nanosleep, next_clock_nanosleep, next_usleep, next_sleep, next_syscall;
#if defined(__SANITIZE_THREAD__)
// Only this build forwards allocations through dlsym; the plain build calls the C library's
// internal names instead.
std::atomic<void*> next_memalign, next_aligned_alloc, next_posix_memalign;
#endif

// Fills every slot ahead of time and drops the pointers returned. Otherwise the first lock or wait
// on a render thread would run dlsym there, which may itself lock or allocate.
void resolveAll() {
    KX_NEXT(pthread_mutex_lock);
    KX_NEXT(pthread_mutex_timedlock);
    KX_NEXT(pthread_mutex_clocklock);
    KX_NEXT(pthread_rwlock_rdlock);
    KX_NEXT(pthread_rwlock_wrlock);
    KX_NEXT(pthread_rwlock_timedrdlock);
    KX_NEXT(pthread_rwlock_timedwrlock);
    KX_NEXT(pthread_rwlock_clockrdlock);
    KX_NEXT(pthread_rwlock_clockwrlock);
    KX_NEXT(pthread_cond_wait);
    KX_NEXT(pthread_cond_timedwait);
    KX_NEXT(pthread_cond_clockwait);
    KX_NEXT(sem_wait);
    KX_NEXT(sem_timedwait);
    KX_NEXT(sem_clockwait);
    KX_NEXT(nanosleep);
    KX_NEXT(clock_nanosleep);
    KX_NEXT(usleep);
    KX_NEXT(sleep);
    KX_NEXT(syscall);
#if defined(__SANITIZE_THREAD__)
    KX_NEXT(memalign);
    KX_NEXT(aligned_alloc);
    KX_NEXT(posix_memalign);
#endif
}

#ifdef KX_SANITIZED
// The hook is not told which function allocated, so no name is recorded; heapCallName() finds it
// later from the stack.
void heapAllocated(const volatile void*, std::size_t) { record(Kind::Heap, nullptr); }
void heapFreed(const volatile void* pointer) {
    // Freeing null does no heap work and is not counted, the same rule as in free() below.
    if (pointer) record(Kind::Heap, nullptr);
}
#endif

// ---- Reporting ---------------------------------------------------------------------------------

struct Frame {
    std::string function;
    std::string location; // file:line, or module+offset
    bool runtime = false; // the guard, a sanitizer, the C or C++ runtime, a system header
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Matches part of the path, so that directories and version suffixes do not matter:
// "/usr/lib/libstdc++.so.6" matches "libstdc++". The ".so" in "libc.so" keeps out libraries whose
// names merely begin with libc.
bool isRuntimeModule(std::string_view module) {
    for (const char* name : {"libasan", "libtsan", "libubsan", "libc.so", "libstdc++", "libgcc_s", "libm.so"}) {
        if (contains(module, name)) return true;
    }
    return false;
}

std::string demangle(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that is not a mangled C++ one, such as a C function's, gives a nonzero status and is
    // kept as it is.
    std::string result = status == 0 && text ? text : name;
    // The demangler returns a malloc'd buffer that the caller owns, or null, which free() accepts.
    std::free(text);
    return result;
}

// Where a return address lies: its module and the offset into it.
struct Address {
    void* pc = nullptr;
    std::string module;
    std::uintptr_t offset = 0;
    std::string symbol; // the nearest exported symbol, demangled
};

Address locate(void* pc) {
    Address address;
    address.pc = pc;
    Dl_info info{};
    if (dladdr(pc, &info) != 0) {
        if (info.dli_fname) address.module = info.dli_fname;
        // The offset from the load address is what addr2line needs for a position-independent
        // module: pc 0x7f0000001234 with base 0x7f0000000000 gives 0x1234.
        address.offset = reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        if (info.dli_sname) address.symbol = demangle(info.dli_sname);
    }
    return address;
}

// Every frame of each return address, innermost (inlined) first.
std::vector<std::vector<Frame>> symbolize(const std::vector<Address>& addresses) {
    // One entry per address and in the same order, whatever order the modules are worked through
    // in.
    std::vector<std::vector<Frame>> frames(addresses.size());
#ifdef KX_SANITIZED
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        char buffer[8192] = {};
        __sanitizer_symbolize_pc(addresses[i].pc, "%f\t%S", buffer, sizeof buffer);
        // The buffer holds one zero-terminated string per inlined frame and ends with an empty
        // string, so each step skips the text and its terminator.
        for (const char* line = buffer; *line; line += std::strlen(line) + 1) {
            const std::string_view text(line);
            const auto tab = text.find('\t');
            Frame frame;
            frame.function = std::string(text.substr(0, tab));
            if (tab != std::string_view::npos) frame.location = std::string(text.substr(tab + 1));
            frames[i].push_back(std::move(frame));
        }
    }
#else
    // addr2line reads each module's debug information once for all its addresses: every inlined
    // frame with its file and line, each address's block introduced by the address itself.
    std::vector<std::string> modules;
    for (const Address& address : addresses) {
        if (!address.module.empty() && std::find(modules.begin(), modules.end(), address.module) == modules.end())
            modules.push_back(address.module);
    }
    for (const std::string& module : modules) {
        std::vector<std::string> arguments{"addr2line", "-a", "-f", "-C", "-i", "-e", module};
        // Maps the position of a block in this module's output back to the address's index in the
        // whole list.
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (addresses[i].module != module) continue;
            std::ostringstream offset;
            // A return address points behind the call and may already belong to the next source
            // line. One byte less lies within the call itself: 0x1240 is asked for as 0x123f.
            offset << "0x" << std::hex << addresses[i].offset - 1;
            arguments.push_back(offset.str());
            indexes.push_back(i);
        }
        std::istringstream text(kxtest::runProgram(arguments, 30.0).output);
        std::size_t block = 0;
        bool started = false;
        for (std::string line; std::getline(text, line);) {
            // An address line opens a block. The first one only sets `started`, so block 0 goes
            // with indexes[0] and the second address line moves on to block 1.
            if (line.starts_with("0x")) {
                if (started) ++block;
                started = true;
                continue;
            }
            std::string location;
            if (block >= indexes.size() || !std::getline(text, location) || line == "??") continue;
            // Drops the suffix some locations carry: "a.cpp:10 (discriminator 3)" becomes
            // "a.cpp:10". Without a suffix, find() gives npos and the whole text stays.
            frames[indexes[block]].push_back({line, location.substr(0, location.find(" (discriminator"))});
        }
    }
#endif
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Ensures at least one frame per address, so that a module without debug information still
        // shows its nearest symbol and an offset.
        if (frames[i].empty()) {
            std::ostringstream location;
            location << addresses[i].module << "+0x" << std::hex << addresses[i].offset;
            frames[i].push_back({addresses[i].symbol.empty() ? "??" : addresses[i].symbol, location.str()});
        }
        for (Frame& frame : frames[i]) {
            // Counting system headers as runtime moves the reported site out of inlined container
            // code: a growing std::vector is reported at the function that used it. The module
            // test covers all frames of the address, the others look at the single frame.
            frame.runtime =
                isRuntimeModule(addresses[i].module) || contains(frame.location, "RenderGuard.cpp") ||
                frame.function.starts_with("operator new") || frame.function.starts_with("operator delete") ||
                frame.location.starts_with("/usr/include/") || frame.location.starts_with("../../../") ||
                frame.function.starts_with("__interceptor_") || frame.function.starts_with("__sanitizer") ||
                frame.function.starts_with("__asan") || frame.function.starts_with("__tsan");
        }
    }
    return frames;
}

// The heap function the runtime frames show: sanitizer builds record no name, and operator new
// reaches the executable's malloc in plain builds.
const char* heapCallName(const std::vector<Frame>& frames) {
    static const char* const kNames[] = {"posix_memalign", "aligned_alloc", "memalign", "calloc",
                                         "realloc",        "malloc",        "free"};
    // Operators are looked for first, over all leading runtime frames, because malloc lies further
    // in than the operator new that called it and would otherwise win. The search stops at the
    // first frame outside the runtime, so an operator further out is not blamed.
    for (const Frame& frame : frames) {
        if (!frame.runtime) break;
        if (frame.function.starts_with("operator new")) return "operator new";
        if (frame.function.starts_with("operator delete")) return "operator delete";
    }
    for (const Frame& frame : frames) {
        if (!frame.runtime) break;
        for (const char* name : kNames) {
            // Compares whole names, with or without the interceptor prefix, so the order of kNames
            // does not matter and the innermost match is returned.
            if (frame.function == name || frame.function == std::string("__interceptor_") + name) return name;
        }
    }
    return "a heap operation";
}

std::string describeFirst(const char* call, void* const* pcs, int count) {
    // Frame 0 is record() itself; the call site and the frames above it are enough.
    std::vector<Address> addresses;
    // Resolves at most 23 addresses, 1 to 23, though up to 48 are stored; inlining can make more
    // frames of them.
    for (int i = 1; i < count && i < 24; ++i) addresses.push_back(locate(pcs[i]));
    std::vector<Frame> frames;
    for (auto& inlined : symbolize(addresses)) {
        for (Frame& frame : inlined) frames.push_back(std::move(frame));
    }
    // The call site is the innermost frame that is not runtime.
    std::size_t site = 0;
    while (site < frames.size() && frames[site].runtime) ++site;
    const char* heapCall = heapCallName(frames);
    // In a plain build operator new is recorded as "malloc"; the operator seen on the stack is the
    // more useful name. A recorded blocking call keeps its name when the leading frames show no
    // operator.
    if (!call || std::string_view(heapCall).starts_with("operator")) call = heapCall;
    std::ostringstream text;
    text << call << " on a render thread";
    if (site == frames.size()) return text.str() + " (no call site outside the runtime)";
    text << " at " << frames[site].function << " (" << frames[site].location << ")";
    // Adds up to seven callers: with the site at 2, frames 3 to 9.
    for (std::size_t i = site + 1; i < frames.size() && i < site + 8; ++i) {
        text << "\n    called from " << frames[i].function << " (" << frames[i].location << ")";
    }
    return text.str();
}

} // namespace

// ---- Interposed calls --------------------------------------------------------------------------

extern "C" {

// Being defined in the executable, this comes before the C library's function in symbol lookup. It
// counts a lock even when the mutex is free, and counts before forwarding, so a call that waits
// for long is already recorded. The wrappers below follow the same pattern.
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    record(Kind::Blocking, "pthread_mutex_lock");
    return KX_NEXT(pthread_mutex_lock)(mutex);
}
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline) noexcept {
    record(Kind::Blocking, "pthread_mutex_timedlock");
    return KX_NEXT(pthread_mutex_timedlock)(mutex, deadline);
}
int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) noexcept {
    record(Kind::Blocking, "pthread_mutex_clocklock");
    return KX_NEXT(pthread_mutex_clocklock)(mutex, clock, deadline);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    record(Kind::Blocking, "pthread_rwlock_rdlock");
    return KX_NEXT(pthread_rwlock_rdlock)(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    record(Kind::Blocking, "pthread_rwlock_wrlock");
    return KX_NEXT(pthread_rwlock_wrlock)(lock);
}
int pthread_rwlock_timedrdlock(pthread_rwlock_t* lock, const timespec* deadline) noexcept {
    record(Kind::Blocking, "pthread_rwlock_timedrdlock");
    return KX_NEXT(pthread_rwlock_timedrdlock)(lock, deadline);
}
int pthread_rwlock_timedwrlock(pthread_rwlock_t* lock, const timespec* deadline) noexcept {
    record(Kind::Blocking, "pthread_rwlock_timedwrlock");
    return KX_NEXT(pthread_rwlock_timedwrlock)(lock, deadline);
}
int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) noexcept {
    record(Kind::Blocking, "pthread_rwlock_clockrdlock");
    return KX_NEXT(pthread_rwlock_clockrdlock)(lock, clock, deadline);
}
int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) noexcept {
    record(Kind::Blocking, "pthread_rwlock_clockwrlock");
    return KX_NEXT(pthread_rwlock_clockwrlock)(lock, clock, deadline);
}
// Unlike the mutex and rwlock functions, the condition, semaphore and sleep functions are
// cancellation points. They are not noexcept, because cancelling a thread unwinds its stack
// through them.
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    record(Kind::Blocking, "pthread_cond_wait");
    return KX_NEXT(pthread_cond_wait)(condition, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
    record(Kind::Blocking, "pthread_cond_timedwait");
    return KX_NEXT(pthread_cond_timedwait)(condition, mutex, deadline);
}
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const timespec* deadline) {
    record(Kind::Blocking, "pthread_cond_clockwait");
    return KX_NEXT(pthread_cond_clockwait)(condition, mutex, clock, deadline);
}
int sem_wait(sem_t* semaphore) {
    record(Kind::Blocking, "sem_wait");
    return KX_NEXT(sem_wait)(semaphore);
}
int sem_timedwait(sem_t* semaphore, const timespec* deadline) {
    record(Kind::Blocking, "sem_timedwait");
    return KX_NEXT(sem_timedwait)(semaphore, deadline);
}
int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* deadline) {
    record(Kind::Blocking, "sem_clockwait");
    return KX_NEXT(sem_clockwait)(semaphore, clock, deadline);
}
int nanosleep(const timespec* duration, timespec* remaining) {
    record(Kind::Blocking, "nanosleep");
    return KX_NEXT(nanosleep)(duration, remaining);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* time, timespec* remaining) {
    record(Kind::Blocking, "clock_nanosleep");
    return KX_NEXT(clock_nanosleep)(clock, flags, time, remaining);
}
// Needs its own wrapper, as does sleep(): the C library's version does its waiting inside the
// library and does not come back through the nanosleep above.
int usleep(useconds_t microseconds) {
    record(Kind::Blocking, "usleep");
    return KX_NEXT(usleep)(microseconds);
}
unsigned int sleep(unsigned int seconds) {
    record(Kind::Blocking, "sleep");
    return KX_NEXT(sleep)(seconds);
}

// Futex waits (std::atomic::wait, std::counting_semaphore::acquire) come through syscall(). Like
// the C library's own, this reads six arguments whatever the call passes; those reads stay in the
// caller's frame, so they are left out of the sanitizers' checks.
__attribute__((no_sanitize("address", "thread", "undefined"))) long syscall(long number, ...) noexcept {
    va_list list;
    va_start(list, number);
    // Six is the most a Linux system call takes; the kernel ignores those that the given call does
    // not use.
    long arguments[6];
    for (long& argument : arguments) argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex) {
        // The mask removes the private and realtime flags, leaving the bare command: a private
        // FUTEX_WAIT_BITSET, 9 | 128 = 137, becomes 9 again.
        const int operation = static_cast<int>(arguments[1]) & FUTEX_CMD_MASK;
        // Only the commands that can put the caller to sleep count; waking another thread by futex
        // from a render thread is allowed.
        if (operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET || operation == FUTEX_LOCK_PI ||
            operation == FUTEX_WAIT_REQUEUE_PI)
            record(Kind::Blocking, "futex wait");
    }
    return KX_NEXT(syscall)(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                            arguments[5]);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs the allocation hook from its malloc, calloc, realloc and new only; the
// aligned forms are watched here and forwarded to its own.
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    record(Kind::Heap, "memalign");
    return KX_NEXT(memalign)(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    record(Kind::Heap, "aligned_alloc");
    return KX_NEXT(aligned_alloc)(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    record(Kind::Heap, "posix_memalign");
    return KX_NEXT(posix_memalign)(result, alignment, size);
}
#endif

#ifndef KX_SANITIZED
// Outside the sanitizers the executable's own malloc family forwards to the C library's.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);

// Forwards by direct name rather than with KX_NEXT: dlsym may allocate, which would lead back here
// before the pointer is known.
void* malloc(std::size_t size) noexcept {
    record(Kind::Heap, "malloc");
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    record(Kind::Heap, "calloc");
    return __libc_calloc(count, size);
}
// Counts as one operation, whether the block grows in place or is moved.
void* realloc(void* pointer, std::size_t size) noexcept {
    record(Kind::Heap, "realloc");
    return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept {
    if (pointer) record(Kind::Heap, "free");
    __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    record(Kind::Heap, "memalign");
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    record(Kind::Heap, "aligned_alloc");
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
    record(Kind::Heap, "posix_memalign");
    // The underlying function returns only a pointer, so the error codes of posix_memalign are
    // made here. With 8-byte pointers, 24 is a multiple of 8 but 24 & 23 is 16, so it is refused;
    // 64 & 63 is 0 and passes. On failure *result is left untouched.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = pointer;
    return 0;
}
#endif

} // extern "C"

namespace kxtest {

// Also seen by platform::isRenderThread(), as a render entry point's scope is.
RenderThread::RenderThread() noexcept {
    // Raised directly rather than through the observer, so the interposed calls are watched in
    // this scope even before install().
    ++tDepth;
    ++platform::detail::renderThreadDepth;
}
// Must run on the thread that built the object, since tDepth is that thread's own.
RenderThread::~RenderThread() {
    --platform::detail::renderThreadDepth;
    --tDepth;
}

// Pauses nest and affect only the calling thread; watching resumes when the last one goes.
RenderGuardPause::RenderGuardPause() noexcept { ++tPaused; }
RenderGuardPause::~RenderGuardPause() { --tPaused; }

namespace RenderGuard {

void install() {
    // Repeated calls do nothing, and a concurrent caller waits until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        void* frames[4];
        backtrace(frames, 4); // loads the unwinder now, not on a render thread
        resolveAll();
#ifdef KX_SANITIZED
        __sanitizer_install_malloc_and_free_hooks(&heapAllocated, &heapFreed);
#endif
        // Comes last, so that the unwinder and the forwarding pointers are ready before the
        // platform reports a render scope. The observer has static storage, so its address stays
        // valid.
        platform::setRenderThreadObserver(&kObserver);
    });
}

// Call it outside a render scope: building the report allocates and may start a program, which
// would count towards the next take.
RenderGuardFindings take() {
    RenderGuardFindings findings;
    // Reads and clears in one step, so a call counted at the same moment falls into either this
    // take or the next and is not lost.
    findings.heapOperations = gHeap.exchange(0, std::memory_order_relaxed);
    findings.blockingCalls = gBlocking.exchange(0, std::memory_order_relaxed);
    int state = gFirstState.load(std::memory_order_acquire);
    // State 1 means another thread is just storing its stack. The wait is bounded to 1000 yields;
    // if it runs out, the report stays empty and the stack is left for the next take().
    for (int spins = 0; state == 1 && spins < 1000; ++spins) {
        std::this_thread::yield();
        state = gFirstState.load(std::memory_order_acquire);
    }
    if (state == 2) {
        findings.report = describeFirst(gFirstCall, gFirstFrames, gFirstFrameCount);
        // Frees the slot only after the text has been built, since from here on another thread may
        // overwrite the frames.
        gFirstState.store(0, std::memory_order_release);
    }
    return findings;
}

// Also resets the findings, so each check covers the time since the one before. The failure is
// non-fatal and the test goes on.
void expectClean() {
    const RenderGuardFindings findings = take();
    if (findings.clean()) return;
    ADD_FAILURE() << "A render thread made " << findings.heapOperations << " heap operation(s) and "
                  << findings.blockingCalls << " blocking call(s). The first: " << findings.report;
}

} // namespace RenderGuard

} // namespace kxtest
