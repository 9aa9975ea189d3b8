// The C++ interface: one context per call, the page read from memory and
// both outputs written to strings through the same pipeline as the command.
#include <memory>
#include <new>

#include "driver/context.h"
#include "driver/pipeline.h"
#include "passes/code_page.h"
#include "streams/scratch_stream.h"
#include "txtsieve/txtsieve.hpp"

namespace txtsieve {

Output convert(std::string_view page, const Options& options) {
    Output output;
    // Not value-initialised: the buffers need no zeroing before their first use.
    const std::unique_ptr<Context> cx(new Context);
    ScratchStore& store = cx->store;
    ScratchStream* in = open_memory_input(store, page, "r");
    const char* mode = options.lf ? "wb" : "w";
    ScratchStream* txt = open_string_output(store, output.text, mode);
    ScratchStream* url = open_string_output(store, output.links, mode);
    if (!in || !txt || !url) throw std::bad_alloc();
    attach_buffer(*in, cx->page_buffer);
    const ConvertOptions convert_options{options.code_page, options.utf8, options.drop_scripts};
    // Only memory can fail here: there is no disk to fill and nothing to open.
    if (run_passes(*cx, {in, "page", txt, "page.txt", url, "page.url"}, convert_options)) throw std::bad_alloc();
    return output;
}

std::uint32_t code_page_from_environment() { return query_code_page(); }

std::string_view version() { return TXTSIEVE_VERSION; }

}  // namespace txtsieve
