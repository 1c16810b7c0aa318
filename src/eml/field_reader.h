// Reading a line of fixed fields one after another, as the mbox separator line and the usual
// form of a date are read: each step either takes its field and moves on or fails, and a failed
// step ends the reading. The fields read this way never begin with a blank and no two that may
// follow each other begin alike, so no step needs to be taken back.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace vantix::eml {

// The names of the days and months as dates in mail headers and mbox separator lines write them.
inline constexpr std::array<std::string_view, 7> kWeekdayNames = {"Mon", "Tue", "Wed", "Thu",
                                                                  "Fri", "Sat", "Sun"};
inline constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class FieldReader {
 public:
  explicit FieldReader(std::string_view line) : s_(line) {}

  bool Literal(std::string_view text) {
    if (s_.substr(i_, text.size()) != text) return false;
    i_ += text.size();
    return true;
  }
  // One or more characters of which none is a blank.
  bool Word() {
    const std::size_t from = i_;
    while (i_ < s_.size() && !IsBlank(s_[i_])) ++i_;
    return i_ > from;
  }
  bool Blanks() {
    const std::size_t from = i_;
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
    return i_ > from;
  }
  // Between `least` and `most` characters of the class, no more.
  template <typename Class>
  bool Run(Class in, std::size_t least, std::size_t most) {
    std::size_t n = 0;
    while (i_ + n < s_.size() && in(s_[i_ + n])) ++n;
    if (n < least || n > most) return false;
    i_ += n;
    return true;
  }
  // Between `least` and `most` digits, no more; their value in `value` when it is given.
  bool Digits(std::size_t least, std::size_t most, int* value = nullptr) {
    const std::size_t from = i_;
    if (!Run(IsDigit, least, most)) return false;
    if (value) {
      *value = 0;
      for (std::size_t k = from; k < i_; ++k) *value = *value * 10 + (s_[k] - '0');
    }
    return true;
  }
  // One of `names`; its place among them in `index` when it is given.
  bool Name(std::span<const std::string_view> names, int* index = nullptr) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (Literal(names[k])) {
        if (index) *index = static_cast<int>(k);
        return true;
      }
    }
    return false;
  }
  bool Peek(bool (*in)(char)) const { return i_ < s_.size() && in(s_[i_]); }
  // What is left of the line.
  std::string_view Rest() const { return s_.substr(i_); }

  static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace vantix::eml
