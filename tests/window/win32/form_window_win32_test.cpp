// The Win32 window end to end under the real message loop: real bitmap files
// in a temporary folder, the real window driven by messages (clicks, focus,
// typed characters, keys through the loop), and the modal parts answered at
// the face's seam, except where a test reads the real message box.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/file_access.h"
#include "common/little_endian.h"
#include "dims/dimension_set.h"
#include "preview/bitmap_preview.h"
#include "support/bitmap_writer.h"
#include "support/test_seams.h"
#include "window/loading.h"
#include "window/scenarios.h"
#include "window/win32/file_dialog.h"
#include "window/win32/form_window.h"
#include "window/win32/preview.h"
#include "window/win32/wide_text.h"

namespace {

using quorrin::ChosenFile;
using quorrin::ControlId;
using quorrin::win32::FormWindow;
using quorrin::win32::Utf8;
using quorrin::win32::WindowText;
using Bytes = std::vector<unsigned char>;

// Paths are UTF-8 here, as the form and the file layer take them.
std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::int32_t FieldAt(const Bytes& bytes, std::size_t offset) {
  (void)bytes.at(offset + 3);
  return static_cast<std::int32_t>(quorrin::LoadLittleEndian32(&bytes[offset]));
}

std::string LoadPrompt(int number, const std::string& description) {
  return std::to_string(number) + description + "\r\nin SelectFile routine.  Quit?";
}

// A PNG of 8-bit RGBA pixels (0xAARRGGBB, top row first), its image data in
// stored deflate blocks, so that the test needs no compressor.
Bytes Png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& argb) {
  const auto crc = [](const Bytes& bytes, std::size_t from) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
      c ^= bytes[i];
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  const auto putBig = [](Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const char* type, const Bytes& data) {
    putBig(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBig(png, crc(png, start));
  };
  Bytes header;
  putBig(header, width);
  putBig(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", header);
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = argb[y * width + x];
      raw.insert(raw.end(),
                 {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                  static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 24)});
    }
  }
  Bytes zlib = {0x78, 0x01, 1};  // one final stored block
  const auto length = static_cast<std::uint16_t>(raw.size());
  zlib.insert(zlib.end(),
              {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(~length), static_cast<unsigned char>(~length >> 8)});
  zlib.insert(zlib.end(), raw.begin(), raw.end());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  putBig(zlib, b << 16 | a);
  chunk("IDAT", zlib);
  chunk("IEND", {});
  return png;
}

// A JPEG of `width` x `height` pixels of one colour (0xRRGGBB), written by
// the system's encoder: the test needs no encoder of its own.
Bytes Jpeg(UINT width, UINT height, std::uint32_t rgb) {
  IWICImagingFactory* factory = nullptr;
  IStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  Bytes jpeg;
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) &&
      SUCCEEDED(frame->Initialize(nullptr)) && SUCCEEDED(frame->SetSize(width, height))) {
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    frame->SetPixelFormat(&format);
    const UINT stride = (width * 3 + 3) & ~3u, strip = 64;
    std::vector<BYTE> rows(std::size_t{stride} * strip);
    for (UINT x = 0; x < width; ++x)
      for (UINT y = 0; y < strip; ++y) {
        BYTE* p = &rows[std::size_t{y} * stride + x * 3];
        p[0] = static_cast<BYTE>(rgb), p[1] = static_cast<BYTE>(rgb >> 8),
        p[2] = static_cast<BYTE>(rgb >> 16);
      }
    bool written = format == GUID_WICPixelFormat24bppBGR;
    for (UINT y = 0; written && y < height; y += strip) {
      const UINT count = std::min(strip, height - y);
      written = SUCCEEDED(frame->WritePixels(count, stride, stride * count, rows.data()));
    }
    HGLOBAL memory = nullptr;
    STATSTG stat{};
    if (written && SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit()) &&
        SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) &&
        SUCCEEDED(GetHGlobalFromStream(stream, &memory))) {
      const auto* bytes = static_cast<const unsigned char*>(GlobalLock(memory));
      jpeg.assign(bytes, bytes + stat.cbSize.QuadPart);
      GlobalUnlock(memory);
    }
  }
  for (IUnknown* object : std::initializer_list<IUnknown*>{frame, encoder, stream, factory})
    if (object) object->Release();
  if (initialized) CoUninitialize();
  return jpeg;
}

