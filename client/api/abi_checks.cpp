// Pins the layout of the records that cross the C interface: the 64-bit
// layout of the public header (pointers 8 bytes, naturally aligned) and its
// agreement with the records the client state hands out.
#include <cstddef>

#include "client/requests/records.h"
#include "nxclient.h"

// Compile-time checks that stop the build if the field offsets or sizes of the public C records
// depart from the fixed 64-bit layout. They also check that the client's own result and value
// records line up field by field, and in total size, with their public counterparts.
static_assert(sizeof(void*) == 8, "the public records are laid out for 64-bit pointers");

static_assert(offsetof(NXSRVINIT, server) == 0);
static_assert(offsetof(NXSRVINIT, local_addr) == 8);
static_assert(offsetof(NXSRVINIT, server_addr) == 12);
// The offsets put break_func at 16 and notify_func at 32, both on the 8-byte boundaries that the
// pointer-size check above assumes.
static_assert(offsetof(NXSRVINIT, break_func) == 16);
static_assert(offsetof(NXSRVINIT, channels) == 24);
static_assert(offsetof(NXSRVINIT, message_list) == 28);
static_assert(offsetof(NXSRVINIT, notify_func) == 32);
static_assert(sizeof(NXSRVINIT) == 40);

static_assert(offsetof(NXSRVRESULTS, rec_count) == 0);
static_assert(offsetof(NXSRVRESULTS, completion_code) == 4);
static_assert(offsetof(NXSRVRESULTS, reserved) == 6);
static_assert(sizeof(NXSRVRESULTS) == 8);
// Only the fields both records share are compared; the size checks that follow also keep arrays of
// either type stepping by the same amount.
static_assert(offsetof(nxc::ResultsRecord, rec_count) == offsetof(NXSRVRESULTS, rec_count));
static_assert(offsetof(nxc::ResultsRecord, completion_code) ==
              offsetof(NXSRVRESULTS, completion_code));
static_assert(sizeof(nxc::ResultsRecord) == sizeof(NXSRVRESULTS));

static_assert(offsetof(NXSRVVALUE, type) == 0);
static_assert(offsetof(NXSRVVALUE, length) == 2);
static_assert(offsetof(NXSRVVALUE, reserved) == 4);
static_assert(offsetof(NXSRVVALUE, value) == 8);
static_assert(sizeof(NXSRVVALUE) == 16);
static_assert(offsetof(nxc::ValueRecord, type) == offsetof(NXSRVVALUE, type));
static_assert(offsetof(nxc::ValueRecord, length) == offsetof(NXSRVVALUE, length));
static_assert(offsetof(nxc::ValueRecord, value) == offsetof(NXSRVVALUE, value));
static_assert(sizeof(nxc::ValueRecord) == sizeof(NXSRVVALUE));

// Day and month take one byte each, and year starts at 2 within 4 bytes in all.
static_assert(offsetof(TNxDate, day) == 0);
static_assert(offsetof(TNxDate, month) == 1);
static_assert(offsetof(TNxDate, year) == 2);
static_assert(sizeof(TNxDate) == 4);
