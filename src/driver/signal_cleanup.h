#pragma once

#include <cstddef>

namespace txtsieve {

/// Pages that may be in flight at once, and the outputs each one writes.
inline constexpr std::size_t kMaxPagesInFlight = 256;
inline constexpr std::size_t kOutputsPerPage = 2;
inline constexpr std::size_t kRemovalSlots = kMaxPagesInFlight * kOutputsPerPage;

/// On SIGINT, SIGTERM, SIGHUP and SIGPIPE removes every armed file, then dies
/// of the same signal, so the caller sees how the run ended. A signal that
/// was ignored when this is called stays ignored (as under nohup). SIGXFSZ is
/// ignored from now on: a write past the file-size limit fails with EFBIG.
/// Safe to call more than once and from any thread.
void install_signal_cleanup();

/// Arms removal of `path` (taken relative to `dirfd` as unlinkat does;
/// AT_FDCWD for a plain path) should one of those signals arrive. Gives the
/// slot, or -1 when `path` is null or all kRemovalSlots are armed; then the
/// file is not protected and a signal leaves it as far as it got. The string
/// and the directory stay the caller's and must outlive the arming. Arm right
/// after opening the file: a file not yet opened by this run (an earlier run's
/// complete output) is never removed.
int arm_removal(int dirfd, const char* path);

/// Disarms a slot arm_removal gave, once its file is complete; -1 is ignored.
void disarm_removal(int slot);

/// A file that is removed if the run is interrupted between arm() and
/// disarm() or the end of this object's life.
class PendingOutput {
public:
    PendingOutput() = default;
    PendingOutput(int dirfd, const char* path) { arm(dirfd, path); }
    ~PendingOutput() { disarm(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    /// Arms removal of the file; false when no slot was free and it is not protected.
    bool arm(int dirfd, const char* path) {
        disarm();
        slot_ = arm_removal(dirfd, path);
        return slot_ >= 0;
    }

    bool armed() const { return slot_ >= 0; }

    /// The file is complete: an interruption must leave it.
    void disarm() {
        disarm_removal(slot_);
        slot_ = -1;
    }

private:
    int slot_ = -1;
};

}  // namespace txtsieve
