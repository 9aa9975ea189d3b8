#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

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
/// it. `dir` itself may be, or pass through, a symbolic link.
int open_output_root(const std::string& dir);

/// The path beneath the output folder for page `name`: its folders kept,
/// leading slashes, empty and "." components dropped. None when a component
/// is ".." or nothing is left.
std::optional<std::string> relative_output_path(std::string_view name);

/// Creates the folders of `rel` (all but its last component) beneath `root`.
int make_parents_beneath(int root, std::string_view rel, Resolve how = Resolve::automatic);

/// The status of `rel` beneath `root`, without opening it for writing: for
/// telling whether an existing output is the page itself. ENOENT when absent,
/// ELOOP when `rel` or a folder on the way is a symbolic link.
int stat_beneath(int root, std::string_view rel, struct stat& status, Resolve how = Resolve::automatic);

/// Opens `rel` beneath `root` for writing, created (mode 0666 less the umask)
/// or truncated. Its folders must exist. Gives the descriptor.
int open_output_beneath(int root, std::string_view rel, Resolve how = Resolve::automatic);

/// Removes the file `rel` beneath `root` (a link there itself, not its target).
int remove_beneath(int root, std::string_view rel, Resolve how = Resolve::automatic);

}  // namespace txtsieve
