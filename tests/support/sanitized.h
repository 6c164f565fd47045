// Whether this build runs under AddressSanitizer, which makes the program several
// times slower and keeps freed memory in quarantine: checks of pace and resident
// memory say nothing about the program then.
#pragma once

namespace velaro::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

}  // namespace velaro::testing
