#pragma once

#include <cstddef>
#include <functional>

namespace pa::pacmd {

// Runs task(0) ... task(count - 1), at most `parallel` at a time, each on one of that many
// standard threads, and returns when all have ended. Tasks are started in index order. A task must
// not throw (one that does ends the program), since nobody would be there to catch it.
void runBounded(std::size_t count, std::size_t parallel,
                const std::function<void(std::size_t index)>& task);

}  // namespace pa::pacmd
