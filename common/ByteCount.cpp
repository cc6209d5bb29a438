/*
 * Adds byte counts under a fixed upper limit.
 */
#include "ByteCount.h"

INT_PTR AddByteCounts(INT_PTR nA, INT_PTR nB) {
    // Subtracting from the limit keeps the check itself from overflowing.
    if (nA < 0 || nB < 0 || nA > nMaxByteCount || nB > nMaxByteCount - nA)
        return -1;
    return nA + nB;
}
