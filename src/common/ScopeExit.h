#pragma once
// Runs a function when the scope ends, however it ends. The function must
// not throw: it may run while an exception is on its way out.
#include <utility>

namespace moravel {

template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F f) : fRun(std::move(f)) {}
    ~TScopeExit() { fRun(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F fRun;
};

}  // namespace moravel
