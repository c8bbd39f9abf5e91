// Tolerant reading of JSON replies. A missing or null member reads as an empty text, 0 or false; only a
// missing top-level object makes an extraction fail. Nothing here throws.
//
// Objects and arrays are nlohmann::json values. ParseJSONObject hands the caller an owned document;
// GetJSONObject, GetJSONArray, TryGetJSONValue and GetJSONArrayObject return pointers into the value
// they were given (valid as long as it lives and is not changed), or nullptr. Every routine accepts a
// null Object / Array and then reads as "missing".
//
// The text form of a value: a string's contents without quotes, a number's decimal text ("42", "-7",
// "2.5"), "true" or "false"; an object or array reads as its compact JSON text ({"a":1}).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

using TJSONValue = nlohmann::json;

// The deepest nesting of arrays and objects a document may have (the top-level object is level 1). Real
// replies and lists nest a handful of levels; the bound leaves two orders of magnitude of room for them and
// stays an order of magnitude below the depth (about 8,700 levels under the sanitizers) at which the
// recursive dump and destruction of a value run out of stack, worker threads' stacks included.
inline constexpr std::size_t MaxJSONDepth = 512;

// The most values (objects, arrays, strings, numbers, literals; member names not counted) a document may
// hold. The largest documents the launcher reads are file lists, four values per file; a value costs the
// parsed document up to about 160 bytes, so the bound keeps a hostile reply's document near 160 MB while
// leaving room for 250,000 files.
inline constexpr std::size_t MaxJSONValues = 1000000;

// The document when Text is valid UTF-8 JSON whose top level is an object; nullptr when it is not valid
// JSON (bytes that are not UTF-8 included), nests deeper than MaxJSONDepth, holds more than MaxJSONValues
// values, is a JSON null, or anything but an object. A member named twice keeps its last value.
std::unique_ptr<TJSONValue> ParseJSONObject(const std::string& Text);

// As ParseJSONObject, but an object anywhere in the document that names a member twice (after escapes
// are decoded) also gives nullptr, with that name in DuplicateKey. DuplicateKey is empty for every other
// outcome. TooManyValues, when given, tells whether the document was refused for its number of values.
std::unique_ptr<TJSONValue> ParseJSONObjectUnique(const std::string& Text, std::string& DuplicateKey,
                                                  bool* TooManyValues = nullptr);

// True, and Value the member's text form, when the member exists and is not null; else false and Value empty.
bool GetJSONString(const TJSONValue* Object, const std::string& Name, std::string& Value);

// A missing member leaves Value unchanged, a null member empties it, otherwise Value becomes its text form.
void ReadJSONString(std::string& Value, const TJSONValue* Object, const std::string& Name);

// The member when it is an object (an array), else nullptr (missing, null or another type).
const TJSONValue* GetJSONObject(const TJSONValue* Object, const std::string& Name);
const TJSONValue* GetJSONArray(const TJSONValue* Object, const std::string& Name);

// The member when it is a number with an integer value inside the signed 32-bit range (5 and 5.0 both
// read as 5). Everything else reads as 0: a missing or null member, a string (even "5"), a fraction (2.5),
// a number outside the range (2147483648).
std::int32_t GetJSONInteger(const TJSONValue* Object, const std::string& Name);

// True only when the member exists, is not null, and its text form folded to lower case is "true":
// true and "TRUE" are true, 1 and "yes" are false.
bool GetJSONBoolean(const TJSONValue* Object, const std::string& Name);

// True, and Value the member, when the member exists and is not null; else false and Value nullptr.
bool TryGetJSONValue(const TJSONValue* Object, const std::string& Name, const TJSONValue*& Value);

// The element at Index when Array is an array, Index is inside it and the element is an object; else nullptr.
const TJSONValue* GetJSONArrayObject(const TJSONValue* Array, std::int64_t Index);

// The text form of a value (see above); empty for null.
std::string JSONTextForm(const TJSONValue& Value);
