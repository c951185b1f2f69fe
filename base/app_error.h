#pragma once

#include <stdexcept>
#include <string>

namespace quillon {

// The program's error value: one plain-language sentence, shown to the user unchanged.
struct AppError : std::exception {
    explicit AppError(std::string sentence) : description(std::move(sentence)) {}
    const char* what() const noexcept override { return description.c_str(); }

    std::string description;
};

}  // namespace quillon
