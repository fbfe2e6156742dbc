// Reply readers of the imon plugin: plain text in, result out.
#pragma once

#include <string>
#include <string_view>

// The value of a router monitor answer ("OK value", "value OK" or "OK"), trailing line ends
// removed first. false for any other answer.
bool imon_answer_value(std::string_view answer, std::string* value);

struct TelmonCall {
    std::string date;  // day.month.year
    std::string time;
    std::string number;  // the caller
    std::string msn;     // the number called
};
// A telephone monitor's call message: date (year-month-day), time, caller number and MSN,
// separated by blanks; missing words stay empty.
TelmonCall telmon_parse(std::string_view message);

// The name for number in a phone book file (lines number=name[,anything], "#" comments):
// true and *name set for the first line that begins with number and has a "=".
bool phonebook_lookup(const char* path, const std::string& number, std::string* name);
