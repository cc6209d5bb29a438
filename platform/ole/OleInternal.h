// Helpers shared by the files of platform/ole; not part of the public face.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "ole/Interfaces.h"

namespace vt::ole {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::string GuidToString(const GUID& guid);
// Accepts the form above in either case, with or without braces.
bool ParseGuid(std::string_view text, GUID* guid);
// ASCII text of a UTF-16 string (others become '?'); for GUIDs and ProgIDs.
std::string Utf16ToAscii(const OLECHAR* text);
// UTF-16 of ANSI text (code page 1252) and back, whole strings.
std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
// ASCII comparison ignoring case (GUID texts, ProgIDs, key names).
bool EqualsNoCase(std::string_view a, std::string_view b);
// A new BSTR of ANSI text; nullptr only when memory runs out.
BSTR AllocBstr(std::string_view text);

// An owning interface pointer: Release on destruction.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* p) : p_(p) {}  // adopts a reference
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_ != nullptr)
            p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }
    void Reset() {
        if (p_ != nullptr)
            std::exchange(p_, nullptr)->Release();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases the current pointer first.
    T** Receive() {
        Reset();
        return &p_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    T* Detach() { return std::exchange(p_, nullptr); }
    // Takes an extra reference to p.
    static ComPtr Share(T* p) {
        if (p != nullptr)
            p->AddRef();
        return ComPtr(p);
    }

private:
    T* p_ = nullptr;
};

// Reference count of a simple object; the object deletes itself at zero.
class RefCount {
public:
    ULONG Add() { return ++count_; }
    ULONG Drop() { return --count_; }

private:
    std::atomic<ULONG> count_{1};
};

// AddRef and Release of an object that implements one interface `I`: the
// count starts at 1 and the object deletes itself at its last Release.
template <class I>
class CountedObject : public I {
public:
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override {
        ULONG n = refs_.Drop();
        if (n == 0)
            delete this;
        return n;
    }

protected:
    CountedObject() = default;
    virtual ~CountedObject() = default;

private:
    RefCount refs_;
};

}  // namespace vt::ole
