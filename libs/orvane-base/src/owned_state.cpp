/*
 * Ends the process with a message and a stack trace when state is used before its owner exists.
 */
#include "orvane/base/owned_state.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvane::base {

void no_owner_registered(const std::type_info& state) {
    int status = 0;
    // __cxa_demangle hands back a malloc'd buffer, hence the free deleter; when it fails, the
    // mangled name is printed instead.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(state.name(), nullptr, nullptr, &status),
                                                           &std::free);
    std::fprintf(stderr, "%s was used with no owner object built: build the library's owner first\n",
                 status == 0 && name ? name.get() : state.name());
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::abort();
}

}  // namespace orvane::base