// The pixels of the preview's 32-bit top-down DIB.
quorrin::PictureBuffer DibPixels(const quorrin::win32::PreviewBitmap& picture) {
  DIBSECTION section{};
  if (GetObjectW(picture.Handle(), sizeof section, &section) != sizeof section) return {};
  const auto* bits = static_cast<const std::uint32_t*>(section.dsBm.bmBits);
  return {bits, bits + static_cast<std::size_t>(picture.Width()) * picture.Height()};
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    folder_ =
        std::filesystem::temp_directory_path() /
        ("quorrin-win32-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(folder_);
    window_ = std::make_unique<FormWindow>(
        quorrin::win32::Dialogs{[this]() -> std::optional<ChosenFile> {
                                  ++dialogsShown_;
                                  if (!nextFile_) return std::nullopt;
                                  return ChosenFile{*nextFile_, *nextFile_};
                                },
                                [this](const std::string& title, const std::string& text) {
                                  EXPECT_EQ(title, "Error");
                                  prompts_.push_back(text);
                                  messages_.emplace_back(quorrin::scenarios::Box::Prompt, text);
                                  return yesAt_ == static_cast<int>(prompts_.size()) - 1;
                                },
                                [this](const std::string&, const std::string& text) {
                                  errors_.push_back(text);
                                  messages_.emplace_back(quorrin::scenarios::Box::Error, text);
                                },
                                [this](const std::string& title, const std::string& text) {
                                  EXPECT_EQ(title, quorrin::kDialogTitle);
                                  warnings_.push_back(text);
                                  messages_.emplace_back(quorrin::scenarios::Box::Warning, text);
                                }});
    ASSERT_TRUE(window_->Create());
    window_->Show(SW_SHOWNORMAL);
    Pump();
  }

  void TearDown() override {
    window_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const { return Utf8Path(folder_ / name); }

  std::string Bitmap(const std::string& name, int width, int height, int xRes, int yRes) {
    quorrin::testing::BitmapShape shape;
    shape.width = width;
    shape.height = height;
    shape.xPelsPerMeter = xRes;
    shape.yPelsPerMeter = yRes;
    const std::string path = Path(name);
    WriteAll(path, quorrin::testing::EncodeBitmap(shape, [](std::uint32_t x, std::uint32_t y) {
               return x * 7 + y * 0x10301;
             }));
    return path;
  }

  HWND Control(ControlId id) const { return window_->Control(id); }
  HWND Box(int slot) const { return Control(quorrin::TextDimId(slot)); }
  std::string Text(int slot) const { return Utf8(WindowText(Box(slot))); }
  std::vector<std::string> SixTexts() const {
    std::vector<std::string> texts;
    for (int slot : {0, 4, 1, 5, 2, 6}) texts.push_back(Text(slot));
    return texts;
  }

  bool Pump() { return quorrin::win32::PumpMessages(*window_); }

  // A mouse click on a button, check box or option, as the system delivers it.
  void Click(ControlId id) {
    SendMessageW(Control(id), BM_CLICK, 0, 0);
    Pump();
  }

  // A key pressed and released, through the message loop.
  void Key(WPARAM key) {
    HWND target = GetFocus() ? GetFocus() : window_->Window();
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    Pump();
  }

  void Type(const std::string& text) {
    for (wchar_t c : quorrin::win32::Wide(text)) PostMessageW(GetFocus(), WM_CHAR, c, 1);
    Pump();
  }

  // Clicks into a box, selects its text and types over it; the commit waits
  // for the focus to move on.
  void TypeInto(int slot, const std::string& text) {
    SetFocus(Box(slot));
    SendMessageW(Box(slot), EM_SETSEL, 0, -1);
    Type(text);
  }

  void TypeAndLeave(int slot, const std::string& text) {
    TypeInto(slot, text);
    Key(VK_TAB);
  }

  void Browse(std::optional<std::string> path) {
    nextFile_ = std::move(path);
    Click(ControlId::CmdFileBrowse);
  }

  // Drops `paths` on the window as the shell does: a posted WM_DROPFILES
  // whose block of wide paths the window frees.
  void DropFiles(const std::vector<std::string>& paths) {
    std::wstring list;
    for (const std::string& path : paths) list += quorrin::win32::Wide(path) + L'\0';
    list += L'\0';
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    ASSERT_TRUE(block);
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(header + 1));
    GlobalUnlock(block);
    PostMessageW(window_->Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
    Pump();
  }

  bool Enabled(ControlId id) const { return IsWindowEnabled(Control(id)) != FALSE; }
  bool ReadOnly(int slot) const {
    return (GetWindowLongW(Box(slot), GWL_STYLE) & ES_READONLY) != 0;
  }

  std::filesystem::path folder_;
  std::unique_ptr<FormWindow> window_;
  std::optional<std::string> nextFile_;
  int dialogsShown_ = 0;
  int yesAt_ = -1;  // the prompt answered Yes; No to all others
  std::vector<std::string> prompts_;
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
  std::vector<std::pair<quorrin::scenarios::Box, std::string>> messages_;  // every kind, in order
};

using Texts = std::vector<std::string>;

TEST_F(Win32WindowTest, StartsWithInchesZerosAndThePixelBoxesLocked) {
  EXPECT_EQ(Utf8(WindowText(window_->Window())), "Quorrin");
  EXPECT_EQ(SendMessageW(Control(ControlId::ComboUnits), CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(window_->Form().State().UnitFactor, 0.0254f);
  EXPECT_EQ(SixTexts(), (Texts{"0", "0", "0", "0", "0", "0"}));
  EXPECT_TRUE(Enabled(ControlId::CmdApply));
  EXPECT_TRUE(ReadOnly(0) && ReadOnly(4));
  EXPECT_FALSE(ReadOnly(1) || ReadOnly(5) || ReadOnly(2) || ReadOnly(6));
  EXPECT_EQ(SendMessageW(Control(ControlId::OptLock0), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Control(ControlId::ChxSquare), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_FALSE(Enabled(ControlId::Check1));
  // The client area is the table's, at the window's own DPI.
  if (const char* dpi = std::getenv("QUORRIN_EXPECT_DPI")) {
    EXPECT_EQ(window_->Dpi(), std::atoi(dpi));
  }
  RECT placed{};
  GetWindowRect(Control(ControlId::CmdApply), &placed);
  EXPECT_EQ(placed.right - placed.left, quorrin::TwipsToPixels(1215, window_->Dpi()));
  RECT client{};
  GetClientRect(window_->Window(), &client);
  EXPECT_EQ(client.right, quorrin::TwipsToPixels(9615, window_->Dpi()));
  EXPECT_EQ(client.bottom, quorrin::TwipsToPixels(4215, window_->Dpi()));
}

// The preview's paints and whether the busy cursor showed during one.
WNDPROC previewProc = nullptr;
int previewPaints = 0;
bool busyWhilePainting = false;
LRESULT CALLBACK CountingPreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    ++previewPaints;
    busyWhilePainting = busyWhilePainting || GetCursor() == LoadCursorW(nullptr, IDC_WAIT);
  }
  return CallWindowProcW(previewProc, window, message, wParam, lParam);
}

// A picture of 300 MB takes a while to decode, whatever the decoder does with
// it: meanwhile the window paints what needs painting, under a busy cursor,
// and then shows the file as loaded. The pixels are a hole in a sparse file,
// so the test writes only the header.
TEST_F(Win32WindowTest, PaintsWhileALargePictureIsDecoded) {
  quorrin::testing::BitmapShape shape;
  shape.width = 10000;
  shape.height = 10000;
  const std::uint64_t pixels = quorrin::testing::RowStride(shape) * 10000;
  const std::string path = Path("large.bmp");
  WriteAll(path, quorrin::testing::BitmapHeaders(shape, pixels));
  std::filesystem::resize_file(FsPath(path), ReadAll(path).size() + pixels);

  HWND preview = Control(ControlId::ImgPreview);
  previewProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(preview, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingPreviewProc)));
  Pump();
  previewPaints = 0;
  // The preview needs painting before the click; the click runs the whole
  // load before it returns, and only then does the test's own loop run.
  InvalidateRect(preview, nullptr, FALSE);
  nextFile_ = path;
  SendMessageW(Control(ControlId::CmdFileBrowse), BM_CLICK, 0, 0);
  const int paintsDuringLoad = previewPaints;
  Pump();
  SetWindowLongPtrW(preview, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previewProc));
  EXPECT_GT(paintsDuringLoad, 0);
  EXPECT_TRUE(busyWhilePainting);
  EXPECT_EQ(Text(quorrin::WidthPixels), "10,000");
  EXPECT_NE(window_->Picture(), nullptr);
}

