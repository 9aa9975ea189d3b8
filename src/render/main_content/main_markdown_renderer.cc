// The main content written as Markdown.
#include "render/main_content/main_renderer_impl.h"

namespace txtsieve::render {

// The inner renderer gets the resolver at reset because image sources are resolved through it
// during recording, before anything is replayed.
void main_renderer_reset(MainMarkdownRenderer& r, bool crlf, const TextSinks& sinks, UrlResolver resolver) {
    markdown_renderer_reset(r.out, crlf, sinks, resolver);
    reset_recording(r);
}

template struct MainRendererOf<MarkdownRenderer>;
template void main_token<MarkdownRenderer>(void*, const html::Token&);

}  // namespace txtsieve::render
