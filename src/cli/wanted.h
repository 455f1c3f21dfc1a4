// The resolution a `set` request asks of a file that is not a bitmap, in the
// unit it was asked in: the format's planner decides what each field can
// hold of it. (A bitmap's numbers are the window's: cli/request.h.)
#pragma once

#include "cli/options.h"
#include "format/image_fields.h"

namespace quorrin::cli {

// --ppi N is N per inch on both axes (--ppcm, --ppm likewise), an --x- or
// --y- form one axis, --width or --height the pixel count over the size, per
// the size's unit, on both axes. An axis left without a value keeps what
// each field stores. Raises DivisionByZero for a size asked of a picture
// without pixels on that axis, MalformedImage where the file states none.
format::WantedResolution WantedFor(const SetRequest& request, const format::ImageFields& fields);

}  // namespace quorrin::cli
