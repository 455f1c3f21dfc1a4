#include "window/win32/file_dialog.h"

#include <commdlg.h>

#include <vector>

#include "window/win32/system_library.h"
#include "window/win32/wide_text.h"

namespace quorrin::win32 {

namespace {

// Long names: the largest path the system's long-path form allows.
constexpr DWORD kPathBuffer = 32768;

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
  static const auto getOpenFileName =
      SystemLibraryFunction<GetOpenFileNameFn>(L"comdlg32.dll", "GetOpenFileNameW");
  static const auto extendedError =
      SystemLibraryFunction<ExtendedErrorFn>(L"comdlg32.dll", "CommDlgExtendedError");
  if (!getOpenFileName || !extendedError)
    throw Error(ErrorNumber::Internal, "The system's file dialog (comdlg32.dll) is missing");
  const std::wstring filter = Filter();
  const std::wstring title = Wide(kDialogTitle);
  std::wstring folder;
  for (;;) {
    std::vector<wchar_t> path(kPathBuffer, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathBuffer;
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN |
                   OFN_LONGNAMES | OFN_EXPLORER;
    if (!getOpenFileName(&dialog)) {
      const DWORD failure = extendedError();
      if (failure == 0) return std::nullopt;  // cancelled
      throw Error(ErrorNumber::Internal, "The file dialog could not be shown (dialog error " +
                                             std::to_string(failure) + ")");
    }
    const std::string chosen = Utf8(path.data());
    const std::string refusal = WriteRefusal(chosen, check);
    if (refusal.empty()) return ChosenFile{chosen, chosen};
    MessageBoxW(owner, Wide(refusal).c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
    // Open again where the refused file is.
    folder.assign(path.data(), dialog.nFileOffset > 0 ? dialog.nFileOffset - 1 : 0);
  }
}

}  // namespace quorrin::win32
