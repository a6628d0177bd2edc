#include "halvory/caldav/uploads.h"

#include <curl/curl.h>
#include <libical/ical.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

#include "halvory/caldav/calendar_identity.h"
#include "halvory/caldav/http.h"
#include "halvory/ical/icalendar.h"
#include "halvory/ical/printable.h"

namespace halvory::caldav {
namespace {

void AddField(std::string& content, char tag, std::string_view text) {
  content += tag;
  content += std::to_string(text.size());
  content += ':';
  content.append(text);
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) {
    throw CaldavError("Cannot make an item's UID: no SHA-256");
  }
  return std::string(reinterpret_cast<char*>(digest), size);
}

// The component of a one-item calendar object: "VEVENT", "VTODO", "VJOURNAL" (its zone's
// VTIMEZONE, which comes first, is none).
std::string ComponentOf(std::string_view object) {
  constexpr std::string_view kBegin = "\r\nBEGIN:";
  for (std::size_t at = object.find(kBegin); at != std::string_view::npos;
       at = object.find(kBegin, at + 1)) {
    const std::size_t from = at + kBegin.size();
    const std::string_view name = object.substr(from, object.find("\r\n", from) - from);
    if (name == "VEVENT" || name == "VTODO" || name == "VJOURNAL") return std::string(name);
  }
  return {};
}

// A date as the wall-clock time it names, without its zone: an item put with floating times
// (or in another zone) is the same item when put again in a zone, and is found, not refused.
std::string WallClock(icalproperty* date) {
  const icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(date));
  char text[32];
  std::snprintf(text, sizeof text, "%s:%04d%02d%02dT%02d%02d%02d",
                icalproperty_kind_to_string(icalproperty_isa(date)), time.year, time.month,
                time.day, time.hour, time.minute, time.second);
  return text;
}

bool IsDate(icalproperty_kind kind) {
  return kind == ICAL_DTSTART_PROPERTY || kind == ICAL_DTEND_PROPERTY || kind == ICAL_DUE_PROPERTY;
}

// A calendar object as libical reads it, each component's properties but DTSTAMP (the time it
// was written) in order, dates as wall-clock times: two objects are the same item when these
// are equal, however a server folded or ordered its lines.
std::optional<std::vector<std::string>> Comparable(const std::string& text) {
  icalcomponent* calendar = icalparser_parse_string(text.c_str());
  if (!calendar) return std::nullopt;
  std::vector<std::string> lines;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(calendar, ICAL_ANY_COMPONENT)) {
    if (icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT) continue;
    std::vector<std::string> properties;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
      if (icalproperty_isa(p) == ICAL_DTSTAMP_PROPERTY) continue;
      if (IsDate(icalproperty_isa(p))) {
        properties.push_back(WallClock(p));
        continue;
      }
      char* line = icalproperty_as_ical_string_r(p);
      if (line) {
        properties.emplace_back(line);
        icalmemory_free_buffer(line);
      }
    }
    std::sort(properties.begin(), properties.end());
    lines.push_back(std::string("BEGIN:") + icalcomponent_kind_to_string(icalcomponent_isa(c)));
    lines.insert(lines.end(), properties.begin(), properties.end());
  }
  icalcomponent_free(calendar);
  return lines;
}

std::string SubjectOf(const Item& item) {
  return item.subject ? '"' + ical::Printable(*item.subject) + '"' : "(no subject)";
}

std::chrono::seconds RetryAfter(const HttpReply& reply) {
  const std::string value = reply.Header("Retry-After");
  std::chrono::seconds wait = Uploads::kWaitWithoutRetryAfter;
  if (!value.empty() &&
      std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    wait = std::chrono::seconds(value.size() > 6 ? 999999 : std::stol(value));
  } else if (!value.empty()) {
    const std::time_t when = curl_getdate(value.c_str(), nullptr);
    if (when >= 0) wait = std::chrono::seconds(std::max<std::time_t>(0, when - std::time(nullptr)));
  }
  return std::min(wait, Uploads::kLongestWait);
}

}  // namespace

std::string ItemContent(const Item& item) {
  std::string content;
  AddField(content, 'c', item.class_name);
  if (item.subject) AddField(content, 's', *item.subject);
  const std::pair<char, const std::optional<DateValue>*> dates[] = {
      {'a', &item.start}, {'e', &item.end}, {'d', &item.due}};
  for (const auto& [tag, date] : dates) {
    if (!*date) continue;
    AddField(content, tag, (*date)->text);
    AddField(content, tag, (*date)->at);
  }
  if (item.body) AddField(content, 'b', *item.body);
  content += item.on_calendar ? "o1" : "o0";
  return content;
}

