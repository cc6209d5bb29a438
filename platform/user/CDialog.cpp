#include "user/CDialog.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "afx/ModuleState.h"
#include "base/CodePage.h"
#include "resource/ResourceApi.h"
#include "user/WinUserInternal.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace {

// Base units of the 8-point dialog font: dialog x units are quarters of the
// average character width, y units eighths of its height.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;
// In-memory templates come without a size; this bounds what is read of them.
constexpr size_t kIndirectLimit = 64 * 1024;

int ToPixelsX(int units) {
    return units * kBaseX / 4;
}
int ToPixelsY(int units) {
    return units * kBaseY / 8;
}

struct Item {
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};
    DWORD id = 0;
    std::string className;
    std::string title;
};

struct Parsed {
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};
    std::string className;
    std::string title;
    std::vector<Item> items;
};

// Reads the little-endian template with bounds checks; any overrun fails.
class Reader {
public:
    Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

    bool Ok() const { return ok_; }

    template <typename T>
    T Get() {
        T value{};
        if (pos_ + sizeof(T) > size_) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }

    void AlignDword() { pos_ = (pos_ + 3) & ~static_cast<size_t>(3); }

    // A NUL-terminated UTF-16 string, as ANSI text.
    std::string String() {
        std::u16string wide;
        for (;;) {
            const WORD c = Get<WORD>();
            if (!ok_ || c == 0)
                break;
            wide.push_back(static_cast<char16_t>(c));
        }
        if (wide.empty())
            return {};
        const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()),
                                          static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()),
                                static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
        return text;
    }

    // A string or an ordinal (0xFFFF followed by a number); 0 means none.
    std::string StringOrOrdinal(WORD* ordinal) {
        const WORD first = Get<WORD>();
        *ordinal = 0;
        if (first == 0)
            return {};
        if (first == 0xFFFF) {
            *ordinal = Get<WORD>();
            return {};
        }
        pos_ -= sizeof(WORD);
        return String();
    }

    void Skip(size_t n) {
        if (pos_ + n > size_)
            ok_ = false;
        else
            pos_ += n;
    }

private:
    const BYTE* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

const char* PredefinedClass(WORD atom) {
    switch (atom) {
        case 0x0080:
            return "Button";
        case 0x0081:
            return "Edit";
        case 0x0082:
            return "Static";
        case 0x0083:
            return "ListBox";
        case 0x0084:
            return "ScrollBar";
        case 0x0085:
            return "ComboBox";
        default:
            return nullptr;
    }
}

RECT DialogRect(short x, short y, short cx, short cy) {
    return {ToPixelsX(x), ToPixelsY(y), ToPixelsX(x + cx), ToPixelsY(y + cy)};
}

// Both layouts: DLGTEMPLATE with DLGITEMTEMPLATE items, and the extended
// layout that starts with version 1 and signature 0xFFFF.
std::optional<Parsed> ParseTemplate(const BYTE* data, size_t size) {
    Reader r(data, size);
    Parsed out;
    const WORD version = r.Get<WORD>();
    const WORD signature = r.Get<WORD>();
    const bool extended = version == 1 && signature == 0xFFFF;
    WORD count;
    short x, y, cx, cy;
    if (extended) {
        r.Get<DWORD>();  // help id
        out.exStyle = r.Get<DWORD>();
        out.style = r.Get<DWORD>();
    } else {
        r = Reader(data, size);
        out.style = r.Get<DWORD>();
        out.exStyle = r.Get<DWORD>();
    }
    count = r.Get<WORD>();
    x = r.Get<short>(), y = r.Get<short>(), cx = r.Get<short>(), cy = r.Get<short>();
    out.rect = DialogRect(x, y, cx, cy);
    WORD ordinal;
    r.StringOrOrdinal(&ordinal);  // menu: dialogs here have none
    out.className = r.StringOrOrdinal(&ordinal);
    out.title = r.String();
    if (out.style & DS_SETFONT) {
        r.Get<WORD>();  // point size
        if (extended)
            r.Get<WORD>(), r.Get<BYTE>(), r.Get<BYTE>();
        r.String();  // face name: the base units are fixed
    }
    for (WORD i = 0; i < count && r.Ok(); ++i) {
        r.AlignDword();
        Item item;
        if (extended) {
            r.Get<DWORD>();  // help id
            item.exStyle = r.Get<DWORD>();
            item.style = r.Get<DWORD>();
        } else {
            item.style = r.Get<DWORD>();
            item.exStyle = r.Get<DWORD>();
        }
        x = r.Get<short>(), y = r.Get<short>(), cx = r.Get<short>(), cy = r.Get<short>();
        item.rect = DialogRect(x, y, cx, cy);
        item.id = extended ? r.Get<DWORD>() : r.Get<WORD>();
        WORD atom;
        item.className = r.StringOrOrdinal(&atom);
        if (atom != 0) {
            const char* name = PredefinedClass(atom);
            if (name == nullptr)
                return std::nullopt;
            item.className = name;
        }
        WORD titleOrdinal;
        item.title = r.StringOrOrdinal(&titleOrdinal);
        // An ordinal title names a resource (the icon of an SS_ICON static).
        if (titleOrdinal != 0)
            item.title = "#" + std::to_string(titleOrdinal);
        const WORD extra = r.Get<WORD>();
        r.Skip(extra);
        out.items.push_back(std::move(item));
    }
    if (!r.Ok())
        return std::nullopt;
    return out;
}

}  // namespace

