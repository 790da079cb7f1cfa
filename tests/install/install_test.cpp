// `cmake --install` of this build into a temporary prefix: the program,
// stripped, its desktop entry named after the identifier, which
// desktop-file-validate accepts and whose Exec starts the installed program,
// and the icons in the hicolor theme's sizes; and the removal the README
// gives, through the build folder's install manifest. Installs run one at a
// time (the build folder holds the install manifest).
#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <vector>

#include "base/byte_order.h"
#include "base/files.h"
#include "base/process.h"
#include "config/app_identity.h"
#include "support/temp_dir.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

// The keys of the entry's [Desktop Entry] group.
std::map<std::string, std::string> read_entry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  const auto text = read_file(file);
  if (!text) return keys;
  bool in_group = false;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    start = end + 1;
    if (line.starts_with("[")) {
      in_group = line == "[Desktop Entry]";
    } else if (const size_t eq = line.find('='); in_group && eq != std::string::npos) {
      keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return keys;
}

// Width and height from a PNG's IHDR chunk (PNG §11.2.2), or 0 x 0.
std::pair<uint32_t, uint32_t> png_size(const fs::path& file) {
  const auto bytes = read_file(file);
  if (!bytes || bytes->size() < 24 || !bytes->starts_with("\x89PNG\r\n\x1a\n") || bytes->substr(12, 4) != "IHDR") {
    return {0, 0};
  }
  const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  return {be32_at(raw, 16), be32_at(raw, 20)};
}

// The names of an ELF64 file's sections (System V gABI, "Section Header
// Table" and "String Table"); empty when the file is not one this reads.
std::vector<std::string> elf_section_names(const fs::path& file) {
  const auto bytes = read_file(file);
  if (!bytes || bytes->size() < sizeof(Elf64_Ehdr) || !bytes->starts_with(ELFMAG) ||
      (*bytes)[EI_CLASS] != ELFCLASS64 || (*bytes)[EI_DATA] != ELFDATA2LSB) {
    return {};
  }
  Elf64_Ehdr header;
  std::memcpy(&header, bytes->data(), sizeof header);
  const auto section = [&](size_t index) -> std::optional<Elf64_Shdr> {
    const uint64_t at = header.e_shoff + index * uint64_t{header.e_shentsize};
    if (header.e_shentsize < sizeof(Elf64_Shdr) || at > bytes->size() || bytes->size() - at < sizeof(Elf64_Shdr)) {
      return std::nullopt;
    }
    Elf64_Shdr entry;
    std::memcpy(&entry, bytes->data() + at, sizeof entry);
    return entry;
  };
  const auto strings = section(header.e_shstrndx);
  if (!strings || strings->sh_offset > bytes->size() || bytes->size() - strings->sh_offset < strings->sh_size) return {};
  const std::string_view table(bytes->data() + strings->sh_offset, strings->sh_size);
  std::vector<std::string> names;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const auto entry = section(i);
    if (!entry || entry->sh_name >= table.size()) return {};
    const std::string_view rest = table.substr(entry->sh_name);
    names.emplace_back(rest.substr(0, rest.find('\0')));
  }
  return names;
}

// Sections that a stripped program no longer has: debug information
// (".debug_*", compressed ".zdebug_*") and the symbol table.
std::vector<std::string> debug_sections(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& name : names) {
    if (name.starts_with(".debug") || name.starts_with(".zdebug") || name == ".symtab") found.push_back(name);
  }
  return found;
}

// The regular files under `folder`.
std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file() || item.is_symlink()) files.push_back(item.path());
  }
  return files;
}

TEST(Install, TheBuildsProgramCarriesDebugInformationTheInstalledOneDoesNot) {
  // The build's own copy keeps it (so the check below can see it at all).
  EXPECT_FALSE(debug_sections(elf_section_names(VELUMORA_TEST_PROGRAM)).empty());
  TempDir root;
  const auto installed =
      run_process_capture({VELUMORA_TEST_CMAKE, "--install", VELUMORA_TEST_BUILD_DIR, "--prefix", root.path().string()});
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->status, 0) << installed->output;
  const auto names = elf_section_names(root / "bin/velumora");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(debug_sections(names), std::vector<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), ".text"), names.end());
}

TEST(Install, PutsTheProgramItsDesktopEntryAndItsIconsIntoThePrefix) {
  const std::string id(config::kIdentifier);
  struct Case {
    std::string prefix;  // under a temporary folder
    std::string exec;    // the entry's Exec with the folder written as {}
  };
  // A blank in the path makes the entry quote it; inside the quotes "$"
  // takes a backslash, which the string value doubles; "%" is doubled.
  const Case cases[] = {
      {"usr", "{}/usr/bin/velumora"},
      {"my apps", "\"{}/my apps/bin/velumora\""},
      {"a$b%c", "\"{}/a\\\\$b%%c/bin/velumora\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    TempDir root;
    const fs::path prefix = root / c.prefix;
    const auto installed = run_process_capture(
        {VELUMORA_TEST_CMAKE, "--install", VELUMORA_TEST_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_TRUE(installed);
    ASSERT_EQ(installed->status, 0) << installed->output;

    const fs::path program = prefix / "bin/velumora";
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);

    const fs::path entry = prefix / "share/applications" / (id + ".desktop");
    const auto validated = run_process_capture({"desktop-file-validate", entry.string()});
    ASSERT_TRUE(validated) << "desktop-file-validate is missing (scripts/install-deps.sh)";
    EXPECT_EQ(validated->status, 0) << validated->output;
    EXPECT_EQ(validated->output, "");  // not even a hint

    auto keys = read_entry(entry);
    std::string exec = c.exec;
    exec.replace(exec.find("{}"), 2, root.path().string());
    EXPECT_EQ(keys["Exec"], exec);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], config::kProductName);
    EXPECT_EQ(keys["Icon"], id);             // found in the hicolor theme by the identifier
    EXPECT_EQ(keys["StartupWMClass"], id);   // the window's class is the identifier
    EXPECT_EQ(keys["Terminal"], "false");

    const std::pair<std::string, uint32_t> icons[] = {
        {"16x16", 16}, {"32x32", 32}, {"48x48", 48}, {"64x64", 64}, {"128x128", 128},
        {"128x128@2", 256}, {"256x256", 256}, {"512x512", 512},
    };
    for (const auto& [folder, pixels] : icons) {
      SCOPED_TRACE(folder);
      const fs::path icon = prefix / "share/icons/hicolor" / folder / "apps" / (id + ".png");
      EXPECT_EQ(png_size(icon), std::make_pair(pixels, pixels));
    }

    // The README's removal: every file the manifest lists.
    const auto removed = run_process_capture(
        {"xargs", "-d", "\n", "-a", std::string(VELUMORA_TEST_BUILD_DIR) + "/install_manifest.txt", "rm", "-f", "--"});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 0) << removed->output;
    EXPECT_EQ(files_under(prefix), std::vector<fs::path>());
  }
}

}  // namespace
}  // namespace velumora::test
