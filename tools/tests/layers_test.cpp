// The layers of doc/internals.md held by the source tree itself: every
// include of the product code (tests, fuzz targets and tools aside) points
// down, toolkit <- formats <- keys <- store <- send <- the programs, and no program
// includes another program's folder; every product header opens with the
// comment that says what it owns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace melka::test {
namespace {

namespace fs = std::filesystem;

// The folders each product folder may include from.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"toolkit", {"toolkit"}},
    {"formats", {"formats", "toolkit"}},
    {"keys", {"keys", "formats", "toolkit"}},
    {"store", {"store", "keys", "formats", "toolkit"}},
    {"send", {"send", "store", "keys", "formats", "toolkit"}},
    {"receiver", {"receiver", "send", "store", "keys", "formats", "toolkit"}},
    {"sender", {"sender", "send", "store", "keys", "formats", "toolkit"}},
    {"config", {"config", "send", "store", "keys", "formats", "toolkit"}},
    {"command", {"command", "send", "store", "keys", "formats", "toolkit"}},
};

bool IsProductSource(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::string ext = p.extension().string();
  if (ext != ".h" && ext != ".cpp") return false;
  if (name.size() > 9 && name.compare(name.size() - 9, 9, "_test.cpp") == 0) return false;
  for (const auto& part : p) {
    if (part == "tests" || part == "fuzz") return false;
  }
  return true;
}

std::vector<fs::path> ProductSources(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(MELKA_SOURCE_DIR) / folder))
    if (e.is_regular_file() && IsProductSource(fs::relative(e.path(), MELKA_SOURCE_DIR))) files.push_back(e.path());
  return files;
}

TEST(Layers, EveryIncludeOfTheProductCodePointsDown) {
  const std::regex include(R"(^\s*#\s*include\s+"([a-z0-9_]+)/)");
  size_t looked = 0;
  for (const auto& [folder, allowed] : kMayInclude) {
    for (const fs::path& file : ProductSources(folder)) {
      std::ifstream in(file);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        ++looked;
        EXPECT_TRUE(allowed.count(m[1].str()))
            << fs::relative(file, MELKA_SOURCE_DIR).string() << ":" << number << " includes from " << m[1].str()
            << "/, above or beside " << folder << "/";
      }
    }
  }
  EXPECT_GT(looked, 0u) << "no include found under " << MELKA_SOURCE_DIR;
}

TEST(Layers, EveryProductHeaderOpensWithWhatItOwns) {
  for (const auto& entry : kMayInclude) {
    for (const fs::path& file : ProductSources(entry.first)) {
      if (file.extension() != ".h") continue;
      std::ifstream in(file);
      std::string first;
      std::getline(in, first);
      EXPECT_EQ(first.rfind("// ", 0), 0u) << fs::relative(file, MELKA_SOURCE_DIR).string() << " opens with: " << first;
    }
  }
}

}  // namespace
}  // namespace melka::test