std::string ContentUid(std::string_view calendar_key, std::string_view content,
                       std::size_t ordinal) {
  std::string made;
  AddField(made, 'u', calendar_key);
  AddField(made, 'i', content);
  AddField(made, 'n', std::to_string(ordinal));
  const std::string digest = Sha256(made);
  return Hex(reinterpret_cast<const unsigned char*>(digest.data()), 16) + "@halvory";
}

namespace {

std::string ObjectUrl(const Calendar& calendar, const std::string& uid) {
  return calendar.url + uid.substr(0, uid.find('@')) + ".ics";
}

}  // namespace

std::string ItemUid(const Calendar& calendar, const Item& item, std::size_t ordinal) {
  return ContentUid(CalendarPath(calendar.url), ItemContent(item), ordinal);
}

std::string UrlSpeltItemUid(std::string_view calendar_url, const Item& item, std::size_t ordinal) {
  return ContentUid(calendar_url, ItemContent(item), ordinal);
}

// Items put before UIDs came from the server's name for a calendar were named by its URL as
// typed: a calendar where the first item of a session is there under that name is one such
// run's, and keeps its names, so a re-run finds every item (412) instead of doubling it. A
// calendar of the new names, or a new one, answers 404 and takes the new names.
std::string Uploads::UidIn(const Calendar& calendar, const Item& item, std::size_t ordinal) {
  auto [rule, first] = url_spelt_.try_emplace(calendar.url, false);
  if (first) {
    const HttpReply held = http_.Send(
        {"GET", ObjectUrl(calendar, UrlSpeltItemUid(calendar.url, item, ordinal)), {}, {}, {}});
    rule->second = held.transferred && held.status == 200;
  }
  return rule->second ? UrlSpeltItemUid(calendar.url, item, ordinal)
                      : ItemUid(calendar, item, ordinal);
}

void Uploads::RefuseUntaken(const Calendar& calendar, const std::string& object, std::size_t record,
                            const std::string& subject) const {
  const std::string component = ComponentOf(object);
  if (!calendar.Takes(component)) {
    throw CaldavError("The calendar \"" + ical::Printable(calendar.name) + "\" (" + calendar.url +
                      ") does not take " + component + " components, which item " +
                      std::to_string(record) + " " + subject + " needs");
  }
}

// Known as soon as the start is: the item fails at its own call, not at the next item's.
void Uploads::CheckComponent(const Calendar& calendar, const Item& item) const {
  if (calendar.components.empty()) return;  // takes every one
  std::vector<std::string> warnings;
  RefuseUntaken(calendar, ical::ItemICalendar(item, records_ + 1, warnings, zone_), records_ + 1,
                SubjectOf(item));
}

struct Uploads::Job {
  std::size_t record = 0;
  std::int64_t item_id = 0;
  std::string url;
  std::string object;
  std::string calendar_name;
  std::string subject;
  int busy = 0;
  int drops = 0;
};

Uploads::Uploads(Http& http, Session::Notice notice)
    : http_(http),
      notice_(std::move(notice)),
      zone_(ical::TimeZone::FromSetting(http.settings().time_zone)),
      window_(http.settings().connections * 16) {}

Uploads::~Uploads() = default;

std::size_t Uploads::Put(const Calendar& calendar, const Item& given) {
  if (failure_ && !by_answers_) throw *failure_;
  const std::size_t record = records_ + 1;
  const std::string key = Sha256(calendar.url + '\0' + ItemContent(given));
  Item item = given;
  item.uid = UidIn(calendar, given, seen_[key] + 1);
  item.changed_at = UtcText(std::time(nullptr));
  std::vector<std::string> warnings;
  auto job = std::make_shared<Job>();
  job->record = record;
  job->item_id = given.id;
  job->object = ical::ItemICalendar(item, record, warnings, zone_);
  job->calendar_name = calendar.name;
  job->subject = SubjectOf(item);
  RefuseUntaken(calendar, job->object, record, job->subject);
  for (const std::string& warning : warnings) notice_(warning);
  ++seen_[key];
  records_ = record;
  job->url = ObjectUrl(calendar, item.uid);
  ++unanswered_;
  Send(job);
  // On its way at once, and the answers in so far taken, without waiting: the server works
  // while the next item is made.
  http_.Run(std::chrono::milliseconds(0));
  // Room for more only while the window is not full; answers are taken meanwhile.
  while (unanswered_ >= window_ && (by_answers_ || !failure_)) Step();
  if (failure_ && !by_answers_) throw *failure_;
  return record;
}

