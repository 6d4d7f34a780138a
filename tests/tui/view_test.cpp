/*
 * Renders the model with View and compares the result with the expected text and styles. A screen
 * is a list of lines and a line a list of styled spans, so whole screens are compared as joined
 * text, while styles are looked up on single spans. The helpers find a line, a span or a column by
 * the text in it, and columns are counted in characters because the names contain letters of more
 * than one byte. Status cells and stage names are also checked directly, without a screen.
 */
#include <gtest/gtest.h>

#include "internal/core/terminal_text.hpp"
#include "internal/tui/model.hpp"
#include "tests/tui/model_harness.hpp"

namespace korvane::tui::testing {
namespace {

using ViewTest = ModelHarness;

// Styles are dropped here, so a highlight or a colour doesn't show up in a comparison of whole
// screens and has to be checked on the spans.
std::vector<std::string> lines(const Screen& screen) {
  std::vector<std::string> out;
  for (const auto& line : screen) out.push_back(LineText(line));
  return out;
}

// The first line that contains `text`, or nullptr.
const Line* lineWith(const Screen& screen, std::string_view text) {
  // The pointer leads into the given screen, so the caller must keep that screen in a variable for
  // as long as the line is used.
  for (const auto& line : screen) {
    if (LineText(line).find(text) != std::string::npos) return &line;
  }
  return nullptr;
}

// The style of the span that contains `text` on `line`.
std::optional<Style> styleOf(const Line& line, std::string_view text) {
  // Spans are searched one at a time: text that is split between two of them is not found, even
  // though it can be read in the joined line.
  for (const auto& span : line) {
    if (span.text.find(text) != std::string::npos) return span.style;
  }
  return std::nullopt;
}

// The character column at which `text` starts on `line`.
std::size_t columnOf(const Line& line, std::string_view text) {
  const std::string s = LineText(line);
  const auto at = s.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  // The text before the match is measured in characters. Behind "Nät" a byte offset would be one
  // too high, since ä takes two bytes, and columns of different rows could not be compared.
  return core::CharCount(std::string_view(s).substr(0, at));
}

std::vector<ent::TrackedOrganization> manyOrgs(int n) {
  std::vector<ent::TrackedOrganization> out;
  // The numbers have two digits, so each name up to "Org 99" is six characters long and can be cut
  // out of a row at a fixed place.
  for (int i = 1; i <= n; ++i) out.push_back(Org(std::to_string(100 + i), fmt::format("Org {:02}", i)));
  return out;
}

TEST_F(ViewTest, EmptyListScreen) {
  Load({});
  const std::vector<std::string> want = {
      "Sync Organizations (0 total)",
      "",
      "  No tracked organizations found.",
      "  Run 'korvane-sync discover' to find organizations.",
      "",
      "  j/k:move  Tab:column  Space:toggle  0-9:interval  s:sync  S:sync-all  c:commit  r:reload  q:quit",
  };
  EXPECT_EQ(lines(model.View()), want);
  EXPECT_EQ(model.View()[0][0].style, titleStyle);
}

// The cursor row reads like any other because its highlight is style alone. Intervals are shown in
// short form: 24 hours as "daily" and 720 as "30d". The empty second line is the place of the
// interval prompt while editing.
TEST_F(ViewTest, BrowseScreenLineByLine) {
  Load({Org("46", "Alfa Nät"), Org("47", "Beta Fiber", false, 720)});
  model.Update(WindowSizeMsg{120, 40});
  Type({"j"});  // the cursor row is the second
  const Screen screen = model.View();
  std::string rule;
  for (int i = 0; i < 106; ++i) rule += "─";
  const std::vector<std::string> want = {
      "Sync Organizations (2 total)",
      "",
      " Backend  ID       Name                             Enabled    Interval   Last Synced        Status      ",
      rule,
      " cesar2   46       Alfa Nät                         [x] Yes    daily      Never              ",
      " cesar2   47       Beta Fiber                       [ ] No     30d        Never              ",
      "",
      "  j/k:move  Tab:column  Space:toggle  0-9:interval  s:sync  S:sync-all  c:commit  r:reload  q:quit",
  };
  EXPECT_EQ(lines(screen), want);
  EXPECT_EQ(screen[2][0].style, helpStyle);
  EXPECT_EQ(screen[3][0].style, separatorStyle);
  EXPECT_EQ(screen.back()[0].style, helpStyle);
}

TEST_F(ViewTest, TitleCountsModifiedRowsAndMarksThem) {
  Load({Org("46", "A"), Org("47", "B"), Org("48", "C")});
  EXPECT_EQ(LineText(model.View()[0]), "Sync Organizations (3 total)");
  // The cursor goes back to row 0 after the toggle, so the row of 47 is checked in its own
  // colours, without the highlight mixed in.
  Type({"j", " ", "k"});
  const Screen screen = model.View();
  EXPECT_EQ(LineText(screen[0]), "Sync Organizations (3 total, 1 modified)");
  const Line* row = lineWith(screen, " 47 ");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->front(), (Span{"*", dirtyMarkStyle}));
  EXPECT_EQ(styleOf(*row, "[ ] No"), changedValueStyle);
  // A clean row has a blank where the mark would be, which keeps the columns of both kinds of row
  // in line.
  EXPECT_EQ(LineText(*lineWith(screen, " 46 ")).substr(0, 1), " ");
}

TEST_F(ViewTest, EditingLineShowsWhatIsTyped) {
  Load({Org("46", "A")});
  Type({"7", "d"});
  const Screen screen = model.View();
  const Line& line = screen[1];
  EXPECT_EQ(LineText(line), "  Editing interval: 7d_ (hours, or 7d/2w/1m; Enter=save, Esc=cancel)");
  // The line has three spans: the prompt, the typed text in plain style, and the hint, which
  // begins with the underscore that stands for the input position.
  EXPECT_EQ(line[0], (Span{"  Editing interval: ", helpStyle}));
  EXPECT_EQ(line[1], (Span{"7d", plainStyle}));
  EXPECT_EQ(line[2].style, helpStyle);
}

// The expected numbers fit a window of height minus 8 rows, but at least 5: height 20 gives 12,
// and heights 13, 10 and 0 all give 5. The window moves down just far enough to keep the cursor on
// its last row. With the cursor at index 15 the first index is 15 - 12 + 1 = 4, which is "Org 05".
// When all rows fit, as 10 do in 12, there is no paging line.
TEST_F(ViewTest, WindowFollowsTheCursor) {
  struct Case {
    int rows;
    int height;
    int cursor;
    std::string first_shown;
    std::string last_shown;
    std::string paging;  // empty: no paging line
  } cases[] = {
      {30, 20, 15, "Org 05", "Org 16", "  showing 5-16 of 30"},
      {30, 20, 0, "Org 01", "Org 12", "  showing 1-12 of 30"},
      {30, 20, 29, "Org 19", "Org 30", "  showing 19-30 of 30"},
      {10, 20, 9, "Org 01", "Org 10", ""},
      {30, 10, 0, "Org 01", "Org 05", "  showing 1-5 of 30"},
      {30, 0, 7, "Org 04", "Org 08", "  showing 4-8 of 30"},
      {30, 13, 0, "Org 01", "Org 05", "  showing 1-5 of 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} rows, height {}, cursor {}", c.rows, c.height, c.cursor));
    // The model keeps its cursor from the case before, so the cursor is first walked up to row 0
    // and the presses of "j" are counted from there.
    Load(manyOrgs(c.rows));
    model.Update(WindowSizeMsg{120, c.height});
    while (model.cursor() > 0) Press("k");
    for (int i = 0; i < c.cursor; ++i) Press("j");
    const Screen screen = model.View();
    std::vector<std::string> shown;
    for (const auto& line : screen) {
      const std::string text = LineText(line);
      // The blank in "Org " keeps the title out, where "Org" is followed by an "a". The name
      // starts at byte 19, a fixed offset because only ASCII stands before it.
      if (text.find("Org ") != std::string::npos) shown.push_back(text.substr(19, 6));
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), c.first_shown);
    EXPECT_EQ(shown.back(), c.last_shown);
    const Line* paging = lineWith(screen, "showing");
    if (c.paging.empty()) {
      EXPECT_EQ(paging, nullptr);
    } else {
      ASSERT_NE(paging, nullptr);
      EXPECT_EQ(LineText(*paging), c.paging);
      EXPECT_EQ((*paging)[0].style, helpStyle);
    }
  }
}

