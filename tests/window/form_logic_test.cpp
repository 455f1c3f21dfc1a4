// The window's rules without a toolkit: a recording face stands in for the
// controls, so the order of loading steps and prompts, the Enter routing and
// the resize rule can be checked call by call. The end-to-end tests drive the
// real windows; this face is a seam for what they cannot reach cheaply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/bitmap_files.h"
#include "preview/bitmap_preview.h"
#include "support/bitmap_writer.h"
#include "support/temp_folder.h"
#include "support/test_seams.h"
#include "window/main_window.h"
#include "window/scenarios.h"

namespace quorrin {
namespace {

using testing::BitmapBytes;
using testing::BitmapFields;
using testing::TempFolder;

// Controls as plain values, every request logged; the synchronous events a
// toolkit raises (change on a program's text, the list's click on a program's
// selection, a pressed button's click) are raised here the same way.
class RecordingFace : public FormFace {
 public:
  RecordingFace() : form(*this) {}

  void SetDimText(int slot, const std::string& text) override {
    dims[static_cast<std::size_t>(slot)] = text;
    form.TextDim_Change(slot);
  }
  std::string DimText(int slot) const override { return dims[static_cast<std::size_t>(slot)]; }
  void SetDimLocked(int slot, bool isLocked) override {
    locked[static_cast<std::size_t>(slot)] = isLocked;
  }
  void SetPathText(const std::string& text) override { pathText = text; }
  void SetApplyEnabled(bool enabled) override { applyEnabled = enabled; }
  void SetApplyDefault(bool isDefault) override { applyDefault = isDefault; }
  void SelectUnit(int index) override {
    unit = index;
    form.ComboUnits_Click();
  }
  int UnitIndex() const override { return unit; }
  CheckValue SquarePixels() const override { return square; }
  void PressButton(ControlId button) override {
    log.push_back("press " + std::string(PlacementOf(button).name));
    if (button == ControlId::CmdApply) form.CmdApply_Click();
    if (button == ControlId::CmdRestore) form.CmdRestore_Click();
    if (button == ControlId::CmdFileBrowse) form.CmdFileBrowse_Click();
  }
  std::optional<ControlId> FocusedControl() const override { return focus; }
  // The core's own decoder stands in for a face's picture loader.
  void LoadPicture(const std::string& path) override {
    log.push_back("picture");
    if (duringPicture) duringPicture();
    if (pictureFails || (decodePictures && !DecodePreview(File::Open(path, File::Mode::Read))))
      throw Error(ErrorNumber::PictureUnreadable, "The picture cannot be shown");
    picture = path;
  }
  std::optional<ChosenFile> ChooseFile() override {
    log.push_back("dialog");
    if (!nextFile) return std::nullopt;
    return ChosenFile{*nextFile, *nextFile};
  }
  bool AskYesNo(const std::string& title, const std::string& text) override {
    log.push_back(title + ": " + text);
    return static_cast<int>(prompts++) == yesAtPrompt;
  }
  void ShowError(const std::string& title, const std::string& text) override {
    log.push_back(title + " box: " + text);
  }
  void ShowWarning(const std::string& title, const std::string& text) override {
    log.push_back("Warning box: " + title + ": " + text);
  }
  WindowSizes Sizes() const override { return sizes; }
  void PlacePreview(const TwipsRect& rect) override {
    log.push_back("preview " + std::to_string(rect.width) + "x" + std::to_string(rect.height));
  }
  void ResizeWindow(int outerWidth, int outerHeight) override {
    log.push_back("resize " + std::to_string(outerWidth) + "x" + std::to_string(outerHeight));
  }
  void Quit() override { log.push_back("quit"); }
  NumberSymbols LocaleSymbols() const override { return symbols; }

  // Types into a box as a user would: the text changes, then focus leaves.
  void TypeAndLeave(int slot, const std::string& text) {
    focus = TextDimId(slot);
    dims[static_cast<std::size_t>(slot)] = text;
    form.TextDim_Change(slot);
    form.TextDim_LostFocus(slot);
    focus.reset();
  }
  void Browse(const std::string& path) {
    nextFile = path;
    form.CmdFileBrowse_Click();
  }
  // The log's prompts and boxes only.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const std::string& line : log)
      if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) messages.push_back(line);
    return messages;
  }

