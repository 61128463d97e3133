/*
 * Turns instants into local times and back, with zones read from TZif bytes or a POSIX rule.
 * toLocal and resolveLocal ask a zone for nothing but offsetAt, which both zone classes here
 * answer from data fixed at construction. zoneFromTzif builds a table of changes and hands the
 * footer to zoneFromRule, whose zone answers from the last change on. Both parsers give null for
 * input they cannot read, except that an unreadable footer just leaves the last recorded offset in
 * force. isZoneName is a separate check of a name's text.
 */
#include "schedule/TimeZone.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace pa::schedule {

using std::chrono::local_seconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

local_seconds toLocal(const TimeZone& zone, sys_seconds instant) {
  return local_seconds(instant.time_since_epoch() + zone.offsetAt(instant));
}

LocalInstant resolveLocal(const TimeZone& zone, local_seconds local) {
  // The offsets a day before and a day after: a local time maps to an instant under each offset
  // that is in force at that instant.
  const sys_seconds naive(local.time_since_epoch());
  const seconds before = zone.offsetAt(naive - std::chrono::hours(24));
  const seconds after = zone.offsetAt(naive + std::chrono::hours(24));
  // Each candidate counts only if its offset is really in force there. With clocks going from +1h
  // to +2h at 01:00 UTC, local 12:00 gives 11:00 UTC under +1h, which fails, and 10:00 UTC under
  // +2h, which holds.
  const sys_seconds underBefore = naive - before, underAfter = naive - after;
  const bool beforeHolds = zone.offsetAt(underBefore) == before;
  const bool afterHolds = zone.offsetAt(underAfter) == after;
  // On a day without a change both candidates are the same instant, which is Exact, hence the
  // inequality. Going back from +2h to +1h at 01:00 UTC, local 02:30 is both 00:30 and 01:30 UTC,
  // and the earlier is returned.
  if (beforeHolds && afterHolds && underBefore != underAfter)
    return {std::min(underBefore, underAfter), LocalInstant::Kind::Repeated};
  if (beforeHolds) return {underBefore, LocalInstant::Kind::Exact};
  if (afterHolds) return {underAfter, LocalInstant::Kind::Exact};
  // In the gap: the clocks went forward from `before` to `after` at an instant between the two
  // readings; the first moment after the gap is that instant, found by halving.
  sys_seconds low = std::min(underBefore, underAfter), high = std::max(underBefore, underAfter);
  // The offset is `before` at low and no longer at high, and each halving keeps it so until they
  // are a second apart. For local 02:30 skipped by a change from +1h to +2h at 01:00 UTC, the
  // search starts at 00:30 and 01:30 UTC and ends with high at 01:00.
  while (high - low > seconds(1)) {
    const sys_seconds middle = low + (high - low) / 2;
    if (zone.offsetAt(middle) == before) low = middle; else high = middle;
  }
  return {high, LocalInstant::Kind::Skipped};
}

namespace {

// A POSIX rule's text read from the front, each step saying whether it found what it wanted.
class RuleText {
 public:
  // A step that fails may already have moved past some text, so callers give up at the first
  // failure instead of trying another reading.
  explicit RuleText(std::string_view text) : text_(text) {}
  bool atEnd() const { return at_ == text_.size(); }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // A zone's abbreviation: three or more letters, or anything between < and >.
  bool name() {
    if (take('<')) {
      const std::size_t close = text_.find('>', at_);
      if (close == std::string_view::npos) return false;
      at_ = close + 1;
      return true;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && ((text_[at_] >= 'A' && text_[at_] <= 'Z') || (text_[at_] >= 'a' && text_[at_] <= 'z')))
      ++at_;
    return at_ - start >= 3;
  }
  // Reads one to three digits, so the sum cannot overflow; a fourth digit stays unread and makes
  // the next step fail. A value above most is refused.
  bool number(int& value, int most) {
    const std::size_t start = at_;
    value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && at_ - start < 3)
      value = value * 10 + (text_[at_++] - '0');
    return at_ > start && value <= most;
  }
  // [+-]hh[:mm[:ss]], as seconds.
  bool time(std::chrono::seconds& value) {
    const bool negative = take('-');
    if (!negative) take('+');
    int hours = 0, minutes = 0, seconds = 0;
    if (!number(hours, 167)) return false;
    if (take(':') && !number(minutes, 59)) return false;
    if (take(':') && !number(seconds, 59)) return false;
    value = std::chrono::seconds(hours * 3600 + minutes * 60 + seconds);
    if (negative) value = -value;
    return true;
  }
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The n-th (5: last) weekday of a month, at a local time.
struct ChangeRule {
  unsigned month = 0, nth = 0, weekday = 0;
  // 02:00, which stands when the rule gives no time after a slash.
  std::chrono::seconds time{7200};
};

class PosixRuleZone : public TimeZone {
 public:
  PosixRuleZone(std::chrono::seconds standard, std::optional<std::chrono::seconds> summer,
                ChangeRule start, ChangeRule end)
      : standard_(standard), summer_(summer), start_(start), end_(end) {}

  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override {
    if (!summer_) return standard_;
    // The year is taken in standard time, and floor rounds down for instants before 1970 too.
    const auto local = std::chrono::floor<std::chrono::days>(instant + standard_);
    const std::chrono::year year = std::chrono::year_month_day(local).year();
    // The start is given in standard time, the end in summer time.
    const std::chrono::sys_seconds start = changeAt(year, start_) - standard_;
    const std::chrono::sys_seconds end = changeAt(year, end_) - *summer_;
    // For a start in October and an end in April, January lies before the end and November after
    // the start, so both are summer, while July is neither.
    const bool summer = start < end ? (instant >= start && instant < end)
                                    : (instant < end || instant >= start);  // summer over the new year
    return summer ? *summer_ : standard_;
  }

