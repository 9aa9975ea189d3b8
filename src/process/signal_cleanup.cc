#include "process/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <thread>

namespace txtsieve {
namespace {

// A slot's path is null when free, kClaimed while its owner fills it in, and
// the caller's string once armed. The handler only acts on an armed slot, and
// the directory is stored before the path is published, so it never sees a
// slot half written.
struct RemovalSlot {
    std::atomic<const char*> path{nullptr};
    std::atomic<int> dirfd{AT_FDCWD};
};
static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr char kClaimed[] = "";

// A signal handler has no context to be given, so the files it removes must
// be reachable from a global; lock-free atomics are all it may touch safely.
RemovalSlot slots[kRemovalSlots];

// Set by the first cleanup: no hold begins after it. With `holding`, the
// count of holds under way, it makes a pair that the cleanup and a hold each
// write, then read the other of (all sequentially consistent): either the
// hold sees the cleanup and never opens, or the cleanup sees the hold and
// waits for its end.
std::atomic<bool> cleaning{false};
std::atomic<int> holding{0};

// Under a hold, a signal that reaches this thread is kept here and raised
// again as the hold ends: the cleanup, run in this thread, would wait for the
// hold forever. Cheaper than blocking the signals for the hold: no system
// call. Initial-exec, so that the handler's access never allocates.
[[gnu::tls_model("initial-exec")]] thread_local volatile std::sig_atomic_t in_hold = 0;
[[gnu::tls_model("initial-exec")]] thread_local volatile std::sig_atomic_t held_signal = 0;

std::atomic<void (*)()> after_files{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t fatal_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kFatalSignals) sigaddset(&set, sig);
    return set;
}

// Only async-signal-safe calls here: unlinkat, sigaction, raise.
void remove_pending_and_die(int sig) {
    if (in_hold) {
        held_signal = sig;
        return;
    }
    const int saved_errno = errno;
    cleaning.store(true);
    // A hold in another thread may have a file open and not yet armed; it
    // lasts the opens or disarms of one page at most.
    while (holding.load() != 0) {
    }
    for (RemovalSlot& slot : slots) {
        const char* path = slot.path.load(std::memory_order_acquire);
        if (!path || path == kClaimed) continue;
        const int dirfd = slot.dirfd.load(std::memory_order_acquire);
        // A slot armed or disarmed outside a hold may have changed meanwhile.
        if (slot.path.load(std::memory_order_acquire) != path) continue;
        ::unlinkat(dirfd, path, 0);
    }
    if (void (*const after)() = after_files.load()) after();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Blocked while the handler runs: delivered, with the default action, as it returns.
    ::raise(sig);
    errno = saved_errno;
}

void install_once() {
    struct sigaction action = {};
    action.sa_handler = remove_pending_and_die;
    // A second signal must not cut the removals short.
    action.sa_mask = fatal_signals();
    for (const int sig : kFatalSignals) {
        struct sigaction old = {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace

void install_signal_cleanup() {
    static const bool installed = (install_once(), true);
    (void)installed;
}

CleanupHold::CleanupHold() {
    in_hold = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    holding.fetch_add(1);
    if (!cleaning.load()) return;
    // The cleanup has begun without waiting for this hold, and ends the process.
    holding.fetch_sub(1);
    for (;;) ::pause();
}

CleanupHold::~CleanupHold() {
    holding.fetch_sub(1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    in_hold = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A signal that came meanwhile is taken here, once the output is armed.
    if (const int sig = held_signal) {
        held_signal = 0;
        ::raise(sig);
    }
}

int arm_removal(int dirfd, const char* path) {
    if (!path) return -1;
    // Threads start looking at different slots, so that those converting at
    // the same time do not all contend for the first ones.
    const std::size_t start = std::hash<std::thread::id>{}(std::this_thread::get_id()) % kRemovalSlots;
    for (std::size_t k = 0; k < kRemovalSlots; ++k) {
        const std::size_t i = (start + k) % kRemovalSlots;
        const char* expected = nullptr;
        if (!slots[i].path.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) continue;
        slots[i].dirfd.store(dirfd, std::memory_order_release);
        slots[i].path.store(path, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void set_cleanup_after_files(void (*after)()) { after_files.store(after); }

void disarm_removal(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= kRemovalSlots) return;
    slots[slot].path.store(nullptr, std::memory_order_release);
}

}  // namespace txtsieve
