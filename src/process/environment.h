#pragma once

#include <string_view>

namespace txtsieve {

/// The locale the command's code page is told by: the first non-empty of
/// LC_ALL, LC_CTYPE and LANG in the environment; empty when none is set.
std::string_view locale_from_environment();

/// The folder for temporary files: TMPDIR when it is set and not empty, else
/// P_tmpdir.
std::string_view temporary_folder_from_environment();

/// Whether TXTSIEVE_INFLATE is "zlib": WARC input inflated by zlib even
/// where the build has ISA-L's faster inflate.
bool zlib_inflate_from_environment();

}  // namespace txtsieve
