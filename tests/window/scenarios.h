// The window's end-to-end scenarios as data: files, the steps a user takes,
// and what the window must show and the file must hold after each step. Every
// face replays the same table through its own controls (the recording face,
// the Qt window, the Win32 window under Wine), so they can only agree.
//
// "The file last browsed" is the one last chosen with Browse or dropped.
// Texts are as in the en_US locale. Every prompt is answered No and every
// error box OK; a step lists the boxes it raises by number, in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrin::scenarios {

struct File {
  std::string_view name;
  std::int32_t width, height, xPelsPerMeter, yPelsPerMeter;
  bool notABitmap = false;  // ten bytes of text instead of a bitmap
};

enum class Act {
  Browse,        // Browse..., the dialog answers files[arg]
  TypeAndLeave,  // click into box `arg`, replace its text by typing `text`, press Tab
  Visit,         // click into box `arg` and leave it with Tab, typing nothing
  Unit,          // pick unit `arg` in the list with the mouse
  Lock,          // click lock option `arg`
  Square,        // click "Maintain Square Pixels"
  Apply,         // click Apply
  Restore,       // click Restore
  TypeAndEnter,  // click into box `arg`, type `text`, press Enter (the focus stays)
  Escape,        // press Escape wherever the focus is
  TypePath,      // click into the path box, replace its text by typing `text`, press Tab
  Drop,          // drop files[arg] on the window
  DropAll,       // drop every file of the scenario at once
  DropFolder,    // drop the folder that holds the files
  // Click Apply while another program cuts files[arg] to 40 bytes: after
  // Apply has opened it and before its last look at the length, or between
  // that look and the write (the file layer's seams).
  ApplyCutBeforeLengthCheck,
  ApplyCutBeforeWrite,
};

// A warning has no number: the table gives 0.
enum class Box { Prompt, Error, Warning };

struct Message {
  Box kind;
  int number;  // the error number the box starts with
};

struct Step {
  Act act;
  int arg = 0;
  std::string_view text = {};
  std::vector<Message> messages = {};
  // The six boxes in display order (slots 0, 4, 1, 5, 2, 6); unchecked when empty.
  std::array<std::string_view, 6> texts = {};
  std::optional<bool> applyEnabled = {};
  // The resolutions the file last browsed holds after the step.
  std::optional<std::pair<std::int32_t, std::int32_t>> fileHolds = {};
  // The file last browsed is byte for byte as the scenario wrote it.
  bool fileUnchanged = false;
  // The path box shows files[n]'s path.
  std::optional<int> pathShows = {};
};

struct Scenario {
  std::string_view name;
  std::vector<File> files;
  std::vector<Step> steps;
};

inline constexpr int kInches = 0, kCentimetres = 1;
inline constexpr int kPixelWidth = 0, kPixelHeight = 4, kPhysicalWidth = 1, kPhysicalHeight = 5,
                     kHorizontalResolution = 2, kVerticalResolution = 6;

