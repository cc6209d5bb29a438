/*
 * Keeps one referenced type library and replaces it, together with its locale, on each Cache call.
 */
#include "ole/CTypeLibCache.h"

CTypeLibCache::~CTypeLibCache() {
    if (lib_ != nullptr)
        lib_->Release();
}

ITypeLib* CTypeLibCache::Lookup(LCID lcid) {
    if (lib_ == nullptr || lcid != lcid_)
        return nullptr;
    lib_->AddRef();
    return lib_;
}

void CTypeLibCache::Cache(LCID lcid, ITypeLib* pTypeLib) {
    // Taken before the release, so that caching the same library again cannot destroy it.
    if (pTypeLib != nullptr)
        pTypeLib->AddRef();
    if (lib_ != nullptr)
        lib_->Release();
    lib_ = pTypeLib;
    lcid_ = lcid;
}