  std::array<std::string, 8> dims{};
  std::array<bool, 8> locked{};
  std::string pathText, picture;
  bool applyEnabled = false, applyDefault = false;
  int unit = -1;
  CheckValue square = CheckValue::Checked;
  std::optional<ControlId> focus;
  bool pictureFails = false;
  std::function<void()> duringPicture;  // what arrives while the picture is decoded
  bool decodePictures = false;          // the header-only test files hold no picture
  std::optional<std::string> nextFile;
  int yesAtPrompt = -1;  // the prompt answered Yes; every other gets No
  unsigned prompts = 0;
  WindowSizes sizes{false, 9735, 4800, 9615, 4215};
  NumberSymbols symbols;
  std::vector<std::string> log;
  FormMain form;
};

std::array<std::string, 6> SixTexts(const RecordingFace& face) {
  std::array<std::string, 6> texts;
  for (std::size_t i = 0; i < kDisplayOrder.size(); ++i)
    texts[i] = face.dims[static_cast<std::size_t>(kDisplayOrder[i])];
  return texts;
}

TEST(FormStartUp, SelectsInchesAndRefreshesBeforeShowing) {
  RecordingFace face;
  face.form.Form_Load();
  EXPECT_EQ(face.unit, 0);
  EXPECT_EQ(face.form.State().UnitFactor, 0.0254f);
  EXPECT_EQ(SixTexts(face), (std::array<std::string, 6>{"0", "0", "0", "0", "0", "0"}));
  EXPECT_TRUE(face.applyEnabled);
  EXPECT_TRUE(face.applyDefault);
  EXPECT_EQ(face.locked,
            (std::array<bool, 8>{true, false, false, false, true, false, false, false}));
  EXPECT_FALSE(face.form.State().DimEdited);  // the refresh's own texts are no edit
  EXPECT_TRUE(face.log.empty());
}

// ---- Loading: the order of steps and prompts ------------------------------------

struct LoadCase {
  const char* name;
  std::size_t fileBytes;  // 0: no file at all
  bool pictureFails;
  std::vector<std::string> prompts;
  std::array<float, 3> loadedWidthHeightXRes;  // slots 0, 4 and 2 after the load
};

std::string Prompt(const std::string& numberAndText) {
  return "Error: " + numberAndText + "\r\nin SelectFile routine.  Quit?";
}

class FormLoadingTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(FormLoadingTest, PromptsAtEachFailingStepAndCarriesOn) {
  const LoadCase& c = GetParam();
  TempFolder folder;
  std::string path = folder.PathOf("scan.bmp");
  if (c.fileBytes > 0) {
    testing::Bytes bytes = BitmapBytes({.width = 800, .height = -600});
    bytes.resize(c.fileBytes);
    path = folder.Write("scan.bmp", bytes);
  }
  RecordingFace face;
  face.form.Form_Load();
  face.pictureFails = c.pictureFails;

  face.Browse(path);

