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
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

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
  // Calls go through the vtable by position, so these methods must keep the interface's order and
  // signatures.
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

void Check(const EmbeddedStream& embedded, HRESULT result, const char* what) {
  if (FAILED(result)) RefuseEmbedded(embedded, FailureOf(result, what));
}

// The stream's bytes, read once: the system's decoder reads a copy in
// memory, so the stream may take no more than the preview's bound.
std::vector<unsigned char> StreamBytes(const File& file, const EmbeddedStream& embedded) {
  if (embedded.length == 0 || embedded.outWidth == 0 || embedded.outHeight == 0)
    RefuseEmbedded(embedded, {EmbeddedFault::Empty});
  if (embedded.length > embedded.maxBytes) RefuseEmbedded(embedded, {EmbeddedFault::StreamTooLong});
  std::vector<unsigned char> bytes(static_cast<std::size_t>(embedded.length));
  file.ReadAt(embedded.offset, bytes.data(), bytes.size());
  return bytes;
}

// COM on this thread for as long as it lives, through ole32 loaded when
// first needed; the imaging factory made with it.
class ImagingFactory {
 public:
  explicit ImagingFactory(const EmbeddedStream& embedded) {
    using InitializeFn = HRESULT(WINAPI*)(LPVOID, DWORD);
    using CreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    static const auto initialize =
        SystemLibraryFunction<InitializeFn>(L"ole32.dll", "CoInitializeEx");
    static const auto uninitialize =
        SystemLibraryFunction<UninitializeFn>(L"ole32.dll", "CoUninitialize");
    static const auto createInstance =
        SystemLibraryFunction<CreateInstanceFn>(L"ole32.dll", "CoCreateInstance");
    if (!initialize || !uninitialize || !createInstance)
      RefuseEmbedded(embedded, {EmbeddedFault::DecoderMissing, "ole32.dll"});
    if (SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
      uninitialize_ = uninitialize;
    Check(embedded,
          createInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(factory_.Out())),
          "start");
  }
  ImagingFactory(const ImagingFactory&) = delete;
  ImagingFactory& operator=(const ImagingFactory&) = delete;
  ~ImagingFactory() {
    factory_.Reset();  // before COM ends on this thread
    if (uninitialize_) uninitialize_();
  }
  IWICImagingFactory* operator->() const { return factory_.Get(); }
  IWICImagingFactory& Get() const { return *factory_.Get(); }

 private:
  using UninitializeFn = void(WINAPI*)();
  UninitializeFn uninitialize_ = nullptr;
  ComPtr<IWICImagingFactory> factory_;
};

// A JPEG decoder that scales on the way decodes only what the preview
// needs: the `w` x `h` frame reduced, in `reduced` (whose memory `bitmap`
// uses), or nothing where the decoder cannot; `needed` becomes the bytes it
// takes.
IWICBitmapSource* ReducedJpeg(IWICImagingFactory& factory, IWICBitmapFrameDecode& frame, UINT w,
                              UINT h, const EmbeddedStream& embedded,
                              std::vector<unsigned char>& reduced, ComPtr<IWICBitmap>& bitmap,
                              std::uint64_t& needed) {
  ComPtr<IWICBitmapSourceTransform> transform;
  if (embedded.format != EmbeddedStream::Format::Jpeg ||
      FAILED(frame.QueryInterface(kIidSourceTransform, reinterpret_cast<void**>(transform.Out()))))
    return nullptr;
  UINT tw = embedded.outWidth, th = embedded.outHeight;
  WICPixelFormatGUID format{};
  std::uint32_t bytesPerPixel = 0;
  if (FAILED(transform->GetClosestSize(&tw, &th)) || tw == 0 || th == 0 || tw > w || th > h ||
      FAILED(frame.GetPixelFormat(&format)) || FAILED(transform->GetClosestPixelFormat(&format)) ||
      (bytesPerPixel = BytesPerPixel(format)) == 0 ||
      std::uint64_t{tw} * th * bytesPerPixel > embedded.maxBytes)
    return nullptr;
  const UINT stride = (tw * bytesPerPixel + 3) & ~3u;
  reduced.resize(std::size_t{stride} * th);
  Check(embedded,
        transform->CopyPixels(nullptr, tw, th, &format, WICBitmapTransformRotate0, stride,
                              static_cast<UINT>(reduced.size()), reduced.data()),
        "decode the picture");
  Check(embedded,
        factory.CreateBitmapFromMemory(tw, th, format, stride, static_cast<UINT>(reduced.size()),
                                       reduced.data(), bitmap.Out()),
        "decode the picture");
  needed = std::uint64_t{tw} * th * bytesPerPixel;
  return bitmap.Get();
}

