// quorrin-cli on JPEG, TIFF and PNG files that general tools made at test
// time (tests/cli/format_fixtures.py: Pillow, ImageMagick, exiftool, cjpeg):
// after a set, exiftool and exiv2 read the new resolution from every field,
// the decoded pixels are the same, only bytes inside the fields the program
// names have changed, and the file keeps its length and inode; show, a dry
// run and set say the same of every file; a file set refuses keeps every
// byte.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorrin {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using testing::Bytes;

constexpr double kInch = 0.0254;

// Standard output of a shell command; nothing when it fails.
std::optional<std::string> Output(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// The distribution's Python, which has Pillow, rather than another one first
// on the PATH.
std::string Python() {
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

std::string Helper(const std::string& command, const std::string& path) {
  return Python() + " '" + QUORRIN_FORMAT_FIXTURES + "' " + command + " '" + path + "'";
}

// A resolution a reference reader found: the tool, its name for the place
// (JFIF, IFD0, XMP-tiff, Exif.Image, ...) and pixels per metre per axis
// (NaN where the place states no unit).
struct ReadBack {
  std::string tool, group;
  double x = 0.0, y = 0.0;
};

std::vector<ReadBack> ReadBackFields(const std::string& path) {
  std::vector<ReadBack> found;
  std::istringstream lines(Output(Helper("fields", path)).value_or(""));
  for (std::string tool, group, x, y; lines >> tool >> group >> x >> y;)
    found.push_back(
        {tool, group, x == "none" ? NAN : std::stod(x), y == "none" ? NAN : std::stod(y)});
  return found;
}

std::string Pixels(const std::string& path) {
  return Output(Helper("pixels", path)).value_or("(undecodable)");
}

// A field as show --json names it: where it lies in the file.
struct NamedField {
  std::string name;
  std::uint64_t offset = 0, length = 0;
};

std::vector<NamedField> FieldsIn(const std::string& json) {
  static const std::regex field(R"re(\{"name":"([^"]*)","offset":(\d+),"length":(\d+))re");
  std::vector<NamedField> fields;
  for (std::sregex_iterator at(json.begin(), json.end(), field), end; at != end; ++at)
    fields.push_back({(*at)[1], std::stoull((*at)[2]), std::stoull((*at)[3])});
  return fields;
}

std::vector<std::string> Names(const std::vector<NamedField>& fields) {
  std::vector<std::string> names;
  for (const NamedField& field : fields) names.push_back(field.name);
  return names;
}

// The offsets at which two versions of a file differ (what cmp -l lists)
// that lie in none of the fields.
std::vector<std::size_t> ChangedOutside(const Bytes& before, const Bytes& after,
                                        const std::vector<NamedField>& fields) {
  std::vector<std::size_t> outside;
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] == after[i]) continue;
    bool inside = false;
    for (const NamedField& f : fields)
      inside = inside || (i >= f.offset && i < f.offset + f.length);
    if (!inside) outside.push_back(i);
  }
  return outside;
}

struct Inode {
  dev_t device = 0;
  ino_t number = 0;
  off_t size = 0;
  bool operator==(const Inode&) const = default;
};

Inode InodeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {status.st_dev, status.st_ino, status.st_size};
}

void PrintTo(const Inode& inode, std::ostream* out) {
  *out << "inode " << inode.number << " on " << inode.device << ", " << inode.size << " bytes";
}

// The fixtures are made once for the whole program, and copied for each test.
class FormatsTest : public testing::CliTest {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"exiftool", "exiv2", "cjpeg", "convert"})
      if (!Output(std::string("command -v ") + tool)) {
        missing_ = std::string(tool) + " is not installed (scripts/setup test installs it)";
        return;
      }
    if (!Output(Python() + " -c 'import PIL'")) {
      missing_ = "Pillow is not installed (scripts/setup test installs python3-pil)";
      return;
    }
    fixtures_ = new testing::TempFolder;
    if (!Output(Helper("make", fixtures_->PathOf("")) + " && echo made"))
      missing_ = "the fixtures could not be made: " + Helper("make", fixtures_->PathOf(""));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
  }

  std::string Fixture(const std::string& name) {
    return Write(name, testing::ReadBytes(fixtures_->PathOf(name)));
  }
  std::vector<NamedField> Shown(const std::string& path) {
    return FieldsIn(Cli({"show", "--json", path}).out);
  }

  static inline testing::TempFolder* fixtures_ = nullptr;
  static inline std::string missing_;
};

