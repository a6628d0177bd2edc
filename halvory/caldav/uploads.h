// The puts of a session: each item's object sent with If-None-Match: *, many in flight at once,
// answers handled as they come (412 compared with what the server holds, 429 and 503 sent
// again after Retry-After, a dropped connection sent again), failures kept for their record.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvory/caldav/session.h"
#include "halvory/ical/time_zone.h"

namespace halvory::caldav {

struct HttpReply;

class Uploads {
 public:
  // How often a busy answer (429, 503) or a dropped connection is taken before the item fails
  // (the wait between busy answers is RetryAfter's).
  static constexpr int kBusyTries = 6;
  static constexpr int kDropTries = 4;

  Uploads(Http& http, Session::Notice notice);
  ~Uploads();

  std::size_t Put(const Calendar& calendar, const Item& item);
  // Raises the CaldavError that Put would for an item (made so far) whose component the
  // calendar does not take; the item's class and start decide its component.
  void CheckComponent(const Calendar& calendar, const Item& item) const;
  void OnAnswered(std::function<void(const PutAnswer&)> answered) {
    answered_ = std::move(answered);
  }
  void TellRefusalsByAnswers() { by_answers_ = true; }
  void Rest();
  [[nodiscard]] RestCounts counts() const { return counts_; }

 private:
  struct Job;
  using Clock = std::chrono::steady_clock;

  void RefuseUntaken(const Calendar& calendar, const std::string& object, std::size_t record,
                     const std::string& subject) const;
  // The item's UID in the calendar, by the calendar's rule: the first item put into it decides
  // whether it holds items under UrlSpeltItemUid's UIDs (one GET).
  std::string UidIn(const Calendar& calendar, const Item& item, std::size_t ordinal);
  void Send(const std::shared_ptr<Job>& job);
  void Answered(const std::shared_ptr<Job>& job, HttpReply reply);
  void Compared(const std::shared_ptr<Job>& job, HttpReply reply);
  void Done(const std::shared_ptr<Job>& job, PutOutcome outcome);
  // The put refused: its answer told, and the first refused record kept to be raised.
  void RecordRefusal(const std::shared_ptr<Job>& job, const std::string& why);
  // Moves the transfers on once, and sends again the ones whose wait is over.
  void Step();

  Http& http_;
  Session::Notice notice_;
  ical::TimeZone zone_;
  std::map<std::string, bool> url_spelt_;  // calendar URL -> its items have UrlSpeltItemUid's
  std::function<void(const PutAnswer&)> answered_;
  std::map<std::string, std::size_t> seen_;  // content in a calendar -> how many so far
  std::vector<std::pair<Clock::time_point, std::shared_ptr<Job>>> waiting_;
  std::optional<CaldavError> failure_;  // the first refused record's, of kind kPut
  bool by_answers_ = false;  // the client reads the answers: see Session::TellRefusalsByAnswers
  std::size_t records_ = 0;
  std::size_t unanswered_ = 0;
  std::size_t window_;
  RestCounts counts_;
};

}  // namespace halvory::caldav
