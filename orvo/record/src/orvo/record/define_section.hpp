// Expands a section list into the descriptions of its types (see declare_section.hpp). Include in
// the section's source, inside the section's namespace, after defining ORVO_SECTION_FILE and
// ORVO_SECTION_NAME; the source includes the section's header and orvo/record/define.hpp first.
// This is the only place a declared type's description is compiled.

// clang-format off

#define ORVO_REC_ ::orvo::record
// This captureless lambda converts to a plain function pointer. Given an untyped pointer to a Type
// object, it returns the address of member; field and variant entries use it to reach data without
// knowing the type.
#define ORVO_AT_(Type, member) [](void* p) -> void* { return &static_cast<Type*>(p)->member; }

// ---- runtime types ---------------------------------------------------------------------------------

#define ORVO_RECORD(Name) ORVO_RECORD_OPEN_(Name, false, false, false, Name##Default)
// The three flags are collapsible, struct_variant and tuple, followed by the stored type that
// field entries point into.
#define ORVO_COLLAPSIBLE_RECORD(Name) ORVO_RECORD_OPEN_(Name, true, false, false, Name##Default)
#define ORVO_VARIANT_RECORD(Name) ORVO_RECORD_OPEN_(Name, false, true, false, Name##Default)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name) ORVO_RECORD_OPEN_(Name, true, true, false, Name##Default)
// A tuple record passes itself as the stored type, so its stored accessors reach the same object
// as the runtime ones.
#define ORVO_TUPLE_RECORD(Name) ORVO_RECORD_OPEN_(Name, false, false, true, Name)
// Each entry holds the key, then the runtime type and accessor, then the stored type and accessor
// into the twin, then the list's trailing words as a Doc. The entry is named by key, not by the
// member name.
#define ORVO_FIELD_AS(name, key, type, ...)                                                          \
  {key, &ORVO_REC_::type_info_fn<type>, ORVO_AT_(Self, name),                                        \
   &ORVO_REC_::type_info_fn<ORVO_REC_::stored_t<type>>, ORVO_AT_(StoredSelf, name),                  \
   ORVO_REC_::Doc{__VA_ARGS__}},
// A plain field uses its stringised member name as the key.
#define ORVO_FIELD(name, type, ...) ORVO_FIELD_AS(name, #name, type, __VA_ARGS__)
// The initializer plays no part in the description.
#define ORVO_FIELD_INIT(name, type, initial, ...) ORVO_FIELD(name, type, __VA_ARGS__)
// The closing macro does not know the name: the opening one left it in the lambda's scope.
#define ORVO_END_RECORD                                                                               \
      {}};                                                                                           \
      return ORVO_REC_::TypeInfo{.shape = ORVO_REC_::Shape::Record, .name = self_name,                 \
                                 .fields = ORVO_REC_::define::listed(fields),                         \
                                 .collapsible = self_collapsible, .struct_variant = self_variant,     \
                                 .tuple = self_tuple,                                                 \
                                 .stored = self_tuple ? nullptr : &ORVO_REC_::type_info_fn<StoredSelf>}; \
    }();                                                                                             \
    return info;                                                                                     \
  }
