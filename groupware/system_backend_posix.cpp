#include "groupware/system_backend.h"

namespace groupware::system {
namespace {

// No system component model here: the class registry is the only source of objects, and these
// are the texts that the automation codes carry on the tool's home platform.
struct KnownText {
  HResult code;
  const char* text;
};
constexpr KnownText kSystemTexts[] = {
    {hr::kFail, "Unspecified error"},
    {hr::kNotImplemented, "Not implemented"},
    {hr::kInvalidArg, "The parameter is incorrect."},
    {hr::kUnknownName, "Unknown name."},
    {hr::kMemberNotFound, "Member not found."},
    {hr::kException, "Exception occurred."},
    {hr::kTypeMismatch, "Type mismatch."},
    {hr::kBadParamCount, "Invalid number of parameters."},
    {hr::kInvalidClassString, "Invalid class string"},
    {hr::kNotInitialized, "CoInitialize has not been called."},
};

}  // namespace

bool StartLibrary() { return true; }

void StopLibrary() {}

bool LibraryStartedElsewhere() { return false; }

HResult CreateObject(std::string_view, ObjectRef*) { return hr::kInvalidClassString; }

std::u16string ClassIdentity(std::string_view) { return {}; }

std::string MessageText(HResult code) {
  for (const KnownText& known : kSystemTexts) {
    if (known.code == code) return known.text;
  }
  return {};
}

}  // namespace groupware::system
