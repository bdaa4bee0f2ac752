// The CDS key panel: masking, the read/save flow on the worker against the
// runtime stand-in, the keys, the environment-set status, and that the
// typed key is wiped and never shown.
#include "tessor_tui/cds_credentials/cds_panel.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/hash/sha256.hpp"
#include "cds_support.hpp"

namespace tessor_tui::cds_credentials {
namespace {

using term::Key;
using term::KeyCode;
using testing::CdsStandIn;

// Runs the per-turn step until the operation has ended (generous bound).
void finish(CdsPanelState& panel) {
  // 6000 turns of 10 ms allow about a minute; the loop ends as soon as the worker is gone.
  for (int turn = 0; turn < 6000 && panel.worker; ++turn) {
    finish_cds_operation(panel);
    if (panel.worker) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_FALSE(panel.worker.has_value());
}

void type(CdsPanelState& panel, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each byte becomes one key event, so this suits ASCII text only; é would arrive as two
    // characters. The cast keeps bytes above 127 from turning negative.
    cds_panel_key(panel, Key::character(static_cast<unsigned char>(text[i])), CdsStandIn::python(), {});
  }
}

TEST(CdsPanel, MaskedKey) {
  EXPECT_EQ(masked_cds_key(""), "(blank keeps the saved key)");
  EXPECT_EQ(masked_cds_key("abc"), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  // Nine bytes but three characters (2 + 3 + 4 bytes), so three bullets: the mask counts
  // characters.
  EXPECT_EQ(masked_cds_key("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  std::string bullets;
  // The mask stops at 32 bullets, so a key of 33 characters does not show its full length.
  for (int i = 0; i < 32; ++i) bullets += "\xE2\x80\xA2";
  EXPECT_EQ(masked_cds_key(std::string(33, 'k')), bullets);
}

TEST(CdsPanel, ReadEditSaveFlow) {
  CdsStandIn standin;
  const auto python = CdsStandIn::python();
  const auto folder = standin.folder();
  CdsPanelState panel;
  EXPECT_EQ(cds_action_bar_item(panel), "CDS key");
  EXPECT_EQ(cds_panel_lines(panel).front(), "CDS key: Unavailable");

  refresh_cds_settings(panel, python, folder);
  ASSERT_TRUE(panel.worker.has_value());
  EXPECT_EQ(panel.message, "Reading local CDS settings\xE2\x80\xA6");
  EXPECT_EQ(cds_panel_lines(panel).front(), "CDS key: Loading");
  // No actions are offered while an operation runs.
  EXPECT_TRUE(cds_panel_actions(panel).empty());
  finish(panel);
  EXPECT_EQ(panel.message, "Local settings loaded.");
  ASSERT_TRUE(panel.status.has_value());
  EXPECT_EQ(cds_action_bar_item(panel), "CDS key: missing");

  refresh_cds_settings(panel, python, folder);  // same context: nothing
  EXPECT_FALSE(panel.worker.has_value());

  // Editing: Enter starts, characters append, Backspace and Ctrl+U edit,
  // Control or Alt characters are ignored, Tab ends.
  cds_panel_key(panel, Key::of(KeyCode::Enter), python, folder);
  ASSERT_TRUE(panel.input.editing);
  type(panel, "wrong");
  cds_panel_key(panel, Key::character('u', term::key_mod::kControl), python, folder);
  EXPECT_EQ(panel.input.text, "");
  EXPECT_TRUE(panel.input.editing);
  // The literal is split because c is a hexadecimal digit: written in one piece, it would be read
  // as part of the escape \xA9.
  const std::string key =
      "1234:s\xC3\xA9"
      "cret";
  type(panel, "1234:");
  cds_panel_paste(panel,
                  "s\xC3\xA9"
                  "cretX");
  // Removes the X at the end of the pasted text, which leaves exactly the expected key.
  cds_panel_key(panel, Key::of(KeyCode::Backspace), python, folder);
  cds_panel_key(panel, Key::character('a', term::key_mod::kAlt), python, folder);
  EXPECT_EQ(panel.input.text, key);
  const auto lines = cds_panel_lines(panel);
  for (const std::string& line : lines) EXPECT_EQ(line.find("cret"), std::string::npos) << line;
  // The key has 11 characters, 5 in "1234:" and 6 after it, so the line ends in 11 bullets
  // although é takes two bytes.
  EXPECT_EQ(lines[4], "Enter key >: " + masked_cds_key(key));
  EXPECT_EQ(lines[5], "Type or paste. Enter finishes editing; F2 saves.");
  EXPECT_EQ(cds_panel_actions(panel), (std::vector<std::string>{"Done editing", "F2 Save key", "F5 Refresh"}));
  cds_panel_key(panel, Key::of(KeyCode::Tab), python, folder);
  EXPECT_FALSE(panel.input.editing);

  // F2 takes the key out of the input (wiped) and saves it.
  cds_panel_key(panel, Key::function(2), python, folder);
  // Checked before finish, so the input is emptied when the save starts and not when it succeeds.
  EXPECT_TRUE(panel.input.text.empty());
  EXPECT_FALSE(panel.input.editing);
  EXPECT_EQ(panel.message, "Saving CDS key\xE2\x80\xA6");
  cds_panel_key(panel, Key::of(KeyCode::Enter), python, folder);  // not changeable while saving
  EXPECT_FALSE(panel.input.editing);
  finish(panel);
  EXPECT_EQ(panel.message, "CDS key saved.");
  EXPECT_EQ(cds_action_bar_item(panel), "CDS key: set");
  const json::Value saved = standin.calls().back();
  // The hash shows that the child got the exact bytes, é included, though the record is compared
  // without the key itself.
  EXPECT_EQ(*saved.find("key_sha256")->as_string(), base::sha256::hex(key));
  EXPECT_EQ(*saved.find("url")->as_string(), "https://cds.example.invalid/api");
  EXPECT_TRUE(*saved.find("stdin_is_compact_sorted")->as_bool());

  // F2 with an empty input saves an empty key.
  cds_panel_key(panel, Key::function(2), python, folder);
  finish(panel);
  EXPECT_EQ(*standin.calls().back().find("key_sha256")->as_string(), base::sha256::hex(""));

  // A failed read after F5 keeps the previous status.
  standin.script(R"({"exit_code": 1})");
  // F5 reads again for the same Python and folder, which refresh_cds_settings would skip.
  cds_panel_key(panel, Key::function(5), python, folder);
  finish(panel);
  EXPECT_EQ(panel.message, "Could not read CDS settings. Check the Python setting (F9) and credential location.");
  EXPECT_TRUE(panel.status.has_value());

  // Another Python setting: the status is cleared and a read starts.
  standin.script("{}");
  refresh_cds_settings(panel, "/usr/bin/python3.11-missing", folder);
  EXPECT_FALSE(panel.status.has_value());
  finish(panel);
  EXPECT_EQ(panel.message, "Could not open the CDS key service. Check the Python setting (F9).");
  // A failed read also counts as done for this Python and folder; otherwise a refresh on each turn
  // would start a new child every time.
  refresh_cds_settings(panel, "/usr/bin/python3.11-missing", folder);  // not repeated
  EXPECT_FALSE(panel.worker.has_value());
}

TEST(CdsPanel, EnvironmentSettingsAndDefaultEndpoint) {
  CdsStandIn standin;
  const auto python = CdsStandIn::python();
  CdsPanelState panel;
  standin.script(R"({"status": {"source": "environment", "editable": false, "configured": true}})");
  refresh_cds_settings(panel, python, standin.folder());
  finish(panel);
  ASSERT_TRUE(panel.status.has_value());
  // With an editable status, this key would start the editing.
  cds_panel_key(panel, Key::character('e'), python, standin.folder());
  EXPECT_FALSE(panel.input.editing);
  cds_panel_key(panel, Key::function(2), python, standin.folder());
  EXPECT_FALSE(panel.worker.has_value());
  EXPECT_EQ(cds_panel_lines(panel)[4], "Set by environment variables. Change them and reopen Tessor.");
  EXPECT_EQ(cds_panel_actions(panel), std::vector<std::string>{"F5 Refresh"});
  // Goes past the key handling: the save function itself also refuses when the settings come from
  // the environment, and starts no worker.
  save_cds_key(panel, python, standin.folder(), SecretText(std::string("k")));
  EXPECT_FALSE(panel.worker.has_value());
  EXPECT_EQ(panel.message, "CDS is set by environment variables. Change those variables and reopen Tessor.");

  standin.script(R"({"status": {"url": ""}})");
  // The new scenario reaches the panel only through another read. It no longer sets the source, so
  // the key can be changed again.
  cds_panel_key(panel, Key::function(5), python, standin.folder());
  finish(panel);
  save_cds_key(panel, python, standin.folder(), SecretText(std::string("f00d-7e57-key")));
  finish(panel);
  EXPECT_EQ(panel.message, "CDS key saved.");
  const json::Value last = standin.calls().back();
  ASSERT_NE(last.find("url"), nullptr);
  // The status had no url, so the save falls back to the default endpoint.
  EXPECT_EQ(*last.find("url")->as_string(), kDefaultCdsUrl);
}

TEST(SecretTexts, StorageIsWiped) {
  // 100 characters are too many for the string's inline buffer, so this part covers heap storage.
  // The pointer and capacity are taken before the wipe to compare with afterwards.
  std::string text(100, 's');
  const char* data = text.data();
  const std::size_t capacity = text.capacity();
  wipe_string(text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.data(), data);  // the same storage, now zero
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;

  // A short string usually lives inside the string object, so a move copies its characters and
  // could leave the old ones behind. The pointer stays usable because short_text is still alive.
  std::string short_text = "short";
  const char* inline_data = short_text.data();
  SecretText secret(std::move(short_text));
  EXPECT_EQ(secret.view(), "short");
  for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(inline_data[i], '\0') << i;  // the moved-from copy too

  term::TextInput input;
  input.editing = true;
  term::append_input_text(input, "abc");
  SecretText taken = SecretText::take_from(input);
  EXPECT_EQ(taken.view(), "abc");
  EXPECT_TRUE(input.text.empty());
  SecretText capped = SecretText::with_capacity(4);
  EXPECT_TRUE(capped.append("abcd"));
  // Growing would move the secret to new storage and leave a copy in the old one, so the append is
  // refused as a whole and "abcd" stays unchanged.
  EXPECT_FALSE(capped.append(std::string(1000, 'e')));  // beyond the reserved storage
  EXPECT_EQ(capped.view(), "abcd");
}

}  // namespace
}  // namespace tessor_tui::cds_credentials
