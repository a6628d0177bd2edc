#include "halvory/caldav/uploads.h"

#include <algorithm>
#include <ctime>
#include <thread>

#include "halvory/caldav/http.h"
#include "halvory/caldav/item_uid.h"
#include "halvory/caldav/object_equality.h"
#include "halvory/caldav/retry_after.h"
#include "halvory/ical/icalendar.h"
#include "halvory/ical/printable.h"

namespace halvory::caldav {
namespace {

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

std::string SubjectOf(const Item& item) {
  return item.subject ? '"' + ical::Printable(*item.subject) + '"' : "(no subject)";
}

std::string ObjectUrl(const Calendar& calendar, const std::string& uid) {
  return calendar.url + uid.substr(0, uid.find('@')) + ".ics";
}

}  // namespace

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
    RecordRefusal(job, error.what());
  }
}

void Uploads::Answered(const std::shared_ptr<Job>& job, HttpReply reply) {
  if (reply.refused) return RecordRefusal(job, reply.error);
  if (!reply.transferred) {
    // The put is the same every time (its UID and If-None-Match: *), so it may go again.
    if (reply.dropped && ++job->drops < kDropTries) return Send(job);
    // A server gone, or silent past the timeout, is named: the words may not say which.
    return RecordRefusal(job, reply.dropped
                                  ? "the connection dropped " + std::to_string(job->drops) +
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
      waiting_.emplace_back(
          Clock::now() + RetryAfter(reply.Header("Retry-After"), std::time(nullptr)), job);
      return;
    }
    return RecordRefusal(job, "the server was still busy after " + std::to_string(job->busy) +
                                  " tries: " + reply.StatusText());
  }
  RecordRefusal(job, "the server answered " + reply.StatusText());
}

void Uploads::Compared(const std::shared_ptr<Job>& job, HttpReply reply) {
  if (!reply.transferred || reply.status != 200) {
    return RecordRefusal(
        job, "the server holds an object under its UID but did not give it: " + reply.StatusText());
  }
  if (!SameItem(reply.body, job->object)) {
    return RecordRefusal(job, "the calendar \"" + ical::Printable(job->calendar_name) +
                                  "\" already holds a different object at " + job->url);
  }
  Done(job, PutOutcome::kAlreadyThere);
}

void Uploads::Done(const std::shared_ptr<Job>& job, PutOutcome outcome) {
  --unanswered_;
  (outcome == PutOutcome::kCreated ? counts_.created : counts_.already_there)++;
  if (answered_) answered_({job->record, job->item_id, outcome, {}});
}

void Uploads::RecordRefusal(const std::shared_ptr<Job>& job, const std::string& why) {
  --unanswered_;
  if (answered_) answered_({job->record, job->item_id, PutOutcome::kRefused, why});
  if (failure_ && failure_->record() < job->record) return;
  failure_ = CaldavError::Put(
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
  const CaldavError told = *failure_;
  failure_.reset();
  throw told;
}

}  // namespace halvory::caldav
