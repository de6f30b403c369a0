# Warning and sanitizer flags of Kinlume's own targets. Included from the top
# level, so they apply to this directory tree only, never to a consumer's.
if(MSVC)
  # Untested (no MSVC here): the nearest warning level, standard conformance.
  add_compile_options(/W4 /permissive- /Zc:__cplusplus)
  if(KINLUME_WERROR)
    add_compile_options(/WX)
  endif()
else()
  add_compile_options(-Wall -Wextra)
  if(KINLUME_WERROR)
    add_compile_options(-Werror)
  endif()
  # g++ 12 at -O3 reports an overlapping copy inside std::string for a plain
  # assignment or concatenation of short texts (GCC bug 105329, fixed in 13):
  # the warning stays on, but never fails the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-error=restrict>)
  endif()
endif()
# The core's lock rules are written as clang thread-safety attributes
# (src/core/ThreadAnnotations.h); clang checks them at compile time.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
endif()

if(KINLUME_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # UBSan's vptr check reads a vtable it has not seen through a pipe, and
  # reports "invalid vptr" on a sound object when the process has no free
  # descriptor: tests that exhaust descriptors on purpose must know.
  add_compile_definitions(KINLUME_UBSAN=1)
elseif(KINLUME_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KINLUME_SANITIZER STREQUAL "")
  message(FATAL_ERROR "KINLUME_SANITIZER must be empty, 'address' or 'thread'")
endif()