// The cursor row is drawn in more pieces than the others, so each column and the total length are
// compared with the row below it. The test runs once for each selected column, as the selected
// cell is put together differently from the rest.
TEST_F(ViewTest, CursorRowIsHighlightedWithTheSameColumns) {
  Load({Org("46", "Alfa Nät"), Org("47", "Malmö Stadsnät")});
  Type({" "});  // row 46 dirty, Enabled changed
  for (const Column col : {Column::Enabled, Column::Interval}) {
    SCOPED_TRACE(static_cast<int>(col));
    if (model.col() != col) Type({"tab"});
    const Screen screen = model.View();
    const Line* cursor = lineWith(screen, " 46 ");
    const Line* other = lineWith(screen, " 47 ");
    ASSERT_NE(cursor, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(columnOf(*cursor, "46"), columnOf(*other, "47"));
    EXPECT_EQ(columnOf(*cursor, "[ ] No"), columnOf(*other, "[x] Yes"));
    EXPECT_EQ(columnOf(*cursor, "daily"), columnOf(*other, "daily"));
    EXPECT_EQ(columnOf(*cursor, "Never"), columnOf(*other, "Never"));
    EXPECT_EQ(core::CharCount(LineText(*cursor)), core::CharCount(LineText(*other)));

    // Whole row highlighted; the selected cell, with its leading blank, in the
    // cell style; the changed value keeps its colour on the highlight.
    for (const auto& span : *cursor) EXPECT_NE(span.style.bg, -1) << span.text;
    const std::string selected_text = col == Column::Enabled ? "[ ] No" : "daily";
    Style selected = cellHighlightStyle;
    // The changed value lies over the highlight and keeps its own colour. The interval was not
    // edited, so its cell has the plain cell style.
    if (col == Column::Enabled) selected = Over(changedValueStyle, cellHighlightStyle);
    EXPECT_EQ(styleOf(*cursor, selected_text), selected);
    // Collecting all the text with the cell's background shows how far the cell reaches: one
    // leading blank and the value padded to 10, so 11 characters, and nothing of the neighbouring
    // columns.
    std::string cell;
    for (const auto& span : *cursor) {
      if (span.style.bg == cellHighlightStyle.bg) cell += span.text;
    }
    EXPECT_EQ(cell, " " + core::PadRightChars(selected_text, 10));
    EXPECT_EQ(styleOf(*cursor, "cesar2"), rowHighlightStyle);
    // The mark shows on the cursor row too, in its own colour on the row's background.
    EXPECT_EQ(styleOf(*cursor, "*"), Over(dirtyMarkStyle, rowHighlightStyle));
    EXPECT_EQ(styleOf(*cursor, "Never"), rowHighlightStyle);
  }
}

TEST_F(ViewTest, NamesAreCutAndPaddedByCharacters) {
  const std::string long_ascii(31, 'x');
  const std::string swedish = "Östra Göinge Fibernät ÅÄÖ åäö";  // 29 characters, 38 bytes
  Load(
      {Org("1", long_ascii), Org("2", swedish), Org("3", "Bad\x1b[2J\nName"), Org("4", "Nät \u202Etxet\u2066x\u2069")});
  const Screen screen = model.View();
  const Line* cut = lineWith(screen, " 1 ");
  ASSERT_NE(cut, nullptr);
  // A name may take 30 characters: the 31 of this one become 27 and three dots.
  EXPECT_NE(LineText(*cut).find(std::string(27, 'x') + "...  "), std::string::npos);
  const Line* sw = lineWith(screen, " 2 ");
  ASSERT_NE(sw, nullptr);
  // Counted in bytes this name would be over the limit and cut, perhaps in the middle of a letter.
  // Its 29 characters fit, so it stays whole.
  EXPECT_NE(LineText(*sw).find(swedish + "    [x] Yes"), std::string::npos);
  EXPECT_EQ(columnOf(*sw, "[x] Yes"), columnOf(*cut, "[x] Yes"));
  const Line* bad = lineWith(screen, " 3 ");
  ASSERT_NE(bad, nullptr);
  // An escape sequence in a name could clear the terminal and a newline would break the row in
  // two, so neither may reach the screen. The columns behind the name must still line up.
  EXPECT_EQ(LineText(*bad).find('\x1b'), std::string::npos);
  EXPECT_EQ(LineText(*bad).find('\n'), std::string::npos);
  EXPECT_EQ(columnOf(*bad, "[x] Yes"), columnOf(*cut, "[x] Yes"));
  // Bidirectional controls would reorder the rest of the line on the screen.
  const Line* bidi = lineWith(screen, " 4 ");
  ASSERT_NE(bidi, nullptr);
  // Each of the three controls becomes one replacement character, while the letters around them
  // stay as they are.
  EXPECT_NE(LineText(*bidi).find("Nät \uFFFDtxet\uFFFDx\uFFFD"), std::string::npos) << LineText(*bidi);
  EXPECT_EQ(columnOf(*bidi, "[x] Yes"), columnOf(*cut, "[x] Yes"));
}

TEST_F(ViewTest, StatusCells) {
  // One row serves all cases, so each case sets all five fields that differ between them;
  // otherwise a stage or step from the case before would remain.
  OrgRow row;
  struct Case {
    SyncStatus st;
    int pos, step, total;
    std::string stage;
    Span want;
  } cases[] = {
      {SyncStatus::Idle, 0, 0, 0, "", Span{"", plainStyle}},
      {SyncStatus::Queued, 3, 0, 0, "", Span{"[Q3]", queuedStyle}},
      {SyncStatus::Syncing, 0, 0, 0, "", Span{"[syncing]", syncingStyle}},
      {SyncStatus::Syncing, 0, 3, 7, "Fetching nodes", Span{"[3/7 nodes]", syncingStyle}},
      {SyncStatus::Syncing, 0, 5, 7, "Detecting product strategy",
       Span{"[5/7 Detecting product strategy]", syncingStyle}},
      {SyncStatus::Done, 0, 0, 0, "", Span{"[done]", doneStyle}},
      {SyncStatus::Failed, 0, 0, 0, "", Span{"[err!]", failedStyle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.text);
    row.SyncSt = c.st;
    row.SyncQueuePos = c.pos;
    row.SyncStep = c.step;
    row.SyncTotal = c.total;
    row.SyncStage = c.stage;
    // The count appears only when there are steps to show: with a total of 0 the cell is
    // "[syncing]", with step 3 of 7 it is "[3/7 nodes]". A stage without a short form is printed
    // in full.
    EXPECT_EQ(renderSyncStatus(row), c.want);
  }
}

// A stage that has no short form comes back unchanged, so a new stage name still shows up. Two
// different stages share the short form "products".
TEST(StageTest, Abbreviations) {
  const std::pair<const char*, const char*> cases[] = {
      {"Fetching areas", "areas"},       {"Syncing area links", "arealinks"},
      {"Fetching nodes", "nodes"},       {"Syncing node links", "nodelinks"},
      {"Fetching products", "products"}, {"Syncing products", "products"},
      {"Finalizing", "finalize"},        {"Detecting product strategy", "Detecting product strategy"},
  };
  for (const auto& [stage, want] : cases) EXPECT_EQ(abbreviateStage(stage), want) << stage;
}

TEST_F(ViewTest, StatusLineKeepsItsStyle) {
  Load({Org("46", "A")});
  // The escape byte is replaced, and the "[31m" behind it stays as harmless text. An error from
  // the service can therefore not change the colours of the screen.
  svc.Fail("list", "db down\x1b[31m");
  Type({"r"});
  const Screen screen = model.View();
  const Line* status = lineWith(screen, "Error loading");
  ASSERT_NE(status, nullptr);
  // The indent is a span of its own in plain style, so the error style covers only the message.
  EXPECT_EQ((*status)[0], (Span{"  ", plainStyle}));
  EXPECT_EQ((*status)[1].style, errorStyle);
  EXPECT_EQ((*status)[1].text, "Error loading organizations: db down\xEF\xBF\xBD[31m");
}

// The reason a sync failed shows in the status line while the cursor is on its
// row; moving onto the row replaces an earlier message with it.
TEST_F(ViewTest, AFailedSyncShowsItsErrorWhileTheCursorIsOnItsRow) {
  Load({Org("46", "A"), Org("47", "B"), Org("48", "C")});
  svc.Fail("sync 47", "fetch areas: timeout\x1b[2J");
  const std::string shown = "Sync failed: fetch areas: timeout\xEF\xBF\xBD[2J";
  const auto status = [&]() -> std::optional<Span> {
    const Screen screen = model.View();
    const Line* line = lineWith(screen, "Sync failed");
    if (line == nullptr) return std::nullopt;
    EXPECT_EQ(line->size(), 2u);
    // The span is returned as a copy, because the line it belongs to is gone when the screen of
    // this call is destroyed.
    return line->back();
  };
  struct Step {
    std::vector<std::string> keys;
    std::optional<Span> want;
  };
  const Step steps[] = {
      {{"j", "s"}, Span{shown, errorStyle}},  // the sync of 47 fails under the cursor
      {{"j"}, std::nullopt},                  // 48
      {{"c"}, std::nullopt},                  // "No changes to apply"
      {{"k"}, Span{shown, errorStyle}},       // back onto 47
      {{"c"}, std::nullopt},                  // a message set later wins
      {{"r"}, std::nullopt},                  // a reload forgets the failure
  };
  // The steps build on each other: cursor and status text carry over from one to the next, so
  // their order can't be changed.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys.back());
    for (const auto& key : step.keys) Type({key});
    EXPECT_EQ(status(), step.want);
  }
}

// Names are cut shorter here than in the list: the 29 characters become 25 and three dots, 28 in
// all. Intervals use the same short form as the list, with 24 as "daily" and 168 as "7d".
TEST_F(ViewTest, ConfirmScreen) {
  Load({Org("46", "Alfa Nät"), Org("47", "Nordiska Fibernätsbolaget ABC", false)});  // 29 characters
  Type({"7", "d", "enter", "j", " ", "c"});
  const Screen screen = model.View();
  const std::vector<std::string> want = {
      "Pending Changes",
      "",
      "  Alfa Nät (46): Interval daily -> 7d",
      "  Nordiska Fibernätsbolaget... (47): Enabled No -> Yes",
      "",
      "2 change(s). Apply? (y/n)",
  };
  EXPECT_EQ(lines(screen), want);
  EXPECT_EQ(screen[0][0].style, titleStyle);
  EXPECT_EQ(screen[2][0].style, plainStyle);
}

TEST_F(ViewTest, QuitQuestionNamesTheReasons) {
  Load({Org("46", "A"), Org("47", "B")});
  Type({" ", "q"});
  Screen screen = model.View();
  EXPECT_EQ(lines(screen), (std::vector<std::string>{"You have unsaved changes.", "", "Really quit? (y/n)"}));
  EXPECT_EQ(screen[0][0].style, errorStyle);
  Type({"n", "j"});
  // The command is held back, so the sync counts as running for the next two questions. It is
  // settled at the end.
  Command sync = Press("s");
  Type({"q"});
  EXPECT_EQ(LineText(model.View()[0]), "You have unsaved changes and sync in progress.");
  // Back on 46, the second space undoes the first, which leaves the sync as the only reason to
  // name.
  Type({"n", "k", " ", "q"});
  EXPECT_EQ(LineText(model.View()[0]), "You have sync in progress.");
  Type({"n"});
  Settle(std::move(sync));
}

}  // namespace
}  // namespace korvane::tui::testing
