// A server that answers every member the converter calls and keeps nothing, in the same
// process: what the engine costs on its own, with the store's work taken away.
#pragma once

#include <span>

#include "groupware/automation.h"
#include "groupware/named_object.h"

namespace bench {

// The gets and Add hand back another such object, the puts are dropped. Its members are one
// table for the type, as the stand-in's are, so that the engine's own cost is what is left.
class NullObject final : public groupware::NamedObject {
 public:
  NullObject() : NamedObject(Members()) {}

 private:
  void Answer(groupware::MemberCall& call) {
    if (call.result && !call.IsPut()) {
      *call.result = groupware::Variant(groupware::MakeObject<NullObject>());
    }
  }
  static std::span<const SharedMember> Members() {
    static constexpr SharedHandler kAnswer = &Call<NullObject, &NullObject::Answer>;
    static constexpr SharedMember kMembers[] = {
        {u"Login", kAnswer},    {u"RootAccount", kAnswer}, {u"proxy", kAnswer},
        {u"Calendar", kAnswer}, {u"Messages", kAnswer},    {u"Add", kAnswer},
        {u"subject", kAnswer},  {u"StartDate", kAnswer},   {u"EndDate", kAnswer},
        {u"DueDate", kAnswer},  {u"BodyText", kAnswer},    {u"OnCalendar", kAnswer}};
    return kMembers;
  }
};

// Makes the converter's session class the null server.
inline void RegisterNullServer() {
  groupware::RegisterAutomationClass("TarvikGroupWareSession",
                                     [] { return groupware::MakeObject<NullObject>(); });
}

}  // namespace bench
