// json_reader.cpp: JsonValue over RapidJSON. Parsing is iterative, so deeply nested input
// cannot exhaust the stack.
#include "platform/json_reader.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>

#include "common/error.h"

namespace lumetra {
namespace {

// Used with an empty name wherever a view has no value at all, which gives the message "Value ''
// not found".
[[noreturn]] void raise_not_found(std::string_view name) {
  throw Error("Value '" + std::string(name) + "' not found");
}

// A default-constructed Document holds null, so every requested type other than an array ends up
// as an empty object.
std::shared_ptr<rapidjson::Document> make_document(rapidjson::Type type) {
  auto document = std::make_shared<rapidjson::Document>();
  document->SetObject();
  if (type == rapidjson::kArrayType) document->SetArray();
  return document;
}

}  // namespace

// On a parse error the result is a view with no value, so callers test present() rather than
// catching an exception. The Document is itself the root Value, and it owns every value reached
// from it.
JsonValue JsonValue::parse(std::string_view text) {
  auto document = std::make_shared<rapidjson::Document>();
  document->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document->HasParseError()) return JsonValue();
  // The root pointer is taken before the shared_ptr is moved into the constructor, because get()
  // on the moved-from pointer would return null.
  const rapidjson::Value* root = document.get();
  return JsonValue(std::move(document), root);
}

JsonValue JsonValue::empty_object() {
  auto document = make_document(rapidjson::kObjectType);
  const rapidjson::Value* root = document.get();
  return JsonValue(std::move(document), root);
}

JsonValue JsonValue::empty_array() {
  auto document = make_document(rapidjson::kArrayType);
  const rapidjson::Value* root = document.get();
  return JsonValue(std::move(document), root);
}

bool JsonValue::is_object() const { return present() && value_->IsObject(); }
bool JsonValue::is_array() const { return present() && value_->IsArray(); }
bool JsonValue::is_bool() const { return present() && value_->IsBool(); }

// Null leaves the switch through the break and reaches the final return, so each RapidJSON type
// maps to one name.
std::string JsonValue::kind() const {
  if (!present()) return "";
  switch (value_->GetType()) {
    case rapidjson::kObjectType:
      return "object";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "string";
    case rapidjson::kNumberType:
      return "number";
    case rapidjson::kTrueType:
    case rapidjson::kFalseType:
      return "boolean";
    case rapidjson::kNullType:
      break;
  }
  return "null";
}

// A view with no value raises the not-found error instead of naming a conversion, because kind()
// would be empty there.
void JsonValue::raise_conversion(const char* wanted) const {
  if (!present()) raise_not_found("");
  throw Error("Conversion from " + kind() + " to " + wanted + " is not supported");
}

const JsonValue& JsonValue::as_object() const {
  if (!is_object()) raise_conversion("object");
  return *this;
}

const JsonValue& JsonValue::as_array() const {
  if (!is_array()) raise_conversion("array");
  return *this;
}

// The members are scanned in document order, so the first of several equal names is the one
// returned. The view it returns shares document_ and so keeps the whole document alive.
JsonValue JsonValue::find(std::string_view name) const {
  as_object();
  for (auto member = value_->MemberBegin(); member != value_->MemberEnd(); ++member) {
    const std::string_view key(member->name.GetString(), member->name.GetStringLength());
    if (key == name) return JsonValue(document_, &member->value);
  }
  return JsonValue();
}

JsonValue JsonValue::get(std::string_view name) const {
  JsonValue member = find(name);
  if (!member.present()) raise_not_found(name);
  return member;
}

// Unlike at(), this returns 0 for a value that is not an array instead of raising.
std::size_t JsonValue::size() const { return is_array() ? value_->Size() : 0; }

JsonValue JsonValue::at(std::size_t index) const {
  as_array();
  if (index >= value_->Size())
    throw Error("List index out of bounds (" + std::to_string(index) + ")");
  // The index is below Size(), which is itself a SizeType, so the cast cannot cut it short.
  return JsonValue(document_, &(*value_)[static_cast<rapidjson::SizeType>(index)]);
}

std::vector<JsonValue> JsonValue::elements() const {
  std::vector<JsonValue> list;
  if (!is_array()) return list;
  list.reserve(value_->Size());
  for (const rapidjson::Value& element : value_->GetArray()) list.push_back({document_, &element});
  return list;
}

// Strings, numbers and booleans pass this check, and text() renders the last two as JSON: 42 gives
// "42" and true gives "true".
std::string JsonValue::as_string() const {
  if (!present() || value_->IsObject() || value_->IsArray() || value_->IsNull())
    raise_conversion("string");
  return text();
}

bool JsonValue::as_bool() const {
  if (!is_bool()) raise_conversion("boolean");
  return value_->GetBool();
}

// A double such as 1.5 fails IsInt64. A string must parse completely: "-5" gives -5, while "12a",
// "+5", "" and out-of-range digits all fall through to the raise.
std::int64_t JsonValue::as_int64() const {
  if (present() && value_->IsInt64()) return value_->GetInt64();
  if (present() && value_->IsString()) {
    const std::string_view digits(value_->GetString(), value_->GetStringLength());
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size())
      return number;
  }
  // raise_conversion is [[noreturn]], so no return statement is needed after it.
  raise_conversion("integer");
}

std::string JsonValue::text() const {
  // A null is no text at all: read as "null" it would become a version or a file name.
  if (!present() || value_->IsObject() || value_->IsArray() || value_->IsNull()) return "";
  if (value_->IsString()) return std::string(value_->GetString(), value_->GetStringLength());
  // A scalar's JSON text: the writer does not recurse for these.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value_->Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The returned reference stays valid only while document_, held by this view or a copy of it, is
// alive.
const rapidjson::Value& JsonValue::rapidjson_value() const {
  if (!present()) raise_not_found("");
  return *value_;
}

}  // namespace lumetra
