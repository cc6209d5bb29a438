/*
 * Builds dialog templates in memory, runs them as modal dialogs and checks how each modal loop
 * ends and what it returns. A template goes through InitModalIndirect to DoModal, which creates
 * the window and calls OnInitDialog. There the probe dialog records its controls and sets up its
 * own end, by a posted OK, a timer, a quit message or a close. The records live in the dialog
 * object, not the window, so the tests read them after DoModal has returned. A test picks the way
 * to end before DoModal, and joins the posting thread before the dialog object goes away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "user/User.h"

namespace {

using namespace std::chrono_literals;

// Builds a dialog template in memory, in the layout the resource compiler
// writes: header, menu, class, title, font, then DWORD-aligned items.
class TemplateBuilder {
public:
    enum class Layout { Classic, Extended };
    TemplateBuilder(DWORD style, short x, short y, short cx, short cy, const char* title,
                    Layout layout = Layout::Classic)
        : extended_(layout == Layout::Extended) {
        if (extended_)
            Word(1), Word(0xFFFF);  // version 1, extended signature
        Styles(style);
        // The number of items is not known yet, so the place of its word is kept and Item patches
        // it later. The offset is 8 in the classic layout (two DWORDs) and 16 in the extended one
        // (4 bytes of signature and three DWORDs).
        countAt_ = bytes_.size();
        Word(0);
        Word(x), Word(y), Word(cx), Word(cy);
        Word(0);  // no menu
        Word(0);  // default class
        Text(title);
        // The font fields exist only when the style has DS_SETFONT. Written without that bit, they
        // would be read as the start of the first item.
        if (style & DS_SETFONT) {
            Word(8);
            if (extended_) {
                Word(400);     // weight
                Word(0x0100);  // italic 0, character set 1
            }
            Text("MS Sans Serif");
        }
    }
    // Appends one control and returns the builder for chaining. A nonzero titleOrdinal is written
    // in place of the text, and title may then be null; with ordinal 0, title must point to a
    // string, since Text reads it.
    TemplateBuilder& Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom,
                          const char* title, WORD titleOrdinal = 0) {
        // Padding counts from the start of the template, so it gives true DWORD alignment only
        // because Get places the whole template on a DWORD boundary.
        while (bytes_.size() % 4)
            bytes_.push_back(0);
        Styles(style);
        Word(x), Word(y), Word(cx), Word(cy);
        // The id is 32 bits wide in the extended layout, so 0xFFFF is stored as 0x0000FFFF there.
        if (extended_)
            Dword(id);
        else
            Word(id);
        Word(0xFFFF), Word(classAtom);
        if (titleOrdinal)
            Word(0xFFFF), Word(titleOrdinal);
        else
            Text(title);
        Word(0);  // no creation data
        ++count_;
        // Patches the low byte of the count word and leaves the high byte 0, which holds for up to
        // 255 items. The template is therefore complete after each call.
        bytes_[countAt_] = static_cast<BYTE>(count_);
        return *this;
    }
    // The pointer leads into this builder, so it lasts until the next Get or the builder's end.
    // Items added after a Get show up only in a later one.
    LPCDLGTEMPLATE Get() {
        // Copied into DWORD storage so the template is aligned as resources are.
        aligned_.assign((bytes_.size() + 3) / 4, 0);
        // The DWORD count was rounded up, so 10 bytes take 3 DWORDs, and the bytes past the copied
        // ones stay 0.
        std::memcpy(aligned_.data(), bytes_.data(), bytes_.size());
        return reinterpret_cast<LPCDLGTEMPLATE>(aligned_.data());
    }

private:
    // Help id, extended style, style in the extended layout; style, extended
    // style in the classic one.
    void Styles(DWORD style) {
        if (extended_) {
            Dword(0);
            Dword(0);
            Dword(style);
        } else {
            Dword(style);
            Dword(0);
        }
    }
    // Low byte first, as templates are little-endian. A negative short arrives here as its two's
    // complement bits.
    void Word(WORD w) {
        bytes_.push_back(static_cast<BYTE>(w & 0xFF));
        bytes_.push_back(static_cast<BYTE>(w >> 8));
    }
    void Dword(DWORD d) {
        Word(static_cast<WORD>(d & 0xFFFF));
        Word(static_cast<WORD>(d >> 16));
    }
    // Widens each byte to one UTF-16 unit and ends with a zero unit. The cast to unsigned char
    // keeps bytes above 0x7F from being sign-extended to 0xFFxx.
    void Text(const char* s) {
        for (; *s; ++s)
            Word(static_cast<unsigned char>(*s));
        Word(0);
    }
    bool extended_;
    std::vector<BYTE> bytes_;
    std::vector<DWORD> aligned_;
    size_t countAt_ = 0;
    int count_ = 0;
};

// The about box: an icon, two lines of text and a default OK button.
TemplateBuilder AboutTemplate(TemplateBuilder::Layout layout = TemplateBuilder::Layout::Classic) {
    TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 34, 22, 260, 55,
                      "About", layout);
    // The icon is named by ordinal 1 instead of a text, which the tests read back as "#1".
    t.Item(SS_ICON | WS_VISIBLE, 10, 10, 20, 20, 0xFFFF, 0x0082, nullptr, 1)
        .Item(SS_LEFT | WS_VISIBLE, 40, 10, 170, 8, 0xFFFF, 0x0082, "Vantorel Pullwire Control, Version 1.0")
        .Item(SS_LEFT | WS_VISIBLE, 40, 25, 170, 8, 0xFFFF, 0x0082, "Notice line")
        .Item(BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, 221, 7, 32, 14, IDOK, 0x0080, "OK");
    return t;
}

// Dialog that notes what it sees while its window exists. Set `how` before DoModal, because
// OnInitDialog reads it once. If `poster` was started it has to be joined before destruction:
// destroying a joinable std::thread ends the process.
class CProbeDialog : public CDialog {
public:
    CProbeDialog() = default;
    explicit CProbeDialog(UINT id) : CDialog(id) {}
    std::vector<std::string> texts;
    std::string okText;
    // Relative to the top left corner of the dialog window, in pixels.
    RECT okRect{};
    std::thread poster;
    enum class End { PostOkFromThread, TimerEndDialog, PostQuit, Close } how = End::PostOkFromThread;
    BOOL parentDisabledInLoop = FALSE;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // GW_CHILD gives the top of the sibling order and GW_HWNDNEXT goes down from there, so
        // texts also records the order of the controls.
        for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            char buffer[128];
            ::GetWindowTextA(child, buffer, sizeof buffer);
            texts.emplace_back(buffer);
        }
        // Without an OK button okText stays empty and okRect stays zero, and the expectations in
        // the tests then fail.
        if (CWnd* ok = GetDlgItem(IDOK)) {
            char buffer[16];
            ok->GetWindowText(buffer, sizeof buffer);
            okText = buffer;
            ::GetWindowRect(ok->m_hWnd, &okRect);
            RECT self;
            ::GetWindowRect(m_hWnd, &self);
            ::OffsetRect(&okRect, -self.left, -self.top);
        }
        // The thread gets a copy of the handle, so it does not touch the dialog object while the
        // modal loop uses it.
        const HWND dialog = m_hWnd;
        switch (how) {
            case End::PostOkFromThread:
                poster = std::thread([dialog] {
                    // The delay lets the dialog enter its loop first, so the message has to wake a
                    // loop that is already waiting.
                    std::this_thread::sleep_for(30ms);
                    EXPECT_TRUE(::PostMessageA(dialog, WM_COMMAND, MAKELONG(IDOK, BN_CLICKED), 0));
                });
                break;
            case End::TimerEndDialog:
                SetTimer(5, 20, nullptr);
                break;
            case End::PostQuit:
                ::PostQuitMessage(9);
                break;
            case End::Close:
                // Posted rather than sent, so the close is handled by the loop after OnInitDialog
                // has returned.
                PostMessage(WM_CLOSE);
                break;
        }
        return TRUE;
    }
    // Reads the parent's state before EndDialog, while the modal loop still holds the parent
    // disabled. With no parent the flag is FALSE.
    afx_msg void OnTimer(UINT_PTR) {
        parentDisabledInLoop = m_pParentWnd && !m_pParentWnd->IsWindowEnabled();
        EndDialog(42);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeDialog, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(CDialog, OkPostedByAnotherThreadEndsDoModalWithIdok) {
    for (auto layout : {TemplateBuilder::Layout::Classic, TemplateBuilder::Layout::Extended}) {
        SCOPED_TRACE(layout == TemplateBuilder::Layout::Classic ? "classic" : "extended");
        TemplateBuilder t = AboutTemplate(layout);
        CProbeDialog dlg;
        ASSERT_TRUE(dlg.InitModalIndirect(t.Get()));
        EXPECT_EQ(dlg.DoModal(), IDOK);
        // The thread exists only if OnInitDialog ran, hence the check. DoModal can return before
        // the thread function has finished.
        if (dlg.poster.joinable())
            dlg.poster.join();
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        // The controls, in template order from the top of the sibling order.
        const std::vector<std::string> expected = {"#1", "Vantorel Pullwire Control, Version 1.0",
                                                   "Notice line", "OK"};
        EXPECT_EQ(dlg.texts, expected);
        EXPECT_EQ(dlg.okText, "OK");
        // Dialog units with base units 6 x 13: x * 6 / 4, y * 13 / 8.
        EXPECT_EQ(dlg.okRect.left, 221 * 6 / 4);
        // No caption or frame is added: the position from the window corner is just the converted
        // units. 221 gives 331 and 7 gives 11, both rounded down; the far edges 253 and 21 give
        // 379 and 34.
        EXPECT_EQ(dlg.okRect.top, 7 * 13 / 8);
        EXPECT_EQ(dlg.okRect.right, (221 + 32) * 6 / 4);
        EXPECT_EQ(dlg.okRect.bottom, (7 + 14) * 13 / 8);
    }
}

// This way of ending starts no thread, so there is nothing to join.
TEST(CDialog, CloseEndsTheDialogLikeCancel) {
    TemplateBuilder t = AboutTemplate();
    CProbeDialog dlg;
    dlg.how = CProbeDialog::End::Close;
    ASSERT_TRUE(dlg.InitModalIndirect(t.Get()));
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST(CDialog, DoModalLoadsTheDialogResourceWithNoParent) {
    // Resource 1 must describe the same controls as AboutTemplate, as the expected texts and the
    // OK position are the same. The default `how` posts the OK.
    CProbeDialog dlg(1);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    if (dlg.poster.joinable())
        dlg.poster.join();
    EXPECT_EQ(dlg.okText, "OK");
    const std::vector<std::string> expected = {"#1", "Vantorel Pullwire Control, Version 1.0", "Notice line",
                                               "OK"};
    EXPECT_EQ(dlg.texts, expected);
    EXPECT_EQ(dlg.okRect.left, 221 * 6 / 4);
}

TEST(CDialog, EndDialogFromATimerReturnsItsResultAndReenablesTheParent) {
    CWnd parent;
    ASSERT_TRUE(
        parent.CreateEx(0, nullptr, "owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr));
    TemplateBuilder t = AboutTemplate();
    CProbeDialog dlg;
    dlg.how = CProbeDialog::End::TimerEndDialog;
    ASSERT_TRUE(dlg.InitModalIndirect(t.Get(), &parent));
    // 42 is the value OnTimer hands to EndDialog, chosen apart from IDOK and IDCANCEL.
    EXPECT_EQ(dlg.DoModal(), 42);
    EXPECT_TRUE(dlg.parentDisabledInLoop);
    EXPECT_TRUE(parent.IsWindowEnabled());
}

// A window whose handler shows the dialog, as a dispatch call would from
// inside the container's loop; the window's own messages keep flowing.
class COpenerWnd : public CWnd {
public:
    // Stays 0 until DoModal has returned, so a nonzero value tells the test that the handler got
    // past the dialog.
    INT_PTR result = 0;
    int ticks = 0;
    bool inModal = false;
    int ticksDuringModal = 0;
    afx_msg LRESULT OnOpen(WPARAM, LPARAM) {
        TemplateBuilder t = AboutTemplate();
        CProbeDialog dlg;
        dlg.how = CProbeDialog::End::PostOkFromThread;
        dlg.InitModalIndirect(t.Get());
        // The flag encloses just the DoModal call, so ticks counted under it were dispatched by
        // the nested loop and not by the outer one.
        inModal = true;
        result = dlg.DoModal();
        inModal = false;
        if (dlg.poster.joinable())
            dlg.poster.join();
        return 0;
    }
    afx_msg void OnTimer(UINT_PTR) {
        ++ticks;
        if (inModal)
            ++ticksDuringModal;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COpenerWnd, CWnd)
ON_MESSAGE(WM_USER + 5, OnOpen)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(CDialog, ModalLoopInsideAHandlerKeepsOtherWindowsRunning) {
    COpenerWnd opener;
    ASSERT_TRUE(opener.CreateEx(0, nullptr, "opener", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    opener.SetTimer(1, 10, nullptr);
    // Posted, so OnOpen runs from inside the pump below and the dialog's loop nests in it.
    ASSERT_TRUE(opener.PostMessage(WM_USER + 5));
    EXPECT_TRUE(VtPumpUntil([&] { return opener.result != 0; }, 5000));
    EXPECT_EQ(opener.result, IDOK);
    // The timer is due every 10 ms and the OK comes after 30 ms, which leaves room for ticks while
    // the dialog is up.
    EXPECT_GT(opener.ticksDuringModal, 0);
    // The outer loop goes on after the dialog.
    const int before = opener.ticks;
    EXPECT_TRUE(VtPumpUntil([&] { return opener.ticks > before; }, 2000));
}

TEST(CDialog, QuitDuringTheModalLoopEndsItAndStaysPending) {
    TemplateBuilder t = AboutTemplate();
    CProbeDialog dlg;
    dlg.how = CProbeDialog::End::PostQuit;
    ASSERT_TRUE(dlg.InitModalIndirect(t.Get()));
    EXPECT_EQ(dlg.DoModal(), -1);
    MSG msg;
    // GetMessageA returns FALSE for WM_QUIT, with the exit code 9 in wParam. Taking it here also
    // keeps it from ending the loops of later tests.
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 9u);
}

TEST(CDialog, BadTemplatesFailWithoutLeavingAWindow) {
    struct Case {
        const char* what;
        WORD classAtom;
    };
    const Case kCases[] = {{"unknown predefined class", 0x0099}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // WS_POPUP has no DS_SETFONT bit, so this template has no font fields and the bad class
        // atom is its one defect.
        TemplateBuilder t(WS_POPUP, 0, 0, 50, 50, "bad");
        t.Item(WS_VISIBLE, 0, 0, 10, 10, 1, c.classAtom, "x");
        CDialog dlg;
        // The result is not checked here; the test relies on DoModal to report the failure as -1.
        dlg.InitModalIndirect(t.Get());
        EXPECT_EQ(dlg.DoModal(), -1);
        EXPECT_EQ(dlg.m_hWnd, nullptr);
    }
    // No template given and none found in the resources.
    CDialog missing(0x7FFF);
    EXPECT_EQ(missing.DoModal(), -1);
}

}  // namespace
