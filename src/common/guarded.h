// A value behind a mutex that remembers when a holder left by an exception ("poisoned"),
// so the next holder can say so and take the value over, as the callers' rules require.
#pragma once
#include <exception>
#include <mutex>
#include <utility>

namespace pellaro {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      was_poisoned_ = owner.poisoned_;
      owner.poisoned_ = false;
    }
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          was_poisoned_(other.was_poisoned_) {}
    /// True when the previous holder left while an exception was unwinding.
    bool was_poisoned() const { return was_poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_ = false;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Lock lock() { return Lock(*this); }
  /// Test hook: marks the value as left by a failed holder.
  void poison() {
    std::lock_guard l(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace pellaro
