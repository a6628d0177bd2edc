/*
 * Reads WebDAV XML through a push parser over libxml2's SAX2 callbacks, keeping only the open
 * elements on a stack. Each <response> is built as a small XmlNode tree, handed on as a
 * DavResponse and then dropped. Feed passes bytes in pieces and Finish ends the document. Either
 * one raises a CaldavError once the state holds an error, whether it came from libxml2, a wrong
 * root or a response that grew past its limit. Beside the reader are helpers for status lines,
 * hrefs, WebDAV error bodies and escaping text.
 */
#include "halvory/caldav/dav_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <memory>

#include "halvory/caldav/settings.h"
#include "halvory/caldav/text.h"
#include "halvory/caldav/url_parts.h"

namespace halvory::caldav {
namespace {

std::string Text(const xmlChar* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Matches by namespace name, so whatever prefix the server chose reads the same.
bool Is(const XmlNode& node, std::string_view ns, std::string_view name) {
  return node.ns == ns && node.name == name;
}

}  // namespace

const XmlNode* XmlNode::Child(std::string_view child_ns, std::string_view child_name) const {
  for (const XmlNode& child : children) {
    if (Is(child, child_ns, child_name)) return &child;
  }
  return nullptr;
}

std::string XmlNode::Attribute(std::string_view attribute) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute) return value;
  }
  return {};
}

const XmlNode* DavResponse::Prop(std::string_view ns, std::string_view name) const {
  for (const XmlNode* prop : found) {
    if (Is(*prop, ns, name)) return prop;
  }
  return nullptr;
}

std::vector<std::string> DavResponse::Hrefs(std::string_view ns, std::string_view name) const {
  std::vector<std::string> hrefs;
  if (const XmlNode* prop = Prop(ns, name)) {
    for (const XmlNode& child : prop->children) {
      if (Is(child, kDav, "href")) hrefs.push_back(WithoutBlanks(child.text));
    }
  }
  return hrefs;
}

int StatusCode(std::string_view line) {
  const std::string text = WithoutBlanks(line);
  const std::size_t space = text.find(' ');
  // A line that does not start with "HTTP/" or has no space gives 0.
  if (space == std::string::npos || !text.starts_with("HTTP/")) return 0;
  std::size_t at = text.find_first_not_of(' ', space);
  int code = 0;
  std::size_t digits = 0;
  // At most three digits are read, and the next character must end the line or be a space.
  // "HTTP/1.1 404 Not Found" gives 404, while "HTTP/1.1 2000" stops at the fourth digit and gives
  // 0.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3; ++at, ++digits) {
    code = code * 10 + (text[at] - '0');
  }
  const bool ends = at == text.size() || text[at] == ' ';
  return digits == 3 && ends ? code : 0;
}

struct MultistatusReader::State {
  std::function<void(DavResponse&)> on_response;
  xmlParserCtxtPtr context = nullptr;
  std::vector<XmlNode> open;  // the elements being read, the document's root first
  bool saw_root = false;
  std::string error;
  std::size_t largest = 0;
  std::size_t held = 0;  // bytes of the <response> being read

  // Counts bytes against largest, and only the first overflow sets the error, stated in whole MiB:
  // the default 16 << 20 reads "16 MiB".
  void Hold(std::size_t bytes) {
    held += bytes;
    if (held > largest && error.empty()) {
      error = "one response passed " + std::to_string(largest >> 20) + " MiB";
    }
  }

  void Start(const xmlChar* name, const xmlChar* uri, int attribute_count,
             const xmlChar** attributes) {
    XmlNode node;
    node.ns = Text(uri);
    node.name = Text(name);
    // libxml2 gives each attribute as five pointers: name, prefix, URI, value start and end.
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar** a = attributes + 5 * i;
      node.attributes.emplace_back(Text(a[0]), std::string(reinterpret_cast<const char*>(a[3]),
                                                           reinterpret_cast<const char*>(a[4])));
      Hold(node.attributes.back().second.size());
    }
    // With only the root open, this element starts a new child of the root, so the count starts
    // again for it.
    if (open.size() == 1) held = 0;  // a new child of the root: a response, or the like
    Hold(node.name.size() + node.ns.size());
    if (open.empty()) {
      saw_root = true;
      if (!Is(node, kDav, "multistatus")) error = "the answer is not a WebDAV multistatus";
    }
    open.push_back(std::move(node));
  }

  void End() {
    XmlNode node = std::move(open.back());
    open.pop_back();
    // After the pop, one open element means this node was a child of the root. A response is
    // delivered and not kept, while other elements are added to the root's children. The root's
    // own end leaves nothing open, so the root is dropped.
    if (open.size() == 1 && Is(node, kDav, "response")) {
      Deliver(std::move(node));
    } else if (!open.empty()) {
      open.back().children.push_back(std::move(node));
    }
  }

  void Deliver(XmlNode node) {
    DavResponse response;
    held = 0;
    // The node is moved in before found is filled, so the pointers point into the response's own
    // tree.
    response.node = std::move(node);
    if (const XmlNode* href = response.node.Child(kDav, "href"))
      response.href = WithoutBlanks(href->text);
    if (const XmlNode* status = response.node.Child(kDav, "status")) {
      response.status = StatusCode(status->text);
    }
    for (const XmlNode& propstat : response.node.children) {
      if (!Is(propstat, kDav, "propstat")) continue;
      const XmlNode* status = propstat.Child(kDav, "status");
      const XmlNode* prop = propstat.Child(kDav, "prop");
      // Properties under a propstat whose status is not 200, such as 404 for properties the server
      // lacks, are skipped.
      if (!status || !prop || StatusCode(status->text) != 200) continue;
      for (const XmlNode& child : prop->children) response.found.push_back(&child);
    }
    on_response(response);
  }
};

