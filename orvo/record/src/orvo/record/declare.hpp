#pragma once

// Declaring settings types. Each type is declared once, as a list of its fields or variants; the
// macros below turn that list into the runtime type, its stored twin (`...Default`), for choices
// the variant enum (`...DefaultVariant`), and a description from which the generic code in
// codec.hpp derives every JSON form, the schema node, copies and equality. See README.md.
//
//   #define ORVO_FIELDS_SoftwareEncodingConfig(X)
//     X(force_software_encoding, bool, .display_name = "Force software encoding",
//       .help = "Forces the encoder to use CPU instead of GPU", .flags = steamvr_restart)
//     X(thread_count, std::uint32_t, .display_name = "Encoder thread count",
//       .flags = steamvr_restart)
//   ORVO_COLLAPSIBLE_RECORD(SoftwareEncodingConfig, ORVO_FIELDS_SoftwareEncodingConfig)
//
// A field line is X(name, type, doc...): the type is the runtime type (bool, integers, float,
// std::string, std::optional<T>, std::vector<T>, std::array<T, N>, Dictionary<T>, Switch<T>, or a
// declared record or choice; a type with a comma needs an alias); the doc is optional designated
// initializers of orvo::record::Doc. (Every line of the list but the last ends in a backslash.)

#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <variant>

#include "orvo/record/codec.hpp"
#include "orvo/record/describe.hpp"
#include "orvo/record/wrappers.hpp"

// clang-format off

// ---- records ------------------------------------------------------------------------------------

// A record; its twin has the same fields in stored form.
#define ORVO_RECORD(Name, FIELDS) ORVO_RECORD_IMPL_(Name, FIELDS, false, false)
// A collapsible section: its twin has "gui_collapsed" first.
#define ORVO_COLLAPSIBLE_RECORD(Name, FIELDS) ORVO_RECORD_IMPL_(Name, FIELDS, true, false)
// The data of a record variant of a choice (named Choice + Variant, e.g. FrameSizeAbsolute): read
// only in object form, and "struct variant" is what its readers expect.
#define ORVO_VARIANT_RECORD(Name, FIELDS) ORVO_RECORD_IMPL_(Name, FIELDS, false, true)
// The data of a record variant that is a collapsible section (its twin starts with "gui_collapsed").
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name, FIELDS) ORVO_RECORD_IMPL_(Name, FIELDS, true, true)

#define ORVO_RECORD_IMPL_(Name, FIELDS, collapsible, struct_variant)                                \
  struct Name {                                                                                     \
    FIELDS(ORVO_RECORD_MEMBER_)                                                                     \
    friend bool operator==(const Name&, const Name&) = default;                                    \
  };                                                                                                \
  struct Name##Default {                                                                            \
    ORVO_RECORD_COLLAPSED_MEMBER_##collapsible FIELDS(ORVO_RECORD_STORED_MEMBER_) friend bool       \
    operator==(const Name##Default&, const Name##Default&) = default;                               \
  };                                                                                                \
  inline auto orvo_describe(std::type_identity<Name>) {                                             \
    using Self [[maybe_unused]] = Name;                                                             \
    using StoredSelf [[maybe_unused]] = Name##Default;                                              \
    auto fields = ::orvo::record::field_list(::orvo::record::fields_begin FIELDS(ORVO_RECORD_FIELD_)); \
    return ::orvo::record::RecordDesc<Name, decltype(fields), Name##Default>{#Name, fields, collapsible, \
                                                                             struct_variant};       \
  }                                                                                                 \
  inline auto orvo_describe(std::type_identity<Name##Default>) {                                    \
    using StoredSelf [[maybe_unused]] = Name##Default;                                              \
    auto fields = ::orvo::record::field_list(::orvo::record::fields_begin ORVO_RECORD_COLLAPSED_FIELD_##collapsible \
                                                 FIELDS(ORVO_RECORD_STORED_FIELD_));               \
    return ::orvo::record::RecordDesc<Name##Default, decltype(fields), void, Name>{#Name "Default", fields, \
                                                                                   collapsible};   \
  }

#define ORVO_RECORD_COLLAPSED_MEMBER_true bool gui_collapsed{};
#define ORVO_RECORD_COLLAPSED_MEMBER_false
#define ORVO_RECORD_COLLAPSED_FIELD_true , ::orvo::record::Field<StoredSelf, bool>{"gui_collapsed", &StoredSelf::gui_collapsed}
#define ORVO_RECORD_COLLAPSED_FIELD_false
#define ORVO_RECORD_MEMBER_(name, type, ...) type name = ::orvo::record::initial_value<type>();
#define ORVO_RECORD_STORED_MEMBER_(name, type, ...) ::orvo::record::stored_t<type> name{};
#define ORVO_RECORD_FIELD_(name, type, ...)                                                        \
  , ::orvo::record::TwinField<Self, type, StoredSelf, ::orvo::record::stored_t<type>> {           \
    #name, &Self::name, &StoredSelf::name, ::orvo::record::Doc { __VA_ARGS__ }                     \
  }
