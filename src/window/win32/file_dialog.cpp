/*
 * Shows the system's open dialog through functions looked up at run time and returns the picked
 * path as UTF-8. One pass shows the dialog once; ChooseWritableFile receives that pass, the
 * refusal message box and the write check, and its result becomes the answer. Cancelling gives an
 * empty result, while a missing function or a failed dialog raises Error.
 */
#include "window/win32/file_dialog.h"

#include <commdlg.h>

#include <vector>

#include "window/win32/system_library.h"
#include "window/win32/wide_text.h"

namespace quorrin::win32 {

namespace {

// Long names: the largest path the system's long-path form allows.
constexpr DWORD kPathBuffer = 32768;

// The dialog reads pairs of zero-terminated strings, ended by one more zero. A name "Images" with
// patterns "*.bmp" and "*.dib" gives Images\0*.bmp;*.dib\0\0.
std::wstring Filter() {
  std::wstring patterns;
  for (const char* pattern : kDialogPatterns) {
    if (!patterns.empty()) patterns += L';';
    patterns += Wide(pattern);
  }
  std::wstring filter = Wide(kDialogFilterName);
  filter += L'\0';
  filter += patterns;
  filter += L'\0';
  filter += L'\0';
  return filter;
}

}  // namespace

std::optional<ChosenFile> ChooseBitmapFile(HWND owner, const WriteAccessTest& check) {
  using GetOpenFileNameFn = BOOL(WINAPI*)(LPOPENFILENAMEW);
  using ExtendedErrorFn = DWORD(WINAPI*)();
  // Looked up on the first call and kept for later ones.
  static const auto getOpenFileName =
      SystemLibraryFunction<GetOpenFileNameFn>(L"comdlg32.dll", "GetOpenFileNameW");
  static const auto extendedError =
      SystemLibraryFunction<ExtendedErrorFn>(L"comdlg32.dll", "CommDlgExtendedError");
  if (!getOpenFileName || !extendedError)
    throw Error(ErrorNumber::Internal, "The system's file dialog (comdlg32.dll) is missing");
  const std::wstring filter = Filter();
  const std::wstring title = Wide(kDialogTitle);
  // One pass of the system's dialog, opening at `folder`; the refusal rule
  // and the reopening are the form's own, shared with every face.
  const auto pass = [&](const std::string& folder) -> std::optional<std::string> {
    // The zeroed buffer is also input: an empty first string means no file name is filled in.
    std::vector<wchar_t> path(kPathBuffer, L'\0');
    const std::wstring initial = Wide(folder);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    // Counts from one, so this is the only pair in the filter.
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathBuffer;
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN |
                   OFN_LONGNAMES | OFN_EXPLORER;
    if (!getOpenFileName(&dialog)) {
      // A false return means either cancelled or failed; only this code, zero for a cancel, tells
      // them apart.
      const DWORD failure = extendedError();
      if (failure == 0) return std::nullopt;  // cancelled
      throw Error(ErrorNumber::Internal, "The file dialog could not be shown (dialog error " +
                                             std::to_string(failure) + ")");
    }
    return Utf8(path.data());
  };
  const auto showRefusal = [&](const std::string& reason) {
    MessageBoxW(owner, Wide(reason).c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
  };
  const std::optional<std::string> chosen = ChooseWritableFile(pass, showRefusal, check);
  if (!chosen) return std::nullopt;
  return ChosenFile{*chosen, *chosen};
}

}  // namespace quorrin::win32
