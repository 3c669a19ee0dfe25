#pragma once
// Memory-exhaustion tests: a replacement of the global operator new (linked
// only into the test programs that include failing_new.cpp) that, while armed
// on the calling thread, throws std::bad_alloc at its n-th call counted from
// the arming (the nothrow forms give null instead). Other threads and calls
// outside the armed stretch allocate as usual.
#include <cstdint>

namespace nx::testing {

// Arms: the n-th operator new call of this thread fails (n = 0: count only).
void FailNthNew(uint32_t n);
// Disarms; gives true when the armed failure happened.
bool DisarmNew();
// operator new calls of this thread since the last arming.
uint32_t NewCalls();
// While paused, calls are neither counted nor failed (the test's own work
// between the calls under test); arming starts unpaused.
void PauseNew();
void ResumeNew();

}  // namespace nx::testing
