/*
 * Deterministic item UIDs are built from an item's class, subject, dates, body and on-calendar
 * flag, written as one tag-and-length-prefixed string. That string, a calendar key and the item's
 * ordinal are wrapped the same way, hashed with SHA-256 through OpenSSL's EVP_Digest, and the
 * first 16 digest bytes are written as hex before "@halvory". ItemUid keys by the calendar's
 * CalendarPath, and UrlSpeltItemUid keys by the URL as given. The same inputs always give the same
 * UID.
 */
#include "halvory/caldav/item_uid.h"

#include <openssl/evp.h>

#include <optional>
#include <utility>

#include "halvory/caldav/calendar_identity.h"
#include "halvory/caldav/settings.h"
#include "halvory/caldav/text.h"

namespace halvory::caldav {
namespace {

// Each field with its tag and length in front: no two different contents spell the same bytes.
void AddField(std::string& content, char tag, std::string_view text) {
  // For example, tag 's' with text "ab" gives "s2:ab". Because of the length prefix, "a" then "bc"
  // and "ab" then "c" never spell the same bytes.
  content += tag;
  content += std::to_string(text.size());
  content += ':';
  content.append(text);
}

}  // namespace

std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // EVP_Digest returns zero on failure, and no UID is made without a digest.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) {
    throw CaldavError("Cannot make an item's UID: no SHA-256");
  }
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string ItemContent(const Item& item) {
  std::string content;
  AddField(content, 'c', item.class_name);
  if (item.subject) AddField(content, 's', *item.subject);
  const std::pair<char, const std::optional<DateValue>*> dates[] = {
      {'a', &item.start}, {'e', &item.end}, {'d', &item.due}};
  for (const auto& [tag, date] : dates) {
    // An absent date adds nothing, so an item without an end spells differently from one with an
    // end. Each date that is present adds its text and its at under the same tag.
    if (!*date) continue;
    AddField(content, tag, (*date)->text);
    AddField(content, tag, (*date)->at);
  }
  if (item.body) AddField(content, 'b', *item.body);
  // A fixed two-character field needs no length. It comes last, after every length-prefixed field.
  content += item.on_calendar ? "o1" : "o0";
  return content;
}

std::string ContentUid(std::string_view calendar_key, std::string_view content,
                       std::size_t ordinal) {
  std::string made;
  AddField(made, 'u', calendar_key);
  AddField(made, 'i', content);
  AddField(made, 'n', std::to_string(ordinal));
  std::string uid;
  // 16 bytes make 128 bits. Written as hex, they give a UID of 32 characters before "@halvory".
  for (const char byte : Sha256(made).substr(0, 16)) {
    AppendHex(uid, static_cast<unsigned char>(byte), HexCase::kLower);
  }
  return uid + "@halvory";
}

std::string ItemUid(const Calendar& calendar, const Item& item, std::size_t ordinal) {
  return ContentUid(CalendarPath(calendar.url), ItemContent(item), ordinal);
}

std::string UrlSpeltItemUid(std::string_view calendar_url, const Item& item, std::size_t ordinal) {
  return ContentUid(calendar_url, ItemContent(item), ordinal);
}

}  // namespace halvory::caldav