// `source` as the preview's opaque pixels at the preview's size.
PreviewPicture PreviewOf(IWICImagingFactory& factory, IWICBitmapSource* source,
                         const EmbeddedStream& embedded) {
  ComPtr<IWICFormatConverter> converter;
  Check(embedded, factory.CreateFormatConverter(converter.Out()), "convert the picture");
  Check(embedded,
        converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom),
        "convert the picture");
  source = converter.Get();
  UINT sw = 0, sh = 0;
  Check(embedded, source->GetSize(&sw, &sh), "read the picture's size");
  ComPtr<IWICBitmapScaler> scaler;
  if (sw != embedded.outWidth || sh != embedded.outHeight) {
    Check(embedded, factory.CreateBitmapScaler(scaler.Out()), "scale the picture");
    Check(embedded,
          scaler->Initialize(source, embedded.outWidth, embedded.outHeight,
                             WICBitmapInterpolationModeFant),
          "scale the picture");
    source = scaler.Get();
  }
  PreviewPicture picture;
  picture.width = embedded.outWidth;
  picture.height = embedded.outHeight;
  picture.hasAlpha = true;  // whatever the stream holds; opaque pixels stay as they are
  picture.pixels.resize(std::size_t{picture.width} * picture.height);
  Check(embedded,
        source->CopyPixels(nullptr, picture.width * 4, static_cast<UINT>(picture.pixels.size() * 4),
                           reinterpret_cast<BYTE*>(picture.pixels.data())),
        "decode the picture");
  // The same checkerboard the core lays under alpha and missing pixels.
  FlattenOverCheckerboard(picture);
  return picture;
}

// Decodes only the PNG or JPEG stream inside the file, from a copy of its
// bytes (the path is opened once), never holding more than the core allows.
PreviewPicture DecodeEmbedded(const File& file, const EmbeddedStream& embedded) {
  std::vector<unsigned char> bytes = StreamBytes(file, embedded);
  const ImagingFactory factory(embedded);
  ComPtr<IWICStream> stream;
  Check(embedded, factory->CreateStream(stream.Out()), "open the picture");
  Check(embedded, stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())),
        "open the picture");
  ComPtr<IWICBitmapDecoder> decoder;
  Check(embedded,
        factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         decoder.Out()),
        "read the picture");
  ComPtr<IWICBitmapFrameDecode> frame;
  Check(embedded, decoder->GetFrame(0, frame.Out()), "read the picture");
  UINT w = 0, h = 0;
  Check(embedded, frame->GetSize(&w, &h), "read the picture's size");
  if (w == 0 || h == 0) RefuseEmbedded(embedded, {EmbeddedFault::NoPixels});

  std::uint64_t needed = std::uint64_t{w} * h * 4;
  std::vector<unsigned char> reduced;
  ComPtr<IWICBitmap> reducedBitmap;
  IWICBitmapSource* source =
      ReducedJpeg(factory.Get(), *frame.Get(), w, h, embedded, reduced, reducedBitmap, needed);
  if (!source) source = frame.Get();
  if (needed > embedded.maxBytes)
    RefuseEmbedded(embedded, {EmbeddedFault::PictureTooLarge, {}, w, h});
  return PreviewOf(factory.Get(), source, embedded);
}

}  // namespace

// The emptied handle keeps the source's destructor from deleting the bitmap that has moved here.
PreviewBitmap::PreviewBitmap(PreviewBitmap&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

PreviewBitmap& PreviewBitmap::operator=(PreviewBitmap&& other) noexcept {
  // Without this test, a self-move would delete the bitmap and then keep its dead handle.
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
  // The DC belongs to the caller, so its stretch mode and brush origin are put back.
  SetStretchBltMode(dc, oldMode);
  SetBrushOrgEx(dc, origin.x, origin.y, nullptr);
  // Deselected before the DC goes: GDI does not delete a bitmap that is still selected, and its
  // PreviewBitmap must be able to delete it later.
  SelectObject(source, old);
  DeleteDC(source);
}

}  // namespace quorrin::win32
