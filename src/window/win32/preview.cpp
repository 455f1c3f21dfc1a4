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
#include "window/picture_refusal.h"
#include "window/win32/system_library.h"

namespace quorrin::win32 {

namespace {

PreviewBitmap MakeDib(const PreviewPicture& picture) {
  const std::uint32_t width = picture.width, height = picture.height;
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
  std::copy(picture.pixels.begin(), picture.pixels.end(), static_cast<std::uint32_t*>(bits));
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

// The system decoder's failure at the step `what`, as the fault it is.
EmbeddedFailure FailureOf(HRESULT result, const char* what) {
  if (result == WINCODEC_ERR_COMPONENTNOTFOUND || result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT)
    return {EmbeddedFault::NotAPicture};
  if (result == E_OUTOFMEMORY) return {EmbeddedFault::OutOfMemory};
  return {EmbeddedFault::DecoderFailed, what};
}

// The JPEG decoder's scaled decoding; MinGW's headers lack its declaration.
struct IWICBitmapSourceTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                               WICPixelFormatGUID* format,
                                               WICBitmapTransformOptions transform, UINT stride,
                                               UINT bufferSize, BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                         BOOL* supported) = 0;
};
constexpr IID kIidSourceTransform = {
    0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

// Bytes a pixel of the formats a JPEG decoder hands out when it scales on
// the way; 0 for any other, which is then decoded whole.
std::uint32_t BytesPerPixel(const WICPixelFormatGUID& format) {
  if (format == GUID_WICPixelFormat8bppGray) return 1;
  if (format == GUID_WICPixelFormat24bppBGR) return 3;
  if (format == GUID_WICPixelFormat32bppBGR || format == GUID_WICPixelFormat32bppBGRA ||
      format == GUID_WICPixelFormat32bppPBGRA || format == GUID_WICPixelFormat32bppCMYK)
    return 4;
  return 0;
}

// Decodes only the PNG or JPEG stream inside the file, from a copy of its
// bytes (the path is opened once), never holding more than the core allows.
PreviewPicture DecodeEmbedded(const File& file, const EmbeddedStream& embedded) {
  const auto refuse = [&embedded](EmbeddedFailure failure) {
    RefuseEmbedded(embedded, std::move(failure));
  };
  const auto check = [&refuse](HRESULT result, const char* what) {
    if (FAILED(result)) refuse(FailureOf(result, what));
  };
  if (embedded.length == 0 || embedded.outWidth == 0 || embedded.outHeight == 0)
    refuse({EmbeddedFault::Empty});
  if (embedded.length > embedded.maxBytes) refuse({EmbeddedFault::StreamTooLong});
  std::vector<unsigned char> bytes(static_cast<std::size_t>(embedded.length));
  file.ReadAt(embedded.offset, bytes.data(), bytes.size());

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
    refuse({EmbeddedFault::DecoderMissing, "ole32.dll"});
  const HRESULT init = initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct Uninit {
    UninitializeFn uninitialize;
    bool active;
    ~Uninit() {
      if (active) uninitialize();
    }
  } uninit{uninitialize, SUCCEEDED(init)};

  ComPtr<IWICImagingFactory> factory;
  check(createInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out())),
        "start");
  ComPtr<IWICStream> stream;
  check(factory->CreateStream(stream.Out()), "open the picture");
  check(stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())),
        "open the picture");
  ComPtr<IWICBitmapDecoder> decoder;
  check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         decoder.Out()),
        "read the picture");
  ComPtr<IWICBitmapFrameDecode> frame;
  check(decoder->GetFrame(0, frame.Out()), "read the picture");
  UINT w = 0, h = 0;
  check(frame->GetSize(&w, &h), "read the picture's size");
  if (w == 0 || h == 0) refuse({EmbeddedFault::NoPixels});

  IWICBitmapSource* source = frame.Get();
  std::uint64_t needed = std::uint64_t{w} * h * 4;
  // A JPEG decoder that scales on the way decodes only what the preview needs.
  ComPtr<IWICBitmapSourceTransform> transform;
  std::vector<unsigned char> reduced;
  ComPtr<IWICBitmap> reducedBitmap;
  if (embedded.format == EmbeddedStream::Format::Jpeg &&
      SUCCEEDED(
          frame->QueryInterface(kIidSourceTransform, reinterpret_cast<void**>(transform.Out())))) {
    UINT tw = embedded.outWidth, th = embedded.outHeight;
    WICPixelFormatGUID format{};
    std::uint32_t bytesPerPixel = 0;
    if (SUCCEEDED(transform->GetClosestSize(&tw, &th)) && tw > 0 && th > 0 && tw <= w && th <= h &&
        SUCCEEDED(frame->GetPixelFormat(&format)) &&
        SUCCEEDED(transform->GetClosestPixelFormat(&format)) &&
        (bytesPerPixel = BytesPerPixel(format)) != 0 &&
        std::uint64_t{tw} * th * bytesPerPixel <= embedded.maxBytes) {
      const UINT stride = (tw * bytesPerPixel + 3) & ~3u;
      reduced.resize(std::size_t{stride} * th);
      check(transform->CopyPixels(nullptr, tw, th, &format, WICBitmapTransformRotate0, stride,
                                  static_cast<UINT>(reduced.size()), reduced.data()),
            "decode the picture");
      check(
          factory->CreateBitmapFromMemory(tw, th, format, stride, static_cast<UINT>(reduced.size()),
                                          reduced.data(), reducedBitmap.Out()),
          "decode the picture");
      source = reducedBitmap.Get();
      needed = std::uint64_t{tw} * th * bytesPerPixel;
    }
  }
  if (needed > embedded.maxBytes) refuse({EmbeddedFault::PictureTooLarge, {}, w, h});

  ComPtr<IWICFormatConverter> converter;
  check(factory->CreateFormatConverter(converter.Out()), "convert the picture");
  check(converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom),
        "convert the picture");
  source = converter.Get();
  UINT sw = 0, sh = 0;
  check(source->GetSize(&sw, &sh), "read the picture's size");
  ComPtr<IWICBitmapScaler> scaler;
  if (sw != embedded.outWidth || sh != embedded.outHeight) {
    check(factory->CreateBitmapScaler(scaler.Out()), "scale the picture");
    check(scaler->Initialize(source, embedded.outWidth, embedded.outHeight,
                             WICBitmapInterpolationModeFant),
          "scale the picture");
    source = scaler.Get();
  }
  PreviewPicture picture;
  picture.width = embedded.outWidth;
  picture.height = embedded.outHeight;
  picture.hasAlpha = true;  // whatever the stream holds; opaque pixels stay as they are
  picture.pixels.resize(std::size_t{picture.width} * picture.height);
  check(source->CopyPixels(nullptr, picture.width * 4, static_cast<UINT>(picture.pixels.size() * 4),
                           reinterpret_cast<BYTE*>(picture.pixels.data())),
        "decode the picture");
  // The same checkerboard the core lays under alpha and missing pixels.
  FlattenOverCheckerboard(picture);
  return picture;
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

PreviewBitmap LoadPreviewBitmap(const std::string& path) {
  return LoadPreviewWith(
      path, [](const PreviewPicture& picture) { return MakeDib(picture); },
      [](const File& file, const EmbeddedStream& stream) {
        return MakeDib(DecodeEmbedded(file, stream));
      });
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