void Uploads::Send(const std::shared_ptr<Job>& job) {
  try {
    http_.Start({"PUT",
                 job->url,
                 {"Content-Type: text/calendar; charset=utf-8", "If-None-Match: *"},
                 job->object,
                 {}},
                [this, job](HttpReply reply) { Answered(job, std::move(reply)); });
  } catch (const CaldavError& error) {
    // Never a put that nothing will answer: Rest would wait for it.
    Fail(job, error.what());
  }
}

void Uploads::Answered(const std::shared_ptr<Job>& job, HttpReply reply) {
  if (reply.refused) return Fail(job, reply.error);
  if (!reply.transferred) {
    // The put is the same every time (its UID and If-None-Match: *), so it may go again.
    if (reply.dropped && ++job->drops < kDropTries) return Send(job);
    // A server gone, or silent past the timeout, is named: the words may not say which.
    return Fail(job, reply.dropped ? "the connection dropped " + std::to_string(job->drops) +
                                         " times (" + reply.error + ")"
                                   : "no answer from " + job->url + ": " + reply.error);
  }
  if (reply.status == 201 || reply.status == 204 || reply.status == 200) {
    return Done(job, PutOutcome::kCreated);
  }
  if (reply.status == 412) {
    http_.Start({"GET", job->url, {}, {}, {}},
                [this, job](HttpReply got) { Compared(job, std::move(got)); });
    return;
  }
  if (reply.status == 429 || reply.status == 503) {
    if (++job->busy < kBusyTries) {
      waiting_.emplace_back(Clock::now() + RetryAfter(reply), job);
      return;
    }
    return Fail(job, "the server was still busy after " + std::to_string(job->busy) +
                         " tries: " + reply.StatusText());
  }
  Fail(job, "the server answered " + reply.StatusText());
}

void Uploads::Compared(const std::shared_ptr<Job>& job, HttpReply reply) {
  if (!reply.transferred || reply.status != 200) {
    return Fail(
        job, "the server holds an object under its UID but did not give it: " + reply.StatusText());
  }
  const auto held = Comparable(reply.body);
  if (!held || held != Comparable(job->object)) {
    return Fail(job, "the calendar \"" + ical::Printable(job->calendar_name) +
                         "\" already holds a different object at " + job->url);
  }
  Done(job, PutOutcome::kAlreadyThere);
}

void Uploads::Done(const std::shared_ptr<Job>& job, PutOutcome outcome) {
  --unanswered_;
  (outcome == PutOutcome::kCreated ? counts_.created : counts_.already_there)++;
  if (answered_) answered_({job->record, job->item_id, outcome, {}});
}

void Uploads::Fail(const std::shared_ptr<Job>& job, const std::string& why) {
  --unanswered_;
  if (answered_) answered_({job->record, job->item_id, PutOutcome::kRefused, why});
  if (failure_ && failure_->record() < job->record) return;
  failure_.emplace(
      "Item " + std::to_string(job->record) + " " + job->subject + " was not kept: " + why,
      job->record);
}

void Uploads::Step() {
  const Clock::time_point now = Clock::now();
  auto due = std::stable_partition(waiting_.begin(), waiting_.end(),
                                   [now](const auto& entry) { return entry.first > now; });
  std::vector<std::shared_ptr<Job>> ready;
  for (auto it = due; it != waiting_.end(); ++it) ready.push_back(it->second);
  waiting_.erase(due, waiting_.end());
  for (const auto& job : ready) Send(job);
  auto timeout = std::chrono::milliseconds(1000);
  for (const auto& [when, job] : waiting_) {
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::max(when - now, Clock::duration::zero())));
  }
  if (http_.running() > 0) {
    http_.Run(timeout);
  } else if (!waiting_.empty()) {
    // Nothing in flight: the next put waits for its Retry-After to pass.
    std::this_thread::sleep_for(timeout);
  }
}

void Uploads::Rest() {
  while (unanswered_ > 0) Step();
  if (!failure_) return;
  if (!by_answers_) throw *failure_;
  // Told once: its record's answer says it again, and no later put is any the worse for it.
  const PutError told = *failure_;
  failure_.reset();
  throw told;
}

}  // namespace halvory::caldav
