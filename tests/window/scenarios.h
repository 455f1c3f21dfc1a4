// The window's end-to-end scenarios as data: files, the steps a user takes,
// and what the window must show and the file must hold after each step. Every
// face replays the same table through its own controls (the recording face,
// the Qt window, the Win32 window under Wine) and hands what they show to
// Mismatches, which checks it in one place, so the faces can only agree.
//
// "The file last browsed" is the one last chosen with Browse or dropped.
// Texts are as in the en_US locale. Every prompt is answered No, every error
// box and warning OK; a step lists the boxes it raises by number, in order.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dims/dimension_set.h"
#include "support/bitmap_writer.h"
#include "support/file_bytes.h"
#include "support/loaded_record.h"
#include "window/drop_rule.h"
#include "window/main_window.h"

namespace quorrin::scenarios {

struct File {
  std::string_view name;
  std::int32_t width = 0, height = 0, xPelsPerMeter = 0, yPelsPerMeter = 0;
  bool notABitmap = false;            // ten bytes of text instead of a bitmap
  std::uint32_t infoHeaderSize = 40;  // 12: the core header, with 16-bit pixel counts
  std::int32_t storedWidth = 0;       // when not 0, written over the width field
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
  Type,          // click into box `arg`, replace its text by typing `text`; the focus stays
  Tab,           // press Tab wherever the focus is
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
  // When given: a prompt's text is the number, this and the routine line;
  // an error box's or a warning's text holds it.
  std::string_view description = {};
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
  // The lock option that is selected: FormMain's lock, and its pair of boxes
  // the only read-only ones.
  std::optional<int> lock = {};
  std::optional<bool> square = {};  // Maintain Square Pixels is ticked
  std::optional<int> unit = {};     // the unit list's entry, and FormMain's unit
  // True: the current record is the loaded one, and that is what the last
  // browsed file's header holds. False: the current record differs from it.
  std::optional<bool> recordAsLoaded = {};
  // The path box and FormMain show the last browsed file's path.
  bool pathShown = false;
  // The preview shows the last browsed file's picture, this size.
  std::optional<std::pair<int, int>> picture = {};
  // Single boxes (by slot) and their texts.
  std::vector<std::pair<int, std::string_view>> boxTexts = {};
};

struct Scenario {
  std::string_view name;
  std::vector<File> files;
  std::vector<Step> steps;
};

inline constexpr int kInches = WindowListIndex(UnitId::Inches),
                     kCentimetres = WindowListIndex(UnitId::Centimetres),
                     kFeet = WindowListIndex(UnitId::Feet),
                     kMetres = WindowListIndex(UnitId::Metres);
inline constexpr int kPixelWidth = 0, kPixelHeight = 4, kPhysicalWidth = 1, kPhysicalHeight = 5,
                     kHorizontalResolution = 2, kVerticalResolution = 6;

inline std::vector<Scenario> All() {
  const File road{"road.bmp", 800, 600, 2835, 2835};
  const File copy{"copy.bmp", 800, 600, 2835, 2835};
  using T = std::array<std::string_view, 6>;
  const T roadInches{"800", "600", "11.11", "8.332", "72", "72"};
  const T roadCentimetres{"800", "600", "28.219", "21.164", "28.3", "28.3"};
  const T roadAt200{"800", "600", "4", "3", "200", "200"};
  std::vector<Scenario> all = {
      {"TypicalRoad",
       {road},
       {{.act = Act::Browse,
         .texts = roadInches,
         .applyEnabled = true,
         .lock = 0,
         .square = true,
         .unit = kInches,
         .recordAsLoaded = true,
         .pathShown = true,
         .picture = std::pair{800, 600}},
        {.act = Act::TypeAndLeave,
         .arg = kPhysicalWidth,
         .text = "4",
         .texts = roadAt200,
         .applyEnabled = true,
         .recordAsLoaded = false},
        {Act::Apply, 0, {}, {}, {}, {}, std::pair{7874, 7874}},
        // Apply leaves the loaded record: Restore goes back to what was read,
        // and browsing again reads what Apply wrote.
        {.act = Act::Restore, .texts = roadInches, .applyEnabled = true, .recordAsLoaded = true},
        {.act = Act::Browse,
         .texts = roadAt200,
         .applyEnabled = true,
         .recordAsLoaded = true,
         .pathShown = true}}},
      {"ApplyWithoutEdits",
       {road},
       {{Act::Browse, 0, {}, {}, roadInches, true}, {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      // Apply must not make the axes square or swap them.
      {"ApplyWithoutEditsDifferentResolutions",
       {{"same.bmp", 8, 6, 3780, 2835}},
       {{Act::Browse, 0, {}, {}, {}, true}, {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      // Each unit's rounded display must not find its way back into the record.
      {"ApplyWithoutEditsAfterEveryUnit",
       {{"same.bmp", 8, 6, 2834, 2837}},
       {{Act::Browse},
        {Act::Unit, kCentimetres},
        {Act::Unit, kFeet},
        {Act::Unit, kMetres},
        {Act::Unit, kInches, {}, {}, {}, true},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      {"ApplyWithoutEditsAfterVisitingEveryBox",
       {{"same.bmp", 8, 6, 3001, 2999}},
       {{Act::Browse},
        {Act::Visit, kPhysicalWidth},
        {Act::Visit, kPhysicalHeight},
        {Act::Visit, kHorizontalResolution},
        {.act = Act::Visit,
         .arg = kVerticalResolution,
         .applyEnabled = true,
         .recordAsLoaded = true},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      {"EnterCommitsBeforeApplying",
       {road},
       {{Act::Browse},
        {Act::TypeAndEnter, kPhysicalWidth, "4", {}, roadAt200, true, std::pair{7874, 7874}}}},
      {"LockPhysicalSizeNewPixelWidth",
       {road},
       {{Act::Browse},
        {.act = Act::Lock, .arg = 1, .lock = 1},
        // A new pixel count is never written: Apply is withdrawn until Restore.
        {Act::TypeAndLeave,
         kPixelWidth,
         "1000",
         {},
         {"1,000", "750", "11.11", "8.332", "90", "90"},
         false},
        {.act = Act::Restore,
         .texts = roadInches,
         .applyEnabled = true,
         .lock = 1,
         .recordAsLoaded = true},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true}}},
      // Under Lock Physical Size a new pixel height would give the height a
      // resolution for rows the file does not have (1417 px/m for 400 of its
      // 800): Apply is withdrawn, as for a new pixel width.
      {"SizeLockNewPixelHeightIsNotWritten",
       {{"height.bmp", 8, 800, 2835, 2835}},
       {{Act::Browse},
        {Act::Lock, 1},
        {.act = Act::Square, .square = false},
        {.act = Act::TypeAndLeave,
         .arg = kPixelHeight,
         .text = "400",
         .applyEnabled = false,
         .boxTexts = {{kPhysicalHeight, "11.11"}, {kVerticalResolution, "36"}}},
        {.act = Act::Apply, .fileUnchanged = true},
        {.act = Act::Restore, .applyEnabled = true, .recordAsLoaded = true}}},
      {"SquarePixelsIsReadAtCommit",
       {{"square.bmp", 8, 6, 2835, 2835}},
       {{Act::Browse},
        {Act::Unit, kMetres},
        {.act = Act::Square, .square = false},
        {.act = Act::TypeAndLeave,
         .arg = kHorizontalResolution,
         .text = "3000",
         .boxTexts = {{kVerticalResolution, "2,835"}}},
        // Ticking the box by itself changes nothing...
        {.act = Act::Square, .square = true, .boxTexts = {{kVerticalResolution, "2,835"}}},
        // ...the next commit gives the other axis the same resolution.
        {.act = Act::TypeAndLeave,
         .arg = kHorizontalResolution,
         .text = "3100",
         .boxTexts = {{kVerticalResolution, "3,100"}}}}},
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
        // Apply refuses it in quorrin-cli's number and words.
        {Act::Apply,
         0,
         {},
         {{Box::Error, 321, "This is not a Windows bitmap (it does not start with \"BM\")"}},
         {},
         {},
         {},
         true}}},
      // The core header's pixel counts are 16 bits wide; it has no resolution
      // fields, which the window says once and shows no number for, and Apply
      // refuses it as quorrin-cli does, however the boxes were edited.
      {"CoreHeaderHoldsNoResolution",
       {{.name = "core.bmp", .width = 4, .height = 3, .infoHeaderSize = 12}},
       {{.act = Act::Browse,
         .messages = {{Box::Warning, 0,
                       "This bitmap's header holds no resolution (its 12-byte header has no "
                       "resolution fields), so its printed size cannot be shown or set."}},
         .texts = {"4", "3", "", "", "", ""},
         .applyEnabled = true,
         .pathShown = true,
         .picture = std::pair{4, 3}},
        {.act = Act::TypeAndLeave,
         .arg = kHorizontalResolution,
         .text = "300",
         .texts = {"4", "3", "", "", "", ""}},
        {.act = Act::Apply,
         .messages = {{Box::Error, 321,
                       "This is not a Windows bitmap whose header holds a resolution (its 12-byte "
                       "header has no resolution fields)"}},
         .fileUnchanged = true}}},
      // A negative width is no bitmap's: the preview and Apply refuse it in
      // the same words, and no negative resolution is written.
      {"NegativeWidthIsRefused",
       {{.name = "minus.bmp",
         .width = 100,
         .height = 40,
         .xPelsPerMeter = 2835,
         .yPelsPerMeter = 2835,
         .storedWidth = -100}},
       {{.act = Act::Browse,
         .messages = {{Box::Prompt, 481,
                       "The picture cannot be shown: its width is negative: -100 pixels"}}},
        {.act = Act::TypeAndLeave, .arg = kPhysicalWidth, .text = "4"},
        {.act = Act::Apply,
         .messages = {{Box::Error, 321,
                       "This is not a Windows bitmap (its width is negative: -100 pixels)"}},
         .fileUnchanged = true}}},
      // An axis Apply finds as loaded keeps its stored integer byte for byte,
      // though a float cannot hold it: 2^24 + 1 is no float, and 2^31 - 1
      // would overflow.
      {"UntouchedResolutionsAreWrittenBackAsStored",
       {{"big.bmp", 8, 6, 16777217, -16777217}},
       {{Act::Browse}, {.act = Act::Apply, .messages = {}, .fileUnchanged = true}}},
      {"UntouchedAxisAtTheLargestFieldValue",
       {{"largest.bmp", 8, 6, 2835, 2147483647}},
       {{Act::Browse},
        {Act::Apply, 0, {}, {}, {}, {}, {}, true},
        {Act::Unit, kMetres},
        {.act = Act::Square, .square = false},
        {.act = Act::TypeAndLeave, .arg = kHorizontalResolution, .text = "3000"},
        {.act = Act::Apply, .fileHolds = std::pair{3000, 2147483647}}}},
      {"SecondLoadKeepsLockUnitAndSquare",
       {road, {"second.bmp", 1024, 768, 3780, 3780}},
       {{Act::Browse},
        {Act::Lock, 2},
        {Act::Square},
        {Act::Unit, kCentimetres},
        {Act::TypeAndLeave, kPhysicalWidth, "30", {}, {}, false},
        {.act = Act::Browse,
         .arg = 1,
         .texts = {"1,024", "768", "27.09", "20.317", "37.8", "37.8"},
         .applyEnabled = true,
         .lock = 2,
         .square = false,
         .unit = kCentimetres,
         .recordAsLoaded = true,
         .pathShown = true,
         .picture = std::pair{1024, 768}}}},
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
        {.act = Act::TypePath,
         .text = "copy.bmp",
         .texts = roadInches,
         .applyEnabled = true,
         .fileUnchanged = true,
         .pathShown = true},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {.act = Act::Apply, .fileHolds = std::pair{7874, 7874}, .pathShown = true}}},
      {"DroppedFileIsLoaded",
       {road, copy},
       {{Act::Browse, 0},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {.act = Act::Drop,
         .arg = 1,
         .texts = roadInches,
         .applyEnabled = true,
         .fileUnchanged = true,
         .pathShown = true},
        {Act::TypeAndLeave, kPhysicalWidth, "4", {}, roadAt200},
        {.act = Act::Apply, .fileHolds = std::pair{7874, 7874}, .pathShown = true}}},
      {"DropsRefused",
       {road, copy},
       {{Act::Browse, 0},
        {.act = Act::DropAll,
         .messages = {{Box::Warning, 0, kDropSeveral}},
         .texts = roadInches,
         .applyEnabled = true,
         .fileUnchanged = true,
         .pathShown = true},
        {.act = Act::DropFolder,
         .messages = {{Box::Warning, 0, kDropNotAFile}},
         .texts = roadInches,
         .applyEnabled = true,
         .fileUnchanged = true,
         .pathShown = true}}},
      // A dropped file that is no bitmap is refused before the load, which
      // would prompt at each of its steps.
      {"DroppedNonBitmapIsRefused",
       {road, {"notes.bmp", 0, 0, 0, 0, true}},
       {{Act::Browse, 0},
        {.act = Act::Drop,
         .arg = 1,
         .messages = {{Box::Warning, 0, kDropNotABitmap}},
         .texts = roadInches,
         .applyEnabled = true,
         .fileUnchanged = true}}},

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

  // Restore, by its button or by Escape, brings back the loaded record in the
  // unit chosen at that moment, under the lock and square setting as they are.
  const auto restored = [&](Act act, bool ticked) {
    return Step{.act = act,
                .texts = roadCentimetres,
                .applyEnabled = true,
                .lock = 2,
                .square = ticked,
                .unit = kCentimetres,
                .recordAsLoaded = true};
  };
  for (const Act act : {Act::Restore, Act::Escape}) {
    const std::string_view by = act == Act::Restore ? "Button" : "Escape";
    // A series of committed edits under every lock first.
    Scenario edits{by == "Button" ? "RestoreAfterEdits" : "EscapeAfterEdits",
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
                    restored(act, false),
                    {Act::Apply, 0, {}, {}, {}, {}, {}, true}}};
    all.push_back(std::move(edits));
  }
  // Typing not yet committed: the button's click moves the focus first, so
  // the typing is committed, then thrown away; Escape throws it away, and it
  // must not come back when the box is left.
  all.push_back({"RestoreWithTypingNotYetLeft",
                 {road},
                 {{Act::Browse},
                  {Act::Lock, 2},
                  {Act::Unit, kCentimetres},
                  {Act::Type, kPhysicalHeight, "30"},
                  restored(Act::Restore, true)}});
  all.push_back({"EscapeWithTypingNotYetLeftThenLeaving",
                 {road},
                 {{Act::Browse},
                  {Act::Lock, 2},
                  {Act::Unit, kCentimetres},
                  {Act::Type, kPhysicalHeight, "30"},
                  {Act::Escape},
                  restored(Act::Tab, true)}});

  // A file without a resolution on one axis or both loads after a prompt for
  // each, and can be given one: 72 pixels per inch are 2834.6 per metre, and
  // square pixels give both axes.
  struct Zero {
    std::string_view name;
    std::int32_t xPelsPerMeter, yPelsPerMeter;
    T loaded;
    int typedInto;
  };
  for (const Zero& z : {
           Zero{"ZeroResolutionGivenOne",
                0,
                0,
                {"8", "6", "\u221E", "\u221E", "0", "0"},
                kHorizontalResolution},
           Zero{"ZeroHorizontalResolutionGivenOne",
                0,
                2835,
                {"8", "6", "\u221E", "0.083", "0", "72"},
                kHorizontalResolution},
           // The loaded width is finite here; the infinite height plays no part in Apply.
           Zero{"ZeroVerticalResolutionGivenOne",
                2835,
                0,
                {"8", "6", "0.111", "\u221E", "72", "0"},
                kVerticalResolution},
       }) {
    std::vector<Message> prompts;
    for (std::int32_t resolution : {z.xPelsPerMeter, z.yPelsPerMeter})
      if (resolution == 0) prompts.push_back({Box::Prompt, 11, "Division by zero"});
    all.push_back({z.name,
                   {{"zero.bmp", 8, 6, z.xPelsPerMeter, z.yPelsPerMeter}},
                   {{Act::Browse, 0, {}, prompts, z.loaded, true},
                    {Act::TypeAndLeave,
                     z.typedInto,
                     "72",
                     {},
                     {"8", "6", "0.111", "0.083", "72", "72"},
                     true},
                    {Act::Apply, 0, {}, {}, {}, {}, std::pair{2835, 2835}},
                    {.act = Act::Browse,
                     .boxTexts = {{kHorizontalResolution, "72"}, {kVerticalResolution, "72"}}}}});
  }

  // Whether Apply is offered after one edit under each lock, and again after
  // Restore. 4000 pixels at 2835 are 1.41 m: 3000 makes 1.33 m, still 1 whole
  // metre; 2000 makes 2.0 m.
  struct Offer {
    std::string_view name;
    int lock;
    bool square;
    int unit, width, slot;
    std::string_view typed;
    bool offered;
  };
  for (const Offer& o : {
           Offer{"PixelLockResolution3000StillOneMetre", 0, true, kMetres, 4000,
                 kHorizontalResolution, "3000", true},
           Offer{"PixelLockResolution2000TwoMetres", 0, true, kMetres, 4000, kHorizontalResolution,
                 "2000", false},
           Offer{"SizeLockNewPixelWidth", 1, true, kInches, 800, kPixelWidth, "1000", false},
           // The pixel height decides as the width does.
           Offer{"SizeLockSquareOffNewPixelHeight", 1, false, kInches, 800, kPixelHeight, "700",
                 false},
           // 12 inches at 2835 px/m are 864 pixels.
           Offer{"ResolutionLockNewPhysicalWidth", 2, true, kInches, 800, kPhysicalWidth, "12",
                 false},
           // The shown 11.11 inches make 800.02 pixels, which round to the file's 800.
           Offer{"ResolutionLockTheShownWidthTypedBack", 2, true, kInches, 800, kPhysicalWidth,
                 "11.11", true},
       }) {
    Scenario offer{o.name, {{"locks.bmp", o.width, 6, 2835, 2835}}, {{Act::Browse}}};
    offer.steps.push_back({.act = Act::Lock, .arg = o.lock, .lock = o.lock});
    if (!o.square) offer.steps.push_back({.act = Act::Square});
    offer.steps.push_back({.act = Act::Unit, .arg = o.unit, .square = o.square, .unit = o.unit});
    offer.steps.push_back({.act = Act::TypeAndLeave,
                           .arg = o.slot,
                           .text = o.typed,
                           .applyEnabled = o.offered,
                           .recordAsLoaded = false});
    offer.steps.push_back({.act = Act::Restore, .applyEnabled = true, .recordAsLoaded = true});
    all.push_back(std::move(offer));
  }
  return all;
}

// ---- Replaying ---------------------------------------------------------------------------

// The colour (0xRRGGBB) of each pixel of the scenarios' bitmaps, so that a
// face's preview can be checked against the file.
inline std::uint32_t Pixel(std::uint32_t x, std::uint32_t y) {
  return ((x * 37) & 255) << 16 | ((y * 59) & 255) << 8 | (((x + y) * 11) & 255);
}

// Writes the scenario's files into `folder` (UTF-8); returns their paths.
inline std::vector<std::string> WriteFiles(const Scenario& scenario, const std::string& folder) {
  std::vector<std::string> paths;
  for (const File& file : scenario.files) {
    testing::Bytes bytes;
    if (file.notABitmap) {
      const std::string_view text = "not a bmp!";
      bytes.assign(text.begin(), text.end());
    } else {
      testing::BitmapShape shape;
      shape.width = file.width;
      shape.height = file.height;
      shape.xPelsPerMeter = file.xPelsPerMeter;
      shape.yPelsPerMeter = file.yPelsPerMeter;
      shape.infoHeaderSize = file.infoHeaderSize;
      bytes = testing::EncodeBitmap(shape, Pixel);
      if (file.storedWidth != 0)
        for (int i = 0; i < 4; ++i)
          bytes.at(18 + static_cast<std::size_t>(i)) =
              static_cast<unsigned char>(static_cast<std::uint32_t>(file.storedWidth) >> (8 * i));
    }
    const std::filesystem::path path =
        testing::FromUtf8(folder) / testing::FromUtf8(std::string(file.name));
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    paths.push_back(testing::Utf8(path));
  }
  return paths;
}

// What a face shows after a step, read from its own controls.
struct Seen {
  std::vector<std::pair<Box, std::string>> messages;  // the boxes raised, with their texts
  std::array<std::string, 6> texts;                   // display order
  bool applyEnabled = false;
  int lockChecked = -1;               // the lock option that is selected
  std::array<bool, 6> readOnly = {};  // display order
  bool squareChecked = false;
  int unitIndex = -1;
  std::string pathText;                              // the path box, as the file layer takes it
  std::optional<std::pair<int, int>> picture;        // the preview's size, none for no picture
  std::function<std::uint32_t(int x, int y)> pixel;  // the preview's colour, 0xRRGGBB
  const FormState* state = nullptr;
  std::vector<std::string> faceMismatches;  // what the face itself found wrong
};

// The number a prompt ("53No such...") or an error box ("Error 53: ...") starts with.
inline int NumberIn(std::string_view text) {
  const std::size_t at = text.find_first_of("0123456789");
  if (at == std::string_view::npos) return -1;
  int number = 0;
  for (std::size_t i = at; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    number = number * 10 + (text[i] - '0');
  return number;
}

// Everything in which what the face shows, and the file last browsed holds,
// differs from the step; nothing when they agree. `written` is the file as the
// scenario wrote it, `browsed` as it was when it was last browsed.
inline std::vector<std::string> Mismatches(const Step& step, const Seen& seen,
                                           const std::vector<std::string>& paths,
                                           std::size_t lastBrowsed, const testing::Bytes& written,
                                           const testing::Bytes& browsed) {
  std::vector<std::string> wrong = seen.faceMismatches;
  const auto join = [](const auto& texts) {
    std::string joined;
    for (const auto& text : texts)
      joined += std::string(joined.empty() ? "" : " ") + std::string(text);
    return joined;
  };
  const auto expect = [&wrong](bool holds, const std::string& what) {
    if (!holds) wrong.push_back(what);
  };

  bool messagesAgree = seen.messages.size() == step.messages.size();
  for (std::size_t i = 0; messagesAgree && i < step.messages.size(); ++i) {
    const Message& m = step.messages[i];
    const std::string& text = seen.messages[i].second;
    messagesAgree =
        seen.messages[i].first == m.kind && (m.kind == Box::Warning || NumberIn(text) == m.number);
    if (messagesAgree && !m.description.empty()) {
      // A loading prompt word for word, whichever line break the toolkit shows.
      const std::string prompt = std::to_string(m.number) + std::string(m.description);
      const std::string_view routine = "in SelectFile routine.  Quit?";
      messagesAgree = m.kind == Box::Prompt ? text == prompt + "\r\n" + std::string(routine) ||
                                                  text == prompt + "\n" + std::string(routine)
                                            : text.find(m.description) != std::string::npos;
    }
  }
  if (!messagesAgree) {
    std::string shown;
    for (const auto& [kind, text] : seen.messages)
      shown += std::string(kind == Box::Prompt  ? " prompt: "
                           : kind == Box::Error ? " error: "
                                                : " warning: ") +
               text;
    wrong.push_back("the boxes raised:" + (shown.empty() ? std::string(" none") : shown));
  }
  if (!step.texts[0].empty())
    expect(std::equal(step.texts.begin(), step.texts.end(), seen.texts.begin()),
           "the boxes show " + join(seen.texts) + ", not " + join(step.texts));
  for (const auto& [slot, text] : step.boxTexts) {
    std::size_t at = 0;
    while (at < kDisplayOrder.size() && kDisplayOrder[at] != slot) ++at;
    expect(at < 6 && seen.texts[at] == text, "box " + std::to_string(slot) + " shows " +
                                                 (at < 6 ? seen.texts[at] : "nothing") + ", not " +
                                                 std::string(text));
  }
  if (step.applyEnabled)
    expect(seen.applyEnabled == *step.applyEnabled,
           std::string("Apply is ") + (seen.applyEnabled ? "offered" : "withheld"));
  if (step.lock) {
    expect(seen.lockChecked == *step.lock,
           "lock option " + std::to_string(seen.lockChecked) + " is selected");
    expect(seen.state->LockMode == *step.lock,
           "FormMain's lock is " + std::to_string(seen.state->LockMode));
    for (std::size_t i = 0; i < 6; ++i) {
      const bool locked = static_cast<int>(i / 2) == *step.lock;
      expect(seen.readOnly[i] == locked, "box " + std::to_string(kDisplayOrder[i]) +
                                             (locked ? " is not read-only" : " is read-only"));
    }
  }
  if (step.square)
    expect(seen.squareChecked == *step.square, std::string("Maintain Square Pixels is ") +
                                                   (seen.squareChecked ? "ticked" : "not ticked"));
  if (step.unit) {
    expect(seen.unitIndex == *step.unit, "unit " + std::to_string(seen.unitIndex) + " is selected");
    expect(seen.state->UnitFactor ==
               kWindowUnits[static_cast<std::size_t>(*step.unit)].MetresPerUnit(),
           "FormMain's unit is " + std::to_string(seen.state->UnitFactor) + " m");
  }
  const testing::Bytes now = testing::ReadBytes(paths.at(lastBrowsed));
  if (step.recordAsLoaded) {
    const bool same = SameBits(seen.state->CurrentDims, seen.state->LoadedDims);
    expect(same == *step.recordAsLoaded, same ? "the current record is the loaded one"
                                              : "the current record is not the loaded one");
    if (*step.recordAsLoaded)
      expect(now.size() >= 46 &&
                 SameBits(seen.state->LoadedDims,
                          testing::LoadedRecord(
                              testing::Int32At(browsed, 18), testing::Int32At(browsed, 22),
                              testing::Int32At(browsed, 38), testing::Int32At(browsed, 42))),
             "the loaded record is not what the file held when it was browsed");
  }
  if (step.pathShown) {
    expect(seen.pathText == paths.at(lastBrowsed), "the path box shows " + seen.pathText);
    expect(seen.state->FilePath == paths.at(lastBrowsed), "FormMain holds " + seen.state->FilePath);
  }
  if (step.picture) {
    expect(seen.picture == step.picture, "the preview is not " +
                                             std::to_string(step.picture->first) + " x " +
                                             std::to_string(step.picture->second));
    if (seen.picture == step.picture) {
      const int w = step.picture->first, h = step.picture->second;
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{5 % w, 7 % h}, std::pair{w - 1, h - 1},
                                 std::pair{w / 2, h / 3}})
        expect(
            seen.pixel(x, y) == Pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)),
            "the preview's pixel " + std::to_string(x) + "," + std::to_string(y) +
                " is not the file's");
    }
  }

  if (step.fileHolds) {
    expect(now.size() == written.size(), "the file's length changed");
    if (now.size() == written.size() && now.size() >= 46) {
      expect(testing::Int32At(now, 38) == step.fileHolds->first &&
                 testing::Int32At(now, 42) == step.fileHolds->second,
             "the file holds " + std::to_string(testing::Int32At(now, 38)) + " and " +
                 std::to_string(testing::Int32At(now, 42)));
      for (std::size_t b = 0; b < now.size(); ++b)
        if (now[b] != written[b] && (b < 38 || b > 45))
          wrong.push_back("byte " + std::to_string(b) + " changed");
    }
  }
  if (step.fileUnchanged) expect(now == written, "the file changed");
  return wrong;
}

// Replays every step through a face: `act` carries it out, `observe` reads
// what the face then shows (a face clears its record of boxes in `act`).
// Returns the mismatches, each with its step.
template <typename ActFn, typename ObserveFn>
std::vector<std::string> Replay(const Scenario& scenario, const std::string& folder, ActFn act,
                                ObserveFn observe) {
  const std::vector<std::string> paths = WriteFiles(scenario, folder);
  std::vector<testing::Bytes> written;
  for (const std::string& path : paths) written.push_back(testing::ReadBytes(path));
  std::vector<std::string> wrong;
  std::size_t lastBrowsed = 0;
  testing::Bytes browsed;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    if (step.act == Act::Browse || step.act == Act::Drop) {
      lastBrowsed = static_cast<std::size_t>(step.arg);
      browsed = testing::ReadBytes(paths.at(lastBrowsed));
    }
    act(step, paths);
    const Seen seen = observe();
    for (const std::string& what :
         Mismatches(step, seen, paths, lastBrowsed, written.at(lastBrowsed), browsed))
      wrong.push_back("step " + std::to_string(i + 1) + ": " + what);
  }
  return wrong;
}

}  // namespace quorrin::scenarios
