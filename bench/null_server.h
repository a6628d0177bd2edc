// A server that answers every member the converter calls and keeps nothing, in the same
// process: what the engine costs on its own, with the store's work taken away.
#pragma once

#include "groupware/automation.h"
#include "groupware/named_object.h"

namespace bench {

// The gets and Add hand back another such object, the puts are dropped.
class NullObject final : public groupware::NamedObject {
 public:
  NullObject() {
    for (const char16_t* name :
         {u"Login", u"RootAccount", u"proxy", u"Calendar", u"Messages", u"Add", u"subject",
          u"StartDate", u"EndDate", u"DueDate", u"BodyText", u"OnCalendar"}) {
      AddMember(name, [](groupware::MemberCall& call) {
        if (call.result && !call.IsPut()) {
          *call.result = groupware::Variant(groupware::MakeObject<NullObject>());
        }
      });
    }
  }
};

// Makes the converter's session class the null server.
inline void RegisterNullServer() {
  groupware::RegisterAutomationClass("TarvikGroupWareSession",
                                     [] { return groupware::MakeObject<NullObject>(); });
}

}  // namespace bench
