// Work spread over the cores: independent pieces, each thread taking the next until none
// is left.
#pragma once

#include <cstddef>
#include <functional>

namespace qv {

// The cores this process may run on: fewer than the machine has when its affinity is
// narrowed (taskset, a container's CPU set), where more threads would only take turns.
std::size_t usable_cores();

// Lowers the calling thread's scheduling priority below the interface's (a nice value of
// 10), for it and the threads it starts from then on: background work that a frame of
// the window takes the core from.
void yield_to_interface();

// Calls work(i) for every i in [0, count) on up to `threads` threads, the caller's among
// them, each taking the next index until none is left; returns when every call has
// returned. `work` must not throw.
void for_each_index_in_parallel(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);

}  // namespace qv
