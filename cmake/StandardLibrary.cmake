# KINLUME_LIBSTDCXX: whether the C++ standard library of this build (with
# its CMAKE_CXX_FLAGS, e.g. -stdlib=libc++) is GNU libstdc++.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
#include <version>
#ifndef __GLIBCXX__
#error not libstdc++
#endif
int main() { return 0; }
]=] KINLUME_LIBSTDCXX)
