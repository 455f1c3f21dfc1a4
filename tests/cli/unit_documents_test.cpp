// The completions, manual pages and README name the units in words of their
// own; they are held here to the unit table, so that a unit added to it, or
// one taken out, fails until every document says so.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dims/units.h"

namespace quorrin {
namespace {

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(QUORRIN_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Joined(const std::vector<std::string>& words, const std::string& between,
                   const std::string& last) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
  return text;
}

template <typename Take>
std::vector<std::string> Words(Take take, bool windowOnly = false) {
  std::vector<std::string> words;
  for (const Unit& unit : kUnits)
    if (!windowOnly || !unit.listName.empty())
      if (const std::string word(take(unit)); !word.empty()) words.push_back(word);
  return words;
}

const auto kSuffix = [](const Unit& unit) { return std::string(unit.suffix); };

// Every --ppi, --x-ppcm, ... the table gives `set`, without dashes.
std::set<std::string> ResolutionOptions() {
  std::set<std::string> names;
  for (const std::string& option :
       Words([](const Unit& u) { return std::string(u.resolutionOption); }))
    for (const char* prefix : {"", "x-", "y-"}) names.insert(prefix + option);
  return names;
}

// The resolution options a completion file names.
std::set<std::string> ResolutionOptionsIn(const std::string& text) {
  static const std::regex option(R"((^|[^a-z])-*((x-|y-)?pp[a-z]+)\b)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[2].str());
  return names;
}

struct CompletionCase {
  const char* name;
  const char* file;
  std::regex unitList;  // its first group: the units offered after --unit
};

TEST(UnitDocuments, CompletionsOfferTheTablesUnits) {
  const std::string units = Joined(Words(kSuffix), " ", " ");
  const CompletionCase cases[] = {
      {"Bash", "src/cli/completions/quorrin-cli.bash",
       std::regex(R"re(--unit\) COMPREPLY=\(\$\(compgen -W "([^"]*)")re")},
      {"Zsh", "src/cli/completions/_quorrin-cli", std::regex(R"re(:unit:\(([^)]*)\))re")},
      {"Fish", "src/cli/completions/quorrin-cli.fish",
       std::regex(R"re(-l unit -x -a '([^']*)')re")},
  };
  for (const CompletionCase& c : cases) {
    const std::string text = Read(c.file);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, c.unitList)) << c.name << ": no unit list";
    EXPECT_EQ(match[1].str(), units) << c.name;
    EXPECT_EQ(ResolutionOptionsIn(text), ResolutionOptions()) << c.name;
  }
}

// zsh and fish describe each resolution option: in the words of its unit.
TEST(UnitDocuments, CompletionsDescribeResolutionsInTheirUnit) {
  const std::string zsh = Read("src/cli/completions/_quorrin-cli");
  const std::string fish = Read("src/cli/completions/quorrin-cli.fish");
  const auto lineWith = [](const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) return std::string();
    const std::size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
  };
  for (const Unit& unit : kUnits) {
    if (unit.resolutionOption.empty()) continue;
    const std::string words = "pixels per " + std::string(unit.singular);
    for (const char* prefix : {"", "x-", "y-"}) {
      const std::string name = prefix + std::string(unit.resolutionOption);
      EXPECT_NE(lineWith(zsh, ")--" + name + "=[").find(words + "]"), std::string::npos) << name;
      EXPECT_NE(lineWith(fish, " -l " + name + " ").find(words + "'"), std::string::npos) << name;
    }
  }
}

// zsh offers no option that sets an axis an option on the line already sets:
// each resolution option, --width and --height exclude every other one that
// shares an axis with them.
TEST(UnitDocuments, ZshExcludesOptionsThatSetTheSameAxis) {
  const std::string zsh = Read("src/cli/completions/_quorrin-cli");
  struct Setter {
    std::string name;
    bool x, y;
  };
  std::vector<Setter> setters = {{"width", true, true}, {"height", true, true}};
  for (const std::string& option :
       Words([](const Unit& u) { return std::string(u.resolutionOption); })) {
    setters.push_back({option, true, true});
    setters.push_back({"x-" + option, true, false});
    setters.push_back({"y-" + option, false, true});
  }
  for (const Setter& setter : setters) {
    std::set<std::string> excluded;
    for (const Setter& other : setters)
      if (other.name != setter.name && ((setter.x && other.x) || (setter.y && other.y)))
        excluded.insert("--" + other.name);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(zsh, match, std::regex("'\\(([^)]*)\\)--" + setter.name + "=\\[")))
        << setter.name;
    std::istringstream words(match[1].str());
    std::set<std::string> listed;
    for (std::string word; words >> word;) listed.insert(word);
    EXPECT_EQ(listed, excluded) << setter.name;
  }
}

// A manual page as text: font macros and escapes taken out, the arguments of
// an alternating-font macro (.BR, .RB, ...) run together as roff prints them,
// lines joined by single spaces.
std::string ManualText(const std::string& roff) {
  static const std::regex token(R"re("([^"]*)"|(\S+))re");
  std::istringstream lines(roff);
  std::string text, line;
  while (std::getline(lines, line)) {
    std::string shown = line;
    if (!line.empty() && line[0] == '.') {
      const std::size_t space = line.find(' ');
      const std::string macro = line.substr(1, space == std::string::npos ? space : space - 1);
      const bool alternating =
          std::set<std::string>{"BR", "RB", "BI", "IB", "IR", "RI"}.count(macro);
      if (space == std::string::npos || (macro != "B" && macro != "I" && !alternating)) continue;
      const std::string arguments = line.substr(space + 1);
      shown.clear();
      for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), token);
           it != std::sregex_iterator(); ++it) {
        if (!alternating && !shown.empty()) shown += ' ';
        shown += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      }
    }
    text += shown + " ";
  }
  for (const auto& [escape, character] : std::vector<std::pair<std::string, std::string>>{
           {R"(\-)", "-"}, {R"(\fB)", ""}, {R"(\fI)", ""}, {R"(\fP)", ""}, {R"(\(aq)", "'"}})
    for (std::size_t at; (at = text.find(escape)) != std::string::npos;)
      text.replace(at, escape.size(), character);
  return std::regex_replace(text, std::regex(" +"), " ");
}

TEST(UnitDocuments, ManualPagesAndReadmeNameTheTablesUnits) {
  const std::string cli = ManualText(Read("docs/quorrin-cli.1"));
  std::vector<std::string> withDefault = Words(kSuffix);
  withDefault.front() += " (the default)";
  const std::string perUnit =
      Joined(Words([](const Unit& u) {
               return u.resolutionOption.empty() ? "" : std::string(u.singular);
             }),
             ", ", " or ");
  std::vector<std::string> examples =
      Words([](const Unit& u) { return std::string(u.sizeExample) + std::string(u.suffix); });
  const auto options = [](const std::string& prefix) {
    return Joined(Words([&](const Unit& u) {
                    return u.resolutionOption.empty() ? ""
                                                      : prefix + std::string(u.resolutionOption);
                  }),
                  ", ", ", ");
  };
  const std::string phrases[] = {
      "[--unit " + Joined(Words(kSuffix), "|", "|") + "]",  // the synopsis
      Joined(withDefault, ", ", " or ") + ", for the resolutions and sizes shown",
      "pixels per " + perUnit + ".",
      options("--") + " N ",
      options("--x-") + " N ",
      options("--y-") + " the vertical axis only",
      "is a positive number with a unit: " + Joined(examples, ", ", ", ") + ".",
  };
  for (const std::string& phrase : phrases)
    EXPECT_NE(cli.find(phrase), std::string::npos) << "quorrin-cli.1 lacks: " << phrase;

  const std::string window = ManualText(Read("docs/quorrin.1.in"));
  const std::string listed =
      Joined(Words([](const Unit& u) { return std::string(u.plural); }, true), ", ", " or ");
  EXPECT_NE(window.find("resolution, in " + listed + "."), std::string::npos)
      << "quorrin.1 lacks the window's units: " << listed;

  const std::string readme = std::regex_replace(Read("README.md"), std::regex("\\s+"), " ");
  EXPECT_NE(readme.find("axes in " + listed + ","), std::string::npos) << "README: " << listed;
  const std::string quoted = Joined(
      Words([](const Unit& u) { return std::string(1, '`').append(u.suffix) + '`'; }), ", ", ", ");
  EXPECT_NE(readme.find("with a unit (" + quoted + ")"), std::string::npos) << "README: " << quoted;
  const std::string resolutionOptions = Joined(
      Words([](const Unit& u) {
        return u.resolutionOption.empty() ? "" : "`--" + std::string(u.resolutionOption) + "`";
      }),
      ", ", " and ");
  EXPECT_NE(readme.find(resolutionOptions + " (or the `--x-`/`--y-` forms"), std::string::npos)
      << "README: " << resolutionOptions;
}

}  // namespace
}  // namespace quorrin