TEST_F(Win32WindowTest, AccessKeysFocusBoxesAndPressButtons) {
  const std::string path = Bitmap("keys.bmp", 800, 600, 2835, 2835);
  Browse(path);
  const auto alt = [&](wchar_t letter) {
    PostMessageW(GetFocus() ? GetFocus() : window_->Window(), WM_SYSCHAR, letter, 1 << 29);
    Pump();
  };
  alt(L'p');  // "&Physical Width" names its box
  EXPECT_EQ(GetFocus(), Box(quorrin::PhysicalWidth));
  SendMessageW(Box(quorrin::PhysicalWidth), EM_SETSEL, 0, -1);
  Type("4");
  alt(L'a');  // "&Apply": the focus moves to it, so the typed width is committed first
  EXPECT_EQ(FieldAt(ReadAll(path), 38), 7874);
  alt(L's');  // "Lock Physical &Size"
  EXPECT_EQ(SendMessageW(Control(ControlId::OptLock1), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(ReadOnly(quorrin::PhysicalWidth));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Win32WindowTest, EnterAppliesExceptInThePathBoxAndEscapeRestores) {
  const std::string path = Bitmap("keys.bmp", 800, 600, 2835, 2835);
  const Bytes original = ReadAll(path);
  Browse(path);
  SetFocus(Control(ControlId::TextFilePath));
  Pump();
  EXPECT_EQ(GetWindowLongW(Control(ControlId::CmdApply), GWL_STYLE) & 0xF, BS_PUSHBUTTON);
  Key(VK_RETURN);
  EXPECT_EQ(ReadAll(path), original);

  // Enter in the box just typed into commits it first, then applies.
  TypeInto(quorrin::PhysicalWidth, "4");
  EXPECT_EQ(GetWindowLongW(Control(ControlId::CmdApply), GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);
  Key(VK_RETURN);
  EXPECT_EQ(FieldAt(ReadAll(path), 38), 7874);

  TypeAndLeave(quorrin::HorizontalResolution, "300");
  Key(VK_ESCAPE);
  EXPECT_EQ(SixTexts(), (Texts{"800", "600", "11.11", "8.332", "72", "72"}));
}

// The locked look comes through the colour messages: the system's grey text
// on the button face for a locked box, the window colours for an open one.
TEST_F(Win32WindowTest, LockedBoxesAreGreyedThroughTheColourMessages) {
  Browse(Bitmap("lock.bmp", 800, 600, 2835, 2835));
  Click(ControlId::OptLock1);
  HDC dc = GetDC(Box(1));
  const auto brush = SendMessageW(window_->Window(), WM_CTLCOLORSTATIC,
                                  reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(Box(1)));
  EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_GRAYTEXT));
  const auto open = SendMessageW(window_->Window(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(Box(0)));
  EXPECT_EQ(reinterpret_cast<HBRUSH>(open), GetSysColorBrush(COLOR_WINDOW));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  ReleaseDC(Box(1), dc);
}

TEST_F(Win32WindowTest, UnreadableFileAnsweredNoPromptsAtEveryStep) {
  const std::string path = Path("gone.bmp");
  Browse(path);
  const std::string notOpen = LoadPrompt(52, "The file is not open");
  const std::string invalid =
      LoadPrompt(12, "Invalid floating-point operation (the result is not a number)");
  ASSERT_FALSE(prompts_.empty());
  EXPECT_EQ(prompts_.front().rfind("481", 0), 0u) << prompts_.front();
  const Texts rest(prompts_.begin() + 1, prompts_.end());
  EXPECT_EQ(rest, (Texts{LoadPrompt(53, "No such file or directory"), notOpen, notOpen, notOpen,
                         notOpen, invalid, invalid}));
  EXPECT_FALSE(window_->QuitRequested());
  EXPECT_EQ(window_->Form().State().FilePath, path);
  EXPECT_EQ(SixTexts(), (Texts{"0", "0", "NaN", "NaN", "0", "0"}));
}

TEST_F(Win32WindowTest, YesQuitsAfterTheHandlerReturns) {
  yesAt_ = 1;
  nextFile_ = Path("gone.bmp");
  SendMessageW(Control(ControlId::CmdFileBrowse), BM_CLICK, 0, 0);
  EXPECT_EQ(prompts_.size(), 2u);
  EXPECT_TRUE(window_->QuitRequested());
  EXPECT_FALSE(Pump());  // the loop ends on the next message it takes
}

TEST_F(Win32WindowTest, CancelChangesNothing) {
  const std::string path = Bitmap("kept.bmp", 800, 600, 2835, 2835);
  Browse(path);
  TypeAndLeave(quorrin::PhysicalWidth, "4");
  const Texts texts = SixTexts();
  Browse(std::nullopt);
  EXPECT_EQ(dialogsShown_, 2);
  EXPECT_EQ(SixTexts(), texts);
  EXPECT_EQ(window_->Form().State().FilePath, path);
  EXPECT_TRUE(prompts_.empty());
}

TEST_F(Win32WindowTest, FocusTakenByAnotherWindowDoesNotCommitARealMoveDoesOnce) {
  Browse(Bitmap("focus.bmp", 800, 600, 2835, 2835));
  TypeInto(quorrin::PhysicalWidth, "4");
  // Another top-level window takes the focus, as a message box or another
  // program would: the typing stays uncommitted.
  HWND other = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetFocus(other);
  Pump();
  EXPECT_EQ(Text(quorrin::PhysicalHeight), "8.332");
  EXPECT_TRUE(window_->Form().State().DimEdited);
  SetActiveWindow(window_->Window());
  SetFocus(Box(quorrin::PhysicalWidth));
  Pump();
  DestroyWindow(other);
  Key(VK_TAB);
  EXPECT_EQ(Text(quorrin::PhysicalHeight), "3");
  EXPECT_FALSE(window_->Form().State().DimEdited);
}

TEST_F(Win32WindowTest, TabFollowsTheTableAndSkipsTheDisabledCheckBox) {
  SetFocus(Control(ControlId::TextFilePath));
  Pump();
  std::vector<ControlId> expected;
  for (ControlId id : quorrin::kTabOrder)
    if (id != ControlId::Check1 && id != ControlId::OptLock1 && id != ControlId::OptLock2)
      expected.push_back(id);
  expected.push_back(ControlId::TextFilePath);  // round again
  std::vector<ControlId> seen;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    seen.push_back(static_cast<ControlId>(GetDlgCtrlID(GetFocus())));
    Key(VK_TAB);
  }
  EXPECT_EQ(seen, expected);
}

// The three lock options are one tab stop, the checked one, as a group of
// options is on Windows; the arrow keys move the choice inside the group,
// and Tab then enters the group at the new choice from either side.
TEST_F(Win32WindowTest, LockOptionsAreOneTabStopAndTheArrowsMoveTheChoice) {
  const auto focused = [] { return static_cast<ControlId>(GetDlgCtrlID(GetFocus())); };
  const auto checked = [this] {
    std::vector<int> locks;
    for (int lock = 0; lock < 3; ++lock)
      if (SendMessageW(Control(quorrin::OptLockId(lock)), BM_GETCHECK, 0, 0) == BST_CHECKED)
        locks.push_back(lock);
    return locks;
  };
  const auto tabFrom = [this, focused](ControlId from, bool backwards) {
    SetFocus(Control(from));
    Pump();
    BYTE keys[256]{};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = backwards ? 0x80 : 0;
    SetKeyboardState(keys);
    Key(VK_TAB);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return focused();
  };
  Browse(Bitmap("locks.bmp", 800, 600, 2835, 2835));
  EXPECT_EQ(tabFrom(ControlId::ComboUnits, false), ControlId::OptLock0);
  EXPECT_EQ(tabFrom(ControlId::OptLock0, false), ControlId::CmdRestore);
  EXPECT_EQ(tabFrom(ControlId::CmdRestore, true), ControlId::OptLock0);

  struct Move {
    WPARAM key;
    int lock;  // the option focused and checked after the key
  };
  // Down and Right go on, Up and Left go back, round both ends of the group;
  // each move is a click of the option, so the form takes the new lock.
  for (const Move move :
       {Move{VK_DOWN, 1}, Move{VK_RIGHT, 2}, Move{VK_DOWN, 0}, Move{VK_UP, 2}, Move{VK_LEFT, 1}}) {
    SCOPED_TRACE(testing::Message() << "key " << move.key << " to lock " << move.lock);
    Key(move.key);
    EXPECT_EQ(focused(), quorrin::OptLockId(move.lock));
    EXPECT_EQ(checked(), std::vector<int>{move.lock});
    EXPECT_EQ(static_cast<int>(window_->Form().State().LockMode), move.lock);
  }
  EXPECT_TRUE(ReadOnly(quorrin::PhysicalWidth) && ReadOnly(quorrin::PhysicalHeight));
  EXPECT_EQ(tabFrom(ControlId::ComboUnits, false), ControlId::OptLock1);
  EXPECT_EQ(tabFrom(ControlId::OptLock1, false), ControlId::CmdRestore);
  EXPECT_EQ(tabFrom(ControlId::CmdRestore, true), ControlId::OptLock1);
  EXPECT_EQ(tabFrom(ControlId::OptLock1, true), ControlId::ComboUnits);
}

// The three options have a group box of their own, named, right above them
// in the window order, where a screen reader looks for a control's group;
// it lets the mouse through to them and draws nothing, so the form looks
// as before.
TEST_F(Win32WindowTest, LockOptionsHaveAnUnpaintedGroupOfTheirOwn) {
  HWND group = GetWindow(Control(ControlId::OptLock0), GW_HWNDPREV);
  ASSERT_NE(group, nullptr);
  wchar_t className[16]{}, caption[16]{};
  GetClassNameW(group, className, 16);
  GetWindowTextW(group, caption, 16);
  EXPECT_EQ(std::wstring(className), L"Button");
  EXPECT_EQ(GetWindowLongPtrW(group, GWL_STYLE) & BS_TYPEMASK, BS_GROUPBOX);
  EXPECT_EQ(std::wstring(caption), L"Lock");
  EXPECT_TRUE(IsWindowVisible(group));
  RECT around{};
  GetWindowRect(group, &around);
  for (int lock = 0; lock < 3; ++lock) {
    HWND option = Control(quorrin::OptLockId(lock));
    RECT r{};
    GetWindowRect(option, &r);
    EXPECT_TRUE(r.left >= around.left && r.top >= around.top && r.right <= around.right &&
                r.bottom <= around.bottom)
        << "option " << lock;
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    EXPECT_EQ(SendMessageW(group, WM_NCHITTEST, 0, MAKELPARAM(centre.x, centre.y)), HTTRANSPARENT);
  }
  // Printed into a bitmap of one colour, it leaves the colour as it was.
  const int width = around.right - around.left, height = around.bottom - around.top;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, width, height};
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &all, magenta);
  SendMessageW(group, WM_PRINT, reinterpret_cast<WPARAM>(dc),
               PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND);
  int changed = 0;
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) changed += GetPixel(dc, x, y) != RGB(255, 0, 255);
  EXPECT_EQ(changed, 0);
  SelectObject(dc, old);
  DeleteObject(magenta);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TEST_F(Win32WindowTest, ResizeSnapsBackAndThePreviewFollowsTheWindow) {
  HWND hwnd = window_->Window();
  const int dpi = window_->Dpi();
  SetWindowPos(hwnd, nullptr, 0, 0, quorrin::TwipsToPixels(6000, dpi),
               quorrin::TwipsToPixels(3000, dpi), SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  RECT outer{}, client{};
  GetWindowRect(hwnd, &outer);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(outer.right - outer.left, quorrin::TwipsToPixelsAtLeast(7212, dpi));
  EXPECT_GE(client.bottom, quorrin::TwipsToPixels(4200, dpi));

  SetWindowPos(hwnd, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  GetClientRect(hwnd, &client);
  RECT preview{};
  GetWindowRect(Control(ControlId::ImgPreview), &preview);
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&preview), 2);
  EXPECT_NEAR(client.right - preview.right, quorrin::TwipsToPixels(120, dpi), 1);
  EXPECT_NEAR(client.bottom - preview.bottom, quorrin::TwipsToPixels(120, dpi), 1);

  ShowWindow(hwnd, SW_MINIMIZE);
  Pump();
  ShowWindow(hwnd, SW_RESTORE);
  Pump();
  RECT restored{};
  GetClientRect(hwnd, &restored);
  EXPECT_EQ(restored.right, client.right);
  EXPECT_EQ(restored.bottom, client.bottom);
}