 private:
  static std::chrono::sys_seconds changeAt(std::chrono::year year, const ChangeRule& rule) {
    using namespace std::chrono;
    const weekday wanted{rule.weekday};
    const year_month month = year / std::chrono::month(rule.month);
    sys_days day = rule.nth == 5 ? sys_days(year_month_day_last(month / last))
                                 : sys_days(month / std::chrono::day(1));
    if (rule.nth == 5) {
      // Subtracting weekdays gives 0 to 6 days, wrapping round the week. For M3.5.0 in 2025, 31
      // March is a Monday, one day past Sunday, so the result is 30 March.
      day -= (weekday(day) - wanted);
    } else {
      // For M10.1.0 in 2025, 1 October is a Wednesday and Sunday is four days on, giving 5
      // October; an nth of 2 would add one week more.
      day += (wanted - weekday(day)) + weeks(rule.nth - 1);
    }
    // The time may be negative or above 24 hours, which moves the change to another day.
    return sys_seconds(day) + rule.time;
  }

  std::chrono::seconds standard_;
  std::optional<std::chrono::seconds> summer_;
  ChangeRule start_, end_;
};

// Accepts the Mm.n.d form only. The ranges are checked before the casts because changeAt relies on
// them: month 1 to 12, nth 1 to 5, weekday 0 to 6 with Sunday as 0.
bool changeRule(RuleText& text, ChangeRule& rule) {
  int month = 0, nth = 0, weekday = 0;
  if (!text.take('M') || !text.number(month, 12) || month < 1 || !text.take('.') ||
      !text.number(nth, 5) || nth < 1 || !text.take('.') || !text.number(weekday, 6))
    return false;
  rule.month = static_cast<unsigned>(month);
  rule.nth = static_cast<unsigned>(nth);
  rule.weekday = static_cast<unsigned>(weekday);
  if (text.take('/')) return text.time(rule.time);
  return true;
}

// A zone of recorded changes, then its rule.
class TzifZone : public TimeZone {
 public:
  TzifZone(std::vector<std::int64_t> changes, std::vector<std::chrono::seconds> offsets,
           std::chrono::seconds before, std::unique_ptr<TimeZone> after)
      : changes_(std::move(changes)), offsets_(std::move(offsets)), before_(before), after_(std::move(after)) {}

  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override {
    const std::int64_t at = instant.time_since_epoch().count();
    // Finds the first change strictly later than the instant, so a change's own second already has
    // the new offset. With changes at 100 and 200, instant 100 uses the first offset and 99 uses
    // before_. The test for begin keeps the index below from going under zero, also when there are
    // no changes.
    const auto next = std::upper_bound(changes_.begin(), changes_.end(), at);
    if (next == changes_.end() && after_) return after_->offsetAt(instant);
    if (next == changes_.begin()) return before_;
    return offsets_[static_cast<std::size_t>(next - changes_.begin() - 1)];
  }

