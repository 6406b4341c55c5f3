#include "ostrel/pal/scheduling.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace ostrel::pal {

namespace {

// The kernel's struct sched_attr, declared here: newer C libraries declare it
// in <sched.h> and the kernel's header beside it then clashes.
struct Attributes {
    std::uint32_t size = sizeof(Attributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;  // for the normal policy, the requested slice in ns
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};

constexpr std::uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

// The C library offers no wrapper for either call.
bool read_attributes(Attributes& attributes) {
    attributes = {};
    return ::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
}

}  // namespace

bool request_short_time_slices(std::chrono::microseconds slice) {
    Attributes attributes;
    if (!read_attributes(attributes) || attributes.policy != SCHED_OTHER) return false;
    // Only the slice changes: the nice value read above goes back as it was.
    attributes.size = sizeof attributes;
    attributes.flags &= kResetOnFork;
    attributes.runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(slice).count());
    if (::syscall(SYS_sched_setattr, 0, &attributes, 0) != 0) return false;
    return time_slice() == slice;
}

std::chrono::microseconds time_slice() {
    Attributes attributes;
    if (!read_attributes(attributes) || attributes.policy != SCHED_OTHER) return {};
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attributes.runtime));
}

}  // namespace ostrel::pal
