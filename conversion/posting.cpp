#include "conversion/steps.h"
#include "groupware/automation.h"

namespace conversion {

using groupware::Arg;

namespace {
const char* ClassNameFor(char kind) {
  switch (kind) {
    case 'A':
      return MessageClassNames[kAppointmentClass];
    case 'N':
      return MessageClassNames[kNoteClass];
    case 'T':
      return MessageClassNames[kTaskClass];
    default:
      return nullptr;
  }
}
}  // namespace

void PostToHV(ProgramState& state) {
  const fieldtyp& rec = state.CurRecord;
  groupware::Variant messages;
  groupware::Variant item;
  // An unknown kind creates nothing; the first put then fails for want of an item.
  if (const char* class_name = ClassNameFor(rec.Kind)) {
    groupware::GetValue(state.CalendarFolder, "Messages", &messages);
    groupware::CallMethod(messages, "Add", {Arg::Text(class_name), Arg(kAddItemArgument)}, &item);
  }

  std::string subject = rec.Subject;
  groupware::PutProperty(item, "subject", Arg::TextRef(subject));
  std::string start = rec.Date + " " + rec.StartTime;
  groupware::PutProperty(item, "StartDate", Arg::TextRef(start));
  if (rec.Kind == 'A') {
    std::string end = rec.Date + " " + rec.EndTime;
    groupware::PutProperty(item, "EndDate", Arg::TextRef(end));
  }
  if (rec.Kind == 'T') {
    std::string due = rec.Date + " " + rec.EndTime;
    groupware::PutProperty(item, "DueDate", Arg::TextRef(due));
  }
  std::string body = "Originator: " + rec.Originator + "\r\nResources: " + rec.Resources +
                     "\r\nPeople: " + rec.People + "\r\n" + rec.Notes;
  groupware::PutProperty(item, "BodyText", Arg::TextRef(body));
  groupware::PutProperty(item, "OnCalendar", Arg(true));
}

}  // namespace conversion