// Moving to a monitor of another DPI: the system sends WM_DPICHANGED with the
// new DPI and a suggested window rectangle, and everything is laid out anew.
TEST_F(Win32WindowTest, DpiChangeLaysTheWindowOutAgain) {
  HWND hwnd = window_->Window();
  const int dpi = window_->Dpi() * 3 / 2;
  RECT outer{0, 0, quorrin::TwipsToPixels(9615, dpi), quorrin::TwipsToPixels(4215, dpi)};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE, 0);
  OffsetRect(&outer, -outer.left, -outer.top);
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&outer));
  Pump();
  EXPECT_EQ(window_->Dpi(), dpi);
  RECT apply{}, client{}, preview{};
  GetWindowRect(Control(ControlId::CmdApply), &apply);
  EXPECT_EQ(apply.right - apply.left, quorrin::TwipsToPixels(1215, dpi));
  EXPECT_EQ(apply.bottom - apply.top, quorrin::TwipsToPixels(495, dpi));
  GetClientRect(hwnd, &client);
  GetWindowRect(Control(ControlId::ImgPreview), &preview);
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&preview), 2);
  EXPECT_NEAR(client.right - preview.right, quorrin::TwipsToPixels(120, dpi), 1);
  EXPECT_NEAR(preview.left, quorrin::TwipsToPixels(5520, dpi), 1);
}

