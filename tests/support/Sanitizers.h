// Whether this test program runs under a sanitizer. Tests of how fast or how
// small a run is (frames kept at a rate, memory of a large replay) judge the
// code at its own speed, so they run in the unsanitized builds only.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KINLUME_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KINLUME_TEST_SANITIZED 1
#endif
#endif

namespace kinlume::test {

#ifdef KINLUME_TEST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace kinlume::test

// Skips a test of speed or size under a sanitizer, saying so.
#define SKIP_WHEN_SANITIZED()                                                                               \
    do {                                                                                                    \
        if (::kinlume::test::kSanitized)                                                                    \
            GTEST_SKIP() << "a test of speed or size: run in the builds without a sanitizer, where the code " \
                            "runs at its own speed";                                                        \
    } while (false)
