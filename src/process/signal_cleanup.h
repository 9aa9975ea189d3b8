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
///
/// The signals may reach any thread. Whichever runs the cleanup first shuts
/// out every CleanupHold not yet begun and waits for those under way to end,
/// so that it never runs while an output is open but not yet armed, nor while
/// a slot is being disarmed and its folder closed.
void install_signal_cleanup();

/// While one lives, the cleanup waits: a signal that reaches this thread is
/// taken only as the hold ends, and a cleanup begun in another thread waits
/// for its end. Open and arm an
/// output under one, so that no signal comes between the two; disarm under
/// one too. Once a cleanup has begun, a new hold never returns: the process
/// is about to die. Holds do not nest.
class CleanupHold {
public:
    CleanupHold();
    ~CleanupHold();
    CleanupHold(const CleanupHold&) = delete;
    CleanupHold& operator=(const CleanupHold&) = delete;
};

/// Arms removal of the file `leaf` in the folder `dirfd` (unlinkat's pair;
/// `leaf` a single name component, so that whatever becomes of the folder's
/// path, the removal stays in that folder) should one of those signals
/// arrive. Call it under a CleanupHold, right after the file was opened: a
/// file this run has not opened (an earlier run's complete output) is never
/// removed. Gives the slot, or -1 when `leaf` is null or all kRemovalSlots
/// are armed; then the file is not protected and a signal leaves it as far as
/// it got. The string and the folder's descriptor stay the caller's and must
/// outlive the arming.
int arm_removal(int dirfd, const char* leaf);

/// Sets what the cleanup runs once the armed files are removed (the folders
/// made for them, when empty): async-signal-safe, as a handler must be.
/// Safe to call again with the same function, from any thread.
void set_cleanup_after_files(void (*after)());

/// Disarms a slot arm_removal gave, once its file is complete; -1 is ignored.
/// Under a CleanupHold where other threads may arm, so that a cleanup never
/// sees a descriptor closed and given to another folder.
void disarm_removal(int slot);

/// A file that is removed if the run is interrupted between arm() and
/// disarm() or the end of this object's life.
class PendingOutput {
public:
    PendingOutput() = default;
    ~PendingOutput() { disarm(); }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    /// Arms removal of the file, under the caller's CleanupHold; false when
    /// no slot was free and it is not protected.
    bool arm(int dirfd, const char* leaf) {
        slot_ = arm_removal(dirfd, leaf);
        return slot_ >= 0;
    }

    bool armed() const { return slot_ >= 0; }

    /// The file is complete: an interruption must leave it. Takes a hold of
    /// its own; call it under none.
    void disarm() {
        if (slot_ < 0) return;
        const CleanupHold hold;
        disarm_held();
    }

    /// The same, under the caller's CleanupHold: one hold for the outputs of
    /// a page.
    void disarm_held() {
        disarm_removal(slot_);
        slot_ = -1;
    }

private:
    int slot_ = -1;
};

}  // namespace txtsieve
