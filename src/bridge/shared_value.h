#pragma once
// A value that handlers on several threads read and a test (or the test host) replaces: each
// read is a copy, each write a whole value, under one mutex. The groups' time limits are such.
#include <mutex>

namespace velkor::bridge {

template <class T>
class SharedValue {
 public:
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(const T& value) {
    std::lock_guard lock(mu_);
    value_ = value;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace velkor::bridge
