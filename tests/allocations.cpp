// The test program's own operator new and delete, through which memory runs
// out on demand (fail_allocation_after). A file of their own: g++ 12, seeing
// them inlined beside the vectors of other code, takes their frees for
// mismatched.
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "support.h"

namespace {
long allocations_before_failure = -1;
bool allocation_failed = false;
bool failing_as_too_large = false;  // std::length_error: a size no memory could hold
}  // namespace

bool testing_support::fail_allocation_after(long n) {
    const bool failed = allocation_failed;
    allocations_before_failure = n;
    failing_as_too_large = n % 2 == 1;
    allocation_failed = false;
    return failed;
}

// Every allocation of the test program, its libraries' included, comes here.
void* operator new(std::size_t size) {
    if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
        allocation_failed = true;
        if (failing_as_too_large) throw std::length_error("more than memory can hold");
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size > 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
