/*
 * Carries out the per-user installation and uninstallation. install_app checks the mode and copies
 * the running program into the install folder. It then makes the shortcuts through PowerShell,
 * rewrites the uninstall registry entry through reg, and finally clears a previous installation.
 * uninstall_app removes the shortcuts and the entry, stops other copies and returns the folders
 * that should go. External tools run one at a time; apart from the mode checks and locating the
 * running program, only the install folder creation, the copy and the uninstall values become
 * Error codes. Paths become text through utf8_lossy before they enter scripts or registry data.
 */
#include "desktop_api/install.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/files.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/shell_log.h"
#include "base/text.h"
#include "config/build_constants.h"
#include "desktop_api/install_paths.h"
#include "desktop_api/windows_tools.h"

namespace velumora::desktop_api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgramFile = "Velumora.exe";
constexpr std::string_view kShortcutFile = "Velumora.lnk";
constexpr std::string_view kInstallFolderName = "Velumora";
constexpr std::string_view kUninstallKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velumora)";
// A previous installation: its folder, the files that mark it, its key.
constexpr std::string_view kOldFolderName = "Velumora";
// The old folder has the same name as the new one but sits directly under LOCALAPPDATA, not under
// LOCALAPPDATA/Programs; its program file name differs in case.
constexpr std::string_view kOldProgramFile = "velumora.exe";
constexpr std::string_view kOldUninstallerFile = "uninstall.exe";
constexpr std::string_view kOldKey = R"(HKCU\Software\Tevarin\Velumora)";
constexpr std::string_view kShortcutFailed = "không tạo được lối tắt ";

// An unset variable and one set to the empty string both give none, so no caller builds a path on
// an empty prefix.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return fs::path(value);
}

// Paths enter scripts and registry values as text.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// Any failure to resolve this link becomes a "disk" error carrying the system message.
Result<fs::path> running_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("disk", "own program file: " + ec.message());
  return self;
}

// Copies through the sibling "Velumora.exe.new" and renames it over the
// target, so a failed copy never leaves a broken program behind.
Result<void> copy_program(const fs::path& source, const fs::path& target) {
  fs::path temporary = target;
  // "Velumora.exe" becomes "Velumora.exe.new" in the same folder, so the final rename never
  // crosses file systems.
  temporary.replace_extension("exe.new");
  std::error_code ignored;
  // A leftover temporary (or a link planted in its place) goes first; the
  // copy then creates the file exclusively and never writes through a link.
  fs::remove(temporary, ignored);
  std::error_code ec;
  // With copy_options::none the copy fails if the temporary already exists, which is why the
  // removal above must come first.
  fs::copy_file(source, temporary, fs::copy_options::none, ec);
  if (ec) {
    fs::remove(temporary, ignored);
    // Only a disk-full error is reported as "disk"; any other copy error is reported as "busy".
    const bool full = classify_os_error(ec.value()) == OsFailure::kDiskFull;
    return fail(full ? "disk" : "busy", "copy: " + ec.message());
  }
  // The rename replaces an existing target; when it fails, the target keeps its previous contents.
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ignored);
    return fail("busy", "replace: " + ec.message());
  }
  return {};
}

void make_shortcut(const InstallContext& context, const fs::path& shortcut, const fs::path& target) {
  (void)create_folders(shortcut.parent_path());
  // Each path sits inside a single-quoted PowerShell literal after powershell_quote, and the icon
  // is index 0 of the program itself.
  const std::string script = "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" +
                             powershell_quote(path_text(shortcut)) + "');$s.TargetPath='" +
                             powershell_quote(path_text(target)) + "';$s.WorkingDirectory='" +
                             powershell_quote(path_text(context.install_dir)) + "';$s.IconLocation='" +
                             powershell_quote(path_text(target)) + ",0';$s.Description='Velumora';$s.Save()";
  if (!run_powershell(script)) {
    // The install goes on; shell.log gets the fixed message followed by the shortcut path.
    append_shell_log(context.data_dir, std::string(kShortcutFailed) + path_text(shortcut));
  }
}

