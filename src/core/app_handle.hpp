#pragma once
// The application handle: shared states looked up by type, events to the page, the opener.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/shell_backend.hpp"

namespace brontal::core {

class StateRegistry {
 public:
  // Registers a state once; a second registration of the same type is refused.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lk(m_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.push_back(std::type_index(typeid(T)));
    return inserted;
  }
  template <class T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *p;
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lk(m_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  std::vector<std::type_index> registration_order() const {
    std::lock_guard lk(m_);
    return order_;
  }
  // Drops every state, the last registered first, outside the lock: their destructors may
  // look states up.
  void clear() {
    std::vector<std::shared_ptr<void>> dropped;
    {
      std::lock_guard lk(m_);
      for (auto it = order_.rbegin(); it != order_.rend(); ++it) dropped.push_back(std::move(states_.at(*it)));
      states_.clear();
      order_.clear();
    }
    for (auto& state : dropped) state.reset();
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

struct AppCore {
  core::ShellBackend* backend = nullptr;
  StateRegistry states;
};

class WeakAppHandle;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // For what the application's own states keep: a strong handle there would keep the
  // application, and so the state itself, alive for ever.
  WeakAppHandle weak() const;

  explicit operator bool() const { return static_cast<bool>(core_); }

  Result<void> emit(const std::string& event, const ordered_json& payload) const {
    if (!core_ || !core_->backend) return fail("no shell");
    return core_->backend->emit(event, payload);
  }
  Result<void> open_url(const std::string& url) const {
    if (!core_ || !core_->backend) return fail("no shell");
    return core_->backend->open_url(url);
  }
  template <class T>
  T& state() const { return core_->states.get<T>(); }
  StateRegistry& states() const { return core_->states; }
  core::ShellBackend* backend() const { return core_ ? core_->backend : nullptr; }

 private:
  friend class WeakAppHandle;
  std::shared_ptr<AppCore> core_;
};

class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  // The handle while the application lives; an empty one after.
  AppHandle lock() const { return AppHandle(core_.lock()); }

 private:
  friend class AppHandle;
  std::weak_ptr<AppCore> core_;
};

inline WeakAppHandle AppHandle::weak() const {
  WeakAppHandle w;
  w.core_ = core_;
  return w;
}

}  // namespace brontal::core
