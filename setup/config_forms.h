// The setup program's three forms: where each field of the configuration
// record (formats/door_config.h) stands on them, its prompt and its help
// window. The record's layout and what a value may hold are the record's;
// this is only how KSTSETUP shows and edits it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/door_config.h"

namespace kestro {

// The forms, in the order PgDn goes through them.
enum class ConfigForm : std::uint8_t { none, general, modem, security };
constexpr ConfigForm kConfigForms[] = {ConfigForm::general, ConfigForm::modem,
                                       ConfigForm::security};

// A field's place on its form: the record field it edits (by name), the
// form, the line on it (0 = first), the prompt, the 1-based column of the
// value, and the help window's lines ("\n" between them).
struct FormPlacement {
  std::string_view name;
  ConfigForm form = ConfigForm::none;
  int form_line = 0;
  std::string_view prompt;
  int value_col = 0;
  std::string_view help;
};

// The field's place, or nullptr for a field on no form (the time table,
// which has a screen of its own).
const FormPlacement* placement_of(const ConfigFieldDef& field);
// The field's place; only for a field that is on a form.
const FormPlacement& placement(const ConfigFieldDef& field);
// The form the field is on (none for the time table).
ConfigForm form_of(const ConfigFieldDef& field);

// The fields of one form, top line first.
std::vector<const ConfigFieldDef*> form_fields(ConfigForm form);
// The form's title on its box ("[ General Setup ]") and on its help windows.
std::string_view form_title(ConfigForm form);
std::string_view form_help_title(ConfigForm form);

}  // namespace kestro