// Start Menu always; the desktop one on request, else an old one goes.
void make_shortcuts(const InstallContext& context, const fs::path& target, bool desktop_shortcut) {
  const ShortcutFolders folders = shortcut_paths();
  // The Start Menu shortcut is always made; without USERPROFILE the desktop is left alone, with
  // nothing made and nothing removed.
  std::vector<fs::path> shortcuts{folders.start_menu / kShortcutFile};
  if (folders.desktop) {
    const fs::path desktop = *folders.desktop / kShortcutFile;
    if (desktop_shortcut) {
      shortcuts.push_back(desktop);
    } else {
      std::error_code ignored;
      // Declining the desktop shortcut deletes one left by an earlier install; a missing file is
      // not an error.
      fs::remove(desktop, ignored);
    }
  }
  for (const fs::path& shortcut : shortcuts) make_shortcut(context, shortcut, target);
}

struct RegistryValue {
  std::string_view name;
  std::string_view type;
  std::string data;
};

// The uninstall entry, written in this order.
std::vector<RegistryValue> uninstall_values(const fs::path& install_dir, const fs::path& target) {
  std::error_code ec;
  // The size is in KiB, rounded down: a 5,000,000-byte program gives 4882, and a size that cannot
  // be read gives "0".
  const uintmax_t size = fs::file_size(target, ec);
  const std::string size_kib = ec ? "0" : std::to_string(size / 1024);
  const std::string program = path_text(target);
  // UninstallString puts the program path in double quotes so spaces survive; the DWORD values are
  // passed to reg as decimal text.
  return {
      {"DisplayName", "REG_SZ", "Velumora"},
      {"DisplayVersion", "REG_SZ", std::string(kInstalledVersion)},
      {"Publisher", "REG_SZ", "Tevarin"},
      {"DisplayIcon", "REG_SZ", program + ",0"},
      {"InstallLocation", "REG_SZ", path_text(install_dir)},
      {"UninstallString", "REG_SZ", "\"" + program + "\" --uninstall"},
      {"URLInfoAbout", "REG_SZ", std::string(build::kSiteOrigin)},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
      {"EstimatedSize", "REG_DWORD", size_kib},
  };
}

// Values written before a failure stay.
Result<void> write_uninstall_entry(const fs::path& install_dir, const fs::path& target) {
  for (const RegistryValue& value : uninstall_values(install_dir, target)) {
    // /f overwrites without prompting; each value is a separate reg run, so the loop stops at the
    // first failure and names that value.
    const bool written = run_reg({"add", std::string(kUninstallKey), "/v", std::string(value.name), "/t",
                                  std::string(value.type), "/d", value.data, "/f"});
    if (!written) return fail("registry", "reg add " + std::string(value.name));
  }
  return {};
}

std::string stop_other_copies_script(const fs::path& install_dir) {
  // Trailing backslashes are stripped and exactly one is appended later, so both "...\Velumora"
  // and "...\Velumora\" match only processes inside the folder, never a sibling such as
  // "...\Velumora2".
  std::string folder = path_text(install_dir);
  while (folder.ends_with('\\')) folder.pop_back();
  // The process's own id is excluded so the uninstaller does not stop itself; the prefix test
  // ignores case, and processes whose path cannot be read are skipped.
  return "Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.Id -ne " + std::to_string(::getpid()) +
         " -and $_.Path -and $_.Path.StartsWith('" + powershell_quote(folder) +
         "\\', [StringComparison]::OrdinalIgnoreCase) } | Stop-Process -Force -ErrorAction SilentlyContinue";
}

}  // namespace

Result<void> install_app(const InstallContext& context, bool desktop_shortcut) {
  // An empty install folder means LOCALAPPDATA was unset, so nothing is attempted.
  if (context.mode != RunMode::kInstall || context.install_dir.empty()) return fail("mode", "not installing");
  auto program = running_program();
  if (!program) return program.error();
  const fs::path target = context.install_dir / kProgramFile;
  // The previous installation is looked up before anything is written, but it is acted on only
  // after the new uninstall entry is complete, so a failed install leaves it untouched.
  const auto old_install = find_old_install(context.install_dir);
  if (auto created = create_folders(context.install_dir); !created) return fail("disk", created.error().message);
  // When the program already runs from the target, no copy is made.
  if (!same_path(*program, target)) {
    if (auto copied = copy_program(*program, target); !copied) return copied;
  }
  make_shortcuts(context, target, desktop_shortcut);
  // No value of an earlier installation may survive.
  (void)run_reg({"delete", std::string(kUninstallKey), "/f"});
  // A failure here returns with the shortcuts and the copied program already in place and the
  // earlier entry already deleted.
  if (auto written = write_uninstall_entry(context.install_dir, target); !written) return written;
  if (old_install) {
    (void)run_reg({"delete", std::string(kOldKey), "/f"});
    remove_old_install(*old_install);
  }
  return {};
}