// ---- Every field written, nothing else ---------------------------------------

struct SetCase {
  const char* name;
  const char* file;
  std::vector<std::string> request;
  std::vector<std::string> fields;  // as show names them, in the file's order
  double perMetre;                  // what every reader must read afterwards
};

void PrintTo(const SetCase& c, std::ostream* out) {
  *out << c.name;
}

class SetFieldsTest : public FormatsTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetFieldsTest, EveryReaderSeesTheNewValueAndOnlyTheFieldsChange) {
  const SetCase& c = GetParam();
  const std::string path = Fixture(c.file);
  const Bytes before = testing::ReadBytes(path);
  const Inode inode = InodeOf(path);
  const std::string pixels = Pixels(path);
  const std::vector<NamedField> fields = Shown(path);
  EXPECT_EQ(Names(fields), c.fields);

  std::vector<std::string> args = {"set", path};
  args.insert(args.end(), c.request.begin(), c.request.end());
  const testing::ProgramRun run = Cli(args);

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 changed, 0 already right, 0 refused, 0 failed\n");
  const std::vector<ReadBack> read = ReadBackFields(path);
  EXPECT_FALSE(read.empty());
  for (const ReadBack& r : read) {
    EXPECT_NEAR(r.x, c.perMetre, c.perMetre * 1e-4) << r.tool << " " << r.group;
    EXPECT_NEAR(r.y, c.perMetre, c.perMetre * 1e-4) << r.tool << " " << r.group;
  }
  EXPECT_EQ(Pixels(path), pixels);
  const Bytes after = testing::ReadBytes(path);
  EXPECT_NE(after, before);
  EXPECT_EQ(ChangedOutside(before, after, fields), std::vector<std::size_t>{});
  EXPECT_EQ(InodeOf(path), inode);

  // Asked again, nothing is left to write.
  const testing::ProgramRun again = Cli(args);
  EXPECT_EQ(again.out, "0 changed, 1 already right, 0 refused, 0 failed\n") << again.err;
  EXPECT_EQ(testing::ReadBytes(path), after);
}

const std::vector<std::string> kPerInch300 = {"--ppi", "300"};
const std::vector<std::string> kPerCentimetre40 = {"--ppcm", "40"};

