#pragma once

#include <string>
#include <string_view>

namespace sorafuda {

// The path of `file`, one of the program's own that sit beside the core
// library: the client library, and the proxy lookup program it starts. Both
// live in the build tree's top directory and, once installed, in the private
// library directory, so the path is made from where the core library was
// loaded. It is made here rather than left to the loader's search through a
// run path, which follows whoever called dlopen, and that is not this library
// when a sanitizer's runtime intercepts the call.
std::string beside_core_library(std::string_view file);

}  // namespace sorafuda
