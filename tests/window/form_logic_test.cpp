// The window's rules without a toolkit: the recording face stands in for the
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
#include "support/bitmap_writer.h"
#include "support/recording_face.h"
#include "support/temp_folder.h"
#include "support/test_seams.h"
#include "window/main_window.h"
#include "window/scenarios.h"

namespace quorrin {
namespace {

using testing::BitmapBytes;
using testing::BitmapFields;
using testing::RecordingFace;
using testing::TempFolder;

std::array<std::string, 6> SixTexts(const RecordingFace& face) {
  std::array<std::string, 6> texts;
  for (std::size_t i = 0; i < kDisplayOrder.size(); ++i)
    texts[i] = face.dims[static_cast<std::size_t>(kDisplayOrder[i])];
  return texts;
}

TEST(FormStartUp, SelectsInchesAndRefreshesBeforeShowing) {
  RecordingFace face;
  face.form.Form_Load();
  EXPECT_EQ(face.unit, WindowListIndex(UnitId::Inches));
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
  // The whole messages in the order they appear, with No answered to each. An empty list means the
  // load ran without a complaint.
  std::vector<std::string> prompts;
  std::array<float, 3> loadedWidthHeightXRes;  // slots 0, 4 and 2 after the load
};

// The number and its text run together with no space, so "53No such file or directory" gives
// "Error: 53No such file or directory", then the line break and the routine's name. The comparison
// is exact, down to the \r\n.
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
    // Cuts the file to the wanted length, or fills it up with zero bytes. With 40 bytes the width
    // (18 to 21) and height (22 to 25) are whole, while the horizontal resolution (38 to 41) has
    // just two of its four bytes.
    bytes.resize(c.fileBytes);
    path = folder.Write("scan.bmp", bytes);
  }
  RecordingFace face;
  face.form.Form_Load();
  // Set apart from the file's contents, so that a failing picture can be combined with a readable
  // header. It must come before Browse, which runs the load.
  face.pictureFails = c.pictureFails;

  face.Browse(path);

  EXPECT_EQ(face.Messages(), c.prompts);
  // The path is shown and recorded even when steps of the load failed, as long as no prompt was
  // answered with Yes.
  EXPECT_EQ(face.pathText, path);
  EXPECT_EQ(face.form.State().FilePath, path);
  const DimensionSet& loaded = face.form.State().LoadedDims;
  EXPECT_EQ(loaded[WidthPixels], c.loadedWidthHeightXRes[0]);
  EXPECT_EQ(loaded[HeightPixels], c.loadedWidthHeightXRes[1]);
  EXPECT_EQ(loaded[HorizontalResolution], c.loadedWidthHeightXRes[2]);
  // Both records must agree after a load, whatever values the failed steps left, or the form would
  // seem to hold a change nobody made.
  EXPECT_TRUE(SameBits(loaded, face.form.State().CurrentDims));
}

// Missing shows that a failed step does not stop the later ones: one prompt for the picture, one
// for the open, four for the reads and two for the derivations make eight. EndsAfterTheHeight has
// only the two read prompts, because the resolutions then hold -600 and not 0, so no derivation
// comes to 0 / 0.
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
  // Prompts are counted from 0, so 1 is the second one. It has to be set before Browse, as the
  // prompts are answered while the load runs.
  face.yesAtPrompt = 1;  // No to the picture, Yes to the failed open

  face.Browse("/nonexistent/scan.bmp");

  ASSERT_EQ(face.Messages().size(), 2u);
  EXPECT_EQ(face.log.back(), "quit");
  EXPECT_TRUE(face.form.State().Ended);
  // Nothing of the rest of the load ran: the records are as at start.
  EXPECT_TRUE(SameBits(face.form.State().LoadedDims, DimensionSet{}));

  // Each handler called below must return without a logged action once Ended is set. The log is
  // the measure here, so a handler that newly acts without logging would need a check of its own.
  const std::size_t logged = face.log.size();
  face.form.CmdApply_Click();
  face.form.CmdFileBrowse_Click();
  face.form.Form_EnterKey();
  face.form.Form_EscapeKey();
  face.TypeAndLeave(PhysicalWidth, "4");
  EXPECT_EQ(face.log.size(), logged);
}

// The face started, with a header-only bitmap browsed.
struct LoadedForm {
  // The members are initialized before this body runs, so the file already exists when it is
  // browsed.
  LoadedForm() {
    face.form.Form_Load();
    face.Browse(path);
  }
  // The order of these members matters: path is written through folder, so folder must be declared
  // first. Destruction runs the other way round, and the face goes before the folder it loaded
  // from.
  TempFolder folder;
  std::string path = folder.Write("scan.bmp", BitmapBytes());
  RecordingFace face;
};

