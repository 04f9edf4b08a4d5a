#pragma once
// Skills: the gateway's skill report as the page sees it, and importing a skill folder into
// one of the two skill roots.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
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
  static constexpr auto fields = record::table(
      "SkillEntry", record::field("name", &SkillEntry::name), record::field("description", &SkillEntry::description),
      record::field("source", &SkillEntry::source), record::field("bundled", &SkillEntry::bundled),
      record::field("skillKey", &SkillEntry::skill_key), record::field("emoji", &SkillEntry::emoji),
      record::field("homepage", &SkillEntry::homepage), record::field("disabled", &SkillEntry::disabled),
      record::field("eligible", &SkillEntry::eligible));
};

struct SkillStatusReport {
  std::string workspace_dir;
  std::string managed_skills_dir;
  std::vector<SkillEntry> skills;
  static constexpr auto fields = record::table("SkillStatusReport",
                                               record::field("workspaceDir", &SkillStatusReport::workspace_dir),
                                               record::field("managedSkillsDir", &SkillStatusReport::managed_skills_dir),
                                               record::field("skills", &SkillStatusReport::skills));
};

// The payload of the gateway's "skills.status".
Result<SkillStatusReport> read_skill_status_report(const json& value);

struct SkillImportResult {
  std::string scope;
  std::string source_path;
  std::string destination_root;
  std::string target_path;
  std::string skill_dir_name;
  bool overwritten = false;
  static constexpr auto fields = record::table(
      "SkillImportResult", record::field("scope", &SkillImportResult::scope),
      record::field("sourcePath", &SkillImportResult::source_path),
      record::field("destinationRoot", &SkillImportResult::destination_root),
      record::field("targetPath", &SkillImportResult::target_path),
      record::field("skillDirName", &SkillImportResult::skill_dir_name),
      record::field("overwritten", &SkillImportResult::overwritten));
};

using record::to_json;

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
