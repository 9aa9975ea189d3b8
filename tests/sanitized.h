#pragma once

// An address-space limit would starve a sanitizer's shadow memory, so the
// tests that set one are left out of sanitized builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TXTSIEVE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TXTSIEVE_SANITIZED 1
#endif
#endif
#ifndef TXTSIEVE_SANITIZED
#define TXTSIEVE_LIMITS_MEMORY 1
#endif