INSTANTIATE_TEST_SUITE_P(
    Formats, SetFieldsTest,
    ::testing::Values(
        SetCase{"JfifOnly", "jfif.jpg", kPerInch300, {"JFIF"}, 300 / kInch},
        // Units 0 (an aspect ratio only) become a resolution.
        SetCase{"JfifAspectRatioOnly", "aspect.jpg", kPerInch300, {"JFIF"}, 300 / kInch},
        SetCase{"ExifOnly", "exif.jpg", kPerInch300, {"EXIF IFD0"}, 300 / kInch},
        SetCase{"JfifAndExif", "both.jpg", kPerCentimetre40, {"JFIF", "EXIF IFD0"}, 4000},
        SetCase{"WithXmp", "xmp.jpg", kPerInch300, {"JFIF", "EXIF IFD0", "XMP"}, 300 / kInch},
        SetCase{
            "WithPhotoshopRecord", "photoshop.jpg", kPerCentimetre40, {"JFIF", "Photoshop"}, 4000},
        // 32 pixels over 4 inches: 8 per inch.
        SetCase{"WidthOfAJpeg", "both.jpg", {"--width", "4in"}, {"JFIF", "EXIF IFD0"}, 8 / kInch},
        SetCase{"LittleEndianTiff", "little.tif", kPerInch300, {"TIFF IFD 0"}, 300 / kInch},
        SetCase{"BigEndianTiff", "big.tif", kPerCentimetre40, {"TIFF IFD 0"}, 4000},
        SetCase{"TwoPageTiff", "pages.tif", kPerInch300, {"TIFF IFD 0", "TIFF IFD 1"}, 300 / kInch},
        // pHYs holds whole pixels per metre: 11811 for 300 per inch.
        SetCase{"PngPerInch", "phys.png", kPerInch300, {"pHYs"}, 11811},
        SetCase{"PngPerCentimetre", "phys.png", kPerCentimetre40, {"pHYs"}, 4000},
        SetCase{"PngWithExif", "exif.png", kPerCentimetre40, {"pHYs", "eXIf IFD0"}, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- show, a dry run and set agree ------------------------------------------

// What set does with a file: writes it, refuses it (it is an image, but set
// may not write it), or fails it (no image it can read: show cannot list it).
enum class Verdict { Written, Refused, Failed };

struct AgreeCase {
  const char* name;
  const char* file;
  Verdict verdict;
  const char* words;  // a piece of the reason all three give
  // false where the reason depends on the value asked for: show says "can
  // be set", as it does for a bitmap whose request is out of range.
  bool showKnows = true;
};

void PrintTo(const AgreeCase& c, std::ostream* out) {
  *out << c.name;
}

class FormatsAgreeTest : public FormatsTest, public ::testing::WithParamInterface<AgreeCase> {};

// The reason a run gave on standard error; "" when it succeeded.
std::string Problem(const testing::ProgramRun& run, const std::string& path) {
  if (run.status == 0) return "";
  const std::string prefix = "quorrin-cli: " + path + ": ";
  if (run.err.rfind(prefix, 0) == 0)
    return run.err.substr(prefix.size(), run.err.find('\n') - prefix.size());
  return "(unexpected: " + run.err + ")";
}

// What show said stands in the way of set: its line's last words, or for a
// file it could not show at all, the reason.
std::string ShowSays(const testing::ProgramRun& run, const std::string& path) {
  const std::string marker = ", cannot be set: ";
  if (const auto at = run.out.find(marker); at != std::string::npos)
    return run.out.substr(at + marker.size(), run.out.find('\n', at) - at - marker.size());
  if (run.out.find(", can be set\n") != std::string::npos) return "";
  return Problem(run, path);
}

TEST_P(FormatsAgreeTest, ShowDryRunAndSetSayTheSame) {
  const AgreeCase& c = GetParam();
  const std::string path = Fixture(c.file);
  const testing::FileState before = testing::StateOf(path);

  const testing::ProgramRun show = Cli({"show", path});
  const testing::ProgramRun dry = Cli({"set", "-n", "--ppi", "300", path});
  EXPECT_EQ(testing::StateOf(path), before);
  const testing::ProgramRun set = Cli({"set", "--ppi", "300", path});

  const std::string said = Problem(set, path);
  EXPECT_EQ(Problem(dry, path), said);
  EXPECT_EQ(ShowSays(show, path), c.showKnows ? said : "");
  if (c.verdict != Verdict::Written) {
    EXPECT_NE(said.find(c.words), std::string::npos) << said;
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.out, c.verdict == Verdict::Refused
                           ? "0 changed, 0 already right, 1 refused, 0 failed\n"
                           : "0 changed, 0 already right, 0 refused, 1 failed\n");
    EXPECT_EQ(testing::StateOf(path), before);
  } else {
    EXPECT_EQ(said, "");
    EXPECT_EQ(dry.out.rfind("would change " + path + ": ", 0), 0u) << dry.out;
    EXPECT_EQ(set.out, "1 changed, 0 already right, 0 refused, 0 failed\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FormatsAgreeTest,
    ::testing::Values(AgreeCase{"Jfif", "jfif.jpg", Verdict::Written, ""},
                      AgreeCase{"JfifAspectRatio", "aspect.jpg", Verdict::Written, ""},
                      AgreeCase{"Exif", "exif.jpg", Verdict::Written, ""},
                      AgreeCase{"JfifAndExif", "both.jpg", Verdict::Written, ""},
                      AgreeCase{"Xmp", "xmp.jpg", Verdict::Written, ""},
                      AgreeCase{"Photoshop", "photoshop.jpg", Verdict::Written, ""},
                      AgreeCase{"LittleEndianTiff", "little.tif", Verdict::Written, ""},
                      AgreeCase{"BigEndianTiff", "big.tif", Verdict::Written, ""},
                      AgreeCase{"TwoPageTiff", "pages.tif", Verdict::Written, ""},
                      AgreeCase{"Png", "phys.png", Verdict::Written, ""},
                      AgreeCase{"PngWithExif", "exif.png", Verdict::Written, ""},
                      AgreeCase{"PngWithoutPhys", "no-phys.png", Verdict::Refused, "pHYs"},
                      AgreeCase{"XmpWithoutRoom", "tight-xmp.jpg", Verdict::Refused,
                                "XMP packet's padding", false},
                      AgreeCase{"TiffIfdLoop", "loop.tif", Verdict::Failed, "loops"},
                      AgreeCase{"JpegCutShort", "cut.jpg", Verdict::Failed, ""},
                      AgreeCase{"NotAnImage", "text.jpg", Verdict::Failed,
                                "not a BMP, JPEG, TIFF or PNG"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A file whose fields disagree ----------------------------------------------

// A set cut short between its writes leaves JFIF new and EXIF old: show says
// so, and setting the same value again writes the field left behind.
TEST_F(FormatsTest, SetMendsFieldsThatDisagree) {
  const std::string path = Fixture("apart.jpg");
  const testing::ProgramRun show = Cli({"show", path});
  EXPECT_NE(show.out.find(", the fields disagree (a set cut short can leave this; setting it "
                          "again mends it), can be set\n"),
            std::string::npos)
      << show.out;
  EXPECT_NE(Cli({"show", "--json", path}).out.find("\"agree\":false"), std::string::npos);
  const std::vector<NamedField> fields = Shown(path);
  const Bytes before = testing::ReadBytes(path);

  const testing::ProgramRun set = Cli({"set", "--ppi", "300", path});

  EXPECT_EQ(set.out, "1 changed, 0 already right, 0 refused, 0 failed\n") << set.err;
  for (const ReadBack& r : ReadBackFields(path))
    EXPECT_NEAR(r.x, 300 / kInch, 1e-6) << r.tool << " " << r.group;
  ASSERT_EQ(Names(fields), (std::vector<std::string>{"JFIF", "EXIF IFD0"}));
  const Bytes after = testing::ReadBytes(path);
  // Only the field left behind is written.
  EXPECT_EQ(ChangedOutside(before, after, {fields[1]}), std::vector<std::size_t>{});
  EXPECT_NE(Cli({"show", path}).out.find(", the fields agree, can be set\n"), std::string::npos);
}

// The program killed outright between the two writes of a JFIF and EXIF
// file: the fields are left apart, show says so, and the same set again
// writes only what is missing.
TEST_F(FormatsTest, KillBetweenTwoWritesIsMendedByTheSameSet) {
  const std::string path = Fixture("both.jpg");
  const Bytes original = testing::ReadBytes(path);
  ::setenv("QUORRIN_TEST_SEAM", "before-write kill 2", 1);
  const testing::ProgramRun killed = testing::RunProgram(
      QUORRIN_CLI_SEAMED_PATH, {"set", "--ppi", "300", path}, output_.PathOf(""));
  ::unsetenv("QUORRIN_TEST_SEAM");
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  const Bytes cut = testing::ReadBytes(path);
  EXPECT_NE(cut, original);
  EXPECT_NE(Cli({"show", path}).out.find(", the fields disagree"), std::string::npos);

  const testing::ProgramRun again = Cli({"set", "--ppi", "300", path});

  EXPECT_EQ(again.out, "1 changed, 0 already right, 0 refused, 0 failed\n") << again.err;
  for (const ReadBack& r : ReadBackFields(path))
    EXPECT_NEAR(r.x, 300 / kInch, 1e-6) << r.tool << " " << r.group;
  const std::vector<NamedField> fields = Shown(path);
  ASSERT_EQ(Names(fields), (std::vector<std::string>{"JFIF", "EXIF IFD0"}));
  // The first write had reached JFIF: only EXIF's bytes change now.
  EXPECT_EQ(ChangedOutside(cut, testing::ReadBytes(path), {fields[1]}), std::vector<std::size_t>{});
  EXPECT_NE(Cli({"show", path}).out.find(", the fields agree, can be set\n"), std::string::npos);
}

// ---- What is said ------------------------------------------------------------

TEST_F(FormatsTest, ShowAndSetListEveryFieldWithItsStoredForm) {
  const std::string path = Fixture("pages.tif");
  const testing::ProgramRun show = Cli({"show", "--unit", "cm", path});
  EXPECT_EQ(show.out, path +
                          ": TIFF, 32 x 24 pixels, TIFF IFD 0 28.3465 x 28.3465 px/cm (72/1 x 72/1 "
                          "per inch), TIFF IFD 1 28.3465 x 28.3465 px/cm (72/1 x 72/1 per inch), "
                          "printed 1.1289 x 0.8467 cm, the fields agree, can be set\n");
  const testing::ProgramRun json = Cli({"show", "--json", path});
  EXPECT_NE(json.out.find("\"format\":\"TIFF\",\"width\":32,\"height\":24,\"fields\":[{\"name\":"
                          "\"TIFF IFD 0\",\"offset\":"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"stored\":\"72/1 x 72/1 per inch\",\"x_ppm\":2834.645669,\"x_"
                          "resolution\":72,"),
            std::string::npos)
      << json.out;

  const testing::ProgramRun set = Cli({"set", "-v", "--ppcm", "40", path});
  EXPECT_EQ(set.out, "changed " + path +
                         ": TIFF IFD 0 72/1 x 72/1 per inch -> 40/1 x 40/1 per centimetre, TIFF "
                         "IFD 1 72/1 x 72/1 per inch -> 40/1 x 40/1 per centimetre\n1 changed, 0 "
                         "already right, 0 refused, 0 failed\n");
  const testing::ProgramRun again = Cli({"set", "--json", "--ppcm", "40", path});
  EXPECT_NE(again.out.find("\"status\":\"already-right\""), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"before\":{\"stored\":\"40/1 x 40/1 per centimetre\",\"x_ppm\":4000,"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("\"after\":{\"stored\":\"40/1 x 40/1 per centimetre\"}"),
            std::string::npos)
      << again.out;
}

// --below compares the lowest resolution a file states; one that states none
// is listed.
TEST_F(FormatsTest, BelowComparesTheLowestStatedResolution) {
  const std::string low = Fixture("jfif.jpg");
  const std::string none = Fixture("aspect.jpg");
  const std::string high = Fixture("little.tif");
  ASSERT_EQ(Cli({"set", "--ppi", "300", high}).status, 0);
  const std::string apart = Fixture("apart.jpg");  // JFIF 300, EXIF 72

  const testing::ProgramRun run = Cli({"show", "--below", "300", low, none, high, apart});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find(high), std::string::npos) << run.out;
  for (const std::string& listed : {low, none, apart})
    EXPECT_NE(run.out.find(listed + ": JPEG"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("3 shown below 300 px/in (11811 px/m), 1 at or above, 0 failed"),
            std::string::npos)
      << run.err;
}

// A walk takes every format by its name, in any letter case.
TEST_F(FormatsTest, WalkTakesEveryFormatByItsName) {
  const std::pair<const char*, const char*> images[] = {{"tree/a.JPG", "jfif.jpg"},
                                                        {"tree/b.jpeg", "jfif.jpg"},
                                                        {"tree/c.TIF", "little.tif"},
                                                        {"tree/d.tiff", "little.tif"},
                                                        {"tree/e.Png", "phys.png"}};
  for (const auto& [name, fixture] : images)
    Write(name, testing::ReadBytes(fixtures_->PathOf(fixture)));
  Write("tree/f.bmp", testing::BitmapBytes());
  Write("tree/notes.txt", Bytes{'h', 'i'});

  const testing::ProgramRun run = Cli({"set", "-r", "--ppi", "300", PathOf("tree")});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "6 changed, 0 already right, 0 refused, 0 failed, 1 skipped\n");
  EXPECT_EQ(run.err, "quorrin-cli: skipped " + PathOf("tree/notes.txt") +
                         ": not named *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff or *.png\n");
}

// The account may not write the file: all three say so, and nothing changes.
TEST_F(FormatsTest, ReadOnlyJpegIsRefusedAlikeByAllThree) {
  const std::string path = Fixture("both.jpg");
  ::chmod(path.c_str(), 0444);
  const bool otherUser = ::geteuid() == 0;
  const testing::FileState before = testing::StateOf(path);
  const testing::ProgramRun show = Cli({"show", path}, otherUser);
  const testing::ProgramRun dry = Cli({"set", "-n", "--ppi", "300", path}, otherUser);
  const testing::ProgramRun set = Cli({"set", "--ppi", "300", path}, otherUser);
  EXPECT_EQ(ShowSays(show, path), "Permission denied");
  EXPECT_EQ(Problem(dry, path), "Permission denied");
  EXPECT_EQ(Problem(set, path), "Permission denied");
  EXPECT_EQ(testing::StateOf(path), before);
}

#endif  // !_WIN32

}  // namespace
}  // namespace quorrin
