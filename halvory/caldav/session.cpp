/*
 * Builds a Session and hands each put call straight on to the Uploads object, which keeps the puts
 * in flight and their counts.
 */
#include "halvory/caldav/session.h"

#include <iostream>
#include <memory>

#include "halvory/caldav/http.h"
#include "halvory/caldav/uploads.h"

namespace halvory::caldav {

Session::Session(const Settings& settings, Notice notice)
    : http_(std::make_unique<Http>(settings)), notice_(std::move(notice)) {
  // An empty notice is replaced before Uploads is built, so Uploads is never handed an empty one.
  if (!notice_) notice_ = [](const std::string& line) { std::cerr << "halvory: " << line << '\n'; };
  // Uploads is given a reference to *http_. Because http_ is declared before uploads_, it is
  // destroyed after uploads_, and that order must be kept.
  uploads_ = std::make_unique<Uploads>(*http_, notice_);
}

Session::~Session() = default;

std::size_t Session::Put(const Calendar& calendar, const Item& item) {
  return uploads_->Put(calendar, item);
}

void Session::CheckComponent(const Calendar& calendar, const Item& item) const {
  uploads_->CheckComponent(calendar, item);
}

void Session::OnAnswered(std::function<void(const PutAnswer&)> answered) {
  uploads_->OnAnswered(std::move(answered));
}

void Session::TellRefusalsByAnswers() { uploads_->TellRefusalsByAnswers(); }

void Session::Rest() { uploads_->Rest(); }

RestCounts Session::counts() const { return uploads_->counts(); }

}  // namespace halvory::caldav
