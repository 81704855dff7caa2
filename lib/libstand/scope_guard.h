// Runs a cleanup when a scope ends, so that every early return of a function releases what it
// acquired; guards made one after another run in reverse order.
#pragma once

#include <utility>

namespace ldr {

template <typename Cleanup>
class scope_guard {
  public:
    explicit scope_guard(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
    ~scope_guard() {
        if (armed_)
            cleanup_();
    }
    scope_guard(const scope_guard &) = delete;
    scope_guard &operator=(const scope_guard &) = delete;

    // Keeps what was acquired: the cleanup will not run.
    void dismiss() { armed_ = false; }

  private:
    Cleanup cleanup_;
    bool armed_ = true;
};

} // namespace ldr
