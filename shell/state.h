// Managed state by type: one value per type for the life of the application.
#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "shell/error.h"

namespace shell {

std::string demangle(const char* mangled);

class StateRegistry {
 public:
  /// Returns false when a value of this type is already managed.
  template <class T>
  bool try_manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  /// Values stay for the application's life, so the reference needs no owner of its own.
  template <class T>
  T& get() const {
    {
      std::lock_guard lock(mutex_);
      auto it = states_.find(std::type_index(typeid(T)));
      if (it != states_.end()) return *static_cast<T*>(it->second.get());
    }
    throw Error("state not managed for type " + demangle(typeid(T).name()));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
