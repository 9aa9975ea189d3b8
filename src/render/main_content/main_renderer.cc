// The main content laid out as text.
#include "render/main_content/main_renderer_impl.h"

namespace txtsieve::render {

void main_renderer_reset(MainRenderer& r, bool crlf, const TextSinks& sinks) {
    text_renderer_reset(r.out, crlf, sinks);
    reset_recording(r);
}

template struct MainRendererOf<TextRenderer>;
template void main_token<TextRenderer>(void*, const html::Token&);

}  // namespace txtsieve::render
