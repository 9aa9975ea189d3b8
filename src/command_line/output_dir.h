#pragma once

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

}  // namespace txtsieve