// The unit list opens with every unit showing and no part of a row, at the
// start-up DPI and after moving to another one.
TEST_F(Win32WindowTest, OpenUnitListShowsEveryUnitInWholeRows) {
  HWND combo = Control(ControlId::ComboUnits);
  const auto expectWholeRows = [&](const char* when) {
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(combo, &info)) << when;
    RECT list{};
    GetClientRect(info.hwndList, &list);
    const auto rows = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    const auto row = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    EXPECT_TRUE(IsWindowVisible(info.hwndList)) << when;
    EXPECT_EQ(rows, static_cast<int>(quorrin::kWindowUnits.size())) << when;
    EXPECT_EQ(list.bottom, rows * row) << when;
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    Pump();
  };
  expectWholeRows("at start-up");
  const int dpi = window_->Dpi() * 3 / 2;
  RECT outer{0, 0, quorrin::TwipsToPixels(9615, dpi), quorrin::TwipsToPixels(4215, dpi)};
  SendMessageW(window_->Window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
               reinterpret_cast<LPARAM>(&outer));
  Pump();
  expectWholeRows("after a DPI change");
}

// Run-length data goes through the core: the DIB holds the core's picture,
// its skipped pixels on the core's checkerboard.
TEST_F(Win32WindowTest, RunLengthBitmapsShowTheCoresPicture) {
  quorrin::testing::BitmapShape shape;
  shape.width = 64;
  shape.height = 48;
  shape.bitCount = 8;
  shape.compression = 1;
  for (std::uint32_t i = 0; i < 256; ++i) shape.palette.push_back(i * 0x010101u);
  // The bottom 24 rows in runs of 16 pixels, then the end of the bitmap: the
  // top half is missing.
  Bytes codes;
  for (int y = 0; y < 24; ++y) {
    for (unsigned char x = 0; x < 4; ++x)
      codes.insert(codes.end(), {16, static_cast<unsigned char>((x + y / 8) * 20)});
    codes.insert(codes.end(), {0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  const std::string path = Path("runs.bmp");
  WriteAll(path, quorrin::testing::WithPixelData(shape, codes));
  Browse(path);
  EXPECT_TRUE(prompts_.empty()) << (prompts_.empty() ? "" : prompts_.front());
  ASSERT_NE(window_->Picture(), nullptr);
  EXPECT_EQ(window_->Picture()->Width(), 64);
  EXPECT_EQ(window_->Picture()->Height(), 48);
  EXPECT_EQ(SixTexts(), (Texts{"64", "48", "0.889", "0.667", "72", "72"}));
  const quorrin::Preview core =
      quorrin::MakePreview(quorrin::File::Open(path, quorrin::File::Mode::Read));
  ASSERT_TRUE(core.picture);
  const quorrin::PictureBuffer shown = DibPixels(*window_->Picture());
  EXPECT_EQ(shown, core.picture->pixels);
  // The missing top row alternates squares; the bottom row is the palette's.
  ASSERT_EQ(shown.size(), 64u * 48u);
  EXPECT_NE(shown[0], shown[8]);
  EXPECT_EQ(shown[47 * 64], 0xFF000000u);
  EXPECT_EQ(shown[47 * 64 + 16], 0xFF141414u);

  // A few bytes that claim 40000 x 40000 pixels: the core decides whether
  // there is a picture, and the window shows what it says or refuses.
  shape.width = 40000;
  shape.height = 40000;
  const std::string huge = Path("huge.bmp");
  WriteAll(huge, quorrin::testing::WithPixelData(shape, {0, 1}));
  std::optional<quorrin::Preview> hugeCore;
  try {
    hugeCore = quorrin::MakePreview(quorrin::File::Open(huge, quorrin::File::Mode::Read));
  } catch (const quorrin::Error& e) {
    EXPECT_TRUE(e.Is(quorrin::ErrorNumber::PictureUnreadable)) << e.Description();
  }
  prompts_.clear();
  Browse(huge);
  ASSERT_NE(window_->Picture(), nullptr);
  if (hugeCore && hugeCore->picture) {
    EXPECT_TRUE(prompts_.empty()) << (prompts_.empty() ? "" : prompts_.front());
    EXPECT_EQ(window_->Picture()->Width(), static_cast<int>(hugeCore->picture->width));
    EXPECT_EQ(window_->Picture()->Height(), static_cast<int>(hugeCore->picture->height));
    EXPECT_LE(std::max(window_->Picture()->Width(), window_->Picture()->Height()), 2048);
    EXPECT_EQ(DibPixels(*window_->Picture()), hugeCore->picture->pixels);
  } else {
    // Refused, and the previous picture stays.
    ASSERT_FALSE(prompts_.empty());
    EXPECT_EQ(prompts_.front().rfind("481", 0), 0u) << prompts_.front();
    EXPECT_EQ(window_->Picture()->Width(), 64);
  }
}

// A PNG stream, inside a bitmap (compression 5) or renamed .bmp, decoded by
// the system's decoder alone: its pixels, the transparent one over the
// core's checkerboard; a damaged stream is refused with the picture error.
TEST_F(Win32WindowTest, PngStreamsGoToTheSystemDecoder) {
  const std::vector<std::uint32_t> argb = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                                           0x00000000u, 0xFF102030u, 0xFFFFFFFFu};
  const Bytes png = Png(3, 2, argb);
  quorrin::PreviewPicture expected{3, 2, true, {argb.begin(), argb.end()}};
  quorrin::FlattenOverCheckerboard(expected);
  ASSERT_NE(expected.pixels[3], 0u);

  quorrin::testing::BitmapShape shape;
  shape.width = 3;
  shape.height = 2;
  shape.bitCount = 0;
  shape.compression = 5;
  Bytes damaged = png;
  damaged.resize(40);  // cut inside the image data
  const struct {
    const char* name;
    Bytes bytes;
    bool shown;
  } cases[] = {
      {"inside.bmp", quorrin::testing::WithPixelData(shape, png), true},
      {"renamed.bmp", png, true},
      {"damaged.bmp", quorrin::testing::WithPixelData(shape, damaged), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteAll(path, c.bytes);
    if (!c.shown) {
      try {
        quorrin::win32::LoadPreviewBitmap(path);
        ADD_FAILURE() << "shown";
      } catch (const quorrin::Error& e) {
        EXPECT_TRUE(e.Is(quorrin::ErrorNumber::PictureUnreadable)) << e.Description();
        EXPECT_EQ(e.Description().rfind("The picture cannot be shown: ", 0), 0u) << e.Description();
      }
      continue;
    }
    const quorrin::win32::PreviewBitmap picture = quorrin::win32::LoadPreviewBitmap(path);
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Height(), 2);
    EXPECT_EQ(DibPixels(picture), expected.pixels);
  }

  // Through the window: the bitmap with the PNG inside is shown.
  Browse(Path("inside.bmp"));
  EXPECT_TRUE(prompts_.empty()) << (prompts_.empty() ? "" : prompts_.front());
  ASSERT_NE(window_->Picture(), nullptr);
  EXPECT_EQ(DibPixels(*window_->Picture()), expected.pixels);
}

// A JPEG stream, inside a bitmap (compression 4) or renamed .bmp: shown at
// the core's preview size in its colour, a large one decoded within the
// core's memory bound (8192 x 4096 pixels would take 128 MB whole): scaled
// on the way where the decoder can (Windows), refused with the picture error
// where it cannot (Wine's decoder).
TEST_F(Win32WindowTest, JpegStreamsAreShownAtThePreviewSize) {
  const Bytes small = Jpeg(48, 32, 0x3366CC), large = Jpeg(8192, 4096, 0x3366CC);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  quorrin::testing::BitmapShape shape;
  shape.width = 48;
  shape.height = 32;
  shape.bitCount = 0;
  shape.compression = 4;
  const struct {
    const char* name;
    Bytes bytes;
    int width, height;
    bool mayRefuse;
  } cases[] = {
      {"inside.bmp", quorrin::testing::WithPixelData(shape, small), 48, 32, false},
      {"renamed.bmp", small, 48, 32, false},
      {"large.bmp", large, 2048, 1024, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteAll(path, c.bytes);
    std::optional<quorrin::win32::PreviewBitmap> shown;
    try {
      shown.emplace(quorrin::win32::LoadPreviewBitmap(path));
    } catch (const quorrin::Error& e) {
      EXPECT_TRUE(c.mayRefuse) << e.Description();
      EXPECT_TRUE(e.Is(quorrin::ErrorNumber::PictureUnreadable)) << e.Description();
      EXPECT_NE(e.Description().find("needs more than the 40 MB"), std::string::npos)
          << e.Description();
      continue;
    }
    const quorrin::win32::PreviewBitmap& picture = *shown;
    EXPECT_EQ(picture.Width(), c.width);
    EXPECT_EQ(picture.Height(), c.height);
    const quorrin::PictureBuffer pixels = DibPixels(picture);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(c.width) * c.height);
    for (std::size_t at : {std::size_t{0}, pixels.size() / 2, pixels.size() - 1}) {
      const std::uint32_t p = pixels[at];
      EXPECT_EQ(p >> 24, 0xFFu);
      EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 0x33, 6) << at;
      EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), 0x66, 6) << at;
      EXPECT_NEAR(static_cast<int>(p & 0xFF), 0xCC, 6) << at;
    }
  }
}

