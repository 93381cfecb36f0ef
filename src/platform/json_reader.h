// json_reader.h: JsonValue, a read-only view into a parsed JSON document (RapidJSON), with
// the typed access the update server's replies are read with. Reading a member that is
// absent raises "Value '%s' not found"; reading a value as a kind it cannot be raises
// "Conversion from %0:s to %1:s is not supported" (both as lumetra::Error).
#pragma once

#include <rapidjson/fwd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

class JsonValue {
 public:
  // No value.
  JsonValue() = default;

  // The parsed text; no value when the text is not valid JSON.
  static JsonValue parse(std::string_view text);
  static JsonValue empty_object();
  static JsonValue empty_array();

  // Each view keeps its whole document alive, so elements and members taken from a reply
  // stay valid after the reply itself is gone.
  bool present() const { return value_ != nullptr; }
  bool is_object() const;
  bool is_array() const;
  bool is_bool() const;
  // "object", "array", "string", "number", "boolean", "null"; "" for no value.
  std::string kind() const;

  // This value when it is an object (or an array); raises otherwise.
  const JsonValue& as_object() const;
  const JsonValue& as_array() const;

  // Members are found by exact name; the first of equal names wins.
  // No value when absent; raises when this is not an object.
  JsonValue find(std::string_view name) const;
  // As find, but an absent member raises "Value 'name' not found".
  JsonValue get(std::string_view name) const;

  // Arrays: the number of elements and element index (raises when out of range).
  std::size_t size() const;
  JsonValue at(std::size_t index) const;
  std::vector<JsonValue> elements() const;

  // Typed reads. On no value they raise "Value '' not found".
  // Strings as they are; numbers and booleans as their JSON text.
  std::string as_string() const;
  // JSON true and false only.
  bool as_bool() const;
  // Whole numbers, also written as a string of decimal digits.
  std::int64_t as_int64() const;

  // The value's text without raising: a string's content, the JSON text of a number, true or
  // false; empty for null, objects, arrays and no value.
  std::string text() const;

  // The RapidJSON value itself, for readers written against RapidJSON (the script runner's
  // command arrays). Valid while this view or a copy of it lives; raises on no value.
  const rapidjson::Value& rapidjson_value() const;

 private:
  JsonValue(std::shared_ptr<const rapidjson::Document> document, const rapidjson::Value* value)
      : document_(std::move(document)), value_(value) {}
  [[noreturn]] void raise_conversion(const char* wanted) const;

  std::shared_ptr<const rapidjson::Document> document_;
  const rapidjson::Value* value_ = nullptr;
};

}  // namespace lumetra