 private:
  std::vector<std::int64_t> changes_;           // instants, ascending
  std::vector<std::chrono::seconds> offsets_;   // in force from each
  std::chrono::seconds before_;
  std::unique_ptr<TimeZone> after_;
};

// The caller must have checked that the bytes are there. Four-byte values are sign-extended: FF FF
// F1 F0 reads as -3600.
std::int64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  if (size == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::unique_ptr<TimeZone> zoneFromRule(std::string_view rule) {
  RuleText text(rule);
  std::chrono::seconds standard{0}, summerWest{0};
  if (!text.name() || !text.time(standard)) return nullptr;
  // A POSIX offset counts west of Greenwich: the zone's offset is its negation.
  if (text.atEnd()) return std::make_unique<PosixRuleZone>(-standard, std::nullopt, ChangeRule{}, ChangeRule{});
  if (!text.name()) return nullptr;
  // Summer time is an hour ahead unless the rule says otherwise: CET-1CEST gives -3600 west for
  // standard and -7200 for summer, so offsets of +1h and +2h. A summer name with no change dates
  // after it is refused.
  summerWest = standard - std::chrono::hours(1);
  if (text.peek() != ',' && !text.time(summerWest)) return nullptr;
  ChangeRule start, end;
  if (!text.take(',') || !changeRule(text, start) || !text.take(',') || !changeRule(text, end) ||
      !text.atEnd())
    return nullptr;
  return std::make_unique<PosixRuleZone>(-standard, -summerWest, start, end);
}

std::unique_ptr<TimeZone> zoneFromTzif(std::string_view bytes) {
  // The header: "TZif", a version, 15 bytes unused, then six counts.
  constexpr std::size_t kHeader = 44;
  const auto counts = [&](std::size_t at, std::array<std::int64_t, 6>& out) {
    if (bytes.size() < at + kHeader || bytes.substr(at, 4) != "TZif") return false;
    for (std::size_t i = 0; i < 6; ++i) {
      out[i] = bigEndian(bytes, at + 20 + 4 * i, 4);
      // The cap keeps blockSize small, at most 3,000,000 bytes, so its sums cannot overflow.
      if (out[i] < 0 || out[i] > 100000) return false;
    }
    return true;
  };
  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  std::array<std::int64_t, 6> count{};
  if (!counts(0, count)) return nullptr;
  const char version = bytes[4];
  const auto blockSize = [](const std::array<std::int64_t, 6>& c, std::size_t timeSize) {
    return static_cast<std::size_t>(c[3] * static_cast<std::int64_t>(timeSize) + c[3] + c[4] * 6 + c[5] +
                                    c[2] * static_cast<std::int64_t>(timeSize + 4) + c[1] + c[0]);
  };
  std::size_t at = kHeader;
  std::size_t timeSize = 4;
  if (version >= '2') {
    // The second block, with 64-bit times, is the one to read.
    at += blockSize(count, 4);
    if (!counts(at, count)) return nullptr;
    at += kHeader;
    timeSize = 8;
  }
  // This one check covers every read inside the block below. At least one type is needed, as
  // typeOffsets[0] is used for the time before the first change.
  if (bytes.size() < at + blockSize(count, timeSize) || count[4] < 1) return nullptr;
  const std::size_t times = static_cast<std::size_t>(count[3]), types = static_cast<std::size_t>(count[4]);
  std::vector<std::int64_t> changes(times);
  std::vector<std::size_t> typeOf(times);
  for (std::size_t i = 0; i < times; ++i) changes[i] = bigEndian(bytes, at + i * timeSize, timeSize);
  at += times * timeSize;
  for (std::size_t i = 0; i < times; ++i) {
    typeOf[i] = static_cast<unsigned char>(bytes[at + i]);
    // Checked here so that the lookup in typeOffsets further down stays in range.
    if (typeOf[i] >= types) return nullptr;
  }
  at += times;
  std::vector<std::chrono::seconds> typeOffsets(types);
  // A type's record is six bytes, of which only the first four, its offset, are used.
  for (std::size_t i = 0; i < types; ++i) typeOffsets[i] = std::chrono::seconds(bigEndian(bytes, at + i * 6, 4));
  // Skips the rest of the block, from the types on, to reach the footer.
  at += blockSize(count, timeSize) - times * timeSize - times;
  // offsetAt searches by halving, which needs ascending changes; equal neighbours pass.
  if (!std::is_sorted(changes.begin(), changes.end())) return nullptr;
  std::vector<std::chrono::seconds> offsets(times);
  for (std::size_t i = 0; i < times; ++i) offsets[i] = typeOffsets[typeOf[i]];
  std::unique_ptr<TimeZone> after;
  if (version >= '2' && at < bytes.size() && bytes[at] == '\n') {
    const std::size_t close = bytes.find('\n', at + 1);
    if (close != std::string_view::npos) after = zoneFromRule(bytes.substr(at + 1, close - at - 1));
  }
  return std::make_unique<TzifZone>(std::move(changes), std::move(offsets), typeOffsets[0], std::move(after));
}

bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    // Without a further slash find gives npos, which min turns into the end of the name, so the
    // last part is checked like the others.
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
      const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '+' || c == '.';
      if (!allowed) return false;
    }
    if (end == name.size()) return true;
    start = end + 1;
  }
}

}  // namespace pa::schedule
