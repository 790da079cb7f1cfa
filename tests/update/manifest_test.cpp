/*
 * Tests the parts of the update code that need no network: the layout of signed_text, the forms
 * parse_manifest_entry accepts, is_site_url against kSite, and the fault judge_entry reports. Real
 * signatures come from TestSigner.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "update/manifest_signer.h"

namespace velumora::update {
namespace {

constexpr std::string_view kSite = "https://site.invalid";

// Layout: a header line, "mac", then one field per line, the Vietnamese notes, "---", and the
// English notes. There is no line feed after the last note.
TEST(SignedText, Layout) {
  Entry entry = test::sample_entry("1.4.0");
  EXPECT_EQ(signed_text(entry),
            "velumora-update-v1\nmac\n1.4.0\nhttps://site.invalid/tai-xuong/Velumora-Setup-1.4.0.exe\n123456789\n"
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
            "Sửa lỗi xuất tệp\nNhanh hơn\n---\nExport fixes\nFaster");
  entry.notes_vi.clear();
  entry.notes_en.clear();
  entry.size = 0;
  // With no notes, an empty line stands where the Vietnamese notes go, and nothing follows
  // "---\n".
  EXPECT_TRUE(signed_text(entry).ends_with("\n0\n9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n\n---\n"));
  // Fields as they stand: no trimming.
  entry.notes_en = {" spaced ", ""};
  // The second English note is empty, so the text ends with the line feed that joins it to the
  // first.
  EXPECT_TRUE(signed_text(entry).ends_with("\n---\n spaced \n"));
}

TEST(ParseManifestEntry, Forms) {
  // This short value passes parsing, so parsing does not check the signature's length.
  const std::string sig = "c2ln";
  const std::string members =
      R"("version":"1.4.0","url":"https://site.invalid/x","size":12,"sha256":"ab","notes_vi":["a","b"],"notes_en":[],"sig":"c2ln")";
  // Fields in the same order as the array form.
  const Entry expected{"1.4.0", "https://site.invalid/x", 12, "ab", {"a", "b"}, {}, sig};
  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"object", R"({"mac":{)" + members + "}}", true},
      {"array", R"({"mac":["1.4.0","https://site.invalid/x",12,"ab",["a","b"],[],"c2ln"]})", true},
      {"white space around", " \n{\"mac\":{" + members + "}}\n\t", true},
      {"other members ignored", R"({"win":{"version":1},"mac":{"extra":null,)" + members + R"(},"z":[]})", true},
      {"repeats elsewhere ignored", R"({"win":{"a":1,"a":2},"mac":{)" + members + R"(,"other":{"b":1,"b":1}}})", true},
      {"member twice", R"({"mac":{)" + members + R"(,"size":12}})", false},
      {"sig twice, escaped", R"({"mac":{)" + members + R"(,"s\u0069g":"c2ln"}})", false},
      {"mac twice", R"({"mac":{)" + members + R"(},"mac":{)" + members + "}}", false},
      {"mac twice, once an array", R"({"mac":["1.4.0","https://site.invalid/x",12,"ab",["a","b"],[],"c2ln"],"mac":{)" +
                                       members + "}}",
       false},
      {"top-level member twice ignored", R"({"win":1,"mac":{)" + members + R"(},"win":{"a":1},"z":[],"z":null})",
       true},
      {"unknown entry member twice ignored", R"({"mac":{"extra":1,)" + members + R"(,"extra":[2],"Size":1,"Size":2}})",
       true},
      {"mac twice inside another member ignored", R"({"win":{"mac":1,"mac":2},"mac":{)" + members + "}}", true},
      {"member missing", R"({"mac":{"version":"1.4.0"}})", false},
      {"no mac", R"({"macos":{)" + members + "}}", false},
      {"mac null", R"({"mac":null})", false},
      {"top level array", R"([{"mac":{)" + members + "}}]", false},
      {"array of six", R"({"mac":["1.4.0","https://site.invalid/x",12,"ab",["a","b"],[]]})", false},
      {"array of eight", R"({"mac":["1.4.0","https://site.invalid/x",12,"ab",["a","b"],[],"c2ln",1]})", false},
      {"size as text", R"({"mac":["1.4.0","https://site.invalid/x","12","ab",[],[],"c2ln"]})", false},
      {"size negative", R"({"mac":["1.4.0","https://site.invalid/x",-1,"ab",[],[],"c2ln"]})", false},
      {"size fraction", R"({"mac":["1.4.0","https://site.invalid/x",12.0,"ab",[],[],"c2ln"]})", false},
      {"size 2^64", R"({"mac":["1.4.0","https://site.invalid/x",18446744073709551616,"ab",[],[],"c2ln"]})", false},
      {"size 2^64-1", R"({"mac":["1.4.0","https://site.invalid/x",18446744073709551615,"ab",[],[],"c2ln"]})", true},
      {"note not text", R"({"mac":["1.4.0","https://site.invalid/x",1,"ab",["a",2],[],"c2ln"]})", false},
      {"notes not a list", R"({"mac":["1.4.0","https://site.invalid/x",1,"ab","a",[],"c2ln"]})", false},
      {"version a number", R"({"mac":[1.4,"https://site.invalid/x",1,"ab",[],[],"c2ln"]})", false},
      {"text after", R"({"mac":{)" + members + "}} x", false},
      {"two documents", R"({"mac":{)" + members + "}}{}", false},
      {"cut", R"({"mac":{)" + members, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = parse_manifest_entry(c.text);
    EXPECT_EQ(entry.has_value(), c.valid);
    if (!entry) continue;
    // That case differs from expected only in size, so only size is compared.
    if (c.name == "size 2^64-1") {
      EXPECT_EQ(entry->size, UINT64_MAX);
    } else {
      EXPECT_EQ(*entry, expected);
    }
  }
}

TEST(IsSiteUrl, Table) {
  struct Case {
    std::string url;
    bool valid;
  };
  const Case cases[] = {
      {"https://site.invalid/tai-xuong/Velumora-Setup-1.4.0.exe", true},
      {"https://site.invalid/", true},  // 21 bytes, the shortest
      {"https://site.invalid", false},
      {"", false},
      {"http://site.invalid/x", false},
      {"https://site.invalid.example/x", false},
      {"https://site.invalid:443/x", false},
      {"https://site.invalid@evil.example/x", false},
      {"HTTPS://SITE.INVALID/x", false},
      {" https://site.invalid/x", false},
      {"https://site.invalid/a b", false},
      {"https://site.invalid/a\tb", false},
      {"https://site.invalid/x\n", false},
      {"https://site.invalid/a\u00a0b", false},  // no-break space
      {"https://site.invalid/a\u3000b", false},  // ideographic space
      {"https://site.invalid/a\u2028b", false},  // line separator
      {"https://site.invalid/a\u0085b", false},  // next line (C1 and space)
      {"https://site.invalid/a\u0090b", false},  // C1 control
      {"https://site.invalid/a\x7f" "b", false},
      {"https://site.invalid/a\\b", false},
      {"https://site.invalid/tải-xuống", true},
      {"https://site.invalid/a\u200bb", true},  // zero width space is not White_Space
      {"https://site.invalid/\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_site_url(c.url, kSite), c.valid);
  }
}

TEST(JudgeEntry, AcceptanceChecksInOrder) {
  test::TestSigner signer;
  test::TestSigner stranger;
  using Change = std::function<Entry(Entry)>;
  struct Case {
    std::string name;
    Change change;
    EntryFault expected;
  };
  // Each change returns the entry as published; signing it is part of the change.
  const auto signed_with = [&](std::function<void(Entry&)> edit) {
    return [&signer, edit](Entry e) {
      edit(e);
      return signer.sign(std::move(e));
    };
  };
  // 84 base64 characters give 63 bytes (84 × 6 / 8), a size fault rather than a signature fault.
  const Case cases[] = {
      {"sound", signed_with([](Entry&) {}), EntryFault::kNone},
      {"1.10.0", signed_with([](Entry& e) { e.version = "1.10.0"; }), EntryFault::kNone},
      {"1.3.1", signed_with([](Entry& e) { e.version = "1.3.1"; }), EntryFault::kNone},
      {"unpadded sig",
       [&](Entry e) {
         e = signer.sign(std::move(e));
         // 64 bytes encode to 88 characters, ending "==". Cutting to 86 drops the padding, and the
         // entry is still accepted.
         e.sig.resize(86);
         return e;
       },
       EntryFault::kNone},
      {"empty notes", signed_with([](Entry& e) { e.notes_vi.clear(), e.notes_en.clear(); }), EntryFault::kNone},
      {"sig with a line break",
       [&](Entry e) {
         e = signer.sign(std::move(e));
         // A line break inside sig is an encoding fault, not a bad signature.
         e.sig.insert(40, "\n");
         return e;
       },
       EntryFault::kSignatureEncoding},
      {"sig of 63 bytes", [](Entry e) { e.sig = std::string(84, 'A'); return e; }, EntryFault::kSignatureEncoding},
      {"sig not base64", [](Entry e) { e.sig = "not base64!"; return e; }, EntryFault::kSignatureEncoding},
      {"another key", [&](Entry e) { return stranger.sign(std::move(e)); }, EntryFault::kSignature},
      {"changed after signing",
       [&](Entry e) {
         e = signer.sign(std::move(e));
         // Any field changed after signing breaks the signature.
         e.size += 1;
         return e;
       },
       EntryFault::kSignature},
      {"trailing line feed in the signed text",
       [&](Entry e) {
         e.sig = signer.sign_base64(signed_text(e) + "\n");
         return e;
       },
       EntryFault::kSignature},
      // Checked after the signature: a forged old version is a bad signature.
      {"1.3.0 unsigned",
       [&](Entry e) {
         e = signer.sign(std::move(e));
         e.version = "1.3.0";
         return e;
       },
       EntryFault::kSignature},
      {"1.3.0", signed_with([](Entry& e) { e.version = "1.3.0"; }), EntryFault::kNotNewer},
      {"1.2.9", signed_with([](Entry& e) { e.version = "1.2.9"; }), EntryFault::kNotNewer},
      {"four parts", signed_with([](Entry& e) { e.version = "1.4.0.1"; }), EntryFault::kNotNewer},
      {"two parts", signed_with([](Entry& e) { e.version = "2.0"; }), EntryFault::kNotNewer},
      {"letter first", signed_with([](Entry& e) { e.version = "v1.4.0"; }), EntryFault::kNotNewer},
      {"suffix", signed_with([](Entry& e) { e.version = "1.4.0-rc1"; }), EntryFault::kNotNewer},
      {"plain http", signed_with([](Entry& e) { e.url = "http://site.invalid/x.exe"; }), EntryFault::kUrl},
      {"space in url", signed_with([](Entry& e) { e.url = "https://site.invalid/x y.exe"; }), EntryFault::kUrl},
      {"other host", signed_with([](Entry& e) { e.url = "https://elsewhere.invalid/x.exe"; }), EntryFault::kUrl},
      {"empty url", signed_with([](Entry& e) { e.url.clear(); }), EntryFault::kUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Entry entry = c.change(test::sample_entry("1.4.0"));
    // Each case starts from a fresh 1.4.0 sample.
    EXPECT_EQ(judge_entry(entry, signer.key(), "1.3.0", kSite), c.expected);
  }
}

}  // namespace
}  // namespace velumora::update