// The real message box: its text read back from the static control the
// system puts it in, and answered No by pressing its button.
TEST_F(Win32WindowTest, PromptTextInTheRealMessageBox) {
  window_.reset();
  window_ = std::make_unique<FormWindow>(
      quorrin::win32::Dialogs{[this]() -> std::optional<ChosenFile> {
                                return ChosenFile{*nextFile_, *nextFile_};
                              },
                              {},
                              {},
                              {}});
  ASSERT_TRUE(window_->Create());
  window_->Show(SW_SHOWNORMAL);
  Pump();

  std::vector<std::wstring> seen;
  std::atomic<bool> done{false};
  std::thread answerer([&] {
    while (!done) {
      HWND box = FindWindowW(L"#32770", L"Error");
      if (!box) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      HWND text = GetDlgItem(box, 0xFFFF);
      wchar_t buffer[1024] = {};
      if (text) GetWindowTextW(text, buffer, 1024);
      const bool hasYesNo = GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO);
      seen.push_back(hasYesNo ? buffer : L"(no Yes/No buttons)");
      if (seen.size() == 1) {
        // Escape answers No, though the box has no Cancel button.
        PostMessageW(GetDlgItem(box, IDYES), WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageW(GetDlgItem(box, IDYES), WM_KEYUP, VK_ESCAPE, 0xC0000001);
      } else {
        SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, IDNO)));
      }
      while (IsWindow(box)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  Browse(Bitmap("zero.bmp", 8, 6, 0, 0));
  done = true;
  answerer.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(Utf8(seen[0]), LoadPrompt(11, "Division by zero"));
  EXPECT_EQ(Utf8(seen[1]), LoadPrompt(11, "Division by zero"));
  EXPECT_FALSE(window_->QuitRequested());
}

// The system's own open dialog, driven from another thread as a person would
// fill it in: its title and filter, a refused file explained and the dialog
// open again in that file's folder, then a file it takes; Cancel gives nothing.
TEST_F(Win32WindowTest, RealOpenDialogRefusesWhatApplyCannotWrite) {
  const std::string refused = Bitmap("refused.bmp", 8, 6, 2835, 2835);
  const std::string taken = Bitmap("taken.bmp", 8, 6, 2835, 2835);
  const auto check = [&](const std::string& path) {
    return path == refused ? quorrin::WriteAccess::FileReadOnly : quorrin::WriteAccess::Writable;
  };
  constexpr int kFileName = 0x47C, kFileType = 0x470;  // the dialog's own control ids
  constexpr UINT kGetFolderPath = WM_USER + 100 + 2;   // CDM_GETFOLDERPATH
  // The open dialog, or the message box over it (both have the dialog's title).
  const auto find = [](bool dialog) -> HWND {
    for (int tries = 0; tries < 500; ++tries) {
      HWND w = nullptr;
      while ((w = FindWindowExW(nullptr, w, L"#32770", L"Select a Bitmap File")))
        if (IsWindowVisible(w) && (GetDlgItem(w, kFileName) != nullptr) == dialog) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  };
  const auto text = [](HWND w, int id) {
    wchar_t buffer[1024] = {};
    GetDlgItemTextW(w, id, buffer, 1024);
    return Utf8(buffer);
  };
  std::string filter, refusal, folderAfterRefusal;
  std::thread person([&] {
    HWND dialog = find(true);
    if (!dialog) return;
    filter = text(dialog, kFileType);
    SetDlgItemTextW(dialog, kFileName, quorrin::win32::Wide(refused).c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    HWND box = find(false);
    if (!box) return;
    refusal = text(box, 0xFFFF);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    while (IsWindow(dialog)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dialog = find(true);
    if (!dialog) return;
    wchar_t folder[MAX_PATH] = {};
    SendMessageW(dialog, kGetFolderPath, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    folderAfterRefusal = Utf8(folder);
    SetDlgItemTextW(dialog, kFileName, quorrin::win32::Wide(taken).c_str());
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  const std::optional<ChosenFile> chosen =
      quorrin::win32::ChooseBitmapFile(window_->Window(), check);
  person.join();
  EXPECT_EQ(filter.rfind("Windows Bitmap Image", 0), 0u) << filter;
  EXPECT_EQ(refusal, quorrin::WriteRefusal(refused, check));
  EXPECT_EQ(FsPath(folderAfterRefusal), folder_);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(FsPath(chosen->path), FsPath(taken));

  std::thread cancel([&] {
    if (HWND dialog = find(true)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_FALSE(quorrin::win32::ChooseBitmapFile(window_->Window(), check));
  cancel.join();
}

// Run with a German user locale (LC_ALL=de_DE.UTF-8 and QUORRIN_EXPECT_GERMAN=1):
// the separators come from the system.
TEST_F(Win32WindowTest, LocaleSeparatorsComeFromTheSystem) {
  const bool german = std::getenv("QUORRIN_EXPECT_GERMAN") != nullptr;
  const std::string path = Bitmap("locale.bmp", 4000, 3000, 2835, 2835);
  Browse(path);
  if (!german) {
    EXPECT_EQ(Text(quorrin::WidthPixels), "4,000");
    EXPECT_EQ(Text(quorrin::PhysicalWidth), "55.549");
    return;
  }
  EXPECT_EQ(Text(quorrin::WidthPixels), "4.000");
  EXPECT_EQ(Text(quorrin::PhysicalWidth), "55,549");
  TypeAndLeave(quorrin::HorizontalResolution, "1.200");  // twelve hundred
  EXPECT_EQ(Text(quorrin::HorizontalResolution), "1.200");
  EXPECT_EQ(Text(quorrin::PhysicalWidth), "3,333");
}

// The shared scenario table, replayed through the Win32 window.
class Win32ScenarioTest : public Win32WindowTest,
                          public ::testing::WithParamInterface<quorrin::scenarios::Scenario> {
 protected:
  void Replay(const quorrin::scenarios::Step& step, const std::vector<std::string>& paths) {
    using quorrin::scenarios::Act;
    switch (step.act) {
      case Act::Browse: return Browse(paths.at(static_cast<std::size_t>(step.arg)));
      case Act::TypeAndLeave: return TypeAndLeave(step.arg, std::string(step.text));
      case Act::Type: return TypeInto(step.arg, std::string(step.text));
      case Act::TypeAndEnter: TypeInto(step.arg, std::string(step.text)); return Key(VK_RETURN);
      case Act::Visit:
        SetFocus(Box(step.arg));
        Pump();
        return Key(VK_TAB);
      case Act::Tab: return Key(VK_TAB);
      case Act::Unit: {
        // What the list does when the user picks an entry.
        HWND combo = Control(ControlId::ComboUnits);
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(step.arg), 0);
        SendMessageW(window_->Window(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        return (void)Pump();
      }
      case Act::Lock: return Click(quorrin::OptLockId(step.arg));
      case Act::Square: return Click(ControlId::ChxSquare);
      case Act::Apply: return Click(ControlId::CmdApply);
      case Act::Restore: return Click(ControlId::CmdRestore);
      case Act::Escape: return Key(VK_ESCAPE);
      case Act::TypePath:
        SetFocus(Control(ControlId::TextFilePath));
        SendMessageW(Control(ControlId::TextFilePath), EM_SETSEL, 0, -1);
        Type(std::string(step.text));
        return Key(VK_TAB);
      case Act::Drop: return DropFiles({paths.at(static_cast<std::size_t>(step.arg))});
      case Act::DropAll: return DropFiles(paths);
      case Act::DropFolder: return DropFiles({Utf8Path(FsPath(paths.front()).parent_path())});
      case Act::ApplyCutBeforeLengthCheck:
      case Act::ApplyCutBeforeWrite: {
        const std::filesystem::path path = FsPath(paths.at(static_cast<std::size_t>(step.arg)));
        quorrin::testing::OnSeam(step.act == Act::ApplyCutBeforeWrite
                                     ? quorrin::testing::Seam::BeforeWrite
                                     : quorrin::testing::Seam::BeforeLengthCheck,
                                 [path] { std::filesystem::resize_file(path, 40); });
        Click(ControlId::CmdApply);
        return quorrin::testing::ClearSeams();
      }
    }
  }

  quorrin::scenarios::Seen Observe() const {
    quorrin::scenarios::Seen seen;
    seen.messages = messages_;
    const Texts texts = SixTexts();
    for (std::size_t i = 0; i < 6; ++i) {
      seen.texts[i] = texts[i];
      seen.readOnly[i] = ReadOnly(quorrin::kDisplayOrder[i]);
    }
    seen.applyEnabled = Enabled(ControlId::CmdApply);
    for (int lock = 0; lock < 3; ++lock)
      if (SendMessageW(Control(quorrin::OptLockId(lock)), BM_GETCHECK, 0, 0) == BST_CHECKED)
        seen.lockChecked = lock;
    seen.squareChecked =
        SendMessageW(Control(ControlId::ChxSquare), BM_GETCHECK, 0, 0) == BST_CHECKED;
    seen.unitIndex =
        static_cast<int>(SendMessageW(Control(ControlId::ComboUnits), CB_GETCURSEL, 0, 0));
    seen.pathText = Utf8(WindowText(Control(ControlId::TextFilePath)));
    if (const quorrin::win32::PreviewBitmap* picture = window_->Picture()) {
      seen.picture = std::pair{picture->Width(), picture->Height()};
      seen.pixel = [pixels = DibPixels(*picture), width = picture->Width()](int x, int y) {
        return pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)) &
               0xFFFFFFu;
      };
    }
    seen.state = &window_->Form().State();
    return seen;
  }
};

TEST_P(Win32ScenarioTest, Replay) {
  const auto act = [this](const quorrin::scenarios::Step& step,
                          const std::vector<std::string>& paths) {
    messages_.clear();
    Replay(step, paths);
  };
  const std::vector<std::string> wrong =
      quorrin::scenarios::Replay(GetParam(), Utf8Path(folder_), act, [this] { return Observe(); });
  for (const std::string& what : wrong) ADD_FAILURE() << what;
}

INSTANTIATE_TEST_SUITE_P(Table, Win32ScenarioTest, ::testing::ValuesIn(quorrin::scenarios::All()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
