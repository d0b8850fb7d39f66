// Expands a section list into declarations. Include inside the section's namespace, after
// defining ORVO_SECTION_FILE (the list's include path, quoted) and ORVO_SECTION_NAME (an
// identifier); see README.md. No include guard: every section header includes it once.
//
// For each type the list declares: the runtime type, its stored twin (`NameDefault`), for choices
// the variant enum (`NameDefaultVariant`), and the functions that find their descriptions (defined
// in the section's source by define_section.hpp). A field whose type has no form fails here, at
// its own line: "field `x` (type) has no text or binary form".

// clang-format off

// ---- 1: enums, forward declarations and the description functions ---------------------------------

#define ORVO_DECLARE_TWIN_(Name)                                                                     \
  struct Name##Default;                                                                              \
  const ::orvo::record::TypeInfo& orvo_type_info(std::type_identity<Name>);                          \
  const ::orvo::record::TypeInfo& orvo_type_info(std::type_identity<Name##Default>);                 \
  Name##Default orvo_stored_of(std::type_identity<Name>);                                            \
  Name orvo_runtime_of(std::type_identity<Name##Default>);                                           \
  void orvo_stored_form(std::type_identity<Name##Default>);
// Choices and enums both get a variant enum. It is declared here with a fixed std::uint8_t base so
// the description functions can name it now, and pass 2 can define it later with the same base.
#define ORVO_DECLARE_CHOICE_(Name)                                                                   \
  ORVO_DECLARE_TWIN_(Name)                                                                           \
  enum class Name##DefaultVariant : std::uint8_t;                                                    \
  const ::orvo::record::TypeInfo& orvo_type_info(std::type_identity<Name##DefaultVariant>);          \
  void orvo_stored_form(std::type_identity<Name##DefaultVariant>);

// Pass 1 only forward-declares the struct and declares the functions that find descriptions and
// map between forms, so every type in the list can be named before pass 3 defines any struct.
#define ORVO_RECORD(Name) struct Name; ORVO_DECLARE_TWIN_(Name)
// Collapsible and variant records declare the same things as a plain record. They differ only in
// pass 4 (the twin's gui_collapsed) and in the flags that define_section.hpp records.
#define ORVO_COLLAPSIBLE_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_VARIANT_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name) ORVO_RECORD(Name)
// A tuple record has no twin, so it gets no stored or runtime mapping functions, only its own
// description.
#define ORVO_TUPLE_RECORD(Name) struct Name; const ::orvo::record::TypeInfo& orvo_type_info(std::type_identity<Name>);
// Fields emit nothing in pass 1.
#define ORVO_FIELD(name, type, ...)
#define ORVO_FIELD_INIT(name, type, initial, ...)
#define ORVO_FIELD_AS(name, key, type, ...)
#define ORVO_END_RECORD
// The opaque declaration comes first because ORVO_DECLARE_CHOICE_ names the enum in type_identity.
// The macro then opens the full definition, so each enum is already complete after pass 1.
#define ORVO_ENUM(Name, Underlying, ...) enum class Name : Underlying; ORVO_DECLARE_CHOICE_(Name) enum class Name : Underlying {
// Each value keeps the explicit number from the list; the trailing comma after the last one is
// allowed in an enum.
#define ORVO_VALUE(variant, number, ...) variant = number,
#define ORVO_END_ENUM };
// A choice is forward-declared like a record and also gets a variant enum, as enums do.
#define ORVO_CHOICE(Name, ...) struct Name; ORVO_DECLARE_CHOICE_(Name)
#define ORVO_VARIANT(variant, data, ...)
#define ORVO_END_CHOICE
#include ORVO_SECTION_FILE
#undef ORVO_RECORD
#undef ORVO_COLLAPSIBLE_RECORD
#undef ORVO_VARIANT_RECORD
#undef ORVO_COLLAPSIBLE_VARIANT_RECORD
#undef ORVO_TUPLE_RECORD
#undef ORVO_FIELD
#undef ORVO_FIELD_INIT
#undef ORVO_FIELD_AS
#undef ORVO_END_RECORD
#undef ORVO_ENUM
#undef ORVO_VALUE
#undef ORVO_END_ENUM
#undef ORVO_CHOICE
#undef ORVO_VARIANT
#undef ORVO_END_CHOICE

// ---- 2: variant enums, the first value of each enum, the alternatives of each choice -------------

#define ORVO_RECORD(Name)
// These empty record and field macros stay defined through both of the next two expansions;
// between them only the enum and choice macros are redefined.
#define ORVO_COLLAPSIBLE_RECORD(Name)
#define ORVO_VARIANT_RECORD(Name)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name)
#define ORVO_TUPLE_RECORD(Name)
#define ORVO_FIELD(name, type, ...)
#define ORVO_FIELD_INIT(name, type, initial, ...)
#define ORVO_FIELD_AS(name, key, type, ...)
#define ORVO_END_RECORD
// The variant enum of an enum repeats the value names but numbers them 0, 1, 2 in list order. For
// example VALUE(Fast, 10), VALUE(Slow, 20) gives Fast = 0, Slow = 1. An enum with more values than
// std::uint8_t can hold does not compile.
#define ORVO_ENUM(Name, Underlying, ...) enum class Name##DefaultVariant : std::uint8_t {
#define ORVO_VALUE(variant, number, ...) variant,
#define ORVO_END_ENUM };
// A choice's variant enum has one enumerator per variant, named like the variant and numbered from
// 0 in list order.
#define ORVO_CHOICE(Name, ...) enum class Name##DefaultVariant : std::uint8_t {
#define ORVO_VARIANT(variant, data, ...) variant,
#define ORVO_END_CHOICE };
#include ORVO_SECTION_FILE
#undef ORVO_ENUM
#undef ORVO_VALUE
#undef ORVO_END_ENUM
#undef ORVO_CHOICE
#undef ORVO_VARIANT
#undef ORVO_END_CHOICE

// The initial value of an enum is its first listed value, not zero. With VALUE(Fast, 10) first,
// orvo_initial gives Fast (10). An enum with no values leaves the array empty, which does not
// compile.
#define ORVO_ENUM(Name, Underlying, ...) \
  constexpr Name orvo_initial(std::type_identity<Name>) { using Self = Name; constexpr Self values[] = {
#define ORVO_VALUE(variant, number, ...) Self::variant,
#define ORVO_END_ENUM }; return values[0]; }
// Each variant appends ", Alternative<...>", so the list starts with void to absorb the leading
// comma, and variant_of drops it. VARIANT(Circle, float), VARIANT(None, void) gives
// std::variant<Alternative<"Circle", float>, Alternative<"None", void>>.
#define ORVO_CHOICE(Name, ...) using orvo_##Name##_value_t = ::orvo::record::variant_t<void
#define ORVO_VARIANT(variant, data, ...) , ::orvo::record::Alternative<#variant, data>
#define ORVO_END_CHOICE >;
#include ORVO_SECTION_FILE
#undef ORVO_RECORD
#undef ORVO_COLLAPSIBLE_RECORD
#undef ORVO_VARIANT_RECORD
#undef ORVO_COLLAPSIBLE_VARIANT_RECORD
#undef ORVO_TUPLE_RECORD
#undef ORVO_FIELD
#undef ORVO_FIELD_INIT
#undef ORVO_FIELD_AS
#undef ORVO_END_RECORD
#undef ORVO_ENUM
#undef ORVO_VALUE
#undef ORVO_END_ENUM
#undef ORVO_CHOICE
#undef ORVO_VARIANT
#undef ORVO_END_CHOICE

// ---- 3: runtime records and choices, in list order -------------------------------------------------

#define ORVO_CHECK_FORM_(name, type)                                                                 \
  static_assert(::orvo::record::has_form<type>, "field `" #name "` (" #type ") has no text or binary form");
// orvo_self_ lets ORVO_END_RECORD, which does not know the name, declare the defaulted equality.
#define ORVO_RECORD(Name) struct Name { using orvo_self_ = Name;
#define ORVO_COLLAPSIBLE_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_VARIANT_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name) ORVO_RECORD(Name)
// A tuple record's runtime struct is built exactly like any other record's.
#define ORVO_TUPLE_RECORD(Name) ORVO_RECORD(Name)
// The static_assert sits beside the member, so an unsupported field type fails at its own list
// line. A field without an explicit initializer starts from initial_value of its type, for example
// the first value of an enum.
#define ORVO_FIELD(name, type, ...) ORVO_CHECK_FORM_(name, type) type name = ::orvo::record::initial_value<type>();
// The given initializer is used as written for the runtime struct only; the stored twin ignores
// it.
#define ORVO_FIELD_INIT(name, type, initial, ...) ORVO_CHECK_FORM_(name, type) type name = initial;
// The key affects only descriptions; the member is still called name.
#define ORVO_FIELD_AS(name, key, type, ...) ORVO_FIELD(name, type)
// Equality compares member by member, in declaration order.
#define ORVO_END_RECORD friend bool operator==(const orvo_self_&, const orvo_self_&) = default; };
// Enums emit nothing here because pass 1 already completed them.
#define ORVO_ENUM(Name, Underlying, ...)
#define ORVO_VALUE(variant, number, ...)
#define ORVO_END_ENUM
// The variant type comes from the alias that pass 2 made at namespace scope.
#define ORVO_CHOICE(Name, ...) struct Name { using orvo_self_ = Name; using orvo_value_t_ = orvo_##Name##_value_t;
// Besides the check, a nested alias named like the variant lets code name the alternative as
// Choice::Variant. Void data is allowed for variants that carry nothing.
#define ORVO_VARIANT(variant, data, ...)                                                             \
  static_assert(std::is_void_v<data> || ::orvo::record::has_form<data>,                              \
                "variant `" #variant "` (" #data ") has no text or binary form");                    \
  using variant = ::orvo::record::Alternative<#variant, data>;
// A choice is one member, value, followed by the same closing as a record.
#define ORVO_END_CHOICE orvo_value_t_ value; ORVO_END_RECORD
#include ORVO_SECTION_FILE
#undef ORVO_RECORD
#undef ORVO_COLLAPSIBLE_RECORD
#undef ORVO_VARIANT_RECORD
#undef ORVO_COLLAPSIBLE_VARIANT_RECORD
#undef ORVO_TUPLE_RECORD
#undef ORVO_FIELD
#undef ORVO_FIELD_INIT
#undef ORVO_FIELD_AS
#undef ORVO_END_ENUM
#undef ORVO_ENUM
#undef ORVO_VALUE
#undef ORVO_CHOICE
#undef ORVO_VARIANT
#undef ORVO_END_CHOICE

// ---- 4: stored twins, in list order ---------------------------------------------------------------

#define ORVO_RECORD(Name) struct Name##Default { using orvo_self_ = Name##Default;
// gui_collapsed is declared before the fields, so it is the twin's first member.
#define ORVO_COLLAPSIBLE_RECORD(Name) ORVO_RECORD(Name) bool gui_collapsed{};
#define ORVO_VARIANT_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name) ORVO_COLLAPSIBLE_RECORD(Name)
// A tuple record is stored as itself; this struct only balances ORVO_END_RECORD.
#define ORVO_TUPLE_RECORD(Name) struct orvo_##Name##_no_twin { using orvo_self_ = orvo_##Name##_no_twin;
// Twin fields are value-initialised ({}), not given the runtime initial values of the list.
#define ORVO_FIELD(name, type, ...) ::orvo::record::stored_t<type> name{};
#define ORVO_FIELD_INIT(name, type, initial, ...) ORVO_FIELD(name, type)
#define ORVO_FIELD_AS(name, key, type, ...) ORVO_FIELD(name, type)
// The twin of an enum holds only a variant enum value. Its {} is 0, which is the first listed
// value because pass 2 numbers from 0.
#define ORVO_ENUM(Name, Underlying, ...)                                                             \
  struct Name##Default {                                                                             \
    Name##DefaultVariant variant{};                                                                  \
    friend bool operator==(const Name##Default&, const Name##Default&) = default;                   \
  };
#define ORVO_VALUE(variant, number, ...)
#define ORVO_END_ENUM
// The twin of a choice keeps the stored data of every variant side by side, plus a selector.
#define ORVO_CHOICE(Name, ...) \
  struct Name##Default { using orvo_self_ = Name##Default; using orvo_variant_t_ = Name##DefaultVariant;
// Variant members whose stored type is empty may share an address, so variants without data need
// not take space.
#define ORVO_VARIANT(variant, data, ...) [[no_unique_address]] ::orvo::record::stored_t<data> variant{};
// The selector comes after all variant members. ORVO_END_RECORD, still defined from this block,
// adds equality and closes the struct.
#define ORVO_END_CHOICE orvo_variant_t_ variant{}; ORVO_END_RECORD
#include ORVO_SECTION_FILE
#undef ORVO_RECORD
#undef ORVO_COLLAPSIBLE_RECORD
#undef ORVO_VARIANT_RECORD
#undef ORVO_COLLAPSIBLE_VARIANT_RECORD
#undef ORVO_TUPLE_RECORD
#undef ORVO_FIELD
#undef ORVO_FIELD_INIT
#undef ORVO_FIELD_AS
#undef ORVO_END_RECORD
#undef ORVO_ENUM
#undef ORVO_VALUE
#undef ORVO_END_ENUM
#undef ORVO_CHOICE
#undef ORVO_VARIANT
#undef ORVO_END_CHOICE
#undef ORVO_CHECK_FORM_
#undef ORVO_DECLARE_TWIN_
#undef ORVO_DECLARE_CHOICE_

// Every type of the section by name (the runtime type, its twin, a choice's variant enum).
std::span<const ::orvo::record::NamedType> ORVO_CAT(ORVO_SECTION_NAME, _types)();

#undef ORVO_SECTION_FILE
#undef ORVO_SECTION_NAME

// clang-format on
