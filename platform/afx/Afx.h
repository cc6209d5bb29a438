// Everything platform/afx offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "base/Base.h"

#include "afx/ByteArray.h"
#include "afx/Exception.h"
#include "afx/File.h"
#include "afx/FileException.h"
#include "afx/ListBase.h"
#include "afx/MapBase.h"
#include "afx/MapPtrToPtr.h"
#include "afx/MapStringToPtr.h"
#include "afx/MapStringToString.h"
#include "afx/MemoryException.h"
#include "afx/ModuleState.h"
#include "afx/NotSupportedException.h"
#include "afx/ObList.h"
#include "afx/Object.h"
#include "afx/OleDispatchException.h"
#include "afx/PtrList.h"
#include "afx/RuntimeClass.h"
#include "afx/String.h"