#define ORVO_RECORD_STORED_FIELD_(name, type, ...) \
  , ::orvo::record::Field<StoredSelf, ::orvo::record::stored_t<type>>{#name, &StoredSelf::name}

// ---- choices without data -----------------------------------------------------------------------

// A choice none of whose variants carries data: an enum class with the choice's own numbers.
// Variant lines are X(Name, number, doc...); the trailing arguments are ChoiceDoc initializers.
#define ORVO_ENUM(Name, Underlying, VARIANTS, ...)                                                   \
  enum class Name : Underlying { VARIANTS(ORVO_ENUM_VALUE_) };                                       \
  enum class Name##DefaultVariant : std::uint8_t { VARIANTS(ORVO_ENUM_NAME_) };                      \
  struct Name##Default {                                                                             \
    Name##DefaultVariant variant{};                                                                  \
    friend bool operator==(const Name##Default&, const Name##Default&) = default;                   \
  };                                                                                                 \
  inline auto orvo_describe(std::type_identity<Name>) {                                              \
    using Self [[maybe_unused]] = Name;                                                              \
    auto variants = std::to_array<::orvo::record::EnumVariant<Name>>({VARIANTS(ORVO_ENUM_ENTRY_)});  \
    return ::orvo::record::EnumChoiceDesc<Name, Name##Default, std::tuple_size_v<decltype(variants)>>{                    \
        #Name, variants, ::orvo::record::ChoiceDoc{__VA_ARGS__}};                                    \
  }                                                                                                  \
  ORVO_CHOICE_TWIN_(Name, VARIANTS, ORVO_ENUM_NAME_TEXT_, ::orvo::record::fields_begin)

#define ORVO_ENUM_VALUE_(variant, number, ...) variant = number,
#define ORVO_ENUM_NAME_(variant, ...) variant,
#define ORVO_ENUM_NAME_TEXT_(variant, ...) #variant,
#define ORVO_ENUM_ENTRY_(variant, number, ...) {#variant, Self::variant, ::orvo::record::Doc{__VA_ARGS__}},

// The variant enum and the stored twin of a choice: the data members of the data variants, then
// "variant".
#define ORVO_CHOICE_TWIN_(Name, VARIANTS, NAME_TEXT, DATA_FIELDS)                                    \
  inline auto orvo_describe(std::type_identity<Name##DefaultVariant>) {                              \
    auto names = std::to_array<std::string_view>({VARIANTS(NAME_TEXT)});                             \
    return ::orvo::record::VariantEnumDesc<Name##DefaultVariant, std::tuple_size_v<decltype(names)>>{names};              \
  }                                                                                                  \
  inline auto orvo_describe(std::type_identity<Name##Default>) {                                     \
    using StoredSelf [[maybe_unused]] = Name##Default;                                               \
    auto fields = std::tuple_cat(                                                                    \
        ::orvo::record::data_fields(DATA_FIELDS),                                                    \
        std::tuple{::orvo::record::Field<StoredSelf, Name##DefaultVariant>{"variant", &StoredSelf::variant}}); \
    return ::orvo::record::RecordDesc<Name##Default, decltype(fields), void, Name>{#Name "Default", fields}; \
  }

// ---- choices with data --------------------------------------------------------------------------

// A choice whose variants may carry data. Variant lines are X(Name, data, doc...), with `void` as
// the data of a variant without any; the runtime value holds one `Name::Variant` alternative:
//   FrameSize size{FrameSize::Scale{1.0f}};
//   if (auto* abs = std::get_if<FrameSize::Absolute>(&size.value)) use(abs->value.width);
#define ORVO_CHOICE(Name, VARIANTS, ...)                                                             \
  struct Name {                                                                                      \
    VARIANTS(ORVO_CHOICE_ALTERNATIVE_)                                                               \
    ::orvo::record::variant_t<void VARIANTS(ORVO_CHOICE_ALTERNATIVE_TYPE_)> value;                   \
    friend bool operator==(const Name&, const Name&) = default;                                     \
  };                                                                                                 \
  enum class Name##DefaultVariant : std::uint8_t { VARIANTS(ORVO_ENUM_NAME_) };                      \
  struct Name##Default {                                                                             \
    VARIANTS(ORVO_CHOICE_STORED_MEMBER_)                                                             \
    Name##DefaultVariant variant{};                                                                  \
    friend bool operator==(const Name##Default&, const Name##Default&) = default;                   \
  };                                                                                                 \
  inline auto orvo_describe(std::type_identity<Name>) {                                              \
    using Self [[maybe_unused]] = Name;                                                              \
    using StoredSelf [[maybe_unused]] = Name##Default;                                               \
    auto variants = ::orvo::record::field_list(::orvo::record::fields_begin VARIANTS(ORVO_CHOICE_VARIANT_)); \
    return ::orvo::record::DataChoiceDesc<Name, Name##Default, decltype(variants)>{                  \
        #Name, variants, ::orvo::record::ChoiceDoc{__VA_ARGS__}};                                    \
  }                                                                                                  \
  ORVO_CHOICE_TWIN_(Name, VARIANTS, ORVO_ENUM_NAME_TEXT_,                                            \
                    ::orvo::record::fields_begin VARIANTS(ORVO_CHOICE_STORED_FIELD_))

#define ORVO_CHOICE_ALTERNATIVE_(variant, data, ...) using variant = ::orvo::record::Alternative<#variant, data>;
#define ORVO_CHOICE_ALTERNATIVE_TYPE_(variant, ...) , variant
#define ORVO_CHOICE_STORED_MEMBER_(variant, data, ...) \
  [[no_unique_address]] ::orvo::record::stored_t<data> variant{};
#define ORVO_CHOICE_VARIANT_(variant, data, ...)                                                     \
  , ::orvo::record::DataVariant<Self::variant, data, StoredSelf, ::orvo::record::stored_t<data>> {  \
    #variant, &StoredSelf::variant, ::orvo::record::Doc { __VA_ARGS__ }                              \
  }
#define ORVO_CHOICE_STORED_FIELD_(variant, data, ...) \
  , ::orvo::record::Field<StoredSelf, ::orvo::record::stored_t<data>>{#variant, &StoredSelf::variant}

// clang-format on

namespace orvo::record {

template <class... T>
struct variant_of;
template <class... T>
struct variant_of<void, T...> {
  using type = std::variant<T...>;
};
template <class... T>
using variant_t = typename variant_of<T...>::type;

}  // namespace orvo::record