inline std::vector<Scenario> All() {
  const File road{"road.bmp", 800, 600, 2835, 2835};
  const File copy{"copy.bmp", 800, 600, 2835, 2835};
  using T = std::array<std::string_view, 6>;
  const T roadInches{"800", "600", "11.11", "8.332", "72", "72"};
  const T roadCentimetres{"800", "600", "28.219", "21.164", "28.3", "28.3"};
  const T roadAt200{"800", "600", "4", "3", "200", "200"};
  const std::vector<Message> warning{{Box::Warning, 0}};
  return {
      {"TypicalRoad",
       {road},
       {{Act::Browse, 0, {}, {}, roadInches, true},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, {"800", "600", "4", "3", "200", "200"}, true},
        {Act::Apply, 0, {}, {}, {}, {}, std::pair{7874, 7874}},
        // Apply leaves the loaded record: Restore goes back to what was read,
        // and browsing again reads what Apply wrote.
        {Act::Restore, 0, {}, {}, roadInches, true},
        {Act::Browse, 0, {}, {}, {"800", "600", "4", "3", "200", "200"}, true}}},
      {"ApplyWithoutEdits",
       {road},
       {{Act::Browse, 0, {}, {}, roadInches, true}, {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      {"EnterCommitsBeforeApplying",
       {road},
       {{Act::Browse},
        {Act::TypeAndEnter,
         kPhysicalWidth,
         "4",
         {},
         {"800", "600", "4", "3", "200", "200"},
         true,
         std::pair{7874, 7874}}}},
      {"LockPhysicalSizeNewPixelWidth",
       {road},
       {{Act::Browse},
        {Act::Lock, 1},
        // A new pixel count is never written: Apply is withdrawn until Restore.
        {Act::TypeAndLeave,
         kPixelWidth,
         "1000",
         {},
         {"1,000", "750", "11.11", "8.332", "90", "90"},
         false},
        {Act::Restore, 0, {}, {}, roadInches, true},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      {"ZeroResolutionGivenOne",
       {{"zero.bmp", 8, 6, 0, 0}},
       {{Act::Browse,
         0,
         {},
         {{Box::Prompt, 11}, {Box::Prompt, 11}},
         {"8", "6", "\u221E", "\u221E", "0", "0"},
         true},
        {Act::TypeAndLeave,
         kHorizontalResolution,
         "72",
         {},
         {"8", "6", "0.111", "0.083", "72", "72"},
         true},
        {Act::Apply, 0, {}, {}, {}, {}, std::pair{2835, 2835}}}},
      {"NotABitmapAnsweredNo",
       {{"notes.bmp", 0, 0, 0, 0, true}},
       {{Act::Browse,
         0,
         {},
         {{Box::Prompt, 481},
          {Box::Prompt, 62},
          {Box::Prompt, 62},
          {Box::Prompt, 62},
          {Box::Prompt, 62},
          {Box::Prompt, 12},
          {Box::Prompt, 12}},
         {"0", "0", "NaN", "NaN", "0", "0"}},
        // Its pixel size could never be read, so Apply has nothing to check the
        // file against and writes nothing.
        {Act::Apply, 0, {}, {{Box::Error, 50005}}, {}, {}, {}, true}}},
      {"RestoreAfterEdits",
       {road},
       {{Act::Browse},
        {Act::Lock, 1},
        {Act::TypeAndLeave, kPixelWidth, "1000"},
        {Act::Lock, 0},
        {Act::TypeAndLeave, kHorizontalResolution, "100"},
        {Act::Square},
        {Act::TypeAndLeave, kVerticalResolution, "150"},
        {Act::Lock, 2},
        {Act::Unit, kCentimetres},
        {Act::Restore, 0, {}, {}, roadCentimetres, true},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      {"SecondLoadKeepsLockUnitAndSquare",
       {road, {"second.bmp", 1024, 768, 3780, 3780}},
       {{Act::Browse},
        {Act::Lock, 2},
        {Act::Square},
        {Act::Unit, kCentimetres},
        {Act::TypeAndLeave, kPhysicalWidth, "30", {}, {}, false},
        {Act::Browse, 1, {}, {}, {"1,024", "768", "27.09", "20.317", "37.8", "37.8"}, true}}},
      // A refused entry ends the pending edit: leaving another box commits
      // nothing, so Apply writes what the file had.
      {"RefusedEntryThenAnotherBox",
       {road},
       {{Act::Browse},
        {Act::Unit, kCentimetres},
        {Act::TypeAndLeave, kHorizontalResolution, "0", {{Box::Error, 11}}, roadCentimetres, true},
        {Act::Visit, kVerticalResolution, {}, {}, roadCentimetres},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      // Nor does it reach the next file.
      {"RefusedEntryThenAnotherFile",
       {road, copy},
       {{Act::Browse},
        {Act::Unit, kCentimetres},
        {Act::TypeAndLeave, kHorizontalResolution, "0", {{Box::Error, 11}}},
        {Act::Browse, 1, {}, {}, roadCentimetres, true},
        {Act::Visit, kVerticalResolution},
        {Act::Visit, kPhysicalWidth, {}, {}, roadCentimetres},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},

      // The path box and drops: a typed path is never loaded, so leaving the
      // box shows the loaded file's path again; a dropped file goes the
      // dialog's road.
      {"TypedPathIsNotApplied",
       {road, copy},
       {{Act::Browse, 0},
        {Act::TypePath, 0, "copy.bmp", {}, roadInches, true, {}, true, 0},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {Act::Apply, 0, {}, {}, {}, {}, std::pair{7874, 7874}, false, 0}}},
      {"DroppedFileIsLoaded",
       {road, copy},
       {{Act::Browse, 0},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {Act::Drop, 1, {}, {}, roadInches, true, {}, true, 1},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {Act::Apply, 0, {}, {}, {}, {}, std::pair{7874, 7874}, false, 1}}},
      {"DropsRefused",
       {road, copy},
       {{Act::Browse, 0},
        {Act::DropAll, 0, {}, warning, roadInches, true, {}, true, 0},
        {Act::DropFolder, 0, {}, warning, roadInches, true, {}, true, 0}}},
      {"DroppedNonBitmapPromptsAsBrowsed",
       {{"notes.bmp", 0, 0, 0, 0, true}},
       {{Act::Drop,
         0,
         {},
         {{Box::Prompt, 481},
          {Box::Prompt, 62},
          {Box::Prompt, 62},
          {Box::Prompt, 62},
          {Box::Prompt, 62},
          {Box::Prompt, 12},
          {Box::Prompt, 12}},
         {"0", "0", "NaN", "NaN", "0", "0"},
         {},
         {},
         true,
         0}}},

#ifndef _WIN32
      // Another program shortens the file while Apply writes it: Apply says
      // so, whether the cut comes before its last look at the length or
      // after it, and the window keeps the edit to apply again. (On Windows
      // the writer's handle shares no writing: no other program can cut it.)
      {"ApplyReportsACutBeforeTheLengthCheck",
       {road},
       {{Act::Browse, 0},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {Act::ApplyCutBeforeLengthCheck, 0, {}, {{Box::Error, 50006}}, roadAt200, true}}},
      {"ApplyReportsACutBeforeTheWrite",
       {road},
       {{Act::Browse, 0},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {Act::ApplyCutBeforeWrite, 0, {}, {{Box::Error, 50006}}, roadAt200, true}}},
#endif
  };
}

}  // namespace quorrin::scenarios
