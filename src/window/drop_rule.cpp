#include "window/drop_rule.h"

#include "bitmap/header_fields.h"
#include "common/error.h"
#include "common/file_access.h"
#include "window/loading.h"

namespace quorrin {

namespace {

// The file header and the smallest information header, which is where the
// window's first loading step reads.
constexpr std::size_t kSmallestBitmapHeader = 14 + 12;

}  // namespace

std::string DropRefusal(const std::string& path) {
  try {
    const File file = File::Open(path, File::Mode::Read);
    const BitmapHeader header = BitmapHeader::Read(file);
    if (!header.HasSignature() || header.Size() < kSmallestBitmapHeader) return kDropNotABitmap;
    return {};
  } catch (const Error& error) {
    switch (static_cast<ErrorNumber>(error.Number())) {
      case ErrorNumber::FileNotFound: return kDropMissing;
      case ErrorNumber::IsAFolder:
      case ErrorNumber::NotAFile: return kDropNotAFile;
      default: return {};  // the dialog's refusal or the load says why
    }
  }
}

}  // namespace quorrin
