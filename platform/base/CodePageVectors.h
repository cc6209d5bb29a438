// Platform-internal: which vector code the Windows-1252 conversions use.
// By default the widest the processor has; the tests run the same cases
// under each.
#pragma once

namespace vt {

enum class CodePageVectors {
    Sse2,    // 16 at a time, everywhere on x86-64
    Avx2,    // 32 at a time
    Avx512,  // 64 at a time where the processor has AVX-512 VBMI (narrowing
             // only), the rest as with Avx2
};

// Chooses the vectors for every thread; false (and nothing changes) when
// the processor lacks them. Not to be called while conversions run.
bool UseCodePageVectors(CodePageVectors vectors);

}  // namespace vt
