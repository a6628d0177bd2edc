// The zone that converted dates are local times of: a zone of the time zone database, UTC, or
// none (floating times, which each reader takes as its own local time).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace halvory::ical {

// A time-zone setting that names no zone the database holds.
class TimeZoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TimeZone {
 public:
  // What the setting says for floating times.
  static constexpr std::string_view kFloatingSetting = "floating";

  [[nodiscard]] static TimeZone Floating() { return TimeZone(""); }
  // "floating", or a zone's name ("Europe/Berlin", "UTC"); a TimeZoneError for any other text.
  [[nodiscard]] static TimeZone Named(std::string_view name);
  // The system's zone: TZ, else the zone /etc/localtime links to, else /etc/timezone. Floating
  // when none of them names a zone the database holds (a POSIX rule in TZ, say).
  [[nodiscard]] static TimeZone System();
  // The settings' value: empty means the system's zone.
  [[nodiscard]] static TimeZone FromSetting(std::string_view setting);

  [[nodiscard]] bool floating() const { return name_.empty(); }
  // UTC itself (UTC, Etc/UTC and their other names): its times are written with "Z".
  [[nodiscard]] bool utc() const;
  // The zone's name, as TZID; empty when floating.
  [[nodiscard]] const std::string& name() const { return name_; }
  // The name as a setting: "floating" when floating.
  [[nodiscard]] std::string Setting() const;

  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  explicit TimeZone(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace halvory::ical
