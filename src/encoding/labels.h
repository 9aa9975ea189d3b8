#pragma once

#include <optional>
#include <string_view>

#include "tables/encoding_tables.h"

namespace txtsieve {

/// The encoding a label names, as a browser reads a charset: ASCII white
/// space (tab, line feed, form feed, carriage return, space) around it is
/// dropped and ASCII case ignored. Nothing when no encoding has that label.
std::optional<Charset> charset_for_label(std::string_view label);

/// The encoding's canonical name ("UTF-8", "windows-1252", "EUC-KR", ...).
constexpr std::string_view charset_name(Charset encoding) {
    return charset_names[static_cast<std::size_t>(encoding)];
}

}  // namespace txtsieve