MultistatusReader::MultistatusReader(std::function<void(DavResponse&)> on_response,
                                     std::size_t largest)
    : state_(std::make_unique<State>()) {
  state_->on_response = std::move(on_response);
  state_->largest = largest;
  // The handler is zeroed so that each callback not set here is null. The SAX2 magic has libxml2
  // call the namespace-aware startElementNs and endElementNs.
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = [](void* user, const xmlChar* name, const xmlChar*, const xmlChar* uri,
                              int, const xmlChar**, int attribute_count, int,
                              const xmlChar** attributes) {
    static_cast<State*>(user)->Start(name, uri, attribute_count, attributes);
  };
  handler.endElementNs = [](void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<State*>(user)->End();
  };
  handler.characters = [](void* user, const xmlChar* text, int length) {
    auto* state = static_cast<State*>(user);
    // The root's own text is blanks between responses: not kept, or a listing would grow.
    if (state->open.size() > 1) {
      state->open.back().text.append(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(length));
      state->Hold(static_cast<std::size_t>(length));
    }
  };
  // CDATA sections add to the element's text just as plain characters do.
  handler.cdataBlock = handler.characters;
  // No network, no entities from outside: an answer can only be read, never make us fetch.
  state_->context = xmlCreatePushParserCtxt(&handler, state_.get(), nullptr, 0, nullptr);
  if (!state_->context) throw CaldavError("Cannot read the server's answer: out of memory");
  xmlCtxtUseOptions(state_->context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

MultistatusReader::~MultistatusReader() {
  if (state_->context) {
    xmlFreeDoc(state_->context->myDoc);
    xmlFreeParserCtxt(state_->context);
  }
}

void MultistatusReader::Feed(std::string_view bytes) {
  while (!bytes.empty() && state_->error.empty()) {
    // Pieces are at most 1 MiB, which keeps each length within the int that xmlParseChunk takes: a
    // 2.5 MiB body goes in as three pieces.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1 << 20);
    if (xmlParseChunk(state_->context, bytes.data(), static_cast<int>(piece), 0) != 0) {
      const xmlError* error = xmlCtxtGetLastError(state_->context);
      state_->error = error && error->message
                          ? Text(reinterpret_cast<const xmlChar*>(error->message))
                          : "not well-formed XML";
    }
    bytes.remove_prefix(piece);
  }
  // Said at once, so a streamed answer that goes wrong is stopped, not read to its end.
  if (!state_->error.empty()) Finish();
}

void MultistatusReader::Finish() {
  // libxml2 is told the document ended only if no error is held yet, and this terminating call can
  // itself report an unclosed element.
  if (state_->error.empty() && xmlParseChunk(state_->context, nullptr, 0, 1) != 0) {
    const xmlError* error = xmlCtxtGetLastError(state_->context);
    state_->error = error && error->message ? Text(reinterpret_cast<const xmlChar*>(error->message))
                                            : "not well-formed XML";
  }
  if (state_->error.empty() && !state_->saw_root) state_->error = "the answer is empty";
  if (!state_->error.empty()) {
    // Trailing newlines and spaces, such as those that end libxml2's messages, are taken off.
    std::string reason = state_->error;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    throw CaldavError("Cannot read the server's answer: " + reason);
  }
}

std::vector<DavResponse> ReadMultistatus(std::string_view document) {
  std::vector<DavResponse> responses;
  // Moves each response into the list. found's pointers stay valid, because moving keeps each
  // node's children where they are.
  MultistatusReader reader(
      [&responses](DavResponse& response) { responses.push_back(std::move(response)); });
  reader.Feed(document);
  reader.Finish();
  return responses;
}

std::string ResolveHref(const std::string& base, std::string_view href) {
  const std::string reference = WithoutBlanks(href);
  // XML's blanks: RFC 4918's hrefs may be written over several lines.
  const Url url = reference.empty() ? nullptr : ParsedUrl(base);
  std::string resolved;
  if (url && curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
    resolved = UrlPart(url.get(), CURLUPART_URL);
  }
  if (resolved.empty()) {
    throw CaldavError("The server gave an address that is not one: " + reference);
  }
  return resolved;
}

std::string DavErrorText(std::string_view body) {
  // Empty bodies and bodies over 1 MiB give empty text without being parsed.
  if (body.empty() || body.size() > (std::size_t{1} << 20)) return {};
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
  // Only a root named error in the DAV: namespace is read, and the namespaces of its children are
  // not checked.
  if (!root || !root->ns || Text(root->ns->href) != kDav || Text(root->name) != "error") return {};
  std::string condition;
  std::string description;
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (Text(child->name) == "responsedescription") {
      std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(child), xmlFree);
      description = WithoutBlanks(Text(text.get()));
    } else if (condition.empty()) {
      // The first other element child is the precondition, and later ones are not read.
      condition = Text(child->name);
    }
  }
  // With <valid-calendar-data/> alone the text is "valid-calendar-data", and with only a
  // description it is the description.
  if (condition.empty()) return description;
  return description.empty() ? condition : condition + ": " + description;
}

std::string XmlEscaped(std::string_view text) {
  std::string out;
  // The double quote is escaped too, so the text may stand inside a double-quoted attribute.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace halvory::caldav
