#pragma once

#include <functional>
#include <string_view>

#include "process/context.h"
#include "process/failure.h"
#include "process/page_options.h"

namespace txtsieve {

/// Writes NAME.txt and NAME.url beside the HTML file NAME through the six
/// passes; the page is opened by its normalised name, the outputs by the
/// whole name and ".txt" or ".url". `started` is called once the page is open, before its outputs are
/// created. Gives the first failure; no output is opened when one of them is
/// the page itself, and an output that could not be written whole is removed.
/// Every stream is closed when it returns.
PageFailure strip_file(Context& cx, std::string_view name, const ConvertOptions& options,
                       const std::function<void()>& started = {});

}  // namespace txtsieve