using namespace vt::user;

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)), m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
    m_lpDialogTemplate = lpDialogTemplate;
    m_pParentWnd = pParentWnd;
    return lpDialogTemplate != nullptr;
}

INT_PTR CDialog::DoModal() {
    // 1. The template: in memory, or the dialog resource of the current
    // resource module.
    const BYTE* data = reinterpret_cast<const BYTE*>(m_lpDialogTemplate);
    size_t size = kIndirectLimit;
    if (data == nullptr) {
        HINSTANCE module = AfxGetResourceHandle();
        HRSRC found = FindResourceA(module, m_lpszTemplateName, MAKEINTRESOURCEA(5));
        if (found == nullptr)
            return -1;
        data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        size = SizeofResource(module, found);
        if (data == nullptr)
            return -1;
    }
    const std::optional<Parsed> parsed = ParseTemplate(data, size);
    if (!parsed) {
        SetUserError(ERROR_INVALID_DATA);
        return -1;
    }

    // 2. The dialog window, attached to this object, hidden until initialised.
    HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    const DWORD style = (parsed->style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    const char* dialogClass = parsed->className.empty() ? "#32770" : parsed->className.c_str();
    // The template places the dialog in its owner's client area.
    RECT r = parsed->rect;
    if (parent != nullptr) {
        POINT origin{0, 0};
        ::ClientToScreen(parent, &origin);
        ::OffsetRect(&r, origin.x, origin.y);
    }
    m_pfnSuper = nullptr;
    WNDCLASSA wc;
    if (GetClassInfoA(nullptr, dialogClass, &wc))
        m_pfnSuper = wc.lpfnWndProc;
    HWND dialog =
        CreateWindowFor(this, parsed->exStyle, dialogClass, parsed->title.c_str(), style, r.left, r.top,
                        r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
    if (dialog == nullptr)
        return -1;
    m_hWnd = dialog;

    // 3. Its controls, in template order.
    for (const Item& item : parsed->items) {
        const RECT& ir = item.rect;
        HWND control =
            CreateWindowExA(item.exStyle, item.className.c_str(), item.title.c_str(), item.style | WS_CHILD,
                            ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top, dialog,
                            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), nullptr, nullptr);
        if (control == nullptr) {
            ::DestroyWindow(dialog);
            return -1;
        }
        // Controls keep template order from the top of the sibling order down.
        ::SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    // 4. Initialisation, then the window shows and the owner is disabled.
    SendMessage(WM_INITDIALOG, 0, 0);
    if (!::IsWindow(dialog))
        return -1;
    ::ShowWindow(dialog, SW_SHOW);
    const bool disableParent = parent != nullptr && ::IsWindowEnabled(parent);
    if (disableParent)
        ::EnableWindow(parent, FALSE);

    // 5. The modal loop, until EndDialog or the window goes away.
    INT_PTR result = -1;
    for (;;) {
        Window* w = OwnWindow(dialog);
        if (w == nullptr)
            break;
        if (w->dialogEnded) {
            result = w->dialogResult;
            break;
        }
        MSG msg;
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    // 6. The owner comes back before the dialog goes.
    if (disableParent && ::IsWindow(parent))
        ::EnableWindow(parent, TRUE);
    if (::IsWindow(dialog))
        ::DestroyWindow(dialog);
    return result;
}

void CDialog::EndDialog(int nResult) {
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    return OnInitDialog();
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

extern "C" {

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    Window* w = OwnWindow(hDlg);
    if (w == nullptr)
        return FALSE;
    w->dialogEnded = true;
    w->dialogResult = nResult;
    // Wakes the modal loop when this runs from a callback rather than from a
    // message it dispatched.
    PostMessageA(hDlg, WM_NULL, 0, 0);
    return TRUE;
}

BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (OwnWindow(hDlg) == nullptr || lpRect == nullptr)
        return FALSE;
    lpRect->left = ToPixelsX(lpRect->left);
    lpRect->right = ToPixelsX(lpRect->right);
    lpRect->top = ToPixelsY(lpRect->top);
    lpRect->bottom = ToPixelsY(lpRect->bottom);
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits(void) {
    return MAKELONG(kBaseX, kBaseY);
}

}  // extern "C"
