#pragma once
// Shared states, registered once at start-up and handed to command handlers by type.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velkor {

class StateRegistry {
 public:
  // Registers `state` under its type. A second registration of one type keeps the first,
  // as states are never replaced once the application runs.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velkor
