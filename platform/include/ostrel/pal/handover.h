#pragma once
// What a program hands the program it executes next, named in one variable of
// its environment: read once as the executed program starts, before it starts
// any child, and taken out of the environment, which children would inherit.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace ostrel::pal {

// Keeps in `kept` (guarded by `mutex`) what `parse` reads from the variable
// `name`, once `discard` has ended whatever `kept` held; nothing changes when
// the variable is not set.
template <class T, class Parse, class Discard>
void keep_handed_over(const char* name, std::mutex& mutex, std::optional<T>& kept, Parse&& parse, Discard&& discard) {
    const char* value = std::getenv(name);
    if (value == nullptr) return;
    std::optional<T> handed = parse(std::string_view(value));
    ::unsetenv(name);
    std::lock_guard lock(mutex);
    discard(kept);
    if (handed) kept.emplace(std::move(*handed));
}

}  // namespace ostrel::pal
