// The access keys of the window: each one a letter of its control's caption,
// none taken twice, and every control a person reaches by its caption has one.
#include "window/access_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace quorrin {
namespace {

TEST(AccessKeys, EachIsALetterOfItsCaptionAndNoneClash) {
  std::map<char, std::string> taken;  // the key, folded to a small letter -> the control
  for (const AccessKey& key : kAccessKeys) {
    const Placement& place = PlacementOf(key.id);
    SCOPED_TRACE(std::string(place.name));
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(key.letter)));
    EXPECT_NE(AccessKeyPosition(place.caption, key.letter), std::string_view::npos);
    const char folded = static_cast<char>(std::tolower(static_cast<unsigned char>(key.letter)));
    const auto [it, fresh] = taken.emplace(folded, std::string(place.name));
    EXPECT_TRUE(fresh) << "'" << key.letter << "' is also the key of " << it->second;
  }
}

TEST(AccessKeys, EveryButtonCheckBoxOptionAndLabelHasOne) {
  for (const Placement& place : kLayout) {
    const bool wanted = place.kind == ControlKind::Button || place.kind == ControlKind::CheckBox ||
                        place.kind == ControlKind::OptionButton || place.kind == ControlKind::Label;
    EXPECT_EQ(AccessKeyOf(place.id) != 0, wanted) << place.name;
  }
}

// Both faces answer a key through AccessKeyTarget: a label's must reach the
// box it names (a box's caption is its accessible name, the label's text).
TEST(AccessKeys, ALabelsKeyFocusesTheBoxItNamesAndAnyOtherActsOnItsControl) {
  for (const Placement& place : kLayout) {
    if (AccessKeyOf(place.id) == 0) continue;
    SCOPED_TRACE(std::string(place.name));
    const ControlId target = AccessKeyTarget(place.id);
    if (place.kind != ControlKind::Label) {
      EXPECT_EQ(target, place.id);
      continue;
    }
    const Placement& named = PlacementOf(target);
    EXPECT_TRUE(named.kind == ControlKind::TextBox || named.kind == ControlKind::DropDownList);
    EXPECT_EQ(named.caption, place.caption);
    EXPECT_NE(std::find(kTabOrder.begin(), kTabOrder.end(), target), kTabOrder.end());
  }
}

TEST(AccessKeys, ALetterFindsItsControlInEitherCase) {
  for (const AccessKey& key : kAccessKeys) {
    const char other =
        std::isupper(static_cast<unsigned char>(key.letter))
            ? static_cast<char>(std::tolower(static_cast<unsigned char>(key.letter)))
            : static_cast<char>(std::toupper(static_cast<unsigned char>(key.letter)));
    EXPECT_EQ(ControlOfAccessKey(key.letter), key.id) << key.letter;
    EXPECT_EQ(ControlOfAccessKey(other), key.id) << other;
  }
  for (char none : {'x', 'X', '1', '&', '\0'}) EXPECT_EQ(ControlOfAccessKey(none), std::nullopt);
}

TEST(AccessKeys, MarkedCaptionReadsAsTheCaption) {
  struct Case {
    ControlId id;
    const char* marked;
  };
  // A capital key marks the word it starts even after the same small letter.
  for (const Case& c :
       {Case{ControlId::CmdApply, "&Apply"}, Case{ControlId::OptLock1, "Lock Physical &Size"},
        Case{ControlId::LblDim5, "Physical H&eight"},
        Case{ControlId::ChxSquare, "Maintain S&quare Pixels"},
        Case{ControlId::FrameSize, "Dimensions"}})
    EXPECT_EQ(CaptionWithAccessKey(c.id), c.marked);
  for (const Placement& place : kLayout) {
    std::string shown = CaptionWithAccessKey(place.id);
    if (const std::size_t amp = shown.find('&'); amp != std::string::npos) shown.erase(amp, 1);
    EXPECT_EQ(shown, place.caption);
  }
}

}  // namespace
}  // namespace quorrin
