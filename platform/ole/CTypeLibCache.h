// CTypeLibCache: a control class's cache of its loaded type library, one
// locale at a time (IMPLEMENT_OLETYPELIB makes one static cache per class).
// Used on the controls' thread.
#pragma once

#include "ole/Interfaces.h"

class CTypeLibCache {
public:
    CTypeLibCache() = default;
    ~CTypeLibCache();
    CTypeLibCache(const CTypeLibCache&) = delete;
    CTypeLibCache& operator=(const CTypeLibCache&) = delete;

    // A reference to the cached library for lcid, or NULL.
    ITypeLib* Lookup(LCID lcid);
    // Keeps one reference to pTypeLib.
    void Cache(LCID lcid, ITypeLib* pTypeLib);

private:
    LCID lcid_ = 0;
    ITypeLib* lib_ = nullptr;
};
