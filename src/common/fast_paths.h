#pragma once

// Every SIMD scan sits beside its plain counterpart, a simple loop (or
// memchr) that is obviously right: plain_NAME always, sse2_NAME where the
// target has SSE2 (every x86-64; never aarch64, ppc64el or s390x), and NAME
// choosing between them. The tests and the fuzzers hold each pair to each
// other in every build.
//
// TXTSIEVE_PLAIN (CMake's -DTXTSIEVE_PLAIN=ON, `make plain`) makes NAME the
// plain one everywhere, so that the whole suite runs the code the portable
// build runs.

#if defined(__SSE2__)
#define TXTSIEVE_HAVE_SSE2 1
#else
#define TXTSIEVE_HAVE_SSE2 0
#endif

#if defined(TXTSIEVE_PLAIN) && TXTSIEVE_PLAIN
#define TXTSIEVE_PLAIN_PATHS 1
#else
#define TXTSIEVE_PLAIN_PATHS 0
#endif

#if TXTSIEVE_HAVE_SSE2 && !TXTSIEVE_PLAIN_PATHS
#define TXTSIEVE_USE_SSE2 1
#else
#define TXTSIEVE_USE_SSE2 0
#endif