// The description is a function-local static built once by an immediately invoked lambda. The
// lambda leaves self_name and the flags in scope for ORVO_END_RECORD. The fields array is static,
// so the span kept in TypeInfo stays valid after the lambda returns.
#define ORVO_RECORD_OPEN_(Name, collapsible, struct_variant, tuple, StoredType)                      \
  const ORVO_REC_::TypeInfo& orvo_type_info(std::type_identity<Name>) {                              \
    using Self [[maybe_unused]] = Name;                                                              \
    using StoredSelf [[maybe_unused]] = StoredType;                                                  \
    static const ORVO_REC_::TypeInfo info = [] {                                                     \
      constexpr std::string_view self_name = #Name;                                                  \
      constexpr bool self_collapsible = collapsible, self_variant = struct_variant, self_tuple = tuple; \
      static const ORVO_REC_::FieldInfo fields[] = {

// The enum's trailing list words become a ChoiceDoc; the values collect into a static array that
// the closing macro turns into a span.
#define ORVO_ENUM(Name, Underlying, ...)                                                             \
  const ORVO_REC_::TypeInfo& orvo_type_info(std::type_identity<Name>) {                              \
    using Self [[maybe_unused]] = Name;                                                              \
    static const ORVO_REC_::TypeInfo info = [] {                                                     \
      constexpr std::string_view self_name = #Name;                                                  \
      const ORVO_REC_::ChoiceDoc self_doc{__VA_ARGS__};                                              \
      static const ORVO_REC_::VariantInfo variants[] = {
// The number is read from the enum itself, so the list's number argument goes unused here.
// VALUE(Fast, 10) records Fast with number 10.
#define ORVO_VALUE(variant, number_, ...)                                                             \
  {.name = #variant, .number = static_cast<std::int64_t>(Self::variant), .doc = ORVO_REC_::Doc{__VA_ARGS__}},
// enumeration adds the width, the signedness and int64 load and store functions to the
// description.
#define ORVO_END_ENUM                                                                                \
      {}};                                                                                           \
      return ORVO_REC_::define::enumeration<Self>(ORVO_REC_::Shape::Enum, self_name,                  \
                                                  ORVO_REC_::define::listed(variants), self_doc,      \
                                                  &ORVO_REC_::type_info_fn<ORVO_REC_::stored_t<Self>>); \
    }();                                                                                             \
    return info;                                                                                     \
  }

// This uses the same static-lambda pattern as records. StoredSelf lets each variant entry point
// into the twin's member of the same name.
#define ORVO_CHOICE(Name, ...)                                                                       \
  const ORVO_REC_::TypeInfo& orvo_type_info(std::type_identity<Name>) {                              \
    using Self [[maybe_unused]] = Name;                                                              \
    using StoredSelf [[maybe_unused]] = Name##Default;                                               \
    static const ORVO_REC_::TypeInfo info = [] {                                                     \
      constexpr std::string_view self_name = #Name;                                                  \
      const ORVO_REC_::ChoiceDoc self_doc{__VA_ARGS__};                                              \
      static const ORVO_REC_::VariantInfo variants[] = {
// data is null for void or NoData variants. stored_at reaches the twin member named like the
// variant.
#define ORVO_VARIANT(variant, data_, ...)                                                            \
  {.name = #variant, .data = ORVO_REC_::define::data_fn<data_>(),                                    \
   .stored_type = ORVO_REC_::define::data_fn<ORVO_REC_::stored_t<data_>>(),                           \
   .stored_at = ORVO_AT_(StoredSelf, variant), .doc = ORVO_REC_::Doc{__VA_ARGS__}},
// define::choice adds the index, select and current operations over the variant held in value.
#define ORVO_END_CHOICE                                                                              \
      {}};                                                                                           \
      return ORVO_REC_::define::choice<Self>(self_name, ORVO_REC_::define::listed(variants), self_doc, \
                                             &ORVO_REC_::type_info_fn<StoredSelf>);                   \
    }();                                                                                             \
    return info;                                                                                     \
  }

#include ORVO_SECTION_FILE

#undef ORVO_RECORD_OPEN_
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

// ---- stored twins and variant enums ----------------------------------------------------------------

#define ORVO_TWIN_OPEN_(Name, collapsible)                                                           \
  const ORVO_REC_::TypeInfo& orvo_type_info(std::type_identity<Name##Default>) {                     \
    using StoredSelf [[maybe_unused]] = Name##Default;                                               \
    static const ORVO_REC_::TypeInfo info = [] {                                                     \
      constexpr std::string_view self_name = #Name "Default";                                        \
      constexpr bool self_collapsible = collapsible;                                                 \
      static const ORVO_REC_::FieldInfo fields[] = {
// The twin's gui_collapsed entry is listed before the field entries, matching the struct, and
// carries no Doc.
#define ORVO_COLLAPSED_FIELD_ {"gui_collapsed", &ORVO_REC_::type_info_fn<bool>, ORVO_AT_(StoredSelf, gui_collapsed)},
// Twin entries need no trailing words; collapsible twins add the gui_collapsed entry first.
#define ORVO_RECORD(Name) ORVO_TWIN_OPEN_(Name, false)
#define ORVO_COLLAPSIBLE_RECORD(Name) ORVO_TWIN_OPEN_(Name, true) ORVO_COLLAPSED_FIELD_
#define ORVO_VARIANT_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name) ORVO_COLLAPSIBLE_RECORD(Name)
// A tuple record is stored as itself; this unused description only balances ORVO_END_RECORD.
#define ORVO_TUPLE_RECORD(Name)                                                                      \
  [[maybe_unused]] static const ORVO_REC_::TypeInfo& orvo_##Name##_no_twin() {                       \
    using StoredSelf [[maybe_unused]] = Name;                                                        \
    static const ORVO_REC_::TypeInfo info = [] {                                                     \
      constexpr std::string_view self_name = #Name;                                                  \
      constexpr bool self_collapsible = false;                                                       \
      static const ORVO_REC_::FieldInfo fields[] = {
// A twin entry has only the key, the stored type and the accessor into the twin; the Doc stays on
// the runtime description.
#define ORVO_FIELD_AS(name, key, type, ...) \
  {key, &ORVO_REC_::type_info_fn<ORVO_REC_::stored_t<type>>, ORVO_AT_(StoredSelf, name)},
// The trailing list words are dropped here.
#define ORVO_FIELD(name, type, ...) ORVO_FIELD_AS(name, #name, type)
#define ORVO_FIELD_INIT(name, type, initial, ...) ORVO_FIELD(name, type)
// Twin descriptions are marked stored_form and point to no further stored type.
#define ORVO_END_RECORD                                                                               \
      {}};                                                                                           \
      return ORVO_REC_::TypeInfo{.shape = ORVO_REC_::Shape::Record, .name = self_name,                 \
                                 .fields = ORVO_REC_::define::listed(fields),                         \
                                 .collapsible = self_collapsible, .stored_form = true};               \
    }();                                                                                             \
    return info;                                                                                     \
  }
// This opening is shared by the variant enums of enums (through ORVO_ENUM) and of choices (in the
// last pass).
#define ORVO_VARIANT_ENUM_OPEN_(Name)                                                                \
  const ORVO_REC_::TypeInfo& orvo_type_info(std::type_identity<Name##DefaultVariant>) {              \
    using Self [[maybe_unused]] = Name##DefaultVariant;                                              \
    static const ORVO_REC_::TypeInfo info = [] {                                                     \
      constexpr std::string_view self_name = #Name "DefaultVariant";                                 \
      static const ORVO_REC_::VariantInfo variants[] = {
// The VariantEnum shape makes enumeration set stored_form. These descriptions carry no doc and no
// stored type.
#define ORVO_VARIANT_ENUM_CLOSE_                                                                     \
      {}};                                                                                           \
      return ORVO_REC_::define::enumeration<Self>(ORVO_REC_::Shape::VariantEnum, self_name,           \
                                                  ORVO_REC_::define::listed(variants), {}, nullptr);  \
    }();                                                                                             \
    return info;                                                                                     \
  }
// An enum's twin description has a single entry, "variant", typed by the variant enum. It ends by
// opening the variant enum's description, so the ORVO_VALUE entries that follow land in that list.
#define ORVO_ENUM(Name, Underlying, ...)                                                             \
  const ORVO_REC_::TypeInfo& orvo_type_info(std::type_identity<Name##Default>) {                     \
    using StoredSelf = Name##Default;                                                                \
    static const ORVO_REC_::FieldInfo fields[] = {                                                   \
        {"variant", &ORVO_REC_::type_info_fn<Name##DefaultVariant>, ORVO_AT_(StoredSelf, variant)}, {}}; \
    static const ORVO_REC_::TypeInfo info{.shape = ORVO_REC_::Shape::Record, .name = #Name "Default", \
                                          .fields = ORVO_REC_::define::listed(fields), .stored_form = true}; \
    return info;                                                                                     \
  }                                                                                                  \
  ORVO_VARIANT_ENUM_OPEN_(Name)
// The numbers come from the variant enum, so they run 0, 1, 2 in list order whatever numbers the
// list gives.
#define ORVO_VALUE(variant, number_, ...) {.name = #variant, .number = static_cast<std::int64_t>(Self::variant)},
#define ORVO_END_ENUM ORVO_VARIANT_ENUM_CLOSE_
// all has one entry per variant and the selector last, without an empty end entry; with_data later
// drops the entries that have no type.
#define ORVO_CHOICE(Name, ...)                                                                       \
  const ORVO_REC_::TypeInfo& orvo_type_info(std::type_identity<Name##Default>) {                     \
    using StoredSelf [[maybe_unused]] = Name##Default;                                               \
    static const ORVO_REC_::TypeInfo info = [] {                                                     \
      constexpr std::string_view self_name = #Name "Default";                                        \
      static const ORVO_REC_::FieldInfo all[] = {
// A variant without data gets a null type here, so with_data drops it. Circle(float), None(void)
// leaves the entries Circle and variant.
#define ORVO_VARIANT(variant, data, ...)                                                             \
  {#variant, ORVO_REC_::define::data_fn<ORVO_REC_::stored_t<data>>(), ORVO_AT_(StoredSelf, variant)},
// The filtered vector is static, so the fields span stays valid for the life of the program.
#define ORVO_END_CHOICE                                                                              \
      {"variant", &ORVO_REC_::type_info_fn<typename StoredSelf::orvo_variant_t_>,                    \
       ORVO_AT_(StoredSelf, variant)}};                                                              \
      static const std::vector<ORVO_REC_::FieldInfo> fields = ORVO_REC_::define::with_data(all);     \
      return ORVO_REC_::TypeInfo{.shape = ORVO_REC_::Shape::Record, .name = self_name,                 \
                                 .fields = fields, .stored_form = true};                              \
    }();                                                                                             \
    return info;                                                                                     \
  }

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

// The variant enums of choices with data.
#define ORVO_RECORD(Name)
// This pass describes only the variant enums of choices; an enum's variant enum was already
// described through its ORVO_ENUM above.
#define ORVO_COLLAPSIBLE_RECORD(Name)
#define ORVO_VARIANT_RECORD(Name)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name)
#define ORVO_TUPLE_RECORD(Name)
#define ORVO_FIELD(name, type, ...)
#define ORVO_FIELD_INIT(name, type, initial, ...)
#define ORVO_FIELD_AS(name, key, type, ...)
#define ORVO_END_RECORD
#define ORVO_ENUM(Name, Underlying, ...)
#define ORVO_VALUE(variant, number_, ...)
#define ORVO_END_ENUM
#define ORVO_CHOICE(Name, ...) ORVO_VARIANT_ENUM_OPEN_(Name)
// Each variant's number is its enumerator in the variant enum, counting from 0 in list order.
#define ORVO_VARIANT(variant, data, ...) {.name = #variant, .number = static_cast<std::int64_t>(Self::variant)},
#define ORVO_END_CHOICE ORVO_VARIANT_ENUM_CLOSE_
#include ORVO_SECTION_FILE
#undef ORVO_RECORD
#undef ORVO_COLLAPSIBLE_RECORD
#undef ORVO_VARIANT_RECORD
#undef ORVO_COLLAPSIBLE_VARIANT_RECORD
#undef ORVO_TUPLE_RECORD
#undef ORVO_ENUM
#undef ORVO_CHOICE
#undef ORVO_VARIANT
#undef ORVO_END_CHOICE

// ---- every type of the section by name -------------------------------------------------------------

#define ORVO_NAMED_(Name) ORVO_REC_::define::named<Name>(#Name),
// Each record is listed twice, first the runtime type and then its twin.
#define ORVO_RECORD(Name) ORVO_NAMED_(Name) ORVO_NAMED_(Name##Default)
#define ORVO_COLLAPSIBLE_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_VARIANT_RECORD(Name) ORVO_RECORD(Name)
#define ORVO_COLLAPSIBLE_VARIANT_RECORD(Name) ORVO_RECORD(Name)
// A tuple record is listed once, because it has no twin.
#define ORVO_TUPLE_RECORD(Name) ORVO_NAMED_(Name)
// An enum gives three entries: the runtime type, its twin and its variant enum.
#define ORVO_ENUM(Name, Underlying, ...) ORVO_RECORD(Name) ORVO_NAMED_(Name##DefaultVariant)
// A choice lists the same three; the void underlying type goes unused.
#define ORVO_CHOICE(Name, ...) ORVO_ENUM(Name, void)
// The field, record-end, value and enum-end macros keep their empty definitions from the pass
// above, so only type names reach the array.
#define ORVO_VARIANT(variant, data, ...)
#define ORVO_END_CHOICE
// Types are listed in the same order as the list. The array is static, so the returned span stays
// valid.
std::span<const ORVO_REC_::NamedType> ORVO_CAT(ORVO_SECTION_NAME, _types)() {
  static const ORVO_REC_::NamedType types[] = {
#include ORVO_SECTION_FILE
      {}};
  // listed leaves out the empty entry that closes the array.
  return ORVO_REC_::define::listed(types);
}

#undef ORVO_NAMED_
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
#undef ORVO_TWIN_OPEN_
#undef ORVO_COLLAPSED_FIELD_
#undef ORVO_VARIANT_ENUM_OPEN_
#undef ORVO_VARIANT_ENUM_CLOSE_
#undef ORVO_AT_
#undef ORVO_REC_
#undef ORVO_SECTION_FILE
#undef ORVO_SECTION_NAME

// clang-format on
