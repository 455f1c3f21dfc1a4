#include "preview/preview_types.h"

#include "common/error.h"

namespace quorrin {

void RefusePicture(const std::string& reason) {
  throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown: " + reason);
}

}  // namespace quorrin
