// The platform's own documented extensions: what modules and containers may
// call beyond the Windows-named interfaces of the other headers here. This
// list is the whole of it; libvtplatform.so exports nothing of its inside.
//
//   VtRootDirectory   the platform root (registry store, drive C)
//   VtHostPath        the host path a module's Windows-style path names
//   VtSaveWindowPng   a picture of a window and its children, as PNG
//   VtPumpUntil       pumping the calling thread's loop until a condition
//   VtPumpFor         ... or for a while
//   VtWriteAhead...   mapping a large block's fresh pages ahead of its writer
//   VtBeginFlush      starting a file's write-out to disk without waiting
//   VtFlushFiles      ... waiting for many files' write-out at once
//   VtFlushFolderOf   ... and making the renames into a folder durable
//   VtTryLockDirectories  turns between processes that change the same
//   VtUnlockDirectories   directories (base/DirectoryLockApi.h)
//   VtWatchDescriptor the thread's loop watching a descriptor (and
//   VtAddLoopTimer    ... running a callback after a delay)
//
// io.h adds the runtime library's file helpers (_access, _chmod, remove).
//
// Two parts of namespace vt are exported because templates of the public
// headers, instantiated in each module, call them; they are the machinery of
// documented interfaces, not interfaces of their own:
//   vt::ole::detail    the argument checks and conversions of the dispatch
//                      and event sink maps (ole/DispatchMap.h)
//   vt::afx::ListBase  the shared implementation of CObList and CPtrList
//   vt::afx::MapBase   ... and of the map classes
// Nothing else of vt:: leaves libvtplatform.so (platform/exports.map).
#pragma once

#include "base/DirectoryLockApi.h"
#include "base/FileFlushApi.h"
#include "base/PlatformPaths.h"
#include "base/WriteAheadApi.h"
#include "user/LoopApi.h"
#include "user/Pump.h"
#include "user/WindowPng.h"
