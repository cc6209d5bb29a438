// A growable in-memory IStream (CreateStreamOnHGlobal).
#include <cstring>
#include <vector>

#include "ole/ComApi.h"
#include "ole/OleInternal.h"

namespace vt::ole {
namespace {

// Keeps its content in data_ and one position for reads and writes in pos_. pos_ may lie beyond
// the end of data_, so code that takes the difference of the two must compare them first.
class MemoryStream final : public CountedObject<IStream> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        // The three interfaces form a single inheritance chain, so one pointer serves them all.
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pv == nullptr && cb != 0)
            return STG_E_INVALIDPOINTER;
        // With 10 bytes and pos_ 8, a request for 5 gives min(5, 2) = 2 and S_FALSE. At pos_ 12
        // the test yields 0, where the unsigned subtraction would wrap to a huge count.
        std::size_t n = pos_ < data_.size() ? std::min<std::size_t>(cb, data_.size() - pos_) : 0;
        if (n != 0)
            std::memcpy(pv, data_.data() + pos_, n);
        pos_ += n;
        if (pcbRead != nullptr)
            *pcbRead = static_cast<ULONG>(n);
        // A short read is not an error; the caller compares the count.
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pv == nullptr && cb != 0)
            return STG_E_INVALIDPOINTER;
        // Grows but never shrinks, so writing in the middle keeps the tail. After a seek past the
        // end the gap is filled with zeros: size 4, pos_ 10 and cb 2 resize to 12, and bytes 4 to
        // 9 are 0.
        if (pos_ + cb > data_.size())
            data_.resize(pos_ + cb);
        if (cb != 0)
            std::memcpy(data_.data() + pos_, pv, cb);
        pos_ += cb;
        if (pcbWritten != nullptr)
            *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        LONGLONG base = 0;
        switch (dwOrigin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<LONGLONG>(pos_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<LONGLONG>(data_.size());
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        // Signed arithmetic lets a negative move be seen as negative. There is no check against
        // the size, since Write fills the gap and Read returns nothing there.
        LONGLONG target = base + dlibMove.QuadPart;
        if (target < 0)
            return STG_E_INVALIDFUNCTION;
        pos_ = static_cast<std::size_t>(target);
        if (plibNewPosition != nullptr)
            plibNewPosition->QuadPart = pos_;
        return S_OK;
    }
    // Leaves pos_ alone, even when the data now ends before it. Added bytes are zero.
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override {
        data_.resize(static_cast<std::size_t>(libNewSize.QuadPart));
        return S_OK;
    }
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) override {
        if (pstm == nullptr)
            return STG_E_INVALIDPOINTER;
        std::size_t n = pos_ < data_.size() ? std::min<std::size_t>(cb.QuadPart, data_.size() - pos_) : 0;
        ULONG written = 0;
        HRESULT hr = pstm->Write(data_.data() + pos_, static_cast<ULONG>(n), &written);
        pos_ += n;
        if (pcbRead != nullptr)
            pcbRead->QuadPart = n;
        if (pcbWritten != nullptr)
            pcbWritten->QuadPart = written;
        return hr;
    }
    // Writes go straight into data_, so there is nothing to commit or to roll back.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* pstatstg, DWORD) override {
        if (pstatstg == nullptr)
            return STG_E_INVALIDPOINTER;
        // Leaves pwcsName null whatever the flag says, so the caller has no name to free.
        std::memset(pstatstg, 0, sizeof *pstatstg);
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = data_.size();
        return S_OK;
    }
    HRESULT Clone(IStream** ppstm) override {
        if (ppstm == nullptr)
            return STG_E_INVALIDPOINTER;
        auto* copy = new MemoryStream;
        // The bytes are copied, so later writes to one stream do not show in the other.
        copy->data_ = data_;
        copy->pos_ = pos_;
        *ppstm = copy;
        return S_OK;
    }

private:
    std::vector<BYTE> data_;
    std::size_t pos_ = 0;
};

}  // namespace
}  // namespace vt::ole

// The BOOL, which concerns freeing the memory handle, is ignored because the bytes live in a
// vector that goes with the stream.
extern "C" HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm) {
    if (ppstm == nullptr)
        return E_INVALIDARG;
    *ppstm = nullptr;
    // Only streams that start empty are supported; an existing memory block is refused, with
    // *ppstm already null.
    if (hGlobal != nullptr)
        return E_INVALIDARG;
    *ppstm = new vt::ole::MemoryStream;
    return S_OK;
}
