#pragma once
// Skills: the gateway's skill report as the page sees it, and importing a skill folder into
// one of the two skill roots.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace brontal::openclaw {

struct SkillEntry {
  std::string name;
  std::string description;
  std::string source;
  bool bundled = false;
  std::string skill_key;
  std::optional<std::string> emoji;
  std::optional<std::string> homepage;
  bool disabled = false;
  bool eligible = false;
};

struct SkillStatusReport {
  std::string workspace_dir;
  std::string managed_skills_dir;
  std::vector<SkillEntry> skills;
};

// Strict readers: unknown keys ignored, null optional = absent, object or array form.
Result<SkillEntry> read_skill_entry(const json& value);
Result<SkillStatusReport> read_skill_status_report(const json& value);
// Every key in declaration order; absent optionals as null.
ordered_json to_json(const SkillEntry& entry);
ordered_json to_json(const SkillStatusReport& report);

struct SkillImportResult {
  std::string scope;
  std::string source_path;
  std::string destination_root;
  std::string target_path;
  std::string skill_dir_name;
  bool overwritten = false;
};
ordered_json to_json(const SkillImportResult& result);

// A leading "~" or "~/" becomes the home directory; "~user" stays as it is.
std::filesystem::path expand_user_path(std::string_view text);
// The gateway workspace: "/agents/defaults/workspace" of ".openclaw.json", else
// "workspace" in the product data directory.
std::filesystem::path resolve_openclaw_workspace_dir();
// Copies a directory tree depth first; symbolic links are refused, other special files skipped.
Result<void> copy_skill_directory_recursive(const std::filesystem::path& source,
                                            const std::filesystem::path& target);
// Copies a skill folder (one holding a regular "SKILL.md") into the root of `scope`
// ("shared" or "workspace").
Result<SkillImportResult> import_skill(const std::string& source_path, const std::string& scope, bool overwrite);

}  // namespace brontal::openclaw
