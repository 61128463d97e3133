#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pa::fleet {

// A saved message that cannot be expanded: the message says where and why.
class MessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a saved message's variables stand for when it goes to one device.
struct MessageValues {
  std::string time;    // {time}: the local time, "HH:MM"
  std::string date;    // {date}: the local date, "YYYY-MM-DD"
  std::string device;  // {device}: the device's name, or its address (without a password)
};

// {time} and {date} of a moment given as its local date and time of day, in whatever zone the
// caller keeps its moments (device left empty): a schedule's event at its own time, say.
MessageValues clockValuesAt(std::chrono::year_month_day date, std::chrono::minutes timeOfDay);

// The same of moment in the system's time zone, read through the C library (empty when the
// system cannot tell it); safe from several threads at once.
MessageValues localClockValues(std::chrono::system_clock::time_point moment);

// The local time of moment with its seconds, "HH:MM:SS", as a round's heading shows it; as
// localClockValues.
std::string localTimeOfDay(std::chrono::system_clock::time_point moment);

// The message with {time}, {date} and {device} replaced by their values and "{{" and "}}" by
// one brace. Throws MessageError for any other "{...}" (naming it), a "{" without its "}", and a
// lone "}": nothing half-expanded ever goes out.
std::string expandMessage(std::string_view message, const MessageValues& values);

// Whether the message names {device}: then each device hears a text of its own.
bool namesDevice(std::string_view message);

}  // namespace pa::fleet
