// CException, the base of the class library's exceptions, and the TRY/CATCH
// macros. Exceptions are thrown as pointers (`throw new CNotSupportedException`
// or, better, the AfxThrow... functions) and caught as pointers; the catcher
// ends the exception's life with Delete(), never with delete, because some
// exceptions (the memory exception) are static and must not be freed.
//
// Inside the macros, the caught exception is deleted when its handler ends,
// unless the handler rethrows it with THROW_LAST().
#pragma once

#include "afx/Object.h"

class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    // bAutoDelete FALSE marks an exception object that Delete() leaves alone.
    explicit CException(BOOL bAutoDelete = TRUE);
    ~CException() override;

    // Frees a heap exception; does nothing for a static one.
    void Delete();

    BOOL m_bAutoDelete;
};

namespace vt::afx {

// Deletes a caught exception when a CATCH handler ends, unless released by
// THROW_LAST() because the same exception travels on.
class CaughtException {
public:
    explicit CaughtException(CException* exception) : exception_(exception) {}
    ~CaughtException() {
        if (exception_ != nullptr) {
            exception_->Delete();
        }
    }
    void Release() { exception_ = nullptr; }
    CaughtException(const CaughtException&) = delete;
    CaughtException& operator=(const CaughtException&) = delete;

private:
    CException* exception_;
};

}  // namespace vt::afx

#define TRY try {
#define CATCH(class_name, e) \
    }                        \
    catch (class_name * e) { \
        ::vt::afx::CaughtException vtCaughtException(e);
#define AND_CATCH(class_name, e) CATCH(class_name, e)
#define END_CATCH }
#define CATCH_ALL(e) CATCH(CException, e)
#define AND_CATCH_ALL(e) CATCH(CException, e)
#define END_CATCH_ALL }
// TRY ... END_TRY: a block whose class-library exceptions are swallowed.
#define END_TRY              \
    }                        \
    catch (CException * e) { \
        e->Delete();         \
    }

#define THROW(e) throw(e)
// Rethrows the exception of the enclosing CATCH handler, which then no longer
// deletes it.
#define THROW_LAST()                 \
    do {                             \
        vtCaughtException.Release(); \
        throw;                       \
    } while (0)
