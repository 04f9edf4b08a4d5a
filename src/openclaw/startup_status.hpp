#pragma once
// Where the gateway bootstrap stands, shared with the page's status command.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/json.hpp"

namespace brontal::openclaw {

// Where the gateway bootstrap stands; sent to the page as "NotStarted" or {"Failed": text}.
struct OpenClawStartupStatus {
  enum class Kind { NotStarted, Starting, Ready, Failed };
  Kind kind = Kind::NotStarted;
  std::string message;  // only for Failed

  static OpenClawStartupStatus not_started() { return {}; }
  static OpenClawStartupStatus starting() { return {Kind::Starting, {}}; }
  static OpenClawStartupStatus ready() { return {Kind::Ready, {}}; }
  static OpenClawStartupStatus failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  json to_json() const;
  bool operator==(const OpenClawStartupStatus&) const = default;
};

// A shared reader-writer cell: tasks keep `cell` alive on their own.
struct OpenClawStartupState {
  struct Cell {
    std::shared_mutex mutex;
    OpenClawStartupStatus status;
  };
  std::shared_ptr<Cell> cell = std::make_shared<Cell>();

  OpenClawStartupStatus get() const {
    std::shared_lock lk(cell->mutex);
    return cell->status;
  }
  void set(OpenClawStartupStatus status) const {
    std::unique_lock lk(cell->mutex);
    cell->status = std::move(status);
  }
};

}  // namespace brontal::openclaw
