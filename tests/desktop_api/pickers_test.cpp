// What the pickers make of prompts, starting folders and answers.
#include <gtest/gtest.h>

#include "desktop_api/pickers.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace velumora::desktop_api {
namespace {

namespace fs = std::filesystem;

// clean_dialog_answer cuts exactly one trailing line end, so "\n\n" keeps one "\n", and drops
// trailing slashes, so "/home/an//" becomes "/home/an". Leading and inner spaces are kept. An
// empty answer, a lone line end, the root alone (even as "///") and bytes that are not UTF-8 all
// come back as nullopt.
TEST(DialogAnswers, OnlyTheDialogsLineEndIsRemoved) {
  struct Case {
    std::string answer;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {"/home/an/Ảnh\n", "/home/an/Ảnh"},
      {"/home/an/2024 \n", "/home/an/2024 "},  // the name's own space stays
      {" /home/an\n", " /home/an"},
      {"/home/an/App.desktop", "/home/an/App.desktop"},
      {"/home/an/folder/\n", "/home/an/folder"},
      {"/home/an//\n", "/home/an"},
      {"/home/an\n\n", "/home/an\n"},  // one line end only
      {"", std::nullopt},               // cancelled
      {"\n", std::nullopt},
      {"/\n", std::nullopt},  // the root is answered as cancelled
      {"///", std::nullopt},
      {"/home/\xff\n", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Labels any failure with the raw answer, so the failing row of the table can be found.
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(clean_dialog_answer(c.answer), c.path);
  }
}

// Double quotes and backslashes are dropped outright, not escaped. The backslash between two
// spaces leaves both spaces behind, while the apostrophe and the Vietnamese letters pass through
// unchanged.
TEST(DialogPrompts, LoseQuotesAndBackslashesOnly) {
  EXPECT_EQ(applescript_escape(R"(Chọn "thư mục" \ ảnh's)"), "Chọn thư mục  ảnh's");
}

// dialog_start_folder tries the given default folder if it exists, then "Pictures" under the given
// home, then gives nullopt. A null home, a home with no Pictures folder, or a home that is not
// UTF-8 all end at nullopt. In the last row an existing folder whose name holds a double quote is
// passed over, and with no home nothing is left.
TEST(DialogStartFolder, FallsBackToPicturesThenToNothing) {
  test::TempDir home;
  // The function checks that folders exist, so these are made on disk; "gone" is never created.
  fs::create_directory(home / "Pictures");
  fs::create_directory(home / "with\"quote");
  fs::create_directory(home / "last");
  const std::string pictures = (home / "Pictures").string();
  const std::string home_text = home.path().string();
  struct Case {
    std::optional<fs::path> default_folder;
    const char* home;
    std::optional<std::string> start;
  };
  const Case cases[] = {
      {home / "last", home_text.c_str(), (home / "last").string()},
      {home / "gone", home_text.c_str(), pictures},
      {std::nullopt, home_text.c_str(), pictures},
      {home / "gone", nullptr, std::nullopt},
      {home / "gone", "/nowhere", std::nullopt},
      {home / "gone", "\xff", std::nullopt},
      {home / "with\"quote", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_folder.value_or("(none)").string() + " " + (c.home ? c.home : "(no HOME)"));
    EXPECT_EQ(dialog_start_folder(c.default_folder, c.home), c.start);
  }
}

// ScriptedPickers replays scripted answers and records each call's prompt. The chosen path goes
// through the same line-end cleaning, and the recorded prompt has its quotes removed.
TEST(ApplicationPicker, AnswersTheChosenEntry) {
  test::ScriptedPickers pickers;
  PickerBusy busy;
  pickers.answer_app("/usr/share/applications/gimp.desktop\n");
  EXPECT_EQ(pick_app_dialog(pickers, busy, "Chọn \"ứng dụng\""), fs::path("/usr/share/applications/gimp.desktop"));
  EXPECT_EQ(pickers.calls().back().prompt, "Chọn ứng dụng");
  // Nothing scripted: cancelled; the flag is free again either way.
  EXPECT_EQ(pick_app_dialog(pickers, busy, "x"), std::nullopt);
  // Checked after the cancelled call, so busy.app must be cleared even when no answer came back.
  EXPECT_FALSE(busy.app.load());
}

}  // namespace
}  // namespace velumora::desktop_api
