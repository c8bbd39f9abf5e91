#include "transport/JSONUtils.h"

#include <cmath>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The member, or nullptr when Object is null, not an object, or has no such member.
const TJSONValue* FindMember(const TJSONValue* Object, const std::string& Name) {
    if (Object == nullptr || !Object->is_object())
        return nullptr;
    const auto Member = Object->find(Name);
    return Member == Object->end() ? nullptr : &*Member;
}

const TJSONValue* FindPresentMember(const TJSONValue* Object, const std::string& Name) {
    const TJSONValue* Member = FindMember(Object, Name);
    return Member == nullptr || Member->is_null() ? nullptr : Member;
}

// The parser takes a zero byte for the end of the input and would accept whatever follows it. A raw zero
// byte is never valid JSON (inside strings it must be escaped), so such a text is refused before parsing.
bool HasZeroByte(const std::string& Text) {
    return Text.find('\0') != std::string::npos;
}

// Why a text is refused before it is parsed.
enum class TUnparsedRefusal { None, Malformed, TooManyValues };

// Refused before parsing: a zero byte, arrays and objects nested deeper than MaxJSONDepth, or more than
// MaxJSONValues values. The scan follows strings (and their escapes) so that brackets and commas inside
// them do not count. A document that deep is never built, dumped or destroyed (each of them recurses once
// per level), and one that large never takes the memory its values would.
//
// The values of valid JSON are the top-level one plus the elements of every container, and a non-empty
// container has one element more than it has separating commas: 1 + commas + non-empty containers.
TUnparsedRefusal RefusedUnparsed(const std::string& Text) {
    if (HasZeroByte(Text))
        return TUnparsedRefusal::Malformed;
    std::size_t Depth = 0;
    std::size_t Values = 1;
    bool InString = false;
    bool ContainerOpened = false; // the last token opened a container that has no element yet
    for (std::size_t Index = 0; Index < Text.size(); ++Index) {
        const char Character = Text[Index];
        if (InString) {
            if (Character == '\\')
                ++Index;
            else if (Character == '"')
                InString = false;
            continue;
        }
        if (ContainerOpened && Character != ' ' && Character != '\t' && Character != '\n' && Character != '\r') {
            ContainerOpened = false;
            if (Character != ']' && Character != '}')
                ++Values; // the first element of a non-empty container
        }
        switch (Character) {
        case '"':
            InString = true;
            break;
        case '[':
        case '{':
            if (++Depth > MaxJSONDepth)
                return TUnparsedRefusal::Malformed;
            ContainerOpened = true;
            break;
        case ']':
        case '}':
            if (Depth > 0)
                --Depth;
            break;
        case ',':
            ++Values;
            break;
        default:
            break;
        }
        if (Values > MaxJSONValues)
            return TUnparsedRefusal::TooManyValues;
    }
    return TUnparsedRefusal::None;
}

std::unique_ptr<TJSONValue> OwnedObject(TJSONValue&& Document) {
    // A failed parse leaves a "discarded" value, which is not an object either.
    if (!Document.is_object())
        return nullptr;
    return std::make_unique<TJSONValue>(std::move(Document));
}

} // namespace

