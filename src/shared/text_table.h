#pragma once

#include <span>

namespace shared {

// One row of the English-to-Spanish table (UTF-8, static storage).
struct TextPair {
    const char* english;
    const char* spanish;
};

// Every row, in table order. shared::Tr looks texts up here.
std::span<const TextPair> TextTable();

}  // namespace shared