TEST(FormLoading, CancelChangesNothing) {
  LoadedForm loaded;
  RecordingFace& face = loaded.face;
  // A copy, not a reference: State() shows the live record, and comparing that with itself would
  // prove nothing.
  const FormState before = face.form.State();

  // An empty nextFile is how the face plays a dialog closed with Cancel.
  face.nextFile.reset();
  face.form.CmdFileBrowse_Click();

  // With the dialog as the last entry, no step of a load was logged after it.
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
  const Dropped dropSecond{{{second, second}}, false};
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
  LoadedForm loaded;
  RecordingFace& face = loaded.face;
  // Apply is disabled through the form's own rules, by locking the physical size and then changing
  // the pixel width, rather than by setting the face's flag. The assertion stops the case if that
  // no longer disables it.
  if (c.applyDisabled) {
    face.form.OptLock_Click(LockPhysicalSize);
    face.TypeAndLeave(WidthPixels, "801");
    ASSERT_FALSE(face.applyEnabled);
  }
  // No matching LostFocus is sent. In OnBrowse the form has therefore last heard of the path box,
  // yet the button holding the focus must win.
  if (c.pathBoxFocused) face.form.TextFilePath_GotFocus();
  face.focus = c.focus;
  face.log.clear();

  face.form.Form_EnterKey();

  const std::vector<std::string> pressed =
      *c.pressed ? std::vector<std::string>{std::string("press ") + c.pressed}
                 : std::vector<std::string>{};
  std::vector<std::string> presses;
  // Enter may log more than presses, such as what the pressed button then does, so only the "press
  // " lines are compared.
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

// No LostFocus is sent, as Enter leaves the caret in the box, so the form has to commit the text
// itself. A width of 4 inches gives 200 pixels per inch, which means 800 pixels. In the file that
// is 200 / 0.0254 = 7874.02, stored as 7874 in the horizontal (offset 38) and vertical (offset 42)
// resolution.
TEST(FormEnter, CommitsTheTypedNumberBeforeApplying) {
  LoadedForm loaded;
  RecordingFace& face = loaded.face;
  face.focus = ControlId::TextDim1;
  face.dims[PhysicalWidth] = "4";
  face.form.TextDim_Change(PhysicalWidth);

  face.form.Form_EnterKey();

  EXPECT_EQ(face.dims[HorizontalResolution], "200");
  EXPECT_EQ(testing::Int32At(testing::ReadBytes(loaded.path), 38), 7874);
  EXPECT_EQ(testing::Int32At(testing::ReadBytes(loaded.path), 42), 7874);
}

// Apply's overflow message groups its digits as the boxes do (de_DE).
TEST(FormApply, OverflowNamesTheLimitsInTheLocalesDigits) {
  LoadedForm loaded;
  RecordingFace& face = loaded.face;
  face.symbols = {".", ",", "-"};
  const testing::Bytes before = testing::ReadBytes(loaded.path);
  face.TypeAndLeave(HorizontalResolution, "100.000.000");
  ASSERT_TRUE(face.applyEnabled);

  face.form.CmdApply_Click();

  ASSERT_FALSE(face.Messages().empty());
  EXPECT_NE(face.Messages().back().find("Error 6: The resolution could not be written"),
            std::string::npos)
      << face.Messages().back();
  EXPECT_NE(face.Messages().back().find("from -2.147.483.648 to 2.147.483.520)"), std::string::npos)
      << face.Messages().back();
  EXPECT_EQ(testing::ReadBytes(loaded.path), before);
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
    // The whole log is compared, so Escape may do nothing besides this one press. It needs no
    // loaded file either.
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

// The sizes are set by hand before each pass, so a correction the form asks for takes effect only
// if the next pass says so. The log gathers the decisions of all passes in order.
TEST_P(FormResizeTest, CorrectsThenStopsFightingARefusingWindowManager) {
  const ResizeCase& c = GetParam();
  RecordingFace face;
  for (const WindowSizes& sizes : c.passes) {
    face.sizes = sizes;
    face.form.Form_Resize();
  }
  EXPECT_EQ(face.log, c.decisions);
}

// The preview gets what the inner size leaves: 5880 - 5640 = 240 wide and 4215 - 240 = 3975 high.
// For kRoomy it is 9615 - 5640 = 3975 wide. kNarrowElsewhere differs from kNarrow by 15 in both
// widths, just enough to count as a new size.
constexpr WindowSizes kNarrow{false, 6000, 4800, 5880, 4215};
constexpr WindowSizes kNarrowElsewhere{false, 6015, 4800, 5895, 4215};
constexpr WindowSizes kRoomy{false, 9735, 4800, 9615, 4215};

// A width of 6000 is corrected to 7212 while the height of 4800 stays. After two corrections at
// the same size the third pass places the preview in what there is, and the fourth must do so too,
// or the form and the window manager would go on correcting each other. A different narrow size,
// or a pass within the limits, allows two corrections again.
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
    if (face.focus == TextDimId(slot)) return;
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
    case Act::Type:
      enterBox(step.arg);
      face.dims[static_cast<std::size_t>(step.arg)] = std::string(step.text);
      face.form.TextDim_Change(step.arg);
      if (step.act == Act::TypeAndEnter) return face.form.Form_EnterKey();
      if (step.act == Act::Type) return;
      return leaveBox();
    case Act::Visit: enterBox(step.arg); return leaveBox();
    case Act::Tab: return leaveBox();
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
      // A drop moves no focus; the face tells local paths from anything else.
      Dropped dropped;
      const auto add = [&](const std::string& path) { dropped.files.push_back({path, path}); };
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

TEST_P(FormScenarioTest, ShowsAndWritesWhatTheTableSays) {
  const scenarios::Scenario& scenario = GetParam();
  TempFolder folder;
  RecordingFace face;
  face.decodePictures = true;
  face.form.Form_Load();
  const auto act = [&](const scenarios::Step& step, const std::vector<std::string>& paths) {
    // Cleared before each step, so observe reports only the messages that step caused.
    face.log.clear();
    Replay(face, step, paths);
  };
  const auto observe = [&] {
    scenarios::Seen seen;
    // Logged as "Error: text" for a prompt, "Error box: text" for an error
    // box, "Warning box: title: text" for a warning.
    for (const std::string& line : face.Messages()) {
      const bool warning = line.rfind("Warning box", 0) == 0;
      // Skips the first ": ", which puts the text of "Error: text" at index 7. A warning needs a
      // second search, from index 13, to get past its title; a title containing ": " would be
      // split too early.
      std::size_t text = line.find(": ") + 2;
      if (warning) text = line.find(": ", text) + 2;
      seen.messages.emplace_back(warning                           ? scenarios::Box::Warning
                                 : line.rfind("Error box", 0) == 0 ? scenarios::Box::Error
                                                                   : scenarios::Box::Prompt,
                                 line.substr(text));
    }
    seen.texts = SixTexts(face);
    seen.applyEnabled = face.applyEnabled;
    seen.lockChecked = face.form.State().LockMode;  // the options are FormMain's alone here
    for (std::size_t i = 0; i < kDisplayOrder.size(); ++i)
      seen.readOnly[i] = face.locked[static_cast<std::size_t>(kDisplayOrder[i])];
    seen.squareChecked = face.square == CheckValue::Checked;
    seen.unitIndex = face.unit;
    seen.pathText = face.pathText;
    if (face.shownPicture) {
      const PreviewPicture& picture = *face.shownPicture;
      seen.picture = std::pair{static_cast<int>(picture.width), static_cast<int>(picture.height)};
      // The pixels are stored row by row: with a width of 800, x 3 and y 2 is entry 2 * 800 + 3 =
      // 1603. The mask drops the top byte and keeps the 24 bits of colour. The function refers to
      // the face's picture without copying it, so it must be used before a later step replaces
      // that picture.
      seen.pixel = [&picture](int x, int y) {
        return picture.pixels[static_cast<std::size_t>(y) * picture.width +
                              static_cast<std::size_t>(x)] &
               0xFFFFFFu;
      };
    }
    // Points at the live state, so what is seen has to be checked before the next step runs.
    seen.state = &face.form.State();
    return seen;
  };
  const std::vector<std::string> wrong =
      scenarios::Replay(scenario, testing::Utf8(folder.Path()), act, observe);
  // ADD_FAILURE does not end the test, so one run lists every difference found.
  for (const std::string& what : wrong) ADD_FAILURE() << what;
}

// The scenario names become test names, so each must be unique and made of letters, digits or
// underscores, or gtest refuses them.
INSTANTIATE_TEST_SUITE_P(Table, FormScenarioTest, ::testing::ValuesIn(scenarios::All()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorrin
