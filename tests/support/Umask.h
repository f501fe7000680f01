#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace orvanta::test {

/// Sets the process's umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

} // namespace orvanta::test
