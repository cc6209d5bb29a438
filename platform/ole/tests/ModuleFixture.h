// A fresh platform root with the test control module loaded.
#pragma once

#include <gtest/gtest.h>
#include <ole2.h>

#include <memory>
#include <string>

#include "TestCtlIds.h"
#include "support/TestRoot.h"

namespace vt::oletest {

typedef HRESULT (*EntryFn)();
typedef LONG (*LockCountFn)();

// Loads the control module for each test and looks up its entry points, which tests call through
// the function pointers.
class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The root is made before the module is loaded and reset after it is freed, so it is in
        // place for as long as this handle is held.
        root_ = std::make_unique<vt::test::ScopedRoot>();
        module_ = LoadLibraryA(ModulePath().c_str());
        ASSERT_NE(module_, nullptr);
        reg_ = reinterpret_cast<EntryFn>(GetProcAddress(module_, "DllRegisterServer"));
        unreg_ = reinterpret_cast<EntryFn>(GetProcAddress(module_, "DllUnregisterServer"));
        canUnload_ = reinterpret_cast<EntryFn>(GetProcAddress(module_, "DllCanUnloadNow"));
        lockCount_ = reinterpret_cast<LockCountFn>(GetProcAddress(module_, "VtTestCtlLockCount"));
        ASSERT_TRUE(reg_ && unreg_ && canUnload_ && lockCount_);
    }
    void TearDown() override {
        // Lets COM drop the modules it no longer needs before the fixture gives up its own handle.
        // TearDown also runs after a failed SetUp, hence the null check.
        CoFreeUnusedLibraries();
        if (module_ != nullptr)
            FreeLibrary(module_);
        root_.reset();
    }
    static std::string ModulePath() { return VT_TEST_BIN_DIR "/" TESTCTL_FILE; }

    std::unique_ptr<vt::test::ScopedRoot> root_;
    HMODULE module_ = nullptr;
    EntryFn reg_ = nullptr;
    EntryFn unreg_ = nullptr;
    EntryFn canUnload_ = nullptr;
    LockCountFn lockCount_ = nullptr;
};

}  // namespace vt::oletest
