#pragma once
// ORMO_TEST_ASAN is 1 in a build under AddressSanitizer: GCC says so by __SANITIZE_ADDRESS__,
// Clang (before 15) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ORMO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORMO_TEST_ASAN 1
#endif
#endif
#ifndef ORMO_TEST_ASAN
#define ORMO_TEST_ASAN 0
#endif
