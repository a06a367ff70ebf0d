#pragma once
// Whether this test, and so the helper it runs (both built in one tree), has
// AddressSanitizer in it: there the helper's resident size holds the
// sanitizer's shadow and quarantine, and moving tens of megabytes takes a few
// times as long, so figures of memory and of such work are checked only in the
// optimised tree. Nor can its runtime start under a limit of the address
// space or of the descriptors.

namespace sky::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace sky::test
