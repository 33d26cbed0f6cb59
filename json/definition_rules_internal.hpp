// Inside the definition's JSON form: the checks of single values that the checks of a whole
// definition and the JSON writer share, and how their messages show a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::rules {

// A text in double quotes for a message: quotes, backslashes and control characters escaped as
// in JSON, the rest as it stands; texts over 40 bytes end in "..." after their first 40.
std::string quotedText(std::string_view text);

// What is wrong with a data class code, or nothing.
std::optional<std::string> classProblem(int dataClass);
// What is wrong with the detail of a field of a valid class, or nothing; a date field's detail
// must be the definition's date format, itself 1 or 2.
std::optional<std::string> detailProblem(int dataClass, int detail, int dateFormat);

}  // namespace zelk::rules