  EXPECT_EQ(face.Messages(), c.prompts);
  EXPECT_EQ(face.pathText, path);
  EXPECT_EQ(face.form.State().FilePath, path);
  const DimensionSet& loaded = face.form.State().LoadedDims;
  EXPECT_EQ(loaded[WidthPixels], c.loadedWidthHeightXRes[0]);
  EXPECT_EQ(loaded[HeightPixels], c.loadedWidthHeightXRes[1]);
  EXPECT_EQ(loaded[HorizontalResolution], c.loadedWidthHeightXRes[2]);
  EXPECT_TRUE(SameBits(loaded, face.form.State().CurrentDims));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FormLoadingTest,
    ::testing::Values(
        LoadCase{"Readable", 70, false, {}, {800, -600, 2835}},
        LoadCase{
            "PictureOnly", 70, true, {Prompt("481The picture cannot be shown")}, {800, -600, 2835}},
        // Every read fails: each store takes the buffer's 0, and both
        // derivations are 0 / 0.
        LoadCase{"Missing",
                 0,
                 true,
                 {Prompt("481The picture cannot be shown"), Prompt("53No such file or directory"),
                  Prompt("52The file is not open"), Prompt("52The file is not open"),
                  Prompt("52The file is not open"), Prompt("52The file is not open"),
                  Prompt("12Invalid floating-point operation (the result is not a number)"),
                  Prompt("12Invalid floating-point operation (the result is not a number)")},
                 {0, 0, 0}},
        // The file ends inside the horizontal resolution: the read fails and
        // its store takes the height read before it, as does the next.
        LoadCase{"EndsAfterTheHeight",
                 40,
                 false,
                 {Prompt("62The file is too short to hold a bitmap header"),
                  Prompt("62The file is too short to hold a bitmap header")},
                 {800, -600, -600}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormLoading, YesEndsTheProgramAndNoHandlerRunsAfterIt) {
  RecordingFace face;
  face.form.Form_Load();
  face.pictureFails = true;
  face.yesAtPrompt = 1;  // No to the picture, Yes to the failed open

  face.Browse("/nonexistent/scan.bmp");

  ASSERT_EQ(face.Messages().size(), 2u);
  EXPECT_EQ(face.log.back(), "quit");
  EXPECT_TRUE(face.form.State().Ended);
  // Nothing of the rest of the load ran: the records are as at start.
  EXPECT_TRUE(SameBits(face.form.State().LoadedDims, DimensionSet{}));

  const std::size_t logged = face.log.size();
  face.form.CmdApply_Click();
  face.form.CmdFileBrowse_Click();
  face.form.Form_EnterKey();
  face.form.Form_EscapeKey();
  face.TypeAndLeave(PhysicalWidth, "4");
  EXPECT_EQ(face.log.size(), logged);
}

TEST(FormLoading, CancelChangesNothing) {
  TempFolder folder;
  const std::string path = folder.Write("scan.bmp", BitmapBytes());
  RecordingFace face;
  face.form.Form_Load();
  face.Browse(path);
  const FormState before = face.form.State();

  face.nextFile.reset();
  face.form.CmdFileBrowse_Click();

  EXPECT_EQ(face.log.back(), "dialog");
  EXPECT_TRUE(face.Messages().empty());
  EXPECT_EQ(face.form.State().FilePath, before.FilePath);
  EXPECT_TRUE(SameBits(face.form.State().LoadedDims, before.LoadedDims));
}

// A drop that arrives while a file loads (the picture is decoded with the
// window's events running) does not start a second load inside the first.
TEST(FormLoading, ADropWhileLoadingIsIgnored) {
  TempFolder folder;
  const std::string first = folder.Write("first.bmp", BitmapBytes());
  const std::string second = folder.Write("second.bmp", BitmapBytes());
  const Dropped dropSecond{{{{second, second}, true}}, false};
  RecordingFace face;
  face.form.Form_Load();
  face.duringPicture = [&] { face.form.Form_DragDrop(dropSecond); };

  face.Browse(first);

  EXPECT_EQ(face.form.State().FilePath, first);
  EXPECT_EQ(std::count(face.log.begin(), face.log.end(), "picture"), 1);
  EXPECT_TRUE(face.Messages().empty());
  face.duringPicture = nullptr;
  face.form.Form_DragDrop(dropSecond);
  EXPECT_EQ(face.form.State().FilePath, second);
  EXPECT_EQ(face.pathText, second);
}

// ---- Enter and Escape ------------------------------------------------------------------

struct EnterCase {
  const char* name;
  std::optional<ControlId> focus;
  bool applyDisabled;
  bool pathBoxFocused;  // the path box took and kept the focus before
  const char* pressed;  // the button Enter presses, or "" for none
};

class FormEnterTest : public ::testing::TestWithParam<EnterCase> {};

TEST_P(FormEnterTest, PressesTheButtonTheRoleGivesIt) {
  const EnterCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.Write("scan.bmp", BitmapBytes());
  RecordingFace face;
  face.form.Form_Load();
  face.Browse(path);
  if (c.applyDisabled) {
    face.form.OptLock_Click(LockPhysicalSize);
    face.TypeAndLeave(WidthPixels, "801");
    ASSERT_FALSE(face.applyEnabled);
  }
  if (c.pathBoxFocused) face.form.TextFilePath_GotFocus();
  face.focus = c.focus;
  face.log.clear();

  face.form.Form_EnterKey();

  const std::vector<std::string> pressed =
      *c.pressed ? std::vector<std::string>{std::string("press ") + c.pressed}
                 : std::vector<std::string>{};
  std::vector<std::string> presses;
  for (const std::string& line : face.log)
    if (line.rfind("press ", 0) == 0) presses.push_back(line);
  EXPECT_EQ(presses, pressed);
}

INSTANTIATE_TEST_SUITE_P(
    Roles, FormEnterTest,
    ::testing::Values(EnterCase{"InABox", ControlId::TextDim1, false, false, "CmdApply"},
                      EnterCase{"InTheUnitList", ControlId::ComboUnits, false, false, "CmdApply"},
                      EnterCase{"NothingFocused", std::nullopt, false, false, "CmdApply"},
                      EnterCase{"InThePathBox", ControlId::TextFilePath, false, true, ""},
                      EnterCase{"ApplyDisabled", ControlId::TextDim1, true, false, ""},
                      EnterCase{"OnRestore", ControlId::CmdRestore, false, false, "CmdRestore"},
                      EnterCase{"OnRestoreWhileApplyIsDisabled", ControlId::CmdRestore, true, false,
                                "CmdRestore"},
                      EnterCase{"OnBrowse", ControlId::CmdFileBrowse, false, true, "CmdFileBrowse"},
                      EnterCase{"OnApply", ControlId::CmdApply, false, false, "CmdApply"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormEnter, CommitsTheTypedNumberBeforeApplying) {
  TempFolder folder;
  const std::string path = folder.Write("scan.bmp", BitmapBytes());
  RecordingFace face;
  face.form.Form_Load();
  face.Browse(path);
  face.focus = ControlId::TextDim1;
  face.dims[PhysicalWidth] = "4";
  face.form.TextDim_Change(PhysicalWidth);

  face.form.Form_EnterKey();

  EXPECT_EQ(face.dims[HorizontalResolution], "200");
  EXPECT_EQ(testing::Int32At(testing::ReadBytes(path), 38), 7874);
  EXPECT_EQ(testing::Int32At(testing::ReadBytes(path), 42), 7874);
}

TEST(FormEscape, RestoresWhereverTheFocusIs) {
  RecordingFace face;
  face.form.Form_Load();
  for (std::optional<ControlId> focus :
       {std::optional<ControlId>{}, std::optional(ControlId::TextFilePath),
        std::optional(ControlId::CmdApply)}) {
    face.focus = focus;
    face.log.clear();
    face.form.Form_EscapeKey();
    EXPECT_EQ(face.log, std::vector<std::string>{"press CmdRestore"});
  }
}

// ---- Resize ---------------------------------------------------------------------------

// A window manager that answers every correction with a size of its own.
struct ResizeCase {
  const char* name;
  std::vector<WindowSizes> passes;  // the sizes the window has at each pass
  std::vector<std::string> decisions;
};

class FormResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(FormResizeTest, CorrectsThenStopsFightingARefusingWindowManager) {
  const ResizeCase& c = GetParam();
  RecordingFace face;
  for (const WindowSizes& sizes : c.passes) {
    face.sizes = sizes;
    face.form.Form_Resize();
  }
  EXPECT_EQ(face.log, c.decisions);
}

constexpr WindowSizes kNarrow{false, 6000, 4800, 5880, 4215};
constexpr WindowSizes kNarrowElsewhere{false, 6015, 4800, 5895, 4215};
constexpr WindowSizes kRoomy{false, 9735, 4800, 9615, 4215};

INSTANTIATE_TEST_SUITE_P(
    Passes, FormResizeTest,
    ::testing::Values(ResizeCase{"WithinTheLimits", {kRoomy}, {"preview 3975x3975"}},
                      ResizeCase{"Minimized", {{true, 0, 0, 0, 0}}, {}},
                      ResizeCase{"AcceptedCorrection",
                                 {kNarrow, kRoomy},
                                 {"resize 7212x4800", "preview 3975x3975"}},
                      ResizeCase{"RefusedTwiceThenTakesWhatItGot",
                                 {kNarrow, kNarrow, kNarrow, kNarrow},
                                 {"resize 7212x4800", "resize 7212x4800", "preview 240x3975",
                                  "preview 240x3975"}},
                      ResizeCase{"ANewSizeGetsFreshTries",
                                 {kNarrow, kNarrow, kNarrow, kNarrowElsewhere, kNarrowElsewhere},
                                 {"resize 7212x4800", "resize 7212x4800", "preview 240x3975",
                                  "resize 7212x4800", "resize 7212x4800"}},
                      ResizeCase{"PlacingThePreviewStartsTheCountAgain",
                                 {kNarrow, kNarrow, kRoomy, kNarrow, kNarrow},
                                 {"resize 7212x4800", "resize 7212x4800", "preview 3975x3975",
                                  "resize 7212x4800", "resize 7212x4800"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The shared end-to-end scenarios -----------------------------------------------------

class FormScenarioTest : public ::testing::TestWithParam<scenarios::Scenario> {};

// Replays a step as a toolkit would deliver it: a click elsewhere first takes
// the focus from the box that has it.
void Replay(RecordingFace& face, const scenarios::Step& step,
            const std::vector<std::string>& paths) {
  using scenarios::Act;
  const auto leaveBox = [&] {
    if (!face.focus) return;
    const int slot = DimSlotOf(*face.focus);
    face.focus.reset();
    if (slot >= 0) face.form.TextDim_LostFocus(slot);
  };
  const auto enterBox = [&](int slot) {
    leaveBox();
    face.focus = TextDimId(slot);
  };
  switch (step.act) {
    case Act::Browse:
      leaveBox();
      face.nextFile = paths.at(static_cast<std::size_t>(step.arg));
      face.form.CmdFileBrowse_Click();
      return;
    case Act::TypeAndLeave:
    case Act::TypeAndEnter:
      enterBox(step.arg);
      face.dims[static_cast<std::size_t>(step.arg)] = std::string(step.text);
      face.form.TextDim_Change(step.arg);
      if (step.act == Act::TypeAndEnter) return face.form.Form_EnterKey();
      return leaveBox();
    case Act::Visit: enterBox(step.arg); return leaveBox();
    case Act::Unit: leaveBox(); return face.SelectUnit(step.arg);
    case Act::Lock: leaveBox(); return face.form.OptLock_Click(step.arg);
    case Act::Square:
      leaveBox();
      face.square =
          face.square == CheckValue::Checked ? CheckValue::Unchecked : CheckValue::Checked;
      return;
    case Act::Apply:
      leaveBox();
      if (face.applyEnabled) face.form.CmdApply_Click();
      return;
    case Act::Restore: leaveBox(); return face.form.CmdRestore_Click();
    case Act::Escape: return face.form.Form_EscapeKey();
    case Act::TypePath:
      leaveBox();
      face.focus = ControlId::TextFilePath;
      face.form.TextFilePath_GotFocus();
      face.pathText = std::string(step.text);
      face.focus.reset();
      return face.form.TextFilePath_LostFocus();
    case Act::Drop:
    case Act::DropAll:
    case Act::DropFolder: {
      // A drop moves no focus; the face tells files from anything else.
      Dropped dropped;
      const auto add = [&](const std::string& path) {
        dropped.items.push_back({{path, path}, std::filesystem::is_regular_file(path)});
      };
      if (step.act == Act::Drop) add(paths.at(static_cast<std::size_t>(step.arg)));
      if (step.act == Act::DropAll)
        for (const std::string& path : paths) add(path);
      if (step.act == Act::DropFolder)
        add(std::filesystem::path(paths.front()).parent_path().string());
      return face.form.Form_DragDrop(dropped);
    }
    case Act::ApplyCutBeforeLengthCheck:
    case Act::ApplyCutBeforeWrite: {
      leaveBox();
      const std::string path = paths.at(static_cast<std::size_t>(step.arg));
      testing::OnSeam(step.act == Act::ApplyCutBeforeWrite ? testing::Seam::BeforeWrite
                                                           : testing::Seam::BeforeLengthCheck,
                      [path] { std::filesystem::resize_file(path, 40); });
      if (face.applyEnabled) face.form.CmdApply_Click();
      return testing::ClearSeams();
    }
  }
}

// The number a prompt ("53No such...") or an error box ("Error 53: ...") starts with.
int NumberIn(const std::string& line) {
  const std::size_t digits = line.find_first_of("0123456789");
  return digits == std::string::npos ? -1 : std::stoi(line.substr(digits));
}

TEST_P(FormScenarioTest, ShowsAndWritesWhatTheTableSays) {
  const scenarios::Scenario& scenario = GetParam();
  TempFolder folder;
  std::vector<std::string> paths;
  std::vector<testing::Bytes> written;
  for (const scenarios::File& file : scenario.files) {
    testing::Bytes bytes;
    if (file.notABitmap) {
      const std::string text = "not a bmp!";
      bytes.assign(text.begin(), text.end());
    } else {
      testing::BitmapShape shape;
      shape.width = file.width;
      shape.height = file.height;
      shape.xPelsPerMeter = file.xPelsPerMeter;
      shape.yPelsPerMeter = file.yPelsPerMeter;
      bytes = EncodeBitmap(
          shape, [](std::uint32_t x, std::uint32_t y) { return (x * 7 + y * 3) & 0xFFFFFFu; });
    }
    paths.push_back(folder.Write(std::string(file.name), bytes));
    written.push_back(bytes);
  }
  RecordingFace face;
  face.decodePictures = true;
  face.form.Form_Load();
  std::size_t lastBrowsed = 0;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const scenarios::Step& step = scenario.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (step.act == scenarios::Act::Browse || step.act == scenarios::Act::Drop)
      lastBrowsed = static_cast<std::size_t>(step.arg);
    face.log.clear();
    Replay(face, step, paths);

    std::vector<std::pair<scenarios::Box, int>> seen, expected;
    for (const std::string& line : face.Messages())
      if (line.rfind("Warning box", 0) == 0)
        seen.emplace_back(scenarios::Box::Warning, 0);
      else
        seen.emplace_back(
            line.rfind("Error box", 0) == 0 ? scenarios::Box::Error : scenarios::Box::Prompt,
            NumberIn(line));
    for (const scenarios::Message& message : step.messages)
      expected.emplace_back(message.kind, message.number);
    EXPECT_EQ(seen, expected);
    if (!step.texts[0].empty()) {
      for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(SixTexts(face)[k], step.texts[k]) << "box " << kDisplayOrder[k];
    }
    if (step.applyEnabled) {
      EXPECT_EQ(face.applyEnabled, *step.applyEnabled);
    }
    const testing::Bytes now = testing::ReadBytes(paths[lastBrowsed]);
    if (step.fileHolds) {
      EXPECT_EQ(testing::Int32At(now, 38), step.fileHolds->first);
      EXPECT_EQ(testing::Int32At(now, 42), step.fileHolds->second);
      ASSERT_EQ(now.size(), written[lastBrowsed].size());
      for (std::size_t b = 0; b < now.size(); ++b) {
        if (b < 38 || b > 45) {
          EXPECT_EQ(now[b], written[lastBrowsed][b]) << "byte " << b;
        }
      }
    }
    if (step.fileUnchanged) {
      EXPECT_EQ(now, written[lastBrowsed]);
    }
    if (step.pathShows) {
      EXPECT_EQ(face.pathText, paths.at(static_cast<std::size_t>(*step.pathShows)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FormScenarioTest, ::testing::ValuesIn(scenarios::All()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
