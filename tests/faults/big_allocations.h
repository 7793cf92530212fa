// Counts the live heap blocks of 1 MiB or more made with new[] in this test
// program (the reader's block and the output buffers), and the most there were.
#pragma once

#include <cstddef>

namespace faults {

struct BigAllocations {
    std::size_t live;
    std::size_t peak;
};
BigAllocations bigAllocations();
void resetBigAllocationPeak();

}  // namespace faults
