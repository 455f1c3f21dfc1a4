#include "window/win32/preview.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/file_access.h"
#include "preview/bitmap_preview.h"
#include "window/win32/system_library.h"

namespace quorrin::win32 {

namespace {

constexpr std::uint32_t kPreviewSide = 2048;
// The system decoder never decodes more than this, whatever the file.
constexpr std::uint64_t kDecodeCap = std::uint64_t{1024} << 20;

[[noreturn]] void Refuse(const std::string& reason) {
  throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown: " + reason);
}

// Premultiplied ARGB pixels laid over an opaque background, as the 32-bit
// DIB that StretchBlt copies without looking at alpha.
void Flatten(std::vector<std::uint32_t>& pixels, COLORREF background) {
  const std::uint32_t br = GetRValue(background), bg = GetGValue(background),
                      bb = GetBValue(background);
  for (std::uint32_t& p : pixels) {
    const std::uint32_t a = p >> 24;
    if (a == 255) continue;
    const std::uint32_t keep = 255 - a;
    const auto mix = [&](std::uint32_t c, std::uint32_t b) {
      return std::min<std::uint32_t>(255, c + (b * keep + 127) / 255);
    };
    p = 0xFF000000u | mix((p >> 16) & 0xFF, br) << 16 | mix((p >> 8) & 0xFF, bg) << 8 |
        mix(p & 0xFF, bb);
  }
}

PreviewBitmap MakeDib(const std::vector<std::uint32_t>& pixels, std::uint32_t width,
                      std::uint32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) throw Error(ErrorNumber::OutOfMemory, "Out of memory for the preview");
  std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
  return PreviewBitmap(bitmap, static_cast<int>(width), static_cast<int>(height));
}

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

void Check(HRESULT result, const char* what) {
  if (SUCCEEDED(result)) return;
  if (result == WINCODEC_ERR_COMPONENTNOTFOUND || result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT)
    Refuse("this is not a picture in a format this program can read");
  if (result == E_OUTOFMEMORY) Refuse("there is not enough memory to decode it");
  Refuse(std::string("the system's decoder failed to ") + what);
}

// Reads the picture from memory the file's bytes were copied into, so the
// path is opened only once.
std::vector<std::uint32_t> DecodeWithSystem(const File& file, std::uint32_t& width,
                                            std::uint32_t& height) {
  const std::uint64_t fileSize = file.Size();
  if (fileSize == 0) Refuse("the file is empty");
  const BitmapLayout layout = ReadLayout(file);
  const std::uint64_t bound = DecodeMemoryBound(fileSize, layout, kDecodeCap);
  if (fileSize > kDecodeCap) Refuse("the file is larger than a preview may take");

  std::vector<unsigned char> bytes(static_cast<std::size_t>(fileSize));
  file.ReadAt(0, bytes.data(), bytes.size());

  using InitializeFn = HRESULT(WINAPI*)(LPVOID, DWORD);
  using UninitializeFn = void(WINAPI*)();
  using CreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  static const auto initialize =
      SystemLibraryFunction<InitializeFn>(L"ole32.dll", "CoInitializeEx");
  static const auto uninitialize =
      SystemLibraryFunction<UninitializeFn>(L"ole32.dll", "CoUninitialize");
  static const auto createInstance =
      SystemLibraryFunction<CreateInstanceFn>(L"ole32.dll", "CoCreateInstance");
  if (!initialize || !uninitialize || !createInstance)
    Refuse("the system's image decoder (ole32.dll) is missing");
  const HRESULT init = initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct Uninit {
    UninitializeFn uninitialize;
    bool active;
    ~Uninit() {
      if (active) uninitialize();
    }
  } uninit{uninitialize, SUCCEEDED(init)};

  ComPtr<IWICImagingFactory> factory;
  Check(createInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out())),
        "start");
  ComPtr<IWICStream> stream;
  Check(factory->CreateStream(stream.Out()), "open the file");
  Check(stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())),
        "open the file");
  ComPtr<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         decoder.Out()),
        "read the file");
  ComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.Out()), "read the picture");
  UINT w = 0, h = 0;
  Check(frame->GetSize(&w, &h), "read the picture's size");
  if (w == 0 || h == 0) Refuse("the picture has no pixels");
  // What the decoder would have to hold for the whole picture, against what
  // the file can honestly fill.
  if (static_cast<std::uint64_t>(w) * h * 4 > bound)
    Refuse("it declares " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels, more than a file of " + std::to_string(fileSize) + " bytes can hold");

  ComPtr<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.Out()), "convert the picture");
  Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom),
        "convert the picture");
  width = w;
  height = h;
  IWICBitmapSource* source = converter.Get();
  ComPtr<IWICBitmapScaler> scaler;
  if (std::max(w, h) > kPreviewSide) {
    const double scale = static_cast<double>(kPreviewSide) / std::max(w, h);
    width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(w * scale + 0.5));
    height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(h * scale + 0.5));
    Check(factory->CreateBitmapScaler(scaler.Out()), "scale the picture");
    Check(scaler->Initialize(source, width, height, WICBitmapInterpolationModeFant),
          "scale the picture");
    source = scaler.Get();
  }
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  Check(source->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size() * 4),
                           reinterpret_cast<BYTE*>(pixels.data())),
        "decode the picture");
  return pixels;
}

}  // namespace

PreviewBitmap::PreviewBitmap(PreviewBitmap&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

PreviewBitmap& PreviewBitmap::operator=(PreviewBitmap&& other) noexcept {
  if (this != &other) {
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = std::exchange(other.bitmap_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

PreviewBitmap::~PreviewBitmap() {
  if (bitmap_) DeleteObject(bitmap_);
}

PreviewBitmap LoadPreviewBitmap(const std::string& path, COLORREF background) {
  try {
    const File file = File::Open(path, File::Mode::Read);
    if (std::optional<PreviewPicture> picture = DecodePreview(file, {.maxSide = kPreviewSide})) {
      if (picture->hasAlpha) Flatten(picture->pixels, background);
      return MakeDib(picture->pixels, picture->width, picture->height);
    }
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels = DecodeWithSystem(file, width, height);
    Flatten(pixels, background);
    return MakeDib(pixels, width, height);
  } catch (const Error& e) {
    if (e.Is(ErrorNumber::PictureUnreadable)) throw;
    Refuse(e.Description());
  } catch (const std::bad_alloc&) {
    Refuse("there is not enough memory to decode it");
  }
}

void DrawStretched(HDC dc, const RECT& box, const PreviewBitmap& picture) {
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, picture.Handle());
  const int oldMode = SetStretchBltMode(dc, HALFTONE);
  POINT origin;
  SetBrushOrgEx(dc, 0, 0, &origin);  // halftone needs it after the mode is set
  StretchBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, source, 0, 0,
             picture.Width(), picture.Height(), SRCCOPY);
  SetStretchBltMode(dc, oldMode);
  SetBrushOrgEx(dc, origin.x, origin.y, nullptr);
  SelectObject(source, old);
  DeleteDC(source);
}

}  // namespace quorrin::win32
