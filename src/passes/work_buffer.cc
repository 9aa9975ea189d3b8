/*
 * Defines one zero-initialised character array of kWorkBufferSize bytes with external linkage.
 */
#include "passes/work_buffer.h"

namespace txtsieve {

char work_buffer[kWorkBufferSize];

}  // namespace txtsieve
