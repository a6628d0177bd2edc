// A signed-in CalDAV account: the user's principal, calendar home and default calendar,
// proxies as other principals whose calendar the user may write, items put and listed. Each of
// these has a file of its own: discovery.cpp, proxies.cpp, uploads.cpp (the puts), listing.cpp;
// session.cpp hands the puts on to Uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvory/caldav/calendar.h"
#include "halvory/caldav/item_uid.h"
#include "halvory/caldav/settings.h"
#include "halvory/item_store.h"

namespace halvory::caldav {

class Http;
class Uploads;
struct DavResponse;

enum class PutOutcome { kCreated, kAlreadyThere, kRefused };

// What the server said of one put.
struct PutAnswer {
  std::size_t record = 0;
  std::int64_t item_id = 0;  // the id of the Item given to Put
  PutOutcome outcome = PutOutcome::kCreated;
  std::string why;  // a refusal's reason, without the item's name
};

struct RestCounts {
  std::size_t created = 0;
  std::size_t already_there = 0;  // 412 answers whose object was the same
  [[nodiscard]] std::size_t held() const { return created + already_there; }
};

class Session {
 public:
  using Notice = std::function<void(const std::string&)>;

  // With the calendar and principal that connect found in the settings, one PROPFIND checks
  // that they still are; otherwise (or when they are not) finds the user's principal (RFC
  // 6764's well-known URL first when the URL names a server alone), its calendar home and the
  // default calendar, and makes a calendar "Calendar" when the user has none, saying so
  // through notice (standard error by default). A CaldavError of kind kSignIn when the
  // server cannot be reached or refuses the user.
  static std::unique_ptr<Session> SignIn(const Settings& settings, Notice notice = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] const std::string& principal() const { return principal_; }
  [[nodiscard]] const Calendar& calendar() const { return calendar_; }

  // The default calendar of the principal `name` under the server's principal-collection-set,
  // when the server lets the user write to it; nullopt when there is no such principal, it has
  // no calendar, or the user may not write it.
  [[nodiscard]] std::optional<Calendar> ProxyCalendar(std::string_view name);

  // Sends a finished item to the calendar as the object `halvory export` writes for it, under
  // the UID made from the calendar, its content and its ordinal among this session's identical
  // items (ItemUid; UrlSpeltItemUid's in a calendar that holds items under those); returns its
  // record number. Waits only while many puts are in flight. Raises a CaldavError when the
  // calendar does not take the item's component, and the failure (kind kPut) of an earlier
  // put, found before this item was sent or while it waited for room in the window.
  std::size_t Put(const Calendar& calendar, const Item& item);
  // Raises Put's CaldavError for an item, made so far, whose component the calendar does not
  // take: its class and start decide it, so the item can fail at its own call.
  void CheckComponent(const Calendar& calendar, const Item& item) const;
  // Called once for each put when its answer is in: confirmed, found there, or refused (the
  // refusal also raised as Put and Rest say).
  void OnAnswered(std::function<void(const PutAnswer&)> answered);
  // The client reads every answer: a refusal fails its own put only, later puts are sent, and
  // Rest raises each refusal once.
  void TellRefusalsByAnswers();
  // Waits for the answer to every put; raises the failure (kind kPut) of the first record that
  // failed (after every other answer is in, so counts() is what the server holds).
  void Rest();
  [[nodiscard]] RestCounts counts() const;

  // Every calendar object in the calendar (REPORT calendar-query), handed on as it arrives:
  // its URL and its iCalendar text.
  void List(const Calendar& calendar,
            const std::function<void(const std::string& url, const std::string& ical)>& visit);

  // A calendar collection as the server describes it (PROPFIND, depth 0).
  [[nodiscard]] Calendar DescribeCalendar(const std::string& url);

 private:
  explicit Session(const Settings& settings, Notice notice);
  // Whether the settings' calendar and principal are still the server's.
  bool Recall();
  void Discover();
  // The principal's own principal-collection-set, added to those known.
  void LearnCollections(const DavResponse& about, const std::string& base);

  std::unique_ptr<Http> http_;
  std::unique_ptr<Uploads> uploads_;
  Notice notice_;
  std::string principal_;
  std::vector<std::string> principal_collections_;
  Calendar calendar_;
};

}  // namespace halvory::caldav