Result<std::vector<fs::path>> uninstall_app(const InstallContext& context, bool remove_data) {
  if (context.mode != RunMode::kUninstall) return fail("mode", "not uninstalling");
  const auto local = env_path("LOCALAPPDATA");
  // Nothing is touched unless the install folder is directly in LOCALAPPDATA/Programs (parent
  // compared without case) and is named exactly "Velumora".
  if (!local || !is_removable_folder(context.install_dir, *local / "Programs", kInstallFolderName)) {
    return fail("path", "install folder is not where the installer puts it");
  }
  // The running program lies inside the install folder, so these folders
  // cannot go while it runs; they are reported, never removed here.
  std::vector<fs::path> folders{context.install_dir};
  if (remove_data) {
    // The data and configuration folders are listed only when each sits directly in LOCALAPPDATA
    // or APPDATA under the identifier name; anywhere else they are silently left out.
    if (is_removable_folder(context.data_dir, *local, context.identifier)) folders.push_back(context.data_dir);
    const auto appdata = env_path("APPDATA");
    if (appdata && is_removable_folder(context.config_dir, *appdata, context.identifier)) {
      folders.push_back(context.config_dir);
    }
  }
  const ShortcutFolders shortcuts = shortcut_paths();
  std::error_code ignored;
  // Shortcuts are removed without checking whether they existed or whether the removal worked.
  fs::remove(shortcuts.start_menu / kShortcutFile, ignored);
  if (shortcuts.desktop) fs::remove(*shortcuts.desktop / kShortcutFile, ignored);
  (void)run_reg({"delete", std::string(kUninstallKey), "/f"});
  (void)run_powershell(stop_other_copies_script(context.install_dir));
  return folders;
}

void launch_installed_app(const fs::path& install_dir) {
  ProcessOptions options;
  options.working_dir = install_dir;
  (void)start_detached({(install_dir / kProgramFile).native()}, options);
}

std::optional<fs::path> find_old_install(const fs::path& install_dir) {
  const auto local = env_path("LOCALAPPDATA");
  if (!local) return std::nullopt;
  const fs::path candidate = *local / kOldFolderName;
  // same_path needs both folders to exist; when either is missing they count as different, so the
  // candidate is kept.
  if (same_path(candidate, install_dir)) return std::nullopt;
  std::error_code ec;
  // The shared error code is not checked on its own: an error on the first test makes the whole
  // test false.
  const bool marked =
      fs::is_regular_file(candidate / kOldProgramFile, ec) && fs::is_regular_file(candidate / kOldUninstallerFile, ec);
  return marked ? std::optional(candidate) : std::nullopt;
}

void remove_old_install(const fs::path& folder) {
  std::error_code ignored;
  const auto local = env_path("LOCALAPPDATA");
  // remove_all is used only when the folder is exactly LOCALAPPDATA/Velumora; any other folder
  // keeps everything except the two marker files.
  if (local && is_removable_folder(folder, *local, kOldFolderName)) {
    fs::remove_all(folder, ignored);
    return;
  }
  fs::remove(folder / kOldProgramFile, ignored);
  fs::remove(folder / kOldUninstallerFile, ignored);
  fs::remove(folder, ignored);  // only when now empty
}

ShortcutFolders shortcut_paths() {
  // Joined component by component: the same folders as the Windows text
  // "Microsoft\Windows\Start Menu\Programs" on every platform.
  const fs::path appdata = env_path("APPDATA").value_or(fs::path());
  ShortcutFolders folders{appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs", std::nullopt};
  if (const auto profile = env_path("USERPROFILE")) folders.desktop = *profile / "Desktop";
  return folders;
}

}  // namespace velumora::desktop_api
