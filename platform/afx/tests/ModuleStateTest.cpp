/*
 * Checks which module state is current and how it steers handle and string lookups. The first test
 * switches between local states by scope, thread, exception and direct call. The other two load
 * AFXSTATE.DLL and call its exported functions, which manage the module's own state while they
 * run. After each switch the tests confirm that the program's state is current again, since a
 * state left behind would affect later lookups on the same thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "afx/ModuleState.h"
#include "afx/OleDispatchException.h"
#include "afx/String.h"
#include "base/LastError.h"
#include "base/Loader.h"

namespace {

TEST(ModuleState, DefaultIsTheProgramsAndSwitchesNest) {
    AFX_MODULE_STATE* app = AfxGetAppModuleState();
    EXPECT_EQ(AfxGetModuleState(), app);
    EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandleA(nullptr));
    EXPECT_FALSE(app->m_bDLL);

    // This handle is only stored and compared, so it need not refer to a loaded module.
    HINSTANCE fake = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(0x1234));
    AFX_MODULE_STATE mine{fake, fake, TRUE, nullptr};
    AFX_MODULE_STATE other{nullptr, nullptr, TRUE, nullptr};
    {
        AFX_MANAGE_STATE(&mine);
        EXPECT_EQ(AfxGetResourceHandle(), fake);
        {
            AFX_MANAGE_STATE(&other);
            EXPECT_EQ(AfxGetModuleState(), &other);
        }
        EXPECT_EQ(AfxGetModuleState(), &mine);
        // Each thread has its own current state.
        AFX_MODULE_STATE* seenByThread = nullptr;
        // The thread starts while mine is current on this one, yet it must see the program's
        // state. The join comes before seenByThread is read, so the two threads do not race on it.
        std::thread([&] { seenByThread = AfxGetModuleState(); }).join();
        EXPECT_EQ(seenByThread, app);
    }
    EXPECT_EQ(AfxGetModuleState(), app);

    // The switch is undone when an exception leaves the scope.
    try {
        AFX_MANAGE_STATE(&mine);
        // Unwinding destroys the guard set up by AFX_MANAGE_STATE before the handler runs, which
        // restores the earlier state.
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(AfxGetModuleState(), app);

    // AfxSetModuleState returns the state it replaces and, unlike the scoped macro, has to be
    // undone by hand. Passing null below goes back to the program's state.
    EXPECT_EQ(AfxSetModuleState(&mine), app);
    // The handle is written into whichever state is current, here mine, so the change is visible
    // in that struct.
    AfxSetResourceHandle(nullptr);
    EXPECT_EQ(mine.m_hCurrentResourceHandle, nullptr);
    EXPECT_EQ(AfxSetModuleState(nullptr), &mine);
    EXPECT_EQ(AfxGetModuleState(), app);
}

TEST(ModuleState, EachModuleHasItsOwnStateWithItsOwnHandle) {
    const std::string path = std::string(VT_TEST_BIN_DIR) + "/AFXSTATE.DLL";
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    using StateFn = AFX_MODULE_STATE* (*)();
    using HandlesFn = void (*)(HINSTANCE*, HINSTANCE*);
    auto stateOf =
        reinterpret_cast<StateFn>(reinterpret_cast<void*>(GetProcAddress(module, "VtStateOfModule")));
    auto handlesInside =
        reinterpret_cast<HandlesFn>(reinterpret_cast<void*>(GetProcAddress(module, "VtHandlesInside")));
    ASSERT_NE(stateOf, nullptr);
    ASSERT_NE(handlesInside, nullptr);

    // The function pointers obtained above can be called only until FreeLibrary releases the
    // module.
    AFX_MODULE_STATE* moduleState = stateOf();
    ASSERT_NE(moduleState, nullptr);
    EXPECT_EQ(moduleState, stateOf());  // one state, made once
    EXPECT_NE(moduleState, AfxGetAppModuleState());
    // The test program links the stub too, and has a state of its own.
    EXPECT_NE(moduleState, AfxGetStaticModuleState());
    EXPECT_EQ(moduleState->m_hCurrentInstanceHandle, module);
    EXPECT_TRUE(moduleState->m_bDLL);

    HINSTANCE resource = nullptr;
    HINSTANCE instance = nullptr;
    handlesInside(&resource, &instance);
    EXPECT_EQ(resource, module);
    EXPECT_EQ(instance, module);
    // The exported function managed its state in its own scope, so the caller's state is current
    // again on return.
    EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());
    EXPECT_TRUE(FreeLibrary(module));
}

// Strings come from the module whose state is current.
TEST(ModuleState, LoadStringFindsTheCurrentModulesStrings) {
    const std::string path = std::string(VT_TEST_BIN_DIR) + "/AFXSTATE.DLL";
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    using LoadFn = BOOL (*)(UINT, char*, int);
    using ThrowFn = void (*)(UINT);
    auto load =
        reinterpret_cast<LoadFn>(reinterpret_cast<void*>(GetProcAddress(module, "VtLoadModuleString")));
    auto raise = reinterpret_cast<ThrowFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "VtThrowModuleDispatchError")));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(raise, nullptr);

    // The second string is 300 characters long and needs 301 bytes with its NUL. The export cuts
    // off text that does not fit, so a smaller buffer would fail the comparison.
    char buffer[512] = {};
    ASSERT_TRUE(load(101, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Text of the module");
    ASSERT_TRUE(load(102, buffer, sizeof buffer));  // longer than the first attempt's buffer
    EXPECT_EQ(std::string(buffer), std::string(300, 'L'));
    EXPECT_FALSE(load(103, buffer, sizeof buffer));

    // The program's own state has no such string.
    CString text;
    EXPECT_FALSE(text.LoadString(101));

    // A resource handle set on a state redirects its lookups.
    {
        // Only the resource handle, the second field, refers to the module. The instance handle is
        // null, which shows that string lookup goes by the resource handle.
        AFX_MODULE_STATE borrowed{nullptr, module, FALSE, nullptr};
        AFX_MANAGE_STATE(&borrowed);
        EXPECT_TRUE(text.LoadString(101));
        EXPECT_STREQ(text, "Text of the module");
        // MAKEINTRESOURCEA packs the number 101 into a pointer value; the constructor recognises
        // it as a string ID and loads the string instead of reading from that address.
        EXPECT_STREQ(CString(MAKEINTRESOURCEA(101)), "Text of the module");
    }

    try {
        // The module passes this ID as the description and gives no help context. The ID then
        // serves as the help context too, hence the 101 checked below.
        raise(101);
        ADD_FAILURE() << "no exception";
    } catch (COleDispatchException* e) {
        EXPECT_EQ(e->m_wCode, 77);
        EXPECT_STREQ(e->m_strDescription, "Text of the module");
        EXPECT_EQ(e->m_dwHelpContext, 101u);
        e->Delete();
    }
    // The exception left the module's function through its managed scope, so the state must have
    // been restored during unwinding.
    EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState());
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
