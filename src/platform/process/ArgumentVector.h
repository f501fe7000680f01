#pragma once

#include <string>
#include <vector>

namespace orvanta {

/// The argument vector that exec and posix_spawn take: a pointer to each of `arguments`, then a
/// null pointer. It points into `arguments`, which must outlive it and stay unchanged.
inline std::vector<char*> argumentVector(const std::vector<std::string>& arguments) {
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) {
        // exec's prototype predates const; it does not write through these pointers.
        vector.push_back(const_cast<char*>(argument.c_str()));
    }
    vector.push_back(nullptr);
    return vector;
}

} // namespace orvanta
