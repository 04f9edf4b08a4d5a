// Writes the page's command map (TypeScript) from the native command tables: every command the
// page can call, how it runs and the arguments it reads, and the program's version. The
// interface checks its own typed map against it, so the list of names lives in C++ only.
//
//   command_map OUTPUT.ts
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "shell/app_config.hpp"
#include "shell/events.hpp"
#include "shell/updater/plugin.hpp"
#include "shell/window.hpp"

namespace {

using brontal::core::CommandInfo;
using brontal::core::CommandMode;
using brontal::record::Shape;

bool is_identifier(std::string_view key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key)
    if (!(c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

std::string ts_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string key_text(std::string_view key) { return is_identifier(key) ? std::string(key) : ts_string(key); }

std::string type_of(const Shape& s, int indent);

std::string record_type(const Shape& s, int indent) {
  if (s.keys.empty()) return "Record<string, never>";
  std::vector<std::string> members;
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.keys.size(); ++i) {
    members.push_back(key_text(s.keys[i]) + (s.may_be_missing[i] ? "?: " : ": ") + type_of(s.items[i], indent + 2));
    width += members.back().size() + 2;
  }
  bool nested = false;
  for (const auto& m : members) nested = nested || m.find('\n') != std::string::npos;
  if (!nested && width + indent < 100) {
    std::string out = "{ ";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "; " : "") + members[i];
    return out + " }";
  }
  std::string pad(indent + 2, ' ');
  std::string out = "{\n";
  for (const auto& m : members) out += pad + m + ";\n";
  return out + std::string(indent, ' ') + "}";
}

// Wrapped in parentheses where a list of it needs them.
std::string item_type(const Shape& s, int indent) {
  auto t = type_of(s, indent);
  bool union_type = s.kind == Shape::Kind::Nullable || (s.kind == Shape::Kind::Words && s.words.size() > 1);
  return union_type ? "(" + t + ")" : t;
}

std::string type_of(const Shape& s, int indent) {
  switch (s.kind) {
    case Shape::Kind::String: return "string";
    case Shape::Kind::Bool: return "boolean";
    case Shape::Kind::Number: return "number";
    case Shape::Kind::Json: return "unknown";
    case Shape::Kind::Nullable: return type_of(s.items.at(0), indent) + " | null";
    case Shape::Kind::List: return item_type(s.items.at(0), indent) + "[]";
    case Shape::Kind::Words: {
      std::string out;
      for (auto w : s.words) out += (out.empty() ? "" : " | ") + ts_string(w);
      return out.empty() ? "never" : out;
    }
    case Shape::Kind::Record: return record_type(s, indent);
  }
  return "unknown";
}

std::string command_map(const std::vector<CommandInfo>& commands, const std::string& version) {
  std::string out =
      "// Generated from the native command tables by tools/command_map.cpp: do not edit. The build\n"
      "// refuses a copy that differs from the tables; `cmake --build build --target ui_command_map`\n"
      "// writes it anew.\n\n"
      "// The program's version: the build's project version.\n"
      "export const NATIVE_VERSION = " +
      ts_string(version) +
      ";\n\n"
      "// Every command the page can call: how the native side runs it and the arguments it reads.\n"
      "export interface NativeCommands {\n";
  for (const auto& c : commands) {
    std::string mode = c.spec.mode == CommandMode::Sync ? "'sync'" : "'task'";
    auto line = "  " + key_text(c.spec.name) + ": { mode: " + mode + "; args: " + type_of(c.args, 2) + " };\n";
    if (line.size() <= 111 && line.find('\n') == line.size() - 1) {
      out += line;
      continue;
    }
    out += "  " + key_text(c.spec.name) + ": {\n    mode: " + mode + ";\n    args: " + type_of(c.args, 4) + ";\n  };\n";
  }
  return out + "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brontal;
  if (argc != 2) {
    std::fprintf(stderr, "usage: command_map OUTPUT.ts\n");
    return 2;
  }
  core::Dispatcher dispatcher;
  app::register_all_command_bodies(dispatcher);
  if (auto missing = dispatcher.missing_bodies(); !missing.empty()) {
    std::fprintf(stderr, "command_map: %zu commands have no body, the first `%s`\n", missing.size(), missing[0].c_str());
    return 1;
  }
  auto commands = dispatcher.describe();
  for (auto group : {shell::window_command_infos(), shell::event_command_infos(), shell::updater::command_infos()})
    for (auto& c : group) commands.push_back(std::move(c));

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << command_map(commands, shell::app_version());
  if (!file.flush()) {
    std::fprintf(stderr, "command_map: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
