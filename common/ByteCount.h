// Byte counts of texts and buffers that the modules build from parts. A
// CString or CByteArray holds at most nMaxByteCount bytes; a count made of
// parts is added up here, in the pointer's width, and checked against that
// before anything is allocated, so no sum wraps past the 32 bits the
// containers count in. Any thread.
#pragma once

#include <afx.h>

// The most bytes one text or byte array holds.
const INT_PTR nMaxByteCount = 0x7FFFFFFF;

// nA + nB when both are counts (not negative) and the sum is at most
// nMaxByteCount; -1 otherwise.
INT_PTR AddByteCounts(INT_PTR nA, INT_PTR nB);
