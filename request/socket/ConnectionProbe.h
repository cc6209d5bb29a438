// The connectivity probe of the socket transport: fetches the first bytes of
// the root page of a few servers, one after the other, over a blocking
// socket, until one of them answers. Blocks the calling thread (its message
// loop keeps running while a blocking call waits); fires nothing.
#pragma once

#include <afx.h>

// The servers asked, in order: the maker's own first.
extern const LPCSTR g_probeUrls[5];

// TRUE as soon as one of the nUrls servers answered with at least one byte.
BOOL ProbeConnection(const LPCSTR* ppszUrls, int nUrls);
