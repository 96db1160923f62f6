// An independent reading of what text is an Amount, for checking the real
// conversion: it matches whole shapes and compares digit strings, where the
// conversion scans characters and accumulates a value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oracle {

inline bool AllOf(std::string_view text, std::string_view alphabet) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return alphabet.find(c) != std::string_view::npos;
    });
}

inline std::string_view WithoutLeadingZeros(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Digit strings without leading zeros compare as numbers by length first.
inline bool AtMost(std::string_view digits, std::string_view limit) {
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

inline std::optional<std::int32_t> Amount(std::string_view text) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(start);

    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (body.substr(0, prefix.size()) != prefix) continue;
        const std::string_view digits = body.substr(prefix.size());
        if (!AllOf(digits, "0123456789abcdefABCDEF")) return std::nullopt;
        const std::string_view significant = WithoutLeadingZeros(digits);
        if (significant.size() > 8) return std::nullopt;
        const auto bits = static_cast<std::uint32_t>(std::stoul(std::string(significant), nullptr, 16));
        return bits >= 0x80000000u ? static_cast<std::int32_t>(static_cast<std::int64_t>(bits) - 0x100000000LL)
                                   : static_cast<std::int32_t>(bits);
    }

    const bool negative = body[0] == '-';
    const std::string_view digits = (body[0] == '-' || body[0] == '+') ? body.substr(1) : body;
    if (!AllOf(digits, "0123456789")) return std::nullopt;
    const std::string_view significant = WithoutLeadingZeros(digits);
    if (!AtMost(significant, negative ? "2147483648" : "2147483647")) return std::nullopt;
    const std::int64_t magnitude = std::stoll(std::string(significant));
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace oracle
