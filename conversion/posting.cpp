#include "conversion/steps.h"
#include "groupware/automation.h"
#include "interchange/message_classes.h"

namespace conversion {

using groupware::Arg;

namespace {

constexpr char kOriginator[] = "Originator: ";
constexpr char kResources[] = "\r\nResources: ";
constexpr char kPeople[] = "\r\nPeople: ";

std::string DateAndTime(const std::string& date, const std::string& time) {
  std::string text;
  text.reserve(date.size() + 1 + time.size());
  return text.append(date).append(" ").append(time);
}

const char* ClassNameFor(char kind) {
  switch (kind) {
    case 'A':
      return interchange::kAppointmentClass;
    case 'N':
      return interchange::kNoteClass;
    case 'T':
      return interchange::kTaskClass;
    default:
      return nullptr;
  }
}
}  // namespace

void PostToHV(ProgramState& state) {
  fieldtyp& rec = state.CurRecord;
  groupware::Variant messages;
  groupware::Variant item;
  // An unknown kind creates nothing; the first put then fails for want of an item.
  if (const char* class_name = ClassNameFor(rec.Kind)) {
    groupware::GetValue(state.CalendarFolder, "Messages", &messages);
    groupware::CallMethod(messages, "Add", {Arg::Text(class_name), Arg(kAddItemArgument)}, &item);
  }

  // Each text is sent by reference, as the layer's by-reference strings are; posting has no use
  // for what comes back, so each is handed over (the body can be as long as the record).
  std::string subject = rec.Subject;
  groupware::PutProperty(item, "subject", Arg::TextRefConsumed(subject));
  std::string start = DateAndTime(rec.Date, rec.StartTime);
  groupware::PutProperty(item, "StartDate", Arg::TextRefConsumed(start));
  if (rec.Kind == 'A') {
    std::string end = DateAndTime(rec.Date, rec.EndTime);
    groupware::PutProperty(item, "EndDate", Arg::TextRefConsumed(end));
  }
  if (rec.Kind == 'T') {
    std::string due = DateAndTime(rec.Date, rec.EndTime);
    groupware::PutProperty(item, "DueDate", Arg::TextRefConsumed(due));
  }
  // The notes become the body's tail in their own buffer (nothing reads them after this): a
  // record's longest text is never held twice.
  std::string head;
  head.append(kOriginator)
      .append(rec.Originator)
      .append(kResources)
      .append(rec.Resources)
      .append(kPeople)
      .append(rec.People)
      .append("\r\n");
  std::string body = std::move(rec.Notes);
  rec.Notes = std::string();
  body.insert(0, head);
  groupware::PutProperty(item, "BodyText", Arg::TextRefConsumed(body));
  groupware::PutProperty(item, "OnCalendar", Arg(true));
}

}  // namespace conversion
