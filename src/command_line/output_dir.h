#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/signal_cleanup.h"

// Placement of outputs beneath an output folder, so that no page name and no
// symbolic link planted inside the folder can make us write outside it.
// Paths called `rel` are relative to the folder, as relative_output_path
// gives them. Failures are -1 with errno set.

namespace txtsieve {

/// How a path beneath the output folder is looked up. Both ways refuse every
/// symbolic link with ELOOP and every way out of the folder with EXDEV.
enum class Resolve {
    automatic,     // openat2 in one call; component by component where the kernel lacks it
    by_component,  // always component by component
};

/// Creates `dir` and the folders above it as needed (as `mkdir -p`) and opens
/// it. `dir` itself may be, or pass through, a symbolic link. The folders it
/// made are remembered: a signal removes them when empty, as does
/// remove_made_output_root. Called once a run.
int open_output_root(const std::string& dir);

/// At the end of the run: removes the folders open_output_root made, deepest
/// first, as long as each is empty (every page failed, or there was none).
void remove_made_output_root();

/// The path beneath the output folder for page `name`: its folders kept,
/// leading slashes, empty and "." components dropped. None when a component
/// is ".." or nothing is left.
std::optional<std::string> relative_output_path(std::string_view name);

/// Opens the folder of `rel` (all but its last component) beneath `root`,
/// creating the missing folders when `create` is set, and gives its
/// descriptor. `made`, when given, is set to how many of the deepest folders
/// of that path this call created.
int open_parent_beneath(int root, std::string_view rel, bool create, int* made = nullptr,
                        Resolve how = Resolve::automatic);

/// Removes the `made` deepest folders of `rel`'s path beneath `root`, deepest
/// first, as long as each is empty: those open_parent_beneath made for a page
/// that then failed.
void remove_made_folders(int root, std::string_view rel, int made, Resolve how = Resolve::automatic);

/// The folders beneath the output folder that a page (or WARC file) in flight
/// made for its outputs: should a signal end the run before they hold a
/// complete output, the cleanup removes them, deepest first, when empty.
class MadeFolders {
public:
    MadeFolders() = default;
    ~MadeFolders() { disarm(); }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;

    /// Arms (or widens) removal of the `made` deepest folders of `rel`'s path
    /// beneath `root`, under the caller's CleanupHold, taken around the mkdir
    /// calls so that no signal comes between them and this. `rel` must
    /// outlive the arming. Unprotected when no slot is free.
    void arm_held(int root, const char* rel, int made);
    bool armed() const { return slot_ >= 0; }
    /// The outputs are in place, or the folders gone: under a hold of its own.
    void disarm() {
        if (slot_ < 0) return;
        const CleanupHold hold;
        disarm_held();
    }
    void disarm_held();

private:
    int slot_ = -1;
};

// Outputs beneath the output folder, and WARC outputs anywhere, are written
// under a hidden name in the output's own folder and renamed into place once
// complete, so that a finished name is always a finished file: "." + the
// output's name (cut to fit NAME_MAX) + ".txtsieve-" + six letters or digits.
inline constexpr std::string_view kTemporaryMark = ".txtsieve-";
inline constexpr std::size_t kTemporaryRandom = 6;

/// A fresh temporary name for the output `leaf`.
std::string temporary_name(std::string_view leaf);

/// Whether `name` (one component) has the form temporary_name gives.
bool is_temporary_name(std::string_view name);

/// Creates a new temporary file for the output `leaf` in `folder` (mode 0666
/// less the umask, O_EXCL, so no link is followed and nothing existing is
/// opened) and arms its removal under one CleanupHold. `temp` gets its name
/// and must outlive the arming. The descriptor, or -1 with errno.
int create_temporary(int folder, std::string_view leaf, std::string& temp, PendingOutput& pending);

/// Opens an unnamed file in `folder` (O_TMPFILE, mode 0666 less the umask)
/// for an output not there yet: nothing of it outlives the run unless
/// link_unnamed names it, and it costs less than a name and a rename. -1
/// with errno: ENOENT when the folder is gone; any other where the file
/// system has no unnamed files or this process cannot link one in (then a
/// hidden name serves).
int open_unnamed(int folder);

/// Links the unnamed file `fd` in as `leaf` in `folder` where nothing has
/// that name: 0, or -1 with errno (EEXIST when something has).
int link_new(int fd, int folder, const std::string& leaf);

/// Links the unnamed file `fd` in as `leaf` in `folder` in place of what is
/// there, through a hidden name renamed over it. 0, or -1 with errno.
int link_over(int fd, int folder, const std::string& leaf);

}  // namespace txtsieve
