// Files made by general image tools at test time: the fields found must be
// the ones exiftool reports, with the same values; after a set, exiftool
// and exiv2 must read the new values, the decoded pixels must be the same,
// and every changed byte must lie inside a field. A row whose tools are not
// installed is skipped (scripts/setup test installs them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/table_rows.h"
#include "format/fixtures.h"
#include "format/format_checks.h"
#include "support/temp_folder.h"

namespace quorrin::format {
namespace {

using testing::Bytes;
using testing::Cm;
using testing::Inch;

// Runs `command` in `folder`, with HOME there too so no tool keeps anything
// in the user's home; returns its standard output, or nothing on failure.
std::optional<std::string> RunTool(const std::string& folder, const std::string& command) {
  const std::string full =
      "cd '" + folder + "' && HOME='" + folder + "' " + command + " 2>/dev/null";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

bool Have(const std::string& folder, const std::string& check) {
  return RunTool(folder, check + " >/dev/null").has_value();
}

Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Save(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// exiftool's group and tag for the horizontal value of one of our fields.
std::pair<std::string, std::string> ExiftoolTag(const std::string& field) {
  if (field == "JFIF") return {"JFIF", "XResolution"};
  if (field == "EXIF IFD0" || field == "eXIf IFD0") return {"IFD0", "XResolution"};
  if (field == "XMP") return {"XMP-tiff", "XResolution"};
  if (field == "Photoshop") return {"Photoshop", "XResolution"};
  if (field == "pHYs") return {"PNG-pHYs", "PixelsPerUnitX"};
  return {"IFD" + field.substr(field.rfind(' ') + 1), "XResolution"};
}

std::optional<double> ExiftoolValue(const std::string& folder, const std::string& file,
                                    const std::string& field, bool vertical) {
  auto [group, tag] = ExiftoolTag(field);
  if (vertical) tag[tag.find('X')] = 'Y';
  const auto out = RunTool(folder, "exiftool -n -s3 -a -" + group + ":" + tag + " '" + file + "'");
  if (!out || out->empty()) return std::nullopt;
  return std::strtod(out->c_str(), nullptr);
}

// The first Python 3 that has Pillow.
std::string Python(const std::string& folder) {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (Have(folder, std::string(python) + " -c 'import PIL'")) return python;
  return "python3";
}

struct ToolRow {
  const char* name;
  std::vector<std::string> checks;  // commands that must succeed for the row to run
  std::string make;                 // writes the file named "f" + extension
  const char* extension;
  std::vector<std::string> fieldNames;
  WantedResolution wanted;
  Bytes fixture = {};  // written as the file in place of `make`
};

class ToolFilesTest : public ::testing::TestWithParam<ToolRow> {};

void ExpectExiftoolAgrees(const std::string& folder, const std::string& file,
                          const ImageFields& fields) {
  for (const ResolutionField& field : fields.fields) {
    for (const bool vertical : {false, true}) {
      const std::optional<Density>& ours = vertical ? field.y : field.x;
      if (!ours) continue;
      const auto theirs = ExiftoolValue(folder, file, field.name, vertical);
      ASSERT_TRUE(theirs) << field.name << " is not reported by exiftool";
      EXPECT_NEAR(ours->perUnit, *theirs, 1e-6 * std::max(1.0, *theirs)) << field.name;
    }
  }
}

TEST_P(ToolFilesTest, FieldsAreExiftoolsAndSetReachesEveryOne) {
  const ToolRow& row = GetParam();
  quorrin::testing::TempFolder temp;
  const std::string folder = temp.Path().string();
  const auto withPython = [&](std::string command) {
    for (std::size_t at; (at = command.find("PYTHON")) != std::string::npos;)
      command.replace(at, 6, Python(folder));
    return command;
  };
  for (const std::string& check : row.checks)
    if (!Have(folder, withPython(check))) GTEST_SKIP() << "not installed: " << check;
  const std::string make = withPython(row.make);
  const std::string file = std::string("f") + row.extension;
  const std::string path = folder + "/" + file;
  if (row.fixture.empty())
    ASSERT_TRUE(RunTool(folder, make)) << make;
  else
    Save(path, row.fixture);
  const Bytes before = Load(path);

  const ImageFields fields = testing::Read(before);
  std::vector<std::string> names;
  for (const ResolutionField& field : fields.fields) names.push_back(field.name);
  EXPECT_EQ(names, row.fieldNames);
  EXPECT_FALSE(fields.refusal) << fields.refusal->Description();
  ExpectExiftoolAgrees(folder, file, fields);

  const auto pixels = RunTool(folder, "identify -format '%#\\n' '" + file + "'");
  const std::string exiv2 = "exiv2 -q -Pv -K Exif.Image.XResolution '" + file + "'";
  // exiv2 reads no BigTIFF: it checks only the files it can read before.
  const auto exiv2Before = RunTool(folder, exiv2);
  const bool exiv2Reads = exiv2Before && !exiv2Before->empty();
  const Bytes after = testing::SetAndCheck(before, row.wanted);
  Save(path, after);
  const ImageFields reread = testing::Read(after);
  ExpectExiftoolAgrees(folder, file, reread);
  for (const ResolutionField& field : reread.fields) {
    ASSERT_TRUE(field.x && field.y) << field.name;
    const double unitsPerWanted = field.x->PerMetre() / field.x->perUnit;
    // Each field holds the wanted value to its own precision: whole numbers
    // of its unit at worst.
    EXPECT_NEAR(field.x->perUnit, row.wanted.x->PerMetre() / unitsPerWanted, 0.5) << field.name;
    EXPECT_NEAR(field.y->perUnit, row.wanted.y->PerMetre() / unitsPerWanted, 0.5) << field.name;
  }
  // exiv2 reads the EXIF or TIFF IFD0 value too.
  for (const ResolutionField& field : reread.fields) {
    if (field.name != "EXIF IFD0" && field.name != "TIFF IFD 0") continue;
    if (!exiv2Reads) break;
    const auto out = RunTool(folder, exiv2);
    ASSERT_TRUE(out && !out->empty()) << "exiv2 cannot read " << field.name;
    const double numerator = std::strtod(out->c_str(), nullptr);
    const double denominator = std::strtod(out->c_str() + out->find('/') + 1, nullptr);
    EXPECT_NEAR(numerator / denominator, field.x->perUnit, 1e-9) << *out;
  }
  if (pixels) {
    EXPECT_EQ(RunTool(folder, "identify -format '%#\\n' '" + file + "'"), pixels);
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    bool inside = false;
    for (const ResolutionField& field : fields.fields)
      inside = inside || (i >= field.offset && i < field.offset + field.length);
    EXPECT_TRUE(inside) << "byte " << i << " changed outside every field";
  }
}

const std::string kConvert = "convert -size 8x6 xc:red ";
const std::string kExiftoolExif =
    " && exiftool -q -overwrite_original -IFD0:XResolution=200 -IFD0:YResolution=100 "
    "-IFD0:ResolutionUnit=inches ";
const std::string kExiftoolXmp =
    "-XMP-tiff:XResolution=200 -XMP-tiff:YResolution=100 -XMP-tiff:ResolutionUnit=inches ";

namespace fx = fixtures;

// Hand-made layouts no tool here writes, read by exiftool as a check on how
// this reader understands them.
Bytes PhotoshopAndXmp() {
  return fx::Jpeg({fx::Jfif(1, 72, 72), fx::Photoshop(150u << 16, 2, 75u << 16, 2),
                   fx::Xmp(fx::XmpElements("150/1", "75/1", "2"), 40)});
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolFilesTest,
    ::testing::Values(
        ToolRow{"ImageMagickJfif",
                {"convert -version", "exiftool -ver"},
                kConvert + "-density 72 -units PixelsPerInch f.jpg",
                ".jpg",
                {"JFIF"},
                Inch(300, 300)},
        ToolRow{"ExiftoolExifAndXmp",
                {"convert -version", "exiftool -ver"},
                kConvert + "-density 72 -units PixelsPerInch f.jpg" + kExiftoolExif + kExiftoolXmp +
                    "f.jpg",
                ".jpg",
                {"JFIF", "EXIF IFD0", "XMP"},
                Cm(118.11, 59.06)},
        ToolRow{"CjpegAspectOnly",
                {"convert -version", "exiftool -ver", "command -v cjpeg"},
                "convert -size 8x6 xc:blue f.ppm && cjpeg -outfile f.jpg f.ppm"
                " && exiftool -q -overwrite_original -IFD0:XResolution=72 "
                "-IFD0:YResolution=72 f.jpg",
                ".jpg",
                {"JFIF", "EXIF IFD0"},
                Inch(300, 200)},
        ToolRow{"PillowJpeg",
                {"PYTHON -c 'import PIL'", "exiftool -ver"},
                "PYTHON -c \"from PIL import Image; Image.new('RGB', (8, 6)).save('f.jpg', "
                "dpi=(200, 100))\"",
                ".jpg",
                {"JFIF"},
                Cm(40, 40)},
        ToolRow{"TiffLittleEndian",
                {"convert -version", "exiftool -ver"},
                kConvert + "-density 300 -units PixelsPerInch -endian LSB f.tif",
                ".tif",
                {"TIFF IFD 0"},
                Cm(118.11, 118.11)},
        ToolRow{"TiffBigEndianTwoPages",
                {"convert -version", "exiftool -ver"},
                "convert -size 8x6 xc:red xc:blue -density 118.11 -units PixelsPerCentimeter "
                "-endian MSB f.tif",
                ".tif",
                {"TIFF IFD 0", "TIFF IFD 1"},
                Inch(300, 150)},
        ToolRow{"LibtiffSetAndPillow",
                {"PYTHON -c 'import PIL'", "exiftool -ver", "command -v tiffset"},
                "PYTHON -c \"from PIL import Image; Image.new('L', (8, 6)).save('f.tif', "
                "dpi=(72, 72))\" && tiffset -s 282 96 f.tif",
                ".tif",
                {"TIFF IFD 0"},
                Inch(600, 600)},
        ToolRow{"HandMadePhotoshopAndXmp",
                {"exiftool -ver"},
                "",
                ".jpg",
                {"JFIF", "Photoshop", "XMP"},
                Cm(40, 20),
                PhotoshopAndXmp()},
        ToolRow{
            "HandMadeBigTiff",
            {"exiftool -ver"},
            "",
            ".tif",
            {"TIFF IFD 0", "TIFF IFD 1"},
            Inch(300, 300),
            fx::Tiff({fx::Page(72, 1, 72, 1, 2), fx::Page(7, 2, 7, 2, 3)}, {true, true, false})},
        ToolRow{"HandMadePhotoshopTiff",
                {"exiftool -ver"},
                "",
                ".tif",
                {"TIFF IFD 0", "XMP", "Photoshop"},
                Inch(300, 150),
                fx::Tiff({fx::PhotoshopPage(72)})},
        // ImageMagick keeps a JPEG's EXIF as an eXIf chunk after the image data.
        ToolRow{"ImageMagickPngFromExifJpeg",
                {"convert -version", "exiftool -ver"},
                kConvert + "-density 72 -units PixelsPerInch g.jpg" + kExiftoolExif +
                    "g.jpg && convert g.jpg f.png",
                ".png",
                {"pHYs", "eXIf IFD0"},
                Inch(300, 300)},
        ToolRow{"PngPhys",
                {"convert -version", "exiftool -ver"},
                kConvert + "-density 28.35 -units PixelsPerCentimeter f.png",
                ".png",
                {"pHYs"},
                Inch(300, 300)},
        ToolRow{"PngPhysExifAndXmp",
                {"convert -version", "exiftool -ver"},
                kConvert + "-density 28.35 -units PixelsPerCentimeter f.png" + kExiftoolExif +
                    kExiftoolXmp + "f.png",
                ".png",
                {"pHYs", "XMP", "eXIf IFD0"},
                Cm(100, 50)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolFilesTest, PngWithoutPhysIsRefused) {
  quorrin::testing::TempFolder temp;
  const std::string folder = temp.Path().string();
  if (!Have(folder, "convert -version")) GTEST_SKIP() << "ImageMagick is not installed";
  ASSERT_TRUE(RunTool(folder, kConvert + "-define png:exclude-chunk=pHYs f.png"));
  const ImageFields fields = testing::Read(Load(folder + "/f.png"));
  ASSERT_TRUE(fields.refusal);
  EXPECT_TRUE(fields.refusal->Is(ErrorNumber::NotWritableInPlace));
}

}  // namespace
}  // namespace quorrin::format