std::unique_ptr<TJSONValue> ParseJSONObject(const std::string& Text) {
    if (RefusedUnparsed(Text) != TUnparsedRefusal::None)
        return nullptr;
    try {
        return OwnedObject(TJSONValue::parse(Text, nullptr, /*allow_exceptions=*/false));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<TJSONValue> ParseJSONObjectUnique(const std::string& Text, std::string& DuplicateKey, bool* TooManyValues) {
    DuplicateKey.clear();
    const TUnparsedRefusal Refusal = RefusedUnparsed(Text);
    if (TooManyValues != nullptr)
        *TooManyValues = Refusal == TUnparsedRefusal::TooManyValues;
    if (Refusal != TUnparsedRefusal::None)
        return nullptr;
    std::string FirstDuplicate;
    // One set of names per object that is open at this point of the parse, innermost last.
    std::vector<std::unordered_set<std::string>> OpenObjects;
    const auto Callback = [&](int, TJSONValue::parse_event_t Event, TJSONValue& Parsed) {
        switch (Event) {
        case TJSONValue::parse_event_t::object_start:
            OpenObjects.emplace_back();
            break;
        case TJSONValue::parse_event_t::key:
            if (!OpenObjects.empty() && Parsed.is_string() &&
                !OpenObjects.back().insert(Parsed.get_ref<const std::string&>()).second && FirstDuplicate.empty())
                FirstDuplicate = Parsed.get_ref<const std::string&>();
            break;
        case TJSONValue::parse_event_t::object_end:
            if (!OpenObjects.empty())
                OpenObjects.pop_back();
            break;
        default:
            break;
        }
        return true;
    };
    try {
        std::unique_ptr<TJSONValue> Document = OwnedObject(TJSONValue::parse(Text, Callback, /*allow_exceptions=*/false));
        if (Document == nullptr || FirstDuplicate.empty())
            return Document;
        DuplicateKey = std::move(FirstDuplicate);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string JSONTextForm(const TJSONValue& Value) {
    switch (Value.type()) {
    case TJSONValue::value_t::null:
    case TJSONValue::value_t::discarded:
        return {};
    case TJSONValue::value_t::string:
        return Value.get_ref<const std::string&>();
    case TJSONValue::value_t::boolean:
        return Value.get<bool>() ? "true" : "false";
    default:
        // Numbers in their shortest round-trip decimal form; objects and arrays as compact JSON. Strings
        // inside come from a parse that accepted only UTF-8, and anything else is replaced, never thrown.
        return Value.dump(-1, ' ', false, TJSONValue::error_handler_t::replace);
    }
}

bool GetJSONString(const TJSONValue* Object, const std::string& Name, std::string& Value) {
    const TJSONValue* Member = FindPresentMember(Object, Name);
    if (Member == nullptr) {
        Value.clear();
        return false;
    }
    Value = JSONTextForm(*Member);
    return true;
}

void ReadJSONString(std::string& Value, const TJSONValue* Object, const std::string& Name) {
    const TJSONValue* Member = FindMember(Object, Name);
    if (Member != nullptr)
        Value = JSONTextForm(*Member);
}

const TJSONValue* GetJSONObject(const TJSONValue* Object, const std::string& Name) {
    const TJSONValue* Member = FindMember(Object, Name);
    return Member != nullptr && Member->is_object() ? Member : nullptr;
}

const TJSONValue* GetJSONArray(const TJSONValue* Object, const std::string& Name) {
    const TJSONValue* Member = FindMember(Object, Name);
    return Member != nullptr && Member->is_array() ? Member : nullptr;
}

std::int32_t GetJSONInteger(const TJSONValue* Object, const std::string& Name) {
    const TJSONValue* Member = FindMember(Object, Name);
    if (Member == nullptr)
        return 0;
    constexpr auto Min = std::numeric_limits<std::int32_t>::min();
    constexpr auto Max = std::numeric_limits<std::int32_t>::max();
    switch (Member->type()) {
    case TJSONValue::value_t::number_integer: {
        const auto Number = Member->get<std::int64_t>();
        return Number >= Min && Number <= Max ? static_cast<std::int32_t>(Number) : 0;
    }
    case TJSONValue::value_t::number_unsigned: {
        const auto Number = Member->get<std::uint64_t>();
        return Number <= static_cast<std::uint64_t>(Max) ? static_cast<std::int32_t>(Number) : 0;
    }
    case TJSONValue::value_t::number_float: {
        const auto Number = Member->get<double>();
        const bool Whole = std::isfinite(Number) && std::trunc(Number) == Number;
        return Whole && Number >= Min && Number <= Max ? static_cast<std::int32_t>(Number) : 0;
    }
    default:
        return 0;
    }
}

bool GetJSONBoolean(const TJSONValue* Object, const std::string& Name) {
    const TJSONValue* Member = FindPresentMember(Object, Name);
    if (Member == nullptr)
        return false;
    if (Member->is_boolean())
        return Member->get<bool>();
    // No number, object or array has the text form "true"; only a string can spell it.
    if (!Member->is_string())
        return false;
    const std::string& Text = Member->get_ref<const std::string&>();
    static constexpr char True[] = "true";
    if (Text.size() != 4)
        return false;
    for (std::size_t Index = 0; Index < 4; ++Index) {
        const char Character = Text[Index];
        const char Folded = Character >= 'A' && Character <= 'Z' ? static_cast<char>(Character - 'A' + 'a') : Character;
        if (Folded != True[Index])
            return false;
    }
    return true;
}

bool TryGetJSONValue(const TJSONValue* Object, const std::string& Name, const TJSONValue*& Value) {
    Value = FindPresentMember(Object, Name);
    return Value != nullptr;
}

const TJSONValue* GetJSONArrayObject(const TJSONValue* Array, std::int64_t Index) {
    if (Array == nullptr || !Array->is_array() || Index < 0 || static_cast<std::uint64_t>(Index) >= Array->size())
        return nullptr;
    const TJSONValue& Element = (*Array)[static_cast<std::size_t>(Index)];
    return Element.is_object() ? &Element : nullptr;
}
