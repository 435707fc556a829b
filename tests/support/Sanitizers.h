#pragma once

// Whether this test program was built with AddressSanitizer or ThreadSanitizer, whose allocators
// reserve and keep memory in their own ways.
#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VARNOLT_HAS_SANITIZER_FEATURE 1
 #endif
#endif
#ifndef VARNOLT_HAS_SANITIZER_FEATURE
 #define VARNOLT_HAS_SANITIZER_FEATURE 0
#endif

namespace varnolt::test
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || VARNOLT_HAS_SANITIZER_FEATURE
inline constexpr bool builtWithSanitizer = true;
#else
inline constexpr bool builtWithSanitizer = false;
#endif
} // namespace varnolt::test
