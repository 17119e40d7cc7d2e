// When the automatic ask for lost blocks goes, as the receiving system
// shows it: the last column of MELKACMD list, its JSON, and the line under
// the transfer in MELKAM's [L]; three days after the last block unless
// MELKA.OPT gives the receiver another --ask-after.
#include "tools/tests/commandsupport.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace melka::tools::test {
namespace {

class NextAskTest : public CommandFixture {
 protected:
  // The date DAYS after the "YYYY-MM-DD ..." of a listing.
  static std::string DaysAfter(const std::string& when, int days) {
    using namespace std::chrono;
    const year_month_day d{year{std::stoi(when.substr(0, 4))}, month{static_cast<unsigned>(std::stoi(when.substr(5, 2)))},
                           day{static_cast<unsigned>(std::stoi(when.substr(8, 2)))}};
    const year_month_day later{sys_days{d} + std::chrono::days{days}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(later.year()),
                  static_cast<unsigned>(later.month()), static_cast<unsigned>(later.day()));
    return text;
  }
  std::string IncomingLine() {
    const RunResult r = Command(1, {"list", "a"});
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find("incoming ");
    return at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
  }
};

TEST_F(NextAskTest, ListSaysLastWhenTheAskGoes) {
  FirstBlockArrives();  // block 1 of 3 of BIG.BIN at system 1
  const nlohmann::json doc = nlohmann::json::parse(Command(1, {"list", "--json", "a"}).out);
  const nlohmann::json& e = doc["incoming"].at(0);
  const std::string last = e["lastBlock"];
  EXPECT_EQ(e["nextAskOn"], DaysAfter(last, 3));
  EXPECT_EQ(e["nextAskBlocks"], 2);
  const std::string line = IncomingLine();
  const std::string says = " asks for 2 missing blocks on " + DaysAfter(last, 3);
  ASSERT_GE(line.size(), says.size());
  EXPECT_EQ(line.substr(line.size() - says.size()), says) << line;
  // The columns before it stay where they are.
  EXPECT_EQ(line.rfind(last), 88u) << line;
  EXPECT_EQ(line.size(), 88u + last.size() + says.size()) << line;

  // The receiver's own period, from the wrapper's options.
  struct Case {
    const char* options;
    std::string says;  // empty: no ask goes
  } cases[] = {
      {"--quiet --ask-after 5\n", " asks for 2 missing blocks on " + DaysAfter(last, 5)},
      {"--ask-after 0\n", ""},
  };
  for (const Case& c : cases) {
    WriteFile(Sys(1, "MELKA.OPT"), c.options);
    const std::string l = IncomingLine();
    if (c.says.empty()) {
      EXPECT_EQ(l.find("asks for"), std::string::npos) << l;
      EXPECT_TRUE(nlohmann::json::parse(Command(1, {"list", "--json", "a"}).out)["incoming"][0]["nextAskOn"].is_null());
    } else {
      EXPECT_EQ(l.substr(l.size() - c.says.size()), c.says) << l;
    }
  }
}

TEST_F(NextAskTest, TheListingOfMelkamShowsItUnderTheTransfer) {
  FirstBlockArrives();
  const std::string last =
      nlohmann::json::parse(Command(1, {"list", "--json", "a"}).out)["incoming"].at(0)["lastBlock"];
  auto pty = Start("MELKAM", Sys(1));
  PtySession& p = *pty;
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
  p.Type("L");
  ASSERT_TRUE(p.WaitForRow(24, "Enter Letter Of Network", kWait)) << p.Screen();
  p.Type("a\r");
  ASSERT_TRUE(p.WaitForRow(1, "Files Still Incomplete", kWait)) << p.Screen();
  p.Settle();
  int arriving = 0;
  for (int r = 3; r <= 22 && arriving == 0; ++r)
    if (p.Find(r, "BIG.BIN") > 0) arriving = r;
  ASSERT_NE(arriving, 0) << p.Screen();
  EXPECT_TRUE(TextAt(p, arriving + 1, 1, "  asks for 2 missing blocks on " + DaysAfter(last, 3), 7)) << p.Screen();
  // The line is no entry: Down stays on the transfer.
  p.Press(Key::kDown);
  p.Settle();
  EXPECT_NE(p.Attr(arriving + 1, 3), 112) << p.Screen();
  p.Type(kEsc);
  ASSERT_TRUE(p.WaitForRow(15, "Enter Choice:", kWait)) << p.Screen();
}

}  // namespace
}  // namespace melka::tools::test
